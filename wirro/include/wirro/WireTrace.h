// SPDX-License-Identifier: Apache-2.0
// What went over the wire: the trace levels of the call records, and the
// capture of every request and reply frame of the process's connections
// to a file (its format is described in docs/capture-format.md).
#pragma once

#include <cstdint>
#include <string>

#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

// Trace levels (vesk): at kTraceCalls each end writes one record per call
// it made or served: the connection, direction, call and parent call id,
// object id, interface and method, request and reply sizes, duration and
// outcome. At kTraceValues the record also holds the decoded arguments
// and results. Both are off unless switched on (VESK_TRACE_LEVELS=10,11).
inline constexpr int kTraceCalls = 10;
inline constexpr int kTraceValues = 11;

// The capture is off unless the environment variable WIRRO_CAPTURE names
// a file when the first call is made ("%p" in it stands for the process
// id; WIRRO_CAPTURE_MAX_BYTES overrides the cap), or StartCapture is
// called.
inline constexpr std::uint64_t kDefaultCaptureBytes = 64ULL * 1024 * 1024;

// Writes every frame from now on to a new file at `path` (replacing what
// was there), until StopCapture or until the file would pass `maxBytes`:
// then the capture stops and the file ends with the last whole record.
// False, with nothing captured, when the file cannot be opened. Replaces
// a capture that runs.
// Threads: any thread, several at once.
WIRRO_EXPORT bool StartCapture(const std::string& path,
                               std::uint64_t maxBytes = kDefaultCaptureBytes);
// Ends the capture, closing its file. Idempotent.
// Threads: any thread, several at once.
WIRRO_EXPORT void StopCapture();
// Whether a capture is writing now.
// Threads: any thread, several at once.
WIRRO_EXPORT bool Capturing();

}  // namespace tarn::kelpa::wirro
