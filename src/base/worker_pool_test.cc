#include "base/worker_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

// The kernel's scheduling state of thread `tid` of this process ('R' running, 'S' sleeping, ...),
// or '?' once it is gone. Made of bare system calls: no allocation and no library lock that the
// thread watched could be waiting for.
char ThreadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '?';
  char buf[512];
  const long n = syscall(SYS_read, fd, buf, sizeof buf - 1);
  syscall(SYS_close, fd);
  if (n <= 0) return '?';
  buf[n] = '\0';
  const char* name_end = std::strrchr(buf, ')');  // the name itself may hold ')'
  return name_end != nullptr && name_end[1] == ' ' ? name_end[2] : '?';
}

TEST(WorkerPoolTest, DestructorWaitsForRunningTasksAndDropsQueuedOnes) {
  Gate gate;
  std::atomic<bool> finished{false};
  std::atomic<int> queued_ran{0};
  auto token = std::make_shared<int>(0);  // held by each queued task until it is destroyed
  auto pool = std::make_unique<WorkerPool>(1, 16);
  ASSERT_TRUE(pool->TrySubmit([&] {
    gate.Wait();
    finished = true;
  }));
  gate.WaitForWaiters(1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->TrySubmit([&queued_ran, token] { ++queued_ran; }));

  // The running task is let go only once the destructor sleeps waiting for it, past the point
  // where it stopped the pool, so the queued tasks can never start first, however slow the
  // machine. The destroying thread does nothing else that could sleep: it only allocates, and
  // nothing else allocates meanwhile.
  std::atomic<pid_t> destroyer_tid{0};
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    destroyer_tid = gettid();
    pool.reset();
    destroyed = true;
  });
  while (destroyer_tid.load() == 0) std::this_thread::yield();
  while (!destroyed.load() && ThreadState(destroyer_tid.load()) != 'S') std::this_thread::yield();
  EXPECT_FALSE(destroyed.load()) << "the destructor returned while a task was running";
  gate.Open();
  destroyer.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(queued_ran.load(), 0);
  EXPECT_EQ(token.use_count(), 1);  // the queued tasks were destroyed, unrun
}

}  // namespace
}  // namespace norv
