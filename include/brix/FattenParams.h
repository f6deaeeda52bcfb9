// SPDX-License-Identifier: Apache-2.0
// How far text, lines and fills are widened in x and in y, and whether line
// widths are rounded.
#pragma once

#include <cstdint>

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT FattenParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT FattenParams : public detail::RecordBase<FattenParams, FattenParamsImpl> {
 public:
  std::int32_t getTextFattenX() const;
  void setTextFattenX(std::int32_t value);
  std::int32_t getTextFattenY() const;
  void setTextFattenY(std::int32_t value);
  std::int32_t getLineFattenX() const;
  void setLineFattenX(std::int32_t value);
  std::int32_t getLineFattenY() const;
  void setLineFattenY(std::int32_t value);
  std::int32_t getFillFattenX() const;
  void setFillFattenX(std::int32_t value);
  std::int32_t getFillFattenY() const;
  void setFillFattenY(std::int32_t value);
  bool getRoundLinewidth() const;
  void setRoundLinewidth(bool value);
};

// 25 bytes: the six fatten values (int32 each), round linewidth (1 byte).
// Threads: holds no state; any thread, with a stream of its own.
class FattenParamsMarshaller : public detail::RecordMarshaller<FattenParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::FattenParams);
