// SPDX-License-Identifier: Apache-2.0
// How trapping is done. Widths, limits and scalings are plain numbers with no
// range; their units are not fixed by this library.
#pragma once

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT TrappingParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT TrappingParams : public detail::RecordBase<TrappingParams, TrappingParamsImpl> {
 public:
  double getTrapWidth() const;
  void setTrapWidth(double value);
  double getBlackWidth() const;
  void setBlackWidth(double value);
  double getSmallTextTrapWidthScaling() const;
  void setSmallTextTrapWidthScaling(double value);
  TrapJoinStyle getTrapJoinStyle() const;
  void setTrapJoinStyle(TrapJoinStyle value);
  TrapEndStyle getTrapEndStyle() const;
  void setTrapEndStyle(TrapEndStyle value);
  double getStepLimit() const;
  void setStepLimit(double value);
  double getSlidingTrapLimit() const;
  void setSlidingTrapLimit(double value);
  double getTrapColorScaling() const;
  void setTrapColorScaling(double value);
  double getSmallTextLimit() const;
  void setSmallTextLimit(double value);
  double getThinStrokeLimit() const;
  void setThinStrokeLimit(double value);
  TrapPlacement getImageTrapPlacement() const;
  void setImageTrapPlacement(TrapPlacement value);
  bool getImageToObjectTrapping() const;
  void setImageToObjectTrapping(bool value);
  bool getImageToImageTrapping() const;
  void setImageToImageTrapping(bool value);
  bool getImageMaskTrapping() const;
  void setImageMaskTrapping(bool value);
};

// 79 bytes: three doubles, join and end style (int32 each), five doubles,
// image trap placement (int32), three flags.
// Threads: holds no state; any thread, with a stream of its own.
class TrappingParamsMarshaller : public detail::RecordMarshaller<TrappingParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::TrappingParams);
