// SPDX-License-Identifier: Apache-2.0
#include "RequestAdmission.h"

namespace tarn::kelpa::wirro::socket::detail {

// Settles the request being collected against the budget, either for a waiting call or when room
// is made.
void RequestAdmission::ForCall(const wire::FrameHeader* pending) {
  const std::uint64_t size = Uncounted(pending);
  if (size > 0 && account_.TryAdmit(size)) {
    reader_.counted_ = true;
    refusing_ = true;
    return;
  }
  RefusePending(size);
}

bool RequestAdmission::Resume(const wire::FrameHeader* pending) {
  if (!paused_) return false;
  const std::uint64_t size = Uncounted(pending);
  // Still paused after a failure, so a later release can try again.
  if (!account_.TryAdmit(size)) return false;
  reader_.counted_ = size > 0;
  paused_ = false;
  return true;
}

}  // namespace tarn::kelpa::wirro::socket::detail
