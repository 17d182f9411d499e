// One connection of the server: reads its requests under the time-outs and limits, runs each
// routed handler and writes the answer, as long as the connection is kept alive. Internal to the
// server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/budget.h"
#include "http/router.h"
#include "http/server.h"
#include "http/server_metrics.h"

namespace norv::http {

using IoExecutor = boost::asio::io_context::executor_type;
// A connection's socket, bound to the executor of its thread's io_context.
using Socket = boost::asio::ip::tcp::socket::rebind_executor<IoExecutor>::other;

// What every connection of one server uses. Each part outlives the connections.
struct ServerShared {
  const Router& router;
  const ServerOptions& options;
  ServerBudget& budget;
  ServerMetrics& metrics;
  boost::asio::thread_pool& workers;  // ordinary handlers
  boost::asio::thread_pool& slow;     // the handlers of routes marked slow
};

// Serves the connection on `socket` until it closes. Every step runs on the thread of the
// socket's io_context (the handlers on the pools), and the connection keeps itself alive through
// its pending operations; it gives its count and its held bytes back when it ends.
// REQUIRES: the connection was counted with shared.budget.AddConnection().
void StartSession(Socket socket, ServerShared& shared);

}  // namespace norv::http
