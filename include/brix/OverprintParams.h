// SPDX-License-Identifier: Apache-2.0
// Overprint simulation and the overprint behaviour of black text and line
// art. Black text has three settings, black line art only a flag.
#pragma once

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT OverprintParamsImpl;

class BRIX_EXPORT OverprintParams
    : public detail::RecordBase<OverprintParams, OverprintParamsImpl> {
 public:
  bool getOverprintSimulation() const;
  void setOverprintSimulation(bool value);
  BlackOverPrintValues getBlackTextOverprint() const;
  void setBlackTextOverprint(BlackOverPrintValues value);
  bool getBlackLineartOverprint() const;
  void setBlackLineartOverprint(bool value);
  bool getWhiteTextKnockout() const;
  void setWhiteTextKnockout(bool value);
};

// 7 bytes: overprint simulation (bool), black text overprint (int32), black
// line-art overprint (bool), white text knockout (bool).
// Threads: holds no state; any thread, with a stream of its own.
class OverprintParamsMarshaller : public detail::RecordMarshaller<OverprintParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::OverprintParams);
