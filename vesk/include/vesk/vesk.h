// SPDX-License-Identifier: Apache-2.0
// Tracing: trace records and fatal reports, written to a replaceable sink.
//
// The five plain functions are the interface the libraries above call; the
// namespace tarn::kelpa::vesk holds what a process (or a test) uses to steer
// where records go and which trace levels are on.
#pragma once

#include <functional>
#include <string>

#include "vesk/Export.h"

namespace tarn::kelpa::vesk {

// How grave a record is, for a sink that hands records on to a log that
// ranks them (journald's priority, syslog's level, a logger's own).
enum class Severity { Error, Warning, Info };

// One trace record or fatal report, as handed to the sink.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct Record {
  enum class Kind { Trace, Fatal } kind;
  std::string file;
  int line;
  std::string function;
  std::string tag;
  // The printf-formatted text; for a fatal report without its two numbers.
  std::string text;
  // A fatal report is an error and a trace record information, unless
  // the layer that writes it says otherwise (WriteRecord).
  Severity severity = Severity::Info;
  // Written by WriteRecord: a layer's report that chose its own severity,
  // which the default sink shows in the place of the kind. The lines of
  // the five plain functions' records stay as they always were.
  bool ranked = false;
};

// "error", "warning" or "info".
// Threads: any thread, several at once.
VESK_EXPORT const char* ToString(Severity severity) noexcept;

// A formatted trace message, made by vesk_trc_msg for vesk_trc_log.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct Message {
  std::string text;
};

// A formatted fatal report, made by vesk_sds_fatal for vesk_sds_log.
// Threads: a value; several threads may read one object at once, one alone may change it.
struct FatalReport {
  int severity = 0;
  int code = 0;
  std::string text;
};

// Routes every record written from now on to `sink`; an empty function
// restores the default sink (one line per record on standard error).
// Records reach the sink one at a time, in the order they were written,
// and SetSink returns once no other thread is in the sink it replaced. A
// sink may write records itself, or call code that does, and may call
// SetSink: what it writes is handed to the sink after it returns, on the
// same thread. It must not wait for another thread that writes a record.
// Exceptions from the sink reach the writer.
// Threads: any thread.
VESK_EXPORT void SetSink(std::function<void(const Record&)> sink);

// Switches trace level `level` on or off for trace_enabled. Levels named in
// the environment variable VESK_TRACE_LEVELS ("2", "1,2", "all") are on at
// start; all others are off.
// Threads: any thread, several at once.
VESK_EXPORT void EnableLevel(int level, bool on);

// Writes `record` to the sink, as it is, but ranked: for a platform layer
// whose reports are not all fatal, so that what a program expects (a
// refusal, a deadline it set, a peer that left) is a warning or an
// information and a fault an error (the IPC layer's errors are of kind
// Fatal, the others of kind Trace).
// Threads: any thread, several at once.
VESK_EXPORT void WriteRecord(Record record);

// Formats a record as the default sink writes it, without a line end: its
// severity ("ERROR", "WARNING", "INFO") where it is ranked, else its kind
// ("FATAL", "TRACE"), then its tag, place and text.
// Threads: any thread, several at once.
VESK_EXPORT std::string FormatRecord(const Record& record);

}  // namespace tarn::kelpa::vesk

// Nonzero when tracing at `level` is on.
// Threads: this and the four functions below may be called from any thread at once.
VESK_EXPORT int trace_enabled(int level);

// Formats a trace message, printf style. Unlike vesk_sds_fatal it carries
// no format-checking attribute: callers pass the empty format "", which
// such checking reports as a zero-length format.
VESK_EXPORT tarn::kelpa::vesk::Message vesk_trc_msg(const char* format, ...);

// Writes a trace record.
VESK_EXPORT void vesk_trc_log(const char* file, int line, const char* function, const char* tag,
                              const tarn::kelpa::vesk::Message& message);

// Formats a fatal report, printf style. `severity` and `code` travel with the
// report; the record written from it holds the text alone.
VESK_EXPORT tarn::kelpa::vesk::FatalReport vesk_sds_fatal(int severity, int code,
                                                          const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a fatal report. It returns to the caller: a fatal report never ends
// the process.
VESK_EXPORT void vesk_sds_log(const char* file, int line, const char* function, const char* tag,
                              const tarn::kelpa::vesk::FatalReport& report);
