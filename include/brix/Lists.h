// SPDX-License-Identifier: Apache-2.0
// The named list types of the interface and their codecs. The plain lists of
// records (ColorMap, SpotMap, SpotTable, PlotCommandList, PlacedObjectList)
// are declared beside their element records.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "brix/Export.h"
#include "brix/detail/List.h"

namespace tarn::iface::brix {

// A tint curve: 32-bit signed values, in order, with no further meaning.
// Threads: as std::vector; several threads may read one list at once, one alone may change it.
class BRIX_EXPORT TintCurve : public std::vector<std::int32_t> {
 public:
  using std::vector<std::int32_t>::vector;
};

// Font paths, in order; each is only text.
// Threads: as std::vector; several threads may read one list at once, one alone may change it.
class BRIX_EXPORT FontPathList : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
};

// The text fields of an information bar, in order.
// Threads: as std::vector; several threads may read one list at once, one alone may change it.
class BRIX_EXPORT InfoBarFields : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
};

namespace detail {
template <>
struct IsListType<TintCurve> : std::true_type {};
template <>
struct IsListType<FontPathList> : std::true_type {};
template <>
struct IsListType<InfoBarFields> : std::true_type {};
}  // namespace detail

// Threads: holds no state; any thread, with a stream of its own.
class TintCurveMarshaller : public detail::ListMarshaller<TintCurve> {};
// Threads: holds no state; any thread, with a stream of its own.
class FontPathListMarshaller : public detail::ListMarshaller<FontPathList> {};
// Threads: holds no state; any thread, with a stream of its own.
class InfoBarFieldsMarshaller : public detail::ListMarshaller<InfoBarFields> {};

}  // namespace tarn::iface::brix

extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::TintCurve>;
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::FontPathList>;
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::InfoBarFields>;
