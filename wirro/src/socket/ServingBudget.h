// SPDX-License-Identifier: Apache-2.0
// What the peers of all connections together may make this process hold:
// threads serving their requests and bytes of their requests. One budget
// for the process (../Process.h owns it); each connection holds an account
// of what it has of it.
//
// Threads: one bound for the process, `Limits::threads`, over every
// connection's threads, first ones included. A connection that has none is
// always given one, even past the bound (none starves: there may be more
// connections than the bound). Its further ones (the serving pool caps
// them at its poolSize) are given to whoever asks, without a share per
// connection, while the total stays under the bound beside one thread kept
// for every open connection that has none: so busy connections are served
// as they ask until the bound is reached, however many there are, and the
// firsts of the connections open never take the total past it. It passes
// the bound only by connections beyond it in number, or by those that
// opened once threads of others filled it (until those end). A thread
// refused waits for room: when one ends and leaves room, every account
// refused one is told to try again (a connection's first ending leaves
// none: a thread is kept for it again).
//
// Bytes, in fair shares: a connection that has requests (threads or bytes
// held) may hold its share of the byte budget, the budget over the number
// of such connections, and never less than one request: a request's bytes
// are taken from a connection holding nothing, or within its own budget,
// and then while the total stays within the process's budget or the
// connection within its share of it. A request refused waits to be read
// (its connection stops reading) until bytes are released; then every
// waiting account is told to try again.
//
// Bytes held for a peer, apart: the replies queued for it until they are
// written, and what a served call keeps until its answer is written
// (ServingCall::KeepUntilAnswered). They do not stop reading (a peer slow
// to read its replies would then stall its own requests' answers and ours
// to it: two honest peers could wait on each other for ever), but they are
// bounded: a connection holding more than its own bound, or, while the
// process's total is beyond its bound, more than its fair share of it, has
// a peer that does not read, and is ended (Hold says so). One reply is
// always held, whatever its size.
//
// Its lock comes after a connection's scheduling lock (ThreadState.h);
// nothing is called back while it is held.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::socket::detail {

class ServingBudget {
 public:
  struct Limits {
    // Threads over all connections, first ones included (a connection's
    // first is given even beyond it).
    std::size_t threads = 256;
    std::uint64_t bytes = std::uint64_t{256} << 20;
    std::uint64_t bytesPerConnection = std::uint64_t{64} << 20;
    // Bytes held for peers (Hold), over all connections and on one.
    std::uint64_t heldBytes = std::uint64_t{256} << 20;
    std::uint64_t heldBytesPerConnection = std::uint64_t{128} << 20;
  };

  // An account's wait for room of one kind, and whom it tells; guarded by
  // the budget's lock (the analysis sees it only through the account).
  struct Waiter {
    std::function<void()> onRoom;
    bool listed = false;
  };

  // One connection's holdings. Closed when the connection ends: what it
  // held is given back at once, and what is released later is ignored.
  class Account {
   public:
    // `onRoom` is called (without any lock of the budget held) when bytes
    // were released after a request of this account was refused.
    explicit Account(ServingBudget& budget, std::function<void()> onRoom = {});
    void SetOnRoom(std::function<void()> onRoom);
    // `onThreadRoom` is called when a thread ended, leaving the total under
    // the bound, after a thread was refused to this account: it may try
    // again.
    // It is called where that thread ends, under its connection's
    // scheduling lock: it must not take one itself (it defers its work).
    void SetOnThreadRoom(std::function<void()> onThreadRoom);
    // `onCrowded` is called while this account has threads beyond its
    // first when a connection opened and the process's threads, with one
    // kept for every open connection that has none, are past the bound:
    // it should end those of its threads beyond the first that are idle.
    // Called as onThreadRoom is, or where a connection is made.
    void SetOnCrowded(std::function<void()> onCrowded);
    ~Account() { Close(); }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // A thread may be started for this connection (and is counted);
    // refused, the account waits for room.
    bool TryStartThread() { return budget_.TryStartThread(*this); }
    // Whether the process's threads are past the bound (onCrowded), read
    // without the lock: a thread beyond a connection's first that would go
    // idle ends instead.
    bool Crowded() const { return budget_.crowdedHint_.load(std::memory_order_relaxed); }
    void ThreadEnded() { budget_.ThreadEnded(*this); }
    // A request of `size` bytes may be taken in (and is counted); refused,
    // the account waits for room. `force`: taken in whatever the budget.
    bool TryAdmit(std::uint64_t size, bool force = false) {
      return budget_.TryAdmit(*this, size, force);
    }
    void Release(std::uint64_t size) { budget_.Release(*this, size); }
    // Bytes held for the peer (counted whatever the bound); false when the
    // connection is beyond its bound now: its peer does not read.
    bool Hold(std::uint64_t size) { return budget_.Hold(*this, size); }
    void Unhold(std::uint64_t size) { budget_.Unhold(*this, size); }
    void Close() { budget_.Close(*this); }

    std::size_t threads() const;
    std::uint64_t bytes() const;
    std::uint64_t held() const;
    // Whether more may be read now, without the lock: within its own and
    // the process's budget (TryAdmit of nothing would say so too). False
    // means only: ask TryAdmit.
    bool WithinBudget() const {
      const std::uint64_t held = bytesHint_.load(std::memory_order_relaxed);
      return held == 0 || (held <= budget_.perConnectionHint_.load(std::memory_order_relaxed) &&
                           budget_.bytesHint_.load(std::memory_order_relaxed) <=
                               budget_.limitHint_.load(std::memory_order_relaxed));
    }

   private:
    friend class ServingBudget;
    ServingBudget& budget_;
    Waiter bytesWaiter_ WIRRO_GUARDED_BY(budget_.mutex_);
    Waiter threadWaiter_ WIRRO_GUARDED_BY(budget_.mutex_);
    Waiter crowdWaiter_ WIRRO_GUARDED_BY(budget_.mutex_);
    std::size_t threads_ WIRRO_GUARDED_BY(budget_.mutex_) = 0;
    std::uint64_t bytes_ WIRRO_GUARDED_BY(budget_.mutex_) = 0;
    std::uint64_t held_ WIRRO_GUARDED_BY(budget_.mutex_) = 0;
    bool closed_ WIRRO_GUARDED_BY(budget_.mutex_) = false;
    std::atomic<std::uint64_t> bytesHint_{0};  // bytes_, written under the lock
  };

  // Bytes an account holds for its peer for as long as this lives.
  class Held {
   public:
    explicit Held(Account& account) : account_(account) {}
    ~Held() { account_.Unhold(size_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // As Account::Hold.
    bool Hold(std::uint64_t size) {
      size_ += size;
      return account_.Hold(size);
    }

   private:
    Account& account_;
    std::uint64_t size_ = 0;
  };

  explicit ServingBudget(const Limits& limits) { SetLimits(limits); }

  void SetLimits(const Limits& limits);
  std::size_t threads() const;
  std::uint64_t bytes() const;
  std::uint64_t held() const;

 private:
  void Open(Account& account);
  bool TryStartThread(Account& account);
  void ThreadEnded(Account& account);
  bool TryAdmit(Account& account, std::uint64_t size, bool force);
  void Release(Account& account, std::uint64_t size);
  bool Hold(Account& account, std::uint64_t size);
  void Unhold(Account& account, std::uint64_t size);
  void Close(Account& account);
  // Keeps the count of accounts that hold something, after a change of
  // `account` that held something (`held`) before, and the hints of bytes.
  void CountLocked(Account& account, bool held) WIRRO_REQUIRES(mutex_, account.budget_.mutex_);
  // Whether a thread beyond a connection's first may start: room under the
  // bound beside a thread kept for every open connection that has none.
  bool ThreadRoomLocked() const WIRRO_REQUIRES(mutex_) {
    return threads_ + unthreaded_ < limits_.threads;
  }
  // The onCrowded of every account with threads beyond its first, when the
  // threads are past the bound (to be called once the lock is let go).
  std::vector<std::function<void()>> CrowdedLocked() WIRRO_REQUIRES(mutex_);
  // Lists a waiter in `list` (waiting_, waitingForThread_ or
  // extraHolders_), once.
  void List(std::vector<Waiter*>& list, Waiter& waiter) WIRRO_REQUIRES(mutex_);
  void Unlist(std::vector<Waiter*>& list, Waiter& waiter) WIRRO_REQUIRES(mutex_);
  // The callbacks of those listed in `list`, to be called once the lock is
  // let go; the list is emptied.
  std::vector<std::function<void()>> TakeWaiting(std::vector<Waiter*>& list) WIRRO_REQUIRES(mutex_);
  // `account` is one of this budget's: the lock held guards it too, which
  // the analysis cannot see.
  void Holds([[maybe_unused]] const Account& account) const WIRRO_REQUIRES(mutex_)
      WIRRO_ASSERT_CAPABILITY(account.budget_.mutex_) {
    assert(&account.budget_ == this);
  }

  mutable wirro::detail::Mutex mutex_;
  Limits limits_ WIRRO_GUARDED_BY(mutex_);
  std::size_t threads_ WIRRO_GUARDED_BY(mutex_) = 0;
  std::size_t unthreaded_ WIRRO_GUARDED_BY(mutex_) = 0;  // open accounts without a thread
  std::uint64_t bytes_ WIRRO_GUARDED_BY(mutex_) = 0;
  std::size_t holding_ WIRRO_GUARDED_BY(mutex_) = 0;  // accounts with a thread or bytes
  std::uint64_t held_ WIRRO_GUARDED_BY(mutex_) = 0;
  std::size_t holdingHeld_ WIRRO_GUARDED_BY(mutex_) = 0;   // accounts with bytes held
  std::vector<Waiter*> waiting_ WIRRO_GUARDED_BY(mutex_);  // for bytes
  std::vector<Waiter*> waitingForThread_ WIRRO_GUARDED_BY(mutex_);
  std::vector<Waiter*> extraHolders_ WIRRO_GUARDED_BY(mutex_);  // with threads beyond a first
  // Copies of bytes_ and the byte limits, for WithinBudget.
  std::atomic<std::uint64_t> bytesHint_{0};
  std::atomic<std::uint64_t> limitHint_{0};
  std::atomic<std::uint64_t> perConnectionHint_{0};
  std::atomic<bool> crowdedHint_{false};
};

}  // namespace tarn::kelpa::wirro::socket::detail
