// SPDX-License-Identifier: Apache-2.0
// JSON string literals, as every JSON text of the IPC layer and of the
// bindings above it writes them (the statistics, decoded call values, the
// inspector's frames): one escaping, so that their outputs agree byte for
// byte.
//
// Internal to the libraries: no program calls it.
#pragma once

#include <string>
#include <string_view>

#include "wirro/Export.h"

namespace tarn::kelpa::wirro::detail {

// `text` quoted: a quote and a backslash behind a backslash, a control
// character (below 0x20) as a backslash, "u00" and its two hex digits in
// lower case, every other byte as it is, so UTF-8 passes through unchanged.
// Threads: any thread, several at once.
WIRRO_EXPORT std::string JsonString(std::string_view text);

}  // namespace tarn::kelpa::wirro::detail
