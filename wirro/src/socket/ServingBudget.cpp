// SPDX-License-Identifier: Apache-2.0
#include "ServingBudget.h"

#include <algorithm>
#include <utility>

namespace tarn::kelpa::wirro::socket::detail {

// Registering through Open counts the new account as one without a thread, and may call the crowd
// callbacks of other accounts before this constructor returns.
ServingBudget::Account::Account(ServingBudget& budget, std::function<void()> onRoom)
    : budget_(budget), bytesWaiter_{std::move(onRoom)} {
  budget_.Open(*this);
}

void ServingBudget::Account::SetOnRoom(std::function<void()> onRoom) {
  // Callbacks are copied out under this same lock, so replacing one never races with the copying.
  // A copy taken earlier may still run after the replacement.
  const wirro::detail::MutexLock lock(budget_.mutex_);
  bytesWaiter_.onRoom = std::move(onRoom);
}

void ServingBudget::Account::SetOnThreadRoom(std::function<void()> onThreadRoom) {
  const wirro::detail::MutexLock lock(budget_.mutex_);
  threadWaiter_.onRoom = std::move(onThreadRoom);
}

void ServingBudget::Account::SetOnCrowded(std::function<void()> onCrowded) {
  const wirro::detail::MutexLock lock(budget_.mutex_);
  crowdWaiter_.onRoom = std::move(onCrowded);
}

std::size_t ServingBudget::Account::threads() const {
  const wirro::detail::MutexLock lock(budget_.mutex_);
  return threads_;
}

std::uint64_t ServingBudget::Account::bytes() const {
  const wirro::detail::MutexLock lock(budget_.mutex_);
  return bytes_;
}

std::uint64_t ServingBudget::Account::held() const {
  const wirro::detail::MutexLock lock(budget_.mutex_);
  return held_;
}

void ServingBudget::SetLimits(const Limits& limits) {
  std::vector<std::function<void()>> room;
  {
    const wirro::detail::MutexLock lock(mutex_);
    limits_ = limits;
    limitHint_.store(limits.bytes, std::memory_order_relaxed);
    perConnectionHint_.store(limits.bytesPerConnection, std::memory_order_relaxed);
    // Every waiter is woken, whether the limits rose or fell. Waking grants nothing: an account
    // gets room only through a new TryAdmit or TryStartThread, which lists it again if it still
    // does not fit.
    room = TakeWaiting(waiting_);
    auto threads = TakeWaiting(waitingForThread_);
    room.insert(room.end(), threads.begin(), threads.end());
    auto crowded = CrowdedLocked();
    room.insert(room.end(), crowded.begin(), crowded.end());
  }
  // Called with the lock released, since a callback may come back into the budget, whose methods
  // take the same mutex.
  for (const auto& onRoom : room) onRoom();
}

std::size_t ServingBudget::threads() const {
  const wirro::detail::MutexLock lock(mutex_);
  return threads_;
}

std::uint64_t ServingBudget::bytes() const {
  const wirro::detail::MutexLock lock(mutex_);
  return bytes_;
}

std::uint64_t ServingBudget::held() const {
  const wirro::detail::MutexLock lock(mutex_);
  return held_;
}

void ServingBudget::Open(Account& account) {
  std::vector<std::function<void()>> crowded;
  {
    const wirro::detail::MutexLock lock(mutex_);
    Holds(account);
    // An account without a thread counts towards crowding as if it had one. With a limit of 8, 7
    // threads and one such account are not crowded; opening another makes 9, and accounts with
    // extra threads are called.
    ++unthreaded_;
    crowded = CrowdedLocked();
  }
  for (const auto& onCrowded : crowded) onCrowded();
}

bool ServingBudget::TryStartThread(Account& account) {
  const wirro::detail::MutexLock lock(mutex_);
  Holds(account);
  if (account.closed_) return false;
  // Taken before the counters change, so that CountLocked can tell whether the account has just
  // become a holder.
  const bool held = account.threads_ > 0 || account.bytes_ > 0;
  // The first thread of an account is granted whatever the limit; only further ones need room, and
  // wait for it when there is none.
  if (account.threads_ > 0 && !ThreadRoomLocked()) {
    List(waitingForThread_, account.threadWaiter_);
    return false;
  }
  if (account.threads_ == 0) --unthreaded_;
  // This start gives the account its second thread, so from here it has one to spare when others
  // crowd in.
  if (account.threads_ == 1) List(extraHolders_, account.crowdWaiter_);
  ++account.threads_;
  ++threads_;
  CountLocked(account, held);
  return true;
}

void ServingBudget::ThreadEnded(Account& account) {
  std::vector<std::function<void()>> room;
  {
    const wirro::detail::MutexLock lock(mutex_);
    Holds(account);
    if (account.closed_ || account.threads_ == 0) return;
    --account.threads_;
    --threads_;
    // The account's last thread turns back into a claim, leaving the sum of threads and claims
    // unchanged.
    if (account.threads_ == 0) ++unthreaded_;
    if (account.threads_ == 1) Unlist(extraHolders_, account.crowdWaiter_);
    if (ThreadRoomLocked()) room = TakeWaiting(waitingForThread_);
    CountLocked(account, true);
  }
  for (const auto& onRoom : room) onRoom();
}

bool ServingBudget::TryAdmit(Account& account, std::uint64_t size, bool force) {
  const wirro::detail::MutexLock lock(mutex_);
  Holds(account);
  if (account.closed_) return true;  // nothing is served any more anyway
  const bool held = account.threads_ > 0 || account.bytes_ > 0;
  // A forced admission skips the limits but is still counted, so it narrows the room for others.
  if (!force) {
    const std::uint64_t after = account.bytes_ + size;
    // An account holding nothing may exceed its own limit with one request; otherwise a request
    // larger than the limit could never be admitted.
    const bool own = account.bytes_ == 0 || after <= limits_.bytesPerConnection;
    // Counts this account as a holder even if it is not one yet, so the share below includes it
    // and the divisor is at least 1.
    const std::size_t holding = holding_ + (held ? 0 : 1);
    // Passes if the total fits, if the account stays within an equal share, or if it holds nothing
    // and the total is below the limit. With a limit of 100, 90 taken by one other account and 40
    // asked, the total would be 130, but the share is 100 / 2 = 50, so it is admitted.
    const bool process = bytes_ + size <= limits_.bytes || after <= limits_.bytes / holding ||
                         (account.bytes_ == 0 && bytes_ < limits_.bytes);
    if (!own || !process) {
      List(waiting_, account.bytesWaiter_);
      return false;
    }
  }
  account.bytes_ += size;
  bytes_ += size;
  CountLocked(account, held);
  return true;
}

void ServingBudget::Release(Account& account, std::uint64_t size) {
  std::vector<std::function<void()>> room;
  {
    const wirro::detail::MutexLock lock(mutex_);
    Holds(account);
    if (account.closed_) return;
    // Releasing more than the account holds takes only what is there, so the unsigned counters
    // cannot wrap.
    size = std::min(size, account.bytes_);
    account.bytes_ -= size;
    bytes_ -= size;
    CountLocked(account, true);
    if (size > 0) room = TakeWaiting(waiting_);
  }
  for (const auto& onRoom : room) onRoom();
}

// The size is counted even when the answer is false, so it stays held until Unhold or Close. Zero
// bytes do not make the account a holder.
bool ServingBudget::Hold(Account& account, std::uint64_t size) {
  const wirro::detail::MutexLock lock(mutex_);
  Holds(account);
  if (account.closed_) return true;  // ended anyway
  const bool first = account.held_ == 0;
  if (first && size > 0) ++holdingHeld_;
  account.held_ += size;
  held_ += size;
  if (first) return true;
  // Over the total limit, an account still passes within an equal share: with a limit of 100 and
  // accounts at 70 and 40, the share is 50, so 40 passes and 70 does not.
  return account.held_ <= limits_.heldBytesPerConnection &&
         (held_ <= limits_.heldBytes || account.held_ <= limits_.heldBytes / holdingHeld_);
}

void ServingBudget::Unhold(Account& account, std::uint64_t size) {
  const wirro::detail::MutexLock lock(mutex_);
  Holds(account);
  if (account.closed_) return;
  size = std::min(size, account.held_);
  account.held_ -= size;
  held_ -= size;
  if (size > 0 && account.held_ == 0) --holdingHeld_;
}

void ServingBudget::Close(Account& account) {
  std::vector<std::function<void()>> room;
  {
    const wirro::detail::MutexLock lock(mutex_);
    Holds(account);
    if (account.closed_) return;
    // From here a late ThreadEnded, Release or Unhold returns early, so what is given back below
    // is not subtracted twice.
    account.closed_ = true;
    const bool held = account.threads_ > 0 || account.bytes_ > 0;
    // A closed account keeps no claim to a first thread; one that had threads was not counted
    // here.
    if (account.threads_ == 0) --unthreaded_;
    threads_ -= account.threads_;
    const bool freedThreads = ThreadRoomLocked();
    bytes_ -= account.bytes_;
    const bool freed = account.bytes_ > 0;
    account.threads_ = 0;
    account.bytes_ = 0;
    held_ -= account.held_;
    if (account.held_ > 0) --holdingHeld_;
    account.held_ = 0;
    CountLocked(account, held);
    // Unlisted before the others are taken, so the closing account's own callback is not called
    // and no list keeps a pointer into it.
    Unlist(waiting_, account.bytesWaiter_);
    if (freed) room = TakeWaiting(waiting_);
    Unlist(waitingForThread_, account.threadWaiter_);
    Unlist(extraHolders_, account.crowdWaiter_);
    if (freedThreads) {
      auto more = TakeWaiting(waitingForThread_);
      room.insert(room.end(), more.begin(), more.end());
    }
  }
  for (const auto& onRoom : room) onRoom();
}

// The caller passes whether the account held threads or bytes before its change; comparing that
// with the state now moves the holder count only on a transition.
void ServingBudget::CountLocked(Account& account, bool held) {
  crowdedHint_.store(threads_ + unthreaded_ > limits_.threads, std::memory_order_relaxed);
  account.bytesHint_.store(account.bytes_, std::memory_order_relaxed);
  bytesHint_.store(bytes_, std::memory_order_relaxed);
  const bool holds = account.threads_ > 0 || account.bytes_ > 0;
  if (holds && !held) ++holding_;
  if (!holds && held) --holding_;
}

void ServingBudget::List(std::vector<Waiter*>& list, Waiter& waiter) {
  // Each waiter belongs to one list, so a single flag is enough to keep repeated refusals from
  // listing it twice.
  if (waiter.listed) return;
  waiter.listed = true;
  list.push_back(&waiter);
}

void ServingBudget::Unlist(std::vector<Waiter*>& list, Waiter& waiter) {
  if (!waiter.listed) return;
  list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  waiter.listed = false;
}

// Unlike TakeWaiting, this leaves the waiters listed: they are called again at each Open or
// SetLimits that finds the budget crowded, until they drop to one thread or close.
std::vector<std::function<void()>> ServingBudget::CrowdedLocked() {
  std::vector<std::function<void()>> crowded;
  crowdedHint_.store(threads_ + unthreaded_ > limits_.threads, std::memory_order_relaxed);
  if (threads_ + unthreaded_ <= limits_.threads) return crowded;
  for (Waiter* waiter : extraHolders_) {
    if (waiter->onRoom) crowded.push_back(waiter->onRoom);
  }
  return crowded;
}

std::vector<std::function<void()>> ServingBudget::TakeWaiting(std::vector<Waiter*>& list) {
  std::vector<std::function<void()>> room;
  for (Waiter* waiter : list) {
    // Being woken uses up the listing; the account must be refused again to be called again.
    waiter->listed = false;
    if (waiter->onRoom) room.push_back(waiter->onRoom);
  }
  list.clear();
  return room;
}

}  // namespace tarn::kelpa::wirro::socket::detail
