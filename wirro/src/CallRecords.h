// SPDX-License-Identifier: Apache-2.0
// Where the transports tell how each call ended, for LastCallStatus and
// the CallChecks of the calling thread (wirro/CallStatus.h).
#pragma once

#include <cstdint>
#include <string>

#include "wirro/CallStatus.h"
#include "wirro/ConnectionEnd.h"

namespace tarn::kelpa::wirro {

class CallRecords {
 public:
  // Records that the call of method `methodId` of module `module` (empty:
  // not known) over `connection` ended with `outcome`, on the calling
  // thread; not for releases (spi::ReleaseCall), which are none of the
  // program's calls. Allocates
  // nothing while the thread calls over one connection and module and no
  // CallCheck is in scope.
  static void Record(const ConnectionEnd& connection, const std::string& module,
                     std::int32_t methodId, Outcome outcome) noexcept;
  // The same, the module given by its id on `connection` (Modules()).
  static void Record(const ConnectionEnd& connection, int moduleId, std::int32_t methodId,
                     Outcome outcome) noexcept;

 private:
  // Adds the status to every CallCheck in scope.
  static void Collect(const ConnectionEnd& connection, const std::string& module,
                      std::int32_t methodId, Outcome outcome);
};

}  // namespace tarn::kelpa::wirro
