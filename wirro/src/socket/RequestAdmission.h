// SPDX-License-Identifier: Apache-2.0
// Whether a connection reads the requests of its peer: the bytes of each
// request count in the process's serving budget (ServingBudget) from the
// moment its frame's header announces them until it is served. Beyond the
// connection's share, it stops reading (paused): its peer waits to send,
// and the bytes stay in the socket. It reads on when bytes are released
// (Resume).
//
// A connection on which a call of this process waits is read whatever the
// budget, since the call's reply may come behind the requests (ForCall,
// and Pause while a call waits): then requests beyond the budget are
// refused at once (refusing), not held. One read whole is refused by
// TakeIn; one whose payload is being collected is dropped as it comes
// (TakeDiscard: the reader's decoder drops it). So what a peer makes this
// process hold stays within the budget, whatever calls wait on it.
//
// Two kinds of request are taken in:
// - one whose header was read and whose payload is still being collected
//   (the decoder's pending header): asked of the budget between reads, and
//   counted then (PendingRequest), so that its payload may be read in
//   place;
// - one read whole in a single read, header and payload together: taken in
//   whatever the budget (TakeIn), and reading stops after it when that went
//   beyond it; refused instead while refusing.
//
// Pure state and decisions: the connection reads, pauses its reader token
// and wakes threads. Guarded by the connection's scheduling lock, but for
// Paused, which is read without it as a hint, and for what of the pending
// request the reader alone touches (PendingRequest): the reader owns that,
// and reads it between its reads without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "ServingBudget.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

// The request whose payload the reader is collecting, as the admission
// left it: counted in the budget, or refused. Owned by the reader: only
// the holder of the reader token touches it (the admission too, under the
// scheduling lock, from that holder or while nobody reads), so it needs no
// lock of its own.
class PendingRequest {
 public:
  // Whether the payload being collected (`pending`, null between frames)
  // may be read in place: a reply, or a request the budget took in. One
  // not yet taken in is read through the read buffer, so that a single
  // read cannot take the whole of a request the budget would keep waiting.
  bool MayReadInPlace(const wire::FrameHeader* pending) const {
    return pending != nullptr && (counted_ || pending->kind != wire::FrameKind::kRequest);
  }
  // A read completed frames (`any`): the request counted when its header
  // came is the first of them.
  void Decoded(bool any) {
    firstCounted_ = counted_ && any;
    if (any) counted_ = refused_ = false;
  }

 private:
  friend class RequestAdmission;
  bool counted_ = false;
  bool refused_ = false;
  bool firstCounted_ = false;
};

class RequestAdmission {
 public:
  // `reader`: the reader's own state of the request it collects.
  RequestAdmission(ServingBudget::Account& account, PendingRequest& reader)
      : account_(account), reader_(reader) {}

  // Reading stopped for the budget. Without the lock only a hint (Send),
  // made exact under it.
  bool Paused() const { return paused_.load(); }

  // Whether the first frame of the last read was counted already; asked
  // once per read, by its reader, before its frames are routed.
  bool TakeFirstCounted() { return std::exchange(reader_.firstCounted_, false); }
  // A request read whole, and not counted: taken in whatever the budget,
  // or, while refusing, only within it. False: it is refused.
  bool TakeIn(std::uint32_t size) { return account_.TryAdmit(size, !refusing_); }
  // Whether the payload being collected is to be dropped now (its request
  // refused); asked by the reader after Pause, ForCall and Unpause.
  bool TakeDiscard() { return std::exchange(discard_, false); }

  // Whether reading stops after a read, with `pending` the payload being
  // collected: the request whose header was read, or the requests read
  // whole, are beyond the budget, and no call waits on this connection
  // (`anyWaiting()`, asked only after the pause is set: a caller that
  // registers after that look finds it set, and reads on itself).
  template <class AnyWaiting>
  bool Pause(const wire::FrameHeader* pending, AnyWaiting&& anyWaiting);
  // A call of this process waits on the connection, whose reader reads on
  // whatever the budget: requests beyond it are refused until the next
  // Pause. The request waiting for room is taken in if it fits now, and
  // dropped otherwise.
  void ForCall(const wire::FrameHeader* pending);
  // As ForCall, for a connection that was paused.
  void Unpause(const wire::FrameHeader* pending) {
    paused_ = false;
    ForCall(pending);
  }
  // Room was made in the budget: true when reading goes on now (the request
  // waiting fits), false when it waits for the next release or was not
  // paused.
  bool Resume(const wire::FrameHeader* pending);
  // The connection ends: nothing waits any more.
  void Close() { paused_ = false; }

 private:
  // The size of the pending request not yet counted (nor refused); 0 when
  // none.
  std::uint64_t Uncounted(const wire::FrameHeader* pending) const {
    return pending != nullptr && !reader_.counted_ && !reader_.refused_ &&
                   pending->kind == wire::FrameKind::kRequest
               ? pending->payloadSize
               : 0;
  }
  // Refuses the pending request of `size` bytes (none when 0).
  void RefusePending(std::uint64_t size) {
    refusing_ = true;
    if (size > 0) reader_.refused_ = discard_ = true;
  }

  ServingBudget::Account& account_;
  PendingRequest& reader_;
  std::atomic<bool> paused_{false};
  bool refusing_ = false;
  bool discard_ = false;
};

template <class AnyWaiting>
bool RequestAdmission::Pause(const wire::FrameHeader* pending, AnyWaiting&& anyWaiting) {
  refusing_ = false;
  std::uint64_t size = 0;
  if (pending != nullptr) {
    // A reply, or a request already taken in or refused: read on.
    if (reader_.counted_ || reader_.refused_ || pending->kind != wire::FrameKind::kRequest) {
      return false;
    }
    size = pending->payloadSize;
  } else if (account_.WithinBudget()) {
    return false;  // between frames, and room for more
  }
  if (account_.TryAdmit(size)) {
    reader_.counted_ = size > 0;
    return false;
  }
  paused_ = true;
  if (!anyWaiting()) return true;
  paused_ = false;
  RefusePending(size);
  return false;
}

}  // namespace tarn::kelpa::wirro::socket::detail
