/*
 * Drives the HTTP client over real loopback sockets and checks the answers and errors it hands
 * back. Tests on the fixture send requests through Client or Client::Session to a TestServer,
 * whose routes echo back what a test needs to see, such as the method, the body or the caller's
 * address. Failures come from two helpers instead: SilentListener accepts connections in the
 * kernel and never answers, which ends in a time-out, while ClosedPort gives a port that refuses
 * the connection at once.
 */
#include "http/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/router.h"
#include "testing/expect_error.h"
#include "testing/http/server_fixture.h"

namespace norv::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestServer;

using namespace std::chrono_literals;

// A loopback socket that listens but never accepts: connections complete in the kernel and then
// hear nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one at bind; getsockname below is the only
    // way to learn which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// A port on which nothing listens.
uint16_t ClosedPort() {
  // The port number is copied out before the destructor closes the socket, so a later connect is
  // refused rather than left waiting.
  SilentListener listener;
  return listener.port();  // closed when the listener goes
}

class ClientTest : public ::testing::Test {
 protected:
  // The routes are registered before the server is made, as the router requires.
  static Router MakeRouter() {
    Router router;
    // The query sets the body length: n=5 answers 201 with "aaaaa".
    router.Handle("/text", [](const Request& r) {
      return Response{201, {}, std::string(std::stoul(r.Query("n")), 'a')};
    });
    router.Handle("/echo", [](const Request& r) {
      return Response{
          200, {}, r.method + "|" + std::string(r.Header("Content-Type")) + "|" + r.body};
    });
    // The caller's address as the server sees it, port included, so two equal answers mean one
    // connection.
    router.Handle("/from", [](const Request& r) { return Response{200, {}, r.remote_addr}; });
    router.Handle("/missing", [](const Request&) { return ErrorResponse(404, "tx not found"); });
    router.Handle("/tagged", [](const Request& r) {
      // A substring search, so a list of tags matches too: `"t0", "t1"` gives 304, `"t0"` alone
      // gives 200 with the body.
      const bool known = r.Header("If-None-Match").find("\"t1\"") != std::string_view::npos;
      return Response{known ? 304 : 200, {{"ETag", "\"t1\""}}, known ? "" : "body"};
    });
    // The target answers 201, so a client that followed the redirect would show 201 instead of
    // 302.
    router.Handle("/moved", [](const Request&) {
      return Response{302, {{"Location", "/text?n=2"}}, ""};
    });
    return router;
  }

  // Declaration order matters: the server is built on router_, so the router must be constructed
  // before it and destroyed after it.
  Router router_ = MakeRouter();
  TestServer server_{router_};
  Client client_{5s};
};

TEST_F(ClientTest, ReturnsStatusAndBodyOfAnyAnswer) {
  auto res = client_.Get(server_.Url("/text?n=5"), 1024);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "aaaaa");
  EXPECT_EQ(res->reason, "Created");
  EXPECT_FALSE(res->truncated);
  // The address connected to, whatever the URL called it.
  auto by_name = client_.Get("http://localhost:" + std::to_string(server_.port()) + "/text", 16);
  ASSERT_TRUE(by_name.ok()) << by_name.error().message();
  EXPECT_EQ(by_name->remote_ip, "127.0.0.1");
  EXPECT_EQ(by_name->remote_port, server_.port());

  auto missing = client_.Get(server_.Url("/missing"), 1024);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  // The route passes the text without a newline; the server side adds it.
  EXPECT_EQ(missing->body, "tx not found\n");
  EXPECT_EQ(missing->reason, "Not Found");
}

TEST_F(ClientTest, RedirectsAreAnswersNotFollowed) {
  auto moved = client_.Get(server_.Url("/moved"), 1024);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->reason, "Found");
  auto posted = client_.Post(server_.Url("/moved"), "{}", "application/json", 1024);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->status, 302);
  Client::Session session(client_);
  // A session goes through the same PerformOn as the client, but on its own handle.
  auto via_session = session.Get(server_.Url("/moved"), 1024);
  ASSERT_TRUE(via_session.ok());
  EXPECT_EQ(via_session->status, 302);
}

TEST_F(ClientTest, PostSendsBodyAndContentType) {
  auto res = client_.Post(server_.Url("/echo"), "{\"a\":1}", "application/json", 1024);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "POST|application/json|{\"a\":1}");
}

TEST_F(ClientTest, ReadsAtMostMaxBody) {
  struct Case {
    size_t size;
    size_t max_body;
    size_t want_size;
    bool want_truncated;
  };
  // An exact fit (1000 of 1000) is not truncated, because the sink stops only when offered more
  // than its remaining room; a cap of 999 trips it by one byte. With a cap of 0 any body byte
  // truncates, while an empty body offers none and so stays untruncated. The 300000 byte body
  // arrives over several write callbacks, each shrinking the room left.
  const Case cases[] = {
      {1000, 10, 10, true},   {1000, 1000, 1000, false},
      {1000, 999, 999, true}, {1000, 0, 0, true},              // status only
      {0, 0, 0, false},       {300000, 100000, 100000, true},  // beyond the first read
  };
  for (const Case& c : cases) {
    auto res = client_.Get(server_.Url("/text?n=" + std::to_string(c.size)), c.max_body);
    // Stopping early makes curl report a write error; PerformOn turns that into success when the
    // sink was truncated.
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, std::string(c.want_size, 'a')) << c.size << "/" << c.max_body;
    EXPECT_EQ(res->truncated, c.want_truncated) << c.size << "/" << c.max_body;
  }
  // The connection survives a truncated read well enough for the next request.
  auto again = client_.Get(server_.Url("/text?n=3"), 10);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->body, "aaa");
}

TEST_F(ClientTest, SessionKeepsItsConnectionAcrossRequests) {
  Client::Session session(client_);
  // The session's curl handle keeps its connection open between requests, since curl_easy_reset
  // drops options but not connections.
  auto first = session.Get(server_.Url("/from"), 1024);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Other threads using the client's shared cache meanwhile do not take the session's connection.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.Get(server_.Url("/from"), 1024).ok());
  auto posted = session.Post(server_.Url("/echo"), "x", "text/plain", 1024);
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted->body, "POST|text/plain|x");
  auto second = session.Get(server_.Url("/from"), 1024);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->body, first->body);  // same client address and port: one connection

  auto refused = session.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", 10);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), StartsWith("Get \"http://127.0.0.1:"));
}

TEST_F(ClientTest, APinnedNameIsDialedAtItsAddressWhateverItResolvesTo) {
  Client::Session session(client_);
  const std::string port = std::to_string(server_.port());
  // A name that resolves nowhere (the .invalid domain never does) reaches the pinned address.
  session.Pin("peer.invalid", server_.port(), "127.0.0.1");
  auto pinned = session.Get("http://peer.invalid:" + port + "/from", 1024);
  ASSERT_TRUE(pinned.ok()) << pinned.error().message();
  EXPECT_EQ(pinned->remote_ip, "127.0.0.1");
  // Other hosts are dialed as they name. (The name unpinned is not tried: resolving it would ask
  // the machine's name server.)
  EXPECT_TRUE(session.Get(server_.Url("/from"), 1024).ok());
}

TEST_F(ClientTest, AnswersCarryTheirEntityTag) {
  Client::Session session(client_);
  auto full = session.GetIfNoneMatch(server_.Url("/tagged"), 1024, "\"t0\"");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, "body");
  EXPECT_EQ(full->etag, "\"t1\"");
  auto known = session.GetIfNoneMatch(server_.Url("/tagged"), 1024, "\"t0\", \"t1\"");
  ASSERT_TRUE(known.ok()) << known.error().message();
  EXPECT_EQ(known->status, 304);
  EXPECT_EQ(known->body, "");
  EXPECT_EQ(known->etag, "\"t1\"");  // naming which of the tags the answer is
  auto untagged = session.Get(server_.Url("/text?n=1"), 1024);
  ASSERT_TRUE(untagged.ok());
  // Each request starts with a fresh sink, so the tag of the previous answer does not carry over.
  EXPECT_EQ(untagged->etag, "");
}

TEST(ClientErrorTest, TotalTimeoutEndsASilentServer) {
  SilentListener silent;
  // The kernel completes the handshake from the listen backlog, so the 300 ms run out while
  // waiting for an answer, not while connecting.
  Client client(300ms);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/head";
  auto get = client.Get(url, 1024);
  ASSERT_FALSE(get.ok());
  EXPECT_THAT(get.error().message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(get.error().message(), HasSubstr("timed out"));
  // The kind is set from curl's time-out code, independently of the message text checked above.
  EXPECT_TRUE(get.error().Is(kTimeout));

  auto post = client.Post(url, "{}", "application/json", 0);
  ASSERT_FALSE(post.ok());
  EXPECT_THAT(post.error().message(), StartsWith("Post \"" + url + "\": "));
  EXPECT_TRUE(post.error().Is(kTimeout));
}

TEST(ClientErrorTest, TransportErrorsNameTheRequest) {
  Client client(5s);
  std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/submitTx";
  auto res = client.Post(url, "{}", "application/json", 0);
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error().message(), StartsWith("Post \"" + url + "\": "));
  // Longer than the prefix means some reason follows it, without tying the test to curl's wording.
  EXPECT_GT(res.error().message().size(), ("Post \"" + url + "\": ").size());
  EXPECT_FALSE(res.error().Is(kTimeout));

  auto bad = client.Get("not a url", 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("Get \"not a url\": "));

  // Only http and https are enabled on the handle, so curl refuses the scheme and the file is not
  // read.
  auto scheme = client.Get("file:///etc/hostname", 10);
  ASSERT_FALSE(scheme.ok());
}

TEST_F(ClientTest, IsSafeFromManyThreads) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Gives each request its own length from 0 to 159 (t=3, i=7 asks for 67), so an answer
        // delivered to the wrong thread shows up as a wrong size. The cap of 4096 is above them
        // all, so none is truncated.
        size_t n = static_cast<size_t>(t * 20 + i);
        auto res = client_.Get(server_.Url("/text?n=" + std::to_string(n)), 4096);
        if (res.ok() && res->body.size() == n) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads of 20 requests each; the joins above make the count final before it is read.
  EXPECT_EQ(good.load(), 160);
}

}  // namespace
}  // namespace norv::http
