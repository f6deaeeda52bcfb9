// SPDX-License-Identifier: Apache-2.0
// For the binding and the transports: the mark of a call that gives
// references back.
#pragma once

#include "wirro/Export.h"

namespace tarn::kelpa::wirro::spi {

// Marks the next call that the constructing thread sends while it lives
// as a release of references: a count given back, whose answer says
// nothing the sender waits for. A transport sends it without waiting for
// the answer, so that letting go of a proxy never waits on the peer; it is
// not one of the program's calls (LastCallStatus, CallCheck).
// Threads: belongs to the thread that made it.
class WIRRO_EXPORT ReleaseCall {
 public:
  ReleaseCall() noexcept;
  ~ReleaseCall();
  ReleaseCall(const ReleaseCall&) = delete;
  ReleaseCall& operator=(const ReleaseCall&) = delete;

  // For the transports, as a call is sent: whether it is a release. The
  // mark is taken, so that the calls a release leads to (the destructor of
  // an implementation in this process, say) are calls of their own.
  static bool Take() noexcept;

 private:
  bool outer_;
};

}  // namespace tarn::kelpa::wirro::spi
