#include "chain/state_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace norv::chain {
namespace {

auto Text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Records what was written; the first write waits for `release`.
struct Disk {
  Mutex mu;
  std::vector<std::string> written GUARDED_BY(mu);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> active{0}, most{0};

  StateWriter::Write Writer(bool wait = false, Status result = Ok()) {
    return [this, wait, result](const std::string& text) {
      int now = ++active;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      if (wait) released.wait();
      {
        MutexLock lock(mu);
        written.push_back(text);
      }
      --active;
      return result;
    };
  }
  std::vector<std::string> Written() {
    MutexLock lock(mu);
    return written;
  }
};

TEST(StateWriterTest, WritesTheNewestTextOneAtATime) {
  Disk disk;
  StateWriter w;
  w.Post(Text("a"), disk.Writer(/*wait=*/true));
  // While "a" is being written, three more come: only the newest is written after it.
  while (disk.active.load() == 0) std::this_thread::yield();
  w.Post(Text("b"), disk.Writer());
  w.Post(Text("c"), disk.Writer());
  w.Post(Text("d"), disk.Writer());
  auto flushed = std::async(std::launch::async, [&] { return w.Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  disk.release.set_value();
  EXPECT_TRUE(flushed.get().ok());
  EXPECT_EQ(disk.Written(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(disk.most.load(), 1);
  EXPECT_EQ(w.Written(), 2u);
}

TEST(StateWriterTest, FlushReportsTheLastWriteAndAFailureIsRetriedWithTheNextText) {
  Disk disk;
  disk.release.set_value();
  StateWriter w;
  EXPECT_TRUE(w.Flush().ok());  // nothing handed over
  w.Post(Text("x"), disk.Writer(false, Error("write state.json.tmp: no space left on device")));
  Status s = w.Flush();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write state.json.tmp: no space left on device");
  w.Post(Text("y"), disk.Writer());
  EXPECT_TRUE(w.Flush().ok());
  EXPECT_EQ(w.Failed(), 1u);
  EXPECT_EQ(w.Written(), 1u);
}

TEST(StateWriterTest, WhatIsPendingIsWrittenBeforeTheWriterGoes) {
  Disk disk;
  disk.release.set_value();
  {
    StateWriter w;
    for (const char* t : {"1", "2", "3"}) w.Post(Text(t), disk.Writer());
  }
  ASSERT_FALSE(disk.Written().empty());
  EXPECT_EQ(disk.Written().back(), "3");
}

}  // namespace
}  // namespace norv::chain
