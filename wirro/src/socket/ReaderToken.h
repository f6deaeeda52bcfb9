// SPDX-License-Identifier: Apache-2.0
// Who reads a connection's socket: at most one party at a time holds the
// reader token (leader/followers).
//
// The token goes to a thread waiting in Send for its reply (it reads for
// itself when it can, so that its own reply reaches it without passing
// through another thread), to an idle pool thread (it serves the request
// it reads itself), or to the event loop thread (only when no other thread
// is free to read). A waiting caller that finds the token taken follows:
// the holder hands the token off to a follower when it gives it up, to one
// that is awake if any (it takes it up at once; the socket is read by no
// one until it does).
//
// With no follower, a token given up by a thread is left free for a grace
// period (about a millisecond): the thread mostly comes back for it soon (a
// caller with its next call, a pool thread done serving what it read), and
// then no other thread needs waking at all. When the grace period ends with
// the token still free, or at once when the event loop thread gives it up,
// it is offered to the idle pool threads, or else the event loop waits for
// the socket to become readable (a watch) and takes the token then.
//
// Paused for the serving budget (RequestAdmission), the token stays free
// with nobody to take it up, but a caller that follows: it reads on for its
// reply. Nor does the event loop watch a paused socket.
//
// The token holds the rules and their state; the connection reads, wakes
// and watches (SocketWatch). It has no lock of its own: the connection's
// scheduling lock guards it with the serving pool, whose idle threads wait
// for either.
#pragma once

#include <deque>

#include "ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {

class ReaderToken {
 public:
  enum class Holder { kNobody, kEventLoop, kThread };

  Holder holder() const { return holder_; }
  bool IsFree() const { return holder_ == Holder::kNobody; }
  // Takes the token when it is free.
  bool TryTake(Holder holder);

  // A waiting caller that may read this socket: takes the token when it is
  // free (true), or else follows.
  bool TakeOrFollow(ThreadState* thread);
  // A waiting caller that wants the token next; and no longer.
  void Follow(ThreadState* thread) { followers_.push_back(thread); }
  // True when it did follow.
  bool Unfollow(ThreadState* thread);
  bool HasFollowers() const { return !followers_.empty(); }
  // The follower the token would go to now, when every follower sleeps;
  // null when one is awake or none follows.
  ThreadState* SleepingNext() const;

  // A caller whose call was answered by a read of its own (`lingering`
  // reads on so far) and that has nothing delivered to serve
  // (`answeredOnly()`, asked only when it matters): it reads on while every
  // follower sleeps, for a few reads at most, rather than leave the socket
  // unread for as long as a wake-up takes. Returns whether it reads on;
  // `wake` is set to the follower to wake at once, the first time.
  static constexpr int kLingerReads = 4;
  template <class AnsweredOnly>
  bool Lingers(int& lingering, AnsweredOnly&& answeredOnly, ThreadState*& wake) const {
    if (lingering >= kLingerReads) return false;
    ThreadState* next = SleepingNext();
    if (next == nullptr || !answeredOnly()) return false;
    if (lingering++ == 0) wake = next;
    return true;
  }

  // Where the token goes when its holder gives it up.
  struct Handoff {
    enum Kind {
      kToFollower,  // to `follower`: hand it over and wake it
      kToPool,      // offered to the idle pool threads: wake one
      kWatchNow,    // free; the event loop is to watch the socket now
      kWatchLater,  // free; after the grace period, if still free
      kNone,        // free, and the connection ends
    } kind;
    ThreadState* follower = nullptr;
  };
  // `readOnNow`: someone is to read on at once, an idle pool thread or else
  // the event loop's watch: the event loop thread gives it up (or the grace
  // period ended), or its holder serves a large request while more frames
  // arrive. `poolIdle`: an idle pool thread could take it. `closed`: the
  // connection ended; `paused`: reading stopped for the budget.
  Handoff Release(bool readOnNow, bool poolIdle, bool closed, bool paused = false);

  // The token offered to the pool, taken up by a pool thread.
  bool Offered() const { return offered_; }
  void TakeOffer() { offered_ = false; }
  // A pool thread about to serve a request: an offer it holds goes on when
  // no other idle thread could take it (true: the caller releases it), so
  // that reading does not wait for the request to be served.
  bool PassOnOffer(bool otherIdle) {
    if (!offered_ || otherIdle) return false;
    offered_ = false;
    return true;
  }
  // An idle pool thread: whether it takes the token to read. An offer is
  // taken always; a free token only when `takeFree` (not after it read a
  // caller's reply: that caller reads its next one itself) and not paused.
  bool PoolTakes(bool takeFree, bool paused);
  // Whether PoolTakes would take it now: what an idle pool thread waits for.
  bool PoolMayTake(bool takeFree, bool paused) const {
    return offered_ || (IsFree() && takeFree && !paused);
  }

  // The event loop's watch of the socket: started at most once at a time,
  // and only for a connection that reads (`reading`: started, not ended,
  // not paused).
  bool BeginWatch(bool reading = true);
  void EndWatch() { watching_ = false; }
  // The grace period: started at most once at a time, not while watching,
  // and only for a connection that reads (`reading`: started, not ended).
  bool BeginGrace(bool reading = true);
  // Ends it: true when nobody came back for the token, which is to be
  // released from the event loop now.
  bool EndGrace() {
    grace_ = false;
    return IsFree();
  }

  // The connection ends: the followers to wake, and the token let go.
  std::deque<ThreadState*> Close();

 private:
  Holder holder_ = Holder::kNobody;
  std::deque<ThreadState*> followers_;
  bool offered_ = false;
  bool watching_ = false;
  bool grace_ = false;
};

}  // namespace tarn::kelpa::wirro::socket::detail
