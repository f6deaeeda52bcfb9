#include "RequestAdmission.h"

namespace tarn::kelpa::wirro::socket::detail {

void RequestAdmission::Unpause(const wire::FrameHeader* pending) {
  paused_ = false;
  if (pending != nullptr && !pendingCounted_ && pending->kind == wire::FrameKind::kRequest) {
    account_.TryAdmit(pending->payloadSize, true);
    pendingCounted_ = true;
  }
}

bool RequestAdmission::Resume(const wire::FrameHeader* pending) {
  if (!paused_) return false;
  const std::uint64_t size = Uncounted(pending);
  if (!account_.TryAdmit(size)) return false;
  pendingCounted_ = size > 0;
  paused_ = false;
  return true;
}

}  // namespace tarn::kelpa::wirro::socket::detail
