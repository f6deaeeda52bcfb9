// SPDX-License-Identifier: Apache-2.0
// A mutex that clang's thread-safety analysis (-Wthread-safety) knows, as
// std::mutex of libstdc++ is not, and a scoped lock of it. The tracing
// layer sits below the others and brings its own.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VESK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VESK_THREAD_ANNOTATION(x)
#endif

// The member is read and written only with `lock` held.
#define VESK_GUARDED_BY(lock) VESK_THREAD_ANNOTATION(guarded_by(lock))
// The caller holds the locks.
#define VESK_REQUIRES(...) VESK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))

namespace tarn::kelpa::vesk::detail {

class VESK_THREAD_ANNOTATION(capability("mutex")) Mutex {
 public:
  void Lock() VESK_THREAD_ANNOTATION(acquire_capability()) { mutex_.lock(); }
  void Unlock() VESK_THREAD_ANNOTATION(release_capability()) { mutex_.unlock(); }
  // Tells the analysis that this thread holds the lock, taken in a frame
  // further up that it cannot see; checks nothing.
  void AssertHeld() const VESK_THREAD_ANNOTATION(assert_capability(this)) {}

 private:
  std::mutex mutex_;
};

class VESK_THREAD_ANNOTATION(scoped_lockable) MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VESK_THREAD_ANNOTATION(acquire_capability(mutex))
      : mutex_(mutex) {
    mutex_.Lock();
  }
  ~MutexLock() VESK_THREAD_ANNOTATION(release_capability()) { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tarn::kelpa::vesk::detail
