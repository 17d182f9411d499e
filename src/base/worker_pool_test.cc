#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "testing/gate.h"

namespace norv {
namespace {

using testing::Gate;

TEST(WorkerPoolTest, RunsEveryTaskOnAtMostItsThreads) {
  std::mutex mu;
  std::condition_variable done_cv;
  std::set<std::thread::id> ids;
  int done = 0;
  {
    WorkerPool pool(3, 1000);
    EXPECT_EQ(pool.threads(), 3u);
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(pool.TrySubmit([&] {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
        ++done;
        done_cv.notify_all();
      }));
    }
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return done == 500; });
  }
  EXPECT_LE(ids.size(), 3u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPoolTest, RefusesWhenTheQueueIsFull) {
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> ran{0};
  WorkerPool pool(2, 3);
  // Two tasks occupy both threads, three more fill the queue, the sixth is refused.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.TrySubmit([&] {
      ++started;
      gate.Wait();
      ++ran;
    }));
  }
  while (started.load() < 2) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
  gate.Open();
  while (ran.load() < 5) std::this_thread::yield();
  // Room again once the queue has drained.
  EXPECT_TRUE(pool.TrySubmit([] {}));
}

TEST(WorkerPoolTest, DestructorWaitsForRunningTasksAndDropsQueuedOnes) {
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> queued_ran{0};
  // A queue that never fills here, so a refusal below means the destructor has begun.
  auto pool = std::make_unique<WorkerPool>(1, size_t{1} << 20);
  ASSERT_TRUE(pool->TrySubmit([&] {
    started = true;
    gate.Wait();
    finished = true;
  }));
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->TrySubmit([&] { ++queued_ran; }));
  // The running task is let go only once the destructor has marked the pool as stopping, so the
  // queued tasks can never start first, however slow the machine.
  WorkerPool* raw = pool.get();
  std::thread opener([&] {
    while (raw->TrySubmit([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.Open();
  });
  pool.reset();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(queued_ran.load(), 0);
  opener.join();
}

}  // namespace
}  // namespace norv
