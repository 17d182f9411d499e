#include "chain/state_writer.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace norv::chain {

StateWriter::StateWriter() : thread_([this] { Run(); }) {}

StateWriter::~StateWriter() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StateWriter::Start(std::string text) {
  {
    MutexLock lock(mu_);
    start_ = std::move(text);
  }
  wake_.notify_one();
}

void StateWriter::Post(Change change, Write write) {
  {
    MutexLock lock(mu_);
    pending_.push_back(std::move(change));
    write_ = std::move(write);
    ++posted_;
  }
  wake_.notify_one();
}

Status StateWriter::Flush() {
  MutexLock lock(mu_);
  const uint64_t want = posted_;
  ++flushing_;
  wake_.notify_all();
  done_.wait(mu_, [&]() NO_THREAD_SAFETY_ANALYSIS { return settled_ >= want; });
  --flushing_;
  return last_;
}

uint64_t StateWriter::Written() const {
  MutexLock lock(mu_);
  return written_;
}

uint64_t StateWriter::Failed() const {
  MutexLock lock(mu_);
  return failed_;
}

Result<std::string> StateWriter::Apply(std::vector<Change> changes) {
  // The changes folded into one, later ones over earlier ones: the accounts any of them touched,
  // each as the last one left it, on top of the last whole state handed over, if any.
  std::optional<State> whole;
  State touched_now;
  std::unordered_set<std::string> touched;
  for (Change& c : changes) {
    if (c.whole) {
      whole = std::move(c.accounts);
      touched_now = State();
      touched.clear();
      continue;
    }
    for (std::string& addr : c.touched) {
      const Account* a = c.accounts.Find(addr);
      touched_now.Put(addr, a != nullptr ? *a : Account{});
      touched.insert(std::move(addr));
    }
  }
  if (whole) {
    for (const std::string& addr : touched) {
      const Account* a = touched_now.Find(addr);
      whole->Put(addr, a != nullptr ? *a : Account{});
    }
    return whole->EncodeFile();
  }
  std::vector<std::string_view> keys(touched.begin(), touched.end());
  if (file_.text().empty() || !StateFileText::PlainKeys(keys)) {
    // Not expected: the chain starts the writer with the file's text and hands over whole
    // states for keys the file escapes. The file is left as it is rather than written wrong.
    return Error("state file: a change without the text it applies to");
  }
  std::string text;
  text.reserve(file_.text().size() + file_.text().size() / 64 + 4096);
  file_.UpdateInto(touched_now, std::move(keys), &text);
  return text;
}

void StateWriter::Run() {
  auto last_write = std::chrono::steady_clock::now() - kStateWriteSpacing;
  for (;;) {
    std::vector<Change> changes;
    std::optional<std::string> start;
    Write write;
    uint64_t seq = 0;
    {
      MutexLock lock(mu_);
      // Pending work goes first, so that a stop never loses the newest change.
      wake_.wait(mu_, [this]() NO_THREAD_SAFETY_ANALYSIS {
        return !pending_.empty() || start_.has_value() || stopping_;
      });
      if (pending_.empty() && !start_.has_value()) return;
      if (!pending_.empty()) {
        // Changes wait (and gather) until the spacing has passed, unless someone waits for them.
        wake_.wait_until(mu_, last_write + kStateWriteSpacing,
                         [this]() NO_THREAD_SAFETY_ANALYSIS { return stopping_ || flushing_ > 0; });
      }
      changes.swap(pending_);
      start = std::move(start_);
      start_.reset();
      write = write_;
      seq = posted_;
    }
    if (start) file_.Adopt(std::move(*start));
    if (changes.empty()) continue;
    Result<std::string> text = Apply(std::move(changes));
    Status s = text.ok() ? Ok() : text.error();
    if (text.ok()) {
      file_.Adopt(std::move(text).value());
      s = write(file_.text());
      last_write = std::chrono::steady_clock::now();
    }
    {
      MutexLock lock(mu_);
      settled_ = seq;
      last_ = s;
      ++(s.ok() ? written_ : failed_);
    }
    done_.notify_all();
  }
}

}  // namespace norv::chain
