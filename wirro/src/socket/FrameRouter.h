// SPDX-License-Identifier: Apache-2.0
// Where each frame a connection reads goes, decided by whoever holds the
// reader token, under the connection's scheduling lock:
// - a reply (or a missing one) completes its call (CallTable), whose thread
//   is taken off the followers of the token: it has what it waited for. The
//   late reply of a call that ran out of time is dropped; one that nobody
//   ever waited for is a fault of the peer;
// - a request counts against the pool's limits (a fault beyond them) and,
//   read whole, in the serving budget (RequestAdmission); one made on behalf
//   of a call of this process that still waits goes to that call's thread,
//   any other to the serving pool, or is kept for the reader, a pool thread
//   that serves it itself. One the budget refuses (read while a call waits
//   on the connection, beyond its share) is answered with a missing reply
//   at once, not served (one that says so, to a caller that reads it);
// - a ping asks for a pong; a pong is a sign of life only.
// Routing stops at the first fault; the connection then ends.
//
// Pure decisions over the units it is given: the connection starts the
// threads, sends the pong and ends on a fault (Routed), after the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CallTable.h"
#include "ReaderToken.h"
#include "RequestAdmission.h"
#include "ServingPool.h"
#include "ThreadState.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

class FrameRouter {
 public:
  FrameRouter(CallTable& calls, ReaderToken& token, ServingPool& pool, RequestAdmission& admission)
      : calls_(calls), token_(token), pool_(pool), admission_(admission) {}

  struct Routed {
    bool pong = false;
    std::size_t starting = 0;  // pool threads to start
    bool replied = false;      // a reply reached its caller
    std::optional<wire::Frame> kept;
    std::size_t refused = 0;  // requests refused by the budget
    // Of them, those whose caller waits: their call ids, and whether the
    // caller reads a refusal by a limit (Wire.h).
    struct Unanswered {
      std::uint64_t callId;
      bool readsLimit;
    };
    std::vector<Unanswered> unanswered;
    std::optional<std::string> fault;
  };
  // The missing reply that answers a refused request: one that says it was
  // a limit to a caller that reads it, the plain one to any other.
  static wire::FrameHeader RefusalOf(const Routed::Unanswered& refused) {
    wire::FrameHeader header;
    header.kind = wire::FrameKind::kNoReply;
    header.flags = refused.readsLimit ? wire::kFlagRefusedByLimit : 0;
    header.callId = refused.callId;
    return header;
  }
  // Routes `frames` and empties it. `keepRequest`: the first request for
  // the pool is kept for the reader instead. `lost`: the connection ended,
  // and requests are dropped. `connection()` makes the reference to the
  // connection that a request delivered to a waiting thread carries.
  template <class Connection>
  Routed Route(std::vector<wire::Frame>& frames, bool keepRequest, bool lost,
               Connection&& connection, DeferredWakes& wakes);

  // The peer has sent a request that reads a refusal by a limit (Wire.h):
  // it reads one in answer to this end's requests too. Read without the
  // lock by a caller; only the flag's own value matters.
  bool PeerReadsLimit() const { return peerReadsLimit_.load(std::memory_order_relaxed); }

 private:
  CallTable& calls_;
  ReaderToken& token_;
  ServingPool& pool_;
  RequestAdmission& admission_;
  std::atomic<bool> peerReadsLimit_{false};
};

template <class Connection>
FrameRouter::Routed FrameRouter::Route(std::vector<wire::Frame>& frames, bool keepRequest,
                                       bool lost, Connection&& connection, DeferredWakes& wakes) {
  Routed routed;
  bool counted = admission_.TakeFirstCounted();
  for (wire::Frame& frame : frames) {
    if (routed.fault) break;
    const wire::FrameHeader header = frame.header;
    // Read whole in one go: taken in whatever the budget (the reader stops
    // reading after them when they went beyond it).
    const bool uncounted = !std::exchange(counted, false);
    switch (header.kind) {
      case wire::FrameKind::kReply:
      case wire::FrameKind::kNoReply: {
        std::shared_ptr<ByteStream> reply;
        if (header.kind == wire::FrameKind::kReply) reply = std::move(frame.payload);
        Call* call = calls_.Take(header.callId);
        if (call == nullptr) {
          // The reply of a call that ran out of time: dropped unread.
          if (calls_.DropLate(header.callId)) continue;
          routed.fault =
              "reply to call " + std::to_string(header.callId) + ", which nobody waits for";
          continue;
        }
        // It has what it waited for: no reason to hand it the token.
        // A thread that starts to follow only after this, its call
        // answered already, stops following by itself (Wait).
        call->unfollowed = token_.Unfollow(call->thread);
        CallTable::Answer(*call, std::move(reply), wakes,
                          (header.flags & wire::kFlagRefusedByLimit) != 0);
        routed.replied = true;
        continue;
      }
      case wire::FrameKind::kRequest: {
        if ((header.flags & wire::kFlagReadsLimit) != 0 &&
            !peerReadsLimit_.load(std::memory_order_relaxed)) {
          peerReadsLimit_.store(true, std::memory_order_relaxed);
        }
        if (lost) continue;
        // Its payload dropped as it came, or beyond the budget now.
        if (!frame.payload || (uncounted && !admission_.TakeIn(header.payloadSize))) {
          ++routed.refused;
          if ((header.flags & wire::kFlagOneWay) == 0) {
            routed.unanswered.push_back(
                {header.callId, (header.flags & wire::kFlagReadsLimit) != 0});
          }
          continue;
        }
        if (auto fault = pool_.Admit(header.payloadSize)) {
          routed.fault = std::move(fault);
          continue;
        }
        if (header.parentId != 0) {
          Delivery delivery{connection(), std::move(frame)};
          if (calls_.Deliver(header.parentId, delivery, wakes)) continue;
          // Its parent has been answered meanwhile: an ordinary request now.
          frame = std::move(delivery.frame);
        }
        if (keepRequest && !routed.kept) {
          routed.kept = std::move(frame);
          continue;
        }
        if (pool_.Enqueue(std::move(frame), routed.starting, wakes)) ++routed.starting;
        continue;
      }
      case wire::FrameKind::kPing:
        routed.pong = true;
        continue;
      case wire::FrameKind::kPong:
      // Acted on by the serving side before routing (ServedCalls); a
      // cancel of a call that end did not note is late, and dropped.
      case wire::FrameKind::kCancel:
        continue;
    }
    routed.fault = "unexpected frame";
  }
  frames.clear();
  return routed;
}

}  // namespace tarn::kelpa::wirro::socket::detail
