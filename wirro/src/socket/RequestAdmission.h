// Whether a connection reads the requests of its peer: the bytes of each
// request count in the process's serving budget (ServingBudget) from the
// moment its frame's header announces them until it is served. Beyond the
// connection's share, it stops reading (paused): its peer waits to send,
// and the bytes stay in the socket. It reads on when bytes are released
// (Resume), or at once when a call of this process waits on the connection
// (Unpause): the call's reply may come behind the requests.
//
// Two kinds of request are taken in:
// - one whose header was read and whose payload is still being collected
//   (the decoder's pending header): asked of the budget between reads, and
//   counted then (`pendingCounted_`), so that its payload may be read in
//   place;
// - one read whole in a single read, header and payload together: taken in
//   whatever the budget (TakeIn), and reading stops after it when that went
//   beyond it.
//
// Pure state and decisions: the connection reads, pauses its reader token
// and wakes threads. Guarded by the connection's scheduling lock, but for
// Paused, which is read without it as a hint.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "ServingBudget.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

class RequestAdmission {
 public:
  explicit RequestAdmission(ServingBudget::Account& account) : account_(account) {}

  // Reading stopped for the budget. Without the lock only a hint (Send),
  // made exact under it.
  bool Paused() const { return paused_.load(); }

  // Whether the payload being collected (`pending`, null between frames)
  // may be read in place: a reply, or a request the budget took in. One
  // not yet taken in is read through the read buffer, so that a single
  // read cannot take the whole of a request the budget would keep waiting.
  bool MayReadInPlace(const wire::FrameHeader* pending) const {
    return pending != nullptr && (pendingCounted_ || pending->kind != wire::FrameKind::kRequest);
  }
  // A read completed frames (`any`): the request counted when its header
  // came is the first of them.
  void Decoded(bool any) {
    firstCounted_ = pendingCounted_ && any;
    if (any) pendingCounted_ = false;
  }
  // Whether the first frame of the last read was counted already; asked
  // once per read, before its frames are routed.
  bool TakeFirstCounted() { return std::exchange(firstCounted_, false); }
  // A request read whole, and not counted: taken in whatever the budget.
  void TakeIn(std::uint32_t size) { account_.TryAdmit(size, true); }

  // Whether reading stops after a read, with `pending` the payload being
  // collected: the request whose header was read, or the requests read
  // whole, are beyond the budget, and no call waits on this connection
  // (`anyWaiting()`, asked only after the pause is set: a caller that
  // registers after that look finds it set, and reads on itself).
  template <class AnyWaiting>
  bool Pause(const wire::FrameHeader* pending, AnyWaiting&& anyWaiting);
  // Reading goes on whatever the budget: the request waiting for room is
  // taken in after all.
  void Unpause(const wire::FrameHeader* pending);
  // Room was made in the budget: true when reading goes on now (the request
  // waiting fits), false when it waits for the next release or was not
  // paused.
  bool Resume(const wire::FrameHeader* pending);
  // The connection ends: nothing waits any more.
  void Close() { paused_ = false; }

 private:
  // The size of the pending request not yet counted; 0 when none.
  std::uint64_t Uncounted(const wire::FrameHeader* pending) const {
    return pending != nullptr && !pendingCounted_ && pending->kind == wire::FrameKind::kRequest
               ? pending->payloadSize
               : 0;
  }

  ServingBudget::Account& account_;
  std::atomic<bool> paused_{false};
  bool pendingCounted_ = false;
  bool firstCounted_ = false;
};

template <class AnyWaiting>
bool RequestAdmission::Pause(const wire::FrameHeader* pending, AnyWaiting&& anyWaiting) {
  std::uint64_t size = 0;
  if (pending != nullptr) {
    // A reply, or a request already taken in: read on.
    if (pendingCounted_ || pending->kind != wire::FrameKind::kRequest) return false;
    size = pending->payloadSize;
  } else if (account_.WithinBudget()) {
    return false;  // between frames, and room for more
  }
  if (account_.TryAdmit(size)) {
    pendingCounted_ = size > 0;
    return false;
  }
  paused_ = true;
  if (!anyWaiting()) return true;
  paused_ = false;
  account_.TryAdmit(size, true);
  pendingCounted_ = size > 0;
  return false;
}

}  // namespace tarn::kelpa::wirro::socket::detail
