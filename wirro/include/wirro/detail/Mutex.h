// SPDX-License-Identifier: Apache-2.0
// A mutex the thread-safety analysis knows (std::mutex of libstdc++ carries
// no annotations), a scoped lock of it, and a condition variable that
// waits on it.
//
// Internal to the library: public headers hold a Mutex as a private
// member only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wirro/detail/ThreadAnnotations.h"

namespace tarn::kelpa::wirro::detail {

class WIRRO_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() WIRRO_ACQUIRE() { mutex_.lock(); }
  void Unlock() WIRRO_RELEASE() { mutex_.unlock(); }
  bool TryLock() WIRRO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the lock is held where it cannot see it taken: in a
  // predicate that a wait calls with the lock held.
  void AssertHeld() const WIRRO_ASSERT_CAPABILITY(this) {}

  // The standard's names, for code written for any lock.
  void lock() WIRRO_ACQUIRE() { Lock(); }
  void unlock() WIRRO_RELEASE() { Unlock(); }
  bool try_lock() WIRRO_TRY_ACQUIRE(true) { return TryLock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds `mutex` from its construction to its end.
class WIRRO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) WIRRO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() WIRRO_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Waits with a Mutex held on entry and on return, as std::condition_variable
// does with a std::unique_lock.
class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  void Wait(Mutex& mutex) WIRRO_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when `deadline` came first.
  bool WaitUntil(Mutex& mutex, Clock::time_point deadline) WIRRO_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace tarn::kelpa::wirro::detail
