// SPDX-License-Identifier: Apache-2.0
#include "ReaderToken.h"

#include <algorithm>
#include <iterator>

namespace tarn::kelpa::wirro::socket::detail {

// Decides who reads next from the holder, a queue of followers and the offer, watch and grace
// flags. Callers take the token or queue for it; Release picks the successor and returns a Handoff
// that its caller must act on, since nothing here wakes a thread or reads.
bool ReaderToken::TryTake(Holder holder) {
  if (holder_ != Holder::kNobody) return false;
  holder_ = holder;
  return true;
}

bool ReaderToken::TakeOrFollow(ThreadState* thread) {
  if (TryTake(Holder::kThread)) return true;
  Follow(thread);
  return false;
}

bool ReaderToken::PoolTakes(bool takeFree, bool paused) {
  // An offered token already has kThread as its holder, so TryTake would fail; clearing the flag
  // completes the takeover.
  if (offered_) {
    offered_ = false;
    return true;
  }
  return takeFree && !paused && TryTake(Holder::kThread);
}

bool ReaderToken::Unfollow(ThreadState* thread) {
  const auto end = std::remove(followers_.begin(), followers_.end(), thread);
  const bool followed = end != followers_.end();
  followers_.erase(end, followers_.end());
  return followed;
}

ThreadState* ReaderToken::SleepingNext() const {
  if (followers_.empty()) return nullptr;
  const bool anyAwake = std::any_of(followers_.begin(), followers_.end(),
                                    [](const ThreadState* f) { return !f->parker.Asleep(); });
  return anyAwake ? nullptr : followers_.back();
}

ReaderToken::Handoff ReaderToken::Release(bool readOnNow, bool poolIdle, bool closed,
                                          bool paused) {
  // A pause does not stop a handoff to followers, but a close does.
  if (closed || (paused && followers_.empty())) {
    holder_ = Holder::kNobody;
    return {Handoff::kNone};
  }
  if (!followers_.empty()) {
    auto awake = std::find_if(followers_.rbegin(), followers_.rend(),
                              [](const ThreadState* f) { return !f->parker.Asleep(); });
    // The latest awake follower wins, else the latest of all. With A and B awake and C asleep,
    // base() points at C and prev gives B.
    auto chosen =
        awake == followers_.rend() ? std::prev(followers_.end()) : std::prev(awake.base());
    ThreadState* next = *chosen;
    followers_.erase(chosen);
    holder_ = Holder::kThread;
    return {Handoff::kToFollower, next};
  }
  if (readOnNow && poolIdle) {
    // Marked as held before a pool thread arrives, so that nobody else takes it meanwhile.
    holder_ = Holder::kThread;
    offered_ = true;
    return {Handoff::kToPool};
  }
  holder_ = Holder::kNobody;
  return {readOnNow ? Handoff::kWatchNow : Handoff::kWatchLater};
}

bool ReaderToken::BeginWatch(bool reading) {
  if (!reading || watching_) return false;
  watching_ = true;
  return true;
}

bool ReaderToken::BeginGrace(bool reading) {
  if (!reading || grace_ || watching_) return false;
  grace_ = true;
  return true;
}

std::deque<ThreadState*> ReaderToken::Close() {
  std::deque<ThreadState*> followers;
  followers.swap(followers_);
  offered_ = false;
  return followers;
}

}  // namespace tarn::kelpa::wirro::socket::detail
