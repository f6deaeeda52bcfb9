// SPDX-License-Identifier: Apache-2.0
// The annotated mutex's condition variable: a wait gives the lock up while
// it sleeps and holds it again when it returns, woken or timed out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "wirro/detail/Mutex.h"

namespace wirro_test {
namespace {

using tarn::kelpa::wirro::detail::CondVar;
using tarn::kelpa::wirro::detail::Mutex;
using tarn::kelpa::wirro::detail::MutexLock;
using namespace std::chrono_literals;

// Whether another thread finds `mutex` taken.
bool TakenElsewhere(Mutex& mutex) {
  return std::async(std::launch::async,
                    [&mutex] {
                      if (!mutex.TryLock()) return true;
                      mutex.Unlock();
                      return false;
                    })
      .get();
}

struct Shared {
  Mutex mutex;
  CondVar changed;
  bool ready WIRRO_GUARDED_BY(mutex) = false;
};

TEST(CondVar, AWaitLetsTheLockGoWhileItSleepsAndHoldsItOnReturn) {
  Shared shared;
  std::thread setter([&shared] {
    std::this_thread::sleep_for(10ms);
    const MutexLock lock(shared.mutex);  // taken while the waiter sleeps
    shared.ready = true;
    shared.changed.NotifyAll();
  });
  {
    const MutexLock lock(shared.mutex);
    while (!shared.ready) shared.changed.Wait(shared.mutex);
    EXPECT_TRUE(TakenElsewhere(shared.mutex));
  }
  setter.join();
  EXPECT_FALSE(TakenElsewhere(shared.mutex)) << "let go once, by the scope";
}

TEST(CondVar, AWaitThatTimesOutSaysSoAndHoldsTheLock) {
  Shared shared;
  {
    const MutexLock lock(shared.mutex);
    EXPECT_FALSE(shared.changed.WaitUntil(shared.mutex, CondVar::Clock::now() + 5ms));
    EXPECT_TRUE(TakenElsewhere(shared.mutex));
  }
  EXPECT_FALSE(TakenElsewhere(shared.mutex));
}

}  // namespace
}  // namespace wirro_test
