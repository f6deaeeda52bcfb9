// SPDX-License-Identifier: Apache-2.0
// The accessors of optional fields: the getter that reports an absent
// value, the getter with a fallback, and the setter.
#pragma once

#include <optional>
#include <utility>

#include "brix/detail/Record.h"
#include "vesk/vesk.h"

namespace tarn::iface::brix::detail {

// Where an optional getter reports an absent value.
struct Site {
  const char* file;
  int line;
  const char* function;
};

// The value of a present optional; for an absent one the fatal report of
// `site`, then BadCast.
template <class T>
const T& GetOptional(const std::optional<T>& field, const Site& site) {
  if (!field.has_value()) {
    vesk_sds_log(site.file, site.line, site.function, "BRIX",
                 vesk_sds_fatal(1, 11504, "Optional not assigned"));
    throw BadCast();
  }
  return *field;
}

template <class T>
T GetOptionalOr(const std::optional<T>& field, const T& fallback) {
  return field.has_value() ? *field : fallback;
}

// Stores a copy: by move assignment into a present value, by move
// construction into an absent one.
template <class T>
void SetOptional(std::optional<T>& field, const T& value) {
  T copy(value);
  if (field.has_value()) {
    *field = std::move(copy);
  } else {
    field.emplace(std::move(copy));
  }
}

}  // namespace tarn::iface::brix::detail
