// SPDX-License-Identifier: Apache-2.0
// The ten enumerations of the interface, their codecs and text conversions.
//
// Each is a plain enumeration over a 32-bit signed integer, so that a value is
// named either as `CACHEMODE_ON` or as `CacheMode::CACHEMODE_ON`. A field of an
// enumeration type carries any 32-bit number unchanged; only the text form
// marks a number that names no value ("unknown CacheMode").
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "brix/Export.h"
#include "brix/detail/Enum.h"

namespace tarn::iface::brix {

// Threads: the ten enumerations are plain values, for any thread.
enum BRIX_EXPORT CacheMode : std::int32_t {
  CACHEMODE_OFF = 0,
  CACHEMODE_AUTO = 1,
  CACHEMODE_ON = 2
};

enum BRIX_EXPORT MarkerType : std::int32_t {
  MARKERTYPE_ADOBE = 0,
  MARKERTYPE_TARN = 1,
  MARKERTYPE_TARN_RL = 2,
  MARKERTYPE_TARN_RL_NEW = 3
};

enum BRIX_EXPORT TrapJoinStyle : std::int32_t {
  TRAPJOINSTYLE_MITER = 0,
  TRAPJOINSTYLE_ROUND = 1,
  TRAPJOINSTYLE_BEVEL = 2
};

enum BRIX_EXPORT TrapEndStyle : std::int32_t { TRAPENDSTYLE_MITER = 0, TRAPENDSTYLE_OVERLAP = 1 };

enum BRIX_EXPORT TrapPlacement : std::int32_t {
  TRAPPLACEMENT_CENTER = 0,
  TRAPPLACEMENT_CHOKE = 1,
  TRAPPLACEMENT_SPREAD = 2,
  TRAPPLACEMENT_NORMAL = 3
};

enum BRIX_EXPORT TransferType : std::int32_t { TRANSFERTYPE_BUFFER = 0, TRANSFERTYPE_FILE = 1 };

enum BRIX_EXPORT OutputFormat : std::int32_t {
  OUTPUTFORMAT_TARN = 0,
  OUTPUTFORMAT_HT_MLL = 1,
  OUTPUTFORMAT_HT_MKRO = 2,
  OUTPUTFORMAT_GRAY = 3
};

enum BRIX_EXPORT StrokeAdjust : std::int32_t {
  STROKEADJUST_OFF = 0,
  STROKEADJUST_ON = 1,
  STROKEADJUST_AUTO = 2
};

enum BRIX_EXPORT BlackOverPrintValues : std::int32_t {
  BLACKOVERPRINTVALUES_OFF = 0,
  BLACKOVERPRINTVALUES_FORCE_OVER_PRINT = 1,
  BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT = 2
};

enum BRIX_EXPORT PlotType : std::int32_t {
  PLOTTYPE_MOVE_TO = 0,
  PLOTTYPE_DRAW_TO = 1,
  PLOTTYPE_CLOSE_PATH = 2
};

namespace detail {

template <>
struct EnumTraits<CacheMode> {
  static constexpr std::array<std::string_view, 3> kNames{"CACHEMODE_OFF", "CACHEMODE_AUTO",
                                                          "CACHEMODE_ON"};
  static constexpr std::string_view kUnknown = "unknown CacheMode";
  static constexpr const char* kNotAFormat = "Value is not a CacheMode: %s";
  static constexpr int kFromStringLine = 527;
};

template <>
struct EnumTraits<MarkerType> {
  static constexpr std::array<std::string_view, 4> kNames{
      "MARKERTYPE_ADOBE", "MARKERTYPE_TARN", "MARKERTYPE_TARN_RL", "MARKERTYPE_TARN_RL_NEW"};
  static constexpr std::string_view kUnknown = "unknown MarkerType";
  static constexpr const char* kNotAFormat = "Value is not a MarkerType: %s";
  static constexpr int kFromStringLine = 564;
};

template <>
struct EnumTraits<TrapJoinStyle> {
  static constexpr std::array<std::string_view, 3> kNames{
      "TRAPJOINSTYLE_MITER", "TRAPJOINSTYLE_ROUND", "TRAPJOINSTYLE_BEVEL"};
  static constexpr std::string_view kUnknown = "unknown TrapJoinStyle";
  static constexpr const char* kNotAFormat = "Value is not a TrapJoinStyle: %s";
  static constexpr int kFromStringLine = 596;
};

template <>
struct EnumTraits<TrapEndStyle> {
  static constexpr std::array<std::string_view, 2> kNames{"TRAPENDSTYLE_MITER",
                                                          "TRAPENDSTYLE_OVERLAP"};
  static constexpr std::string_view kUnknown = "unknown TrapEndStyle";
  static constexpr const char* kNotAFormat = "Value is not a TrapEndStyle: %s";
  static constexpr int kFromStringLine = 623;
};

template <>
struct EnumTraits<TrapPlacement> {
  static constexpr std::array<std::string_view, 4> kNames{
      "TRAPPLACEMENT_CENTER", "TRAPPLACEMENT_CHOKE", "TRAPPLACEMENT_SPREAD",
      "TRAPPLACEMENT_NORMAL"};
  static constexpr std::string_view kUnknown = "unknown TrapPlacement";
  static constexpr const char* kNotAFormat = "Value is not a TrapPlacement: %s";
  static constexpr int kFromStringLine = 660;
};

template <>
struct EnumTraits<TransferType> {
  static constexpr std::array<std::string_view, 2> kNames{"TRANSFERTYPE_BUFFER",
                                                          "TRANSFERTYPE_FILE"};
  static constexpr std::string_view kUnknown = "unknown TransferType";
  static constexpr const char* kNotAFormat = "Value is not a TransferType: %s";
  static constexpr int kFromStringLine = 687;
};

template <>
struct EnumTraits<OutputFormat> {
  static constexpr std::array<std::string_view, 4> kNames{
      "OUTPUTFORMAT_TARN", "OUTPUTFORMAT_HT_MLL", "OUTPUTFORMAT_HT_MKRO", "OUTPUTFORMAT_GRAY"};
  static constexpr std::string_view kUnknown = "unknown OutputFormat";
  static constexpr const char* kNotAFormat = "Value is not a OutputFormat: %s";
  static constexpr int kFromStringLine = 724;
};

template <>
struct EnumTraits<StrokeAdjust> {
  static constexpr std::array<std::string_view, 3> kNames{"STROKEADJUST_OFF", "STROKEADJUST_ON",
                                                          "STROKEADJUST_AUTO"};
  static constexpr std::string_view kUnknown = "unknown StrokeAdjust";
  static constexpr const char* kNotAFormat = "Value is not a StrokeAdjust: %s";
  static constexpr int kFromStringLine = 756;
};

template <>
struct EnumTraits<BlackOverPrintValues> {
  static constexpr std::array<std::string_view, 3> kNames{
      "BLACKOVERPRINTVALUES_OFF", "BLACKOVERPRINTVALUES_FORCE_OVER_PRINT",
      "BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT"};
  static constexpr std::string_view kUnknown = "unknown BlackOverPrintValues";
  static constexpr const char* kNotAFormat = "Value is not a BlackOverPrintValues: %s";
  static constexpr int kFromStringLine = 788;
};

template <>
struct EnumTraits<PlotType> {
  static constexpr std::array<std::string_view, 3> kNames{"PLOTTYPE_MOVE_TO", "PLOTTYPE_DRAW_TO",
                                                          "PLOTTYPE_CLOSE_PATH"};
  static constexpr std::string_view kUnknown = "unknown PlotType";
  static constexpr const char* kNotAFormat = "Value is not a PlotType: %s";
  static constexpr int kFromStringLine = 820;
};

}  // namespace detail

// Threads: holds no state; any thread, with a stream of its own.
class CacheModeMarshaller : public detail::EnumMarshaller<CacheMode> {};
// Threads: holds no state; any thread, with a stream of its own.
class MarkerTypeMarshaller : public detail::EnumMarshaller<MarkerType> {};
// Threads: holds no state; any thread, with a stream of its own.
class TrapJoinStyleMarshaller : public detail::EnumMarshaller<TrapJoinStyle> {};
// Threads: holds no state; any thread, with a stream of its own.
class TrapEndStyleMarshaller : public detail::EnumMarshaller<TrapEndStyle> {};
// Threads: holds no state; any thread, with a stream of its own.
class TrapPlacementMarshaller : public detail::EnumMarshaller<TrapPlacement> {};
// Threads: holds no state; any thread, with a stream of its own.
class TransferTypeMarshaller : public detail::EnumMarshaller<TransferType> {};
// Threads: holds no state; any thread, with a stream of its own.
class OutputFormatMarshaller : public detail::EnumMarshaller<OutputFormat> {};
// Threads: holds no state; any thread, with a stream of its own.
class StrokeAdjustMarshaller : public detail::EnumMarshaller<StrokeAdjust> {};
// Threads: holds no state; any thread, with a stream of its own.
class BlackOverPrintValuesMarshaller : public detail::EnumMarshaller<BlackOverPrintValues> {};
// Threads: holds no state; any thread, with a stream of its own.
class PlotTypeMarshaller : public detail::EnumMarshaller<PlotType> {};

// Writes the value's name, or the enumeration's text for an unlisted number,
// as one ordinary text insertion (width, fill and adjustment apply).
template <detail::OwnEnum E>
std::ostream& operator<<(std::ostream& out, const E& value) {
  return out << std::string(detail::EnumName(value));
}

// The value of an own enumeration whose name is the whole text (same length,
// same bytes, case-sensitive); on no match a fatal report, which carries the
// text only as an argument, and the value numbered 0. Compiled in the library
// for the ten enumerations above only. Its counterpart for every value type,
// ToString, is in brix/ToString.h.
// Threads: any thread, several at once.
template <class T>
BRIX_EXPORT T FromString(const std::string& text);

// Converts the stream's whole stored text (whatever has been read of it
// already) with FromString. The read position and the state flags are left
// unchanged; a failed conversion does not set the fail flag.
template <detail::OwnEnum E>
std::istream& operator>>(std::istringstream& in, E& value) {
  value = FromString<E>(in.str());
  return in;
}

}  // namespace tarn::iface::brix
