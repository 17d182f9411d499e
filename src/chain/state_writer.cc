#include "chain/state_writer.h"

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

void StateWriter::Post(std::shared_ptr<const std::string> text, Write write) {
  {
    MutexLock lock(mu_);
    text_ = std::move(text);
    write_ = std::move(write);
    ++posted_;
  }
  wake_.notify_one();
}

Status StateWriter::Flush() {
  MutexLock lock(mu_);
  const uint64_t want = posted_;
  done_.wait(mu_, [&]() NO_THREAD_SAFETY_ANALYSIS { return settled_ >= want; });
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

void StateWriter::Run() {
  for (;;) {
    std::shared_ptr<const std::string> text;
    Write write;
    uint64_t seq = 0;
    {
      MutexLock lock(mu_);
      // Pending work goes first, so that a stop never loses the newest text.
      wake_.wait(mu_, [this]() NO_THREAD_SAFETY_ANALYSIS { return text_ != nullptr || stopping_; });
      if (text_ == nullptr) return;
      text = std::move(text_);
      write = std::move(write_);
      text_ = nullptr;
      seq = posted_;
    }
    Status s = write(*text);
    text.reset();  // the chain may reuse its buffer once nobody holds it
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
