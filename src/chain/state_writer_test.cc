/*
 * Drives StateWriter on its own thread against an in-memory Disk, and compares the texts passed to
 * the write callback with what EncodeFile gives for the same state. The tests edit a State of
 * their own, post what each edit touched, and wait through Flush or the writer's destructor before
 * reading the results. Disk is declared ahead of the writer in them, because the callbacks point
 * into it and run until the writer's thread is joined.
 */
#include "chain/state_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace norv::chain {
namespace {

// Records what was written; a writer made with wait=true holds its write until `release`.
struct Disk {
  Mutex mu;
  std::vector<std::string> written GUARDED_BY(mu);
  std::promise<void> release;
  // Must stay below release, whose future its initializer takes.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> active{0}, most{0};

  StateWriter::Write Writer(bool wait = false, Status result = Ok()) {
    return [this, wait, result](const std::string& text) {
      int now = ++active;
      // Raises most to now. A failed exchange reloads seen, so the loop ends once another thread
      // has recorded at least as much.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Waits before taking mu, so Written() can still be called while a write is held.
      if (wait) released.wait();
      {
        MutexLock lock(mu);
        // Recorded whatever result is, so the texts of failed writes are in the list too.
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

// What a change to `st` that touched `addrs` hands over.
StateWriter::Change ChangeOf(const State& st, std::vector<std::string> addrs) {
  StateWriter::Change c;
  // The slice is taken before addrs is moved away on the next line.
  c.accounts = st.Slice(addrs);
  c.touched = std::move(addrs);
  return c;
}

const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

TEST(StateWriterTest, ChangesApplyInOrderAndAWriteTakesAllThatCameMeanwhile) {
  Disk disk;
  State st;
  st.SetBalance(kA, 5);
  st.SetNonce(kA, 1);
  st.SetBalance(kB, 7);
  StateWriter w;
  w.Start(st.EncodeFile());

  st.SetBalance(kA, 6);
  w.Post(ChangeOf(st, {kA}), disk.Writer(/*wait=*/true));
  // Taken before the edits below, as the held write must contain the first change alone.
  const std::string first = st.EncodeFile();
  while (disk.active.load() == 0) std::this_thread::yield();
  // While that write waits, three more changes: c made, b gone, c changed again.
  st.SetBalance(kC, 1);
  w.Post(ChangeOf(st, {kC}), disk.Writer());
  st.EraseBalance(kB);
  w.Post(ChangeOf(st, {kB, kA}), disk.Writer());
  st.SetNonce(kC, 3);
  w.Post(ChangeOf(st, {kC}), disk.Writer());
  // Flush waits for all 4 posted changes: the held write settles 1, the next one settles 4.
  auto flushed = std::async(std::launch::async, [&] { return w.Flush(); });
  EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  disk.release.set_value();
  EXPECT_TRUE(flushed.get().ok());
  EXPECT_EQ(disk.Written(), (std::vector<std::string>{first, st.EncodeFile()}));
  EXPECT_EQ(disk.most.load(), 1);
  EXPECT_EQ(w.Written(), 2u);
}

TEST(StateWriterTest, AWholeStateReplacesTheTextAndLaterChangesApplyToIt) {
  Disk disk;
  disk.release.set_value();
  State st;
  st.SetBalance(kA, 1);
  StateWriter w;
  w.Start(st.EncodeFile());
  State other;
  other.SetBalance("key \"quoted\"", 2);
  other.SetBalance(kB, 3);
  w.Post({other, {}, /*whole=*/true}, disk.Writer());
  other.SetNonce(kB, 4);
  w.Post(ChangeOf(other, {kB}), disk.Writer());
  EXPECT_TRUE(w.Flush().ok());
  ASSERT_FALSE(disk.Written().empty());
  // The writer may take the two changes in one write or in two, so only the last text is compared.
  EXPECT_EQ(disk.Written().back(), other.EncodeFile());
}

TEST(StateWriterTest, AFailedWriteIsReportedAndTheNextOneWritesTheNewestState) {
  Disk disk;
  disk.release.set_value();
  State st;
  StateWriter w;
  EXPECT_TRUE(w.Flush().ok());  // nothing handed over
  w.Start(st.EncodeFile());
  st.SetBalance(kA, 9);
  w.Post(ChangeOf(st, {kA}),
         disk.Writer(false, Error("write state.json.tmp: no space left on device")));
  Status s = w.Flush();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write state.json.tmp: no space left on device");
  // Touches only kB, yet the next text must also hold kA's 9, since the writer keeps its updated
  // text when a write fails.
  st.SetNonce(kB, 2);
  w.Post(ChangeOf(st, {kB}), disk.Writer());
  EXPECT_TRUE(w.Flush().ok());
  EXPECT_EQ(disk.Written().back(), st.EncodeFile());
  EXPECT_EQ(w.Failed(), 1u);
  EXPECT_EQ(w.Written(), 1u);
}

TEST(StateWriterTest, WhatIsPendingIsWrittenBeforeTheWriterGoes) {
  Disk disk;
  disk.release.set_value();
  State st;
  {
    // The inner scope ends the writer without a Flush, leaving its destructor to write what is
    // pending.
    StateWriter w;
    w.Start(st.EncodeFile());
    for (uint64_t i = 1; i <= 3; ++i) {
      st.SetBalance(kA, i);
      w.Post(ChangeOf(st, {kA}), disk.Writer());
    }
  }
  ASSERT_FALSE(disk.Written().empty());
  EXPECT_EQ(disk.Written().back(), st.EncodeFile());
}

}  // namespace
}  // namespace norv::chain
