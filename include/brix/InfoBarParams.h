// SPDX-License-Identifier: Apache-2.0
// An information bar to place: its size and the text of its fields.
#pragma once

#include "brix/Export.h"
#include "brix/Lists.h"
#include "brix/PairXY.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT InfoBarParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT InfoBarParams : public detail::RecordBase<InfoBarParams, InfoBarParamsImpl> {
 public:
  PairXY getSize() const;
  void setSize(const PairXY& value);
  InfoBarFields getFields() const;
  void setFields(const InfoBarFields& value);
};

// Size (16 bytes), fields (int32 count, then each string).
// Threads: holds no state; any thread, with a stream of its own.
class InfoBarParamsMarshaller : public detail::RecordMarshaller<InfoBarParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::InfoBarParams);
