// SPDX-License-Identifier: Apache-2.0
// The text of any value of the interface, for tracing and diagnostics.
//
// ToString<T>(value) is exactly what stream output writes for the value into
// a fresh string stream in its default state and in the classic locale, so a
// value has one text whether it is streamed or converted, and the process's
// global locale never adds digit grouping or another decimal point. The
// template is compiled once, in the library, for exactly these T; any other T
// fails to link:
//
//   unsigned char       the byte itself as one character (65 gives "A")
//   std::int32_t,       decimal digits, "-" when negative
//   std::int64_t
//   double              six significant digits, exponent form outside
//                       [1e-4, 1e6): 0.5, 100, 1.23457e+06, 1e-05
//   bool                "1" or "0"
//   std::string         the bytes as they are, unquoted
//   std::shared_ptr<IDistributedRip>, std::shared_ptr<IBitmapSurfaceManager>,
//   std::shared_ptr<IBitmapSurfaceProvider>
//                       the object's address as the stream writes an untyped
//                       pointer (a null reference as the stream's null)
//   the thirty value records (PairXY ... FrameParams)
//                       the record's toString text
//   TintCurve, FontPathList, InfoBarFields, ColorMap, SpotMap, SpotTable,
//   PlotCommandList, PlacedObjectList
//                       "[" elements separated by ", " "]"
//   the ten own enumerations (CacheMode ... PlotType)
//                       the value's name, or "unknown <Enum>" for a number
//                       that names no value
//
// T is deduced exactly: convert a proxy's pointer to the interface's
// shared_ptr and a string literal to std::string first.
//
// The counterpart FromString<T>, declared in brix/Enumerations.h, exists for
// the ten own enumerations only.
#pragma once

#include <cstddef>
#include <string>

#include "brix/Enumerations.h"
#include "brix/Export.h"

namespace tarn::iface::brix {

// Threads: any thread, several at once.
template <class T>
BRIX_EXPORT std::string ToString(const T& value);

// The value as an indented tree, for a person to read: the record's name
// (or "list of N") on the first line, then one line per field or element,
// "key: text" for a plain value and its own lines, two spaces further in,
// for a record or list. Every line ends with a line feed and starts with
// `indent` spaces more. Compiled for the thirty value records and the
// eight list types listed above; plain values read the same as ToString.
// Threads: any thread, several at once.
template <class T>
BRIX_EXPORT std::string ToTreeString(const T& value, std::size_t indent = 0);

}  // namespace tarn::iface::brix
