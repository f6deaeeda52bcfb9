// SPDX-License-Identifier: Apache-2.0
// Uses of the annotated locks, compiled by clang with its thread-safety
// analysis one case at a time (THREAD_SAFETY_CASE): the correct uses must
// compile, and each fault must be refused, so that the annotations hold
// what they claim and no change to the macros turns them off unseen.
#include "wirro/detail/Mutex.h"

namespace {

using tarn::kelpa::wirro::detail::CondVar;
using tarn::kelpa::wirro::detail::Mutex;
using tarn::kelpa::wirro::detail::MutexLock;

class Counter {
 public:
  void Add() WIRRO_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    AddLocked();
    changed_.NotifyAll();
  }
  int WaitForOne() WIRRO_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    while (count_ == 0) changed_.Wait(mutex_);
    return count_;
  }
  bool TryRead(int& count) WIRRO_EXCLUDES(mutex_) {
    if (!mutex_.TryLock()) return false;
    count = count_;
    mutex_.Unlock();
    return true;
  }

#if THREAD_SAFETY_CASE == 1
  int ReadWithoutTheLock() { return count_; }
#elif THREAD_SAFETY_CASE == 2
  void CallWithoutTheLock() { AddLocked(); }
#elif THREAD_SAFETY_CASE == 3
  void KeepTheLock() { mutex_.Lock(); }
#elif THREAD_SAFETY_CASE == 4
  void LetGoTwice() {
    mutex_.Lock();
    mutex_.Unlock();
    mutex_.Unlock();
  }
#endif

 private:
  void AddLocked() WIRRO_REQUIRES(mutex_) { ++count_; }

  Mutex mutex_;
  CondVar changed_;
  int count_ WIRRO_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() {
  Counter counter;
  counter.Add();
  int count = 0;
  return counter.WaitForOne() == 1 && counter.TryRead(count) && count == 1 ? 0 : 1;
}
