// Lock annotations checked by clang's -Wthread-safety (the thread-safety preset); under g++ they
// expand to nothing. Mutex and SharedMutex wrap the standard locks so the analysis can see them.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define NORV_TSA(x) __attribute__((x))
#else
#define NORV_TSA(x)
#endif

#define CAPABILITY(x) NORV_TSA(capability(x))
#define SCOPED_CAPABILITY NORV_TSA(scoped_lockable)
#define GUARDED_BY(x) NORV_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) NORV_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) NORV_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) NORV_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) NORV_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) NORV_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) NORV_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) NORV_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) NORV_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) NORV_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) NORV_TSA(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) NORV_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS NORV_TSA(no_thread_safety_analysis)

namespace norv {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds a Mutex (or a SharedMutex exclusively) for its scope.
template <typename M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& m_;
};

using MutexLock = LockGuard<Mutex>;
using WriterLock = LockGuard<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& m) ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~ReaderLock() RELEASE() { m_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& m_;
};

}  // namespace norv
