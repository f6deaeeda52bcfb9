// SPDX-License-Identifier: Apache-2.0
// The tracing library: formatting, the level switches and the sink.
#include "vesk/vesk.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "Mutex.h"

namespace tarn::kelpa::vesk {
namespace {

constexpr int kLevelCount = 32;

// The tracing layer's one owner of process-wide state: the level switches
// and the sink. Made on first use, from any thread, so a static initialiser
// of any library may trace. Its storage is never freed and it has nothing to
// shut down: the other layers report until the last instruction of the
// process (from static destructors and at exit too), and every such report
// must find it whole.
struct State {
  State() {
    for (auto& level : levels) level = false;
    ReadLevelsFromEnvironment();
  }

  // Levels from the environment are read once, at first use, so that a
  // process can switch tracing on without code.
  void ReadLevelsFromEnvironment() {
    const char* env = std::getenv("VESK_TRACE_LEVELS");
    if (env == nullptr) return;
    std::string levelList(env);
    if (levelList == "all") {
      for (auto& level : levels) level = true;
      return;
    }
    std::istringstream in(levelList);
    std::string item;
    while (std::getline(in, item, ',')) {
      char* end = nullptr;
      long value = std::strtol(item.c_str(), &end, 10);
      if (end != item.c_str() && value >= 0 && value < kLevelCount) levels[value] = true;
    }
  }

  std::array<std::atomic<bool>, kLevelCount> levels;
  // Held while a sink is called: records reach the sink one at a time, and
  // SetSink returns only once no other thread is in the sink it replaces.
  detail::Mutex deliveryMutex;
  // Shared, so that a sink replaced from inside itself lives until it
  // returns.
  std::shared_ptr<const std::function<void(const Record&)>> sink VESK_GUARDED_BY(deliveryMutex);
};

// While this thread is in the sink: where the records it writes meanwhile
// wait. They are delivered after the sink returns, by this thread, so that a
// sink that reports (itself, or through code it calls) neither deadlocks
// nor re-enters itself. Trivially destructible: records are written while
// threads end, too.
constinit thread_local std::vector<Record>* tNested = nullptr;

State& TheState() {
  static State* const state = new State;  // never freed: see State
  return *state;
}

// The environment as the process started with it, not as it may be changed
// before the first record.
[[maybe_unused]] const bool kLevelsReadAtLoad = (TheState(), true);

std::string FormatV(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return {};
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string text(static_cast<std::size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

void Deliver(State& state, const Record& record) VESK_REQUIRES(state.deliveryMutex) {
  const std::shared_ptr<const std::function<void(const Record&)>> sink = state.sink;
  if (sink && *sink) {
    (*sink)(record);
  } else {
    std::cerr << FormatRecord(record) << '\n';
  }
}

void Write(Record record) {
  if (tNested != nullptr) {
    tNested->push_back(std::move(record));
    return;
  }
  State& state = TheState();
  const detail::MutexLock lock(state.deliveryMutex);
  std::vector<Record> nested;
  tNested = &nested;
  struct Leave {
    ~Leave() { tNested = nullptr; }
  } leave;
  Deliver(state, record);
  for (std::size_t i = 0; i < nested.size(); ++i) {
    Record next = std::move(nested[i]);
    Deliver(state, next);
  }
}

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

const char* Head(const Record& record) {
  if (!record.ranked) return record.kind == Record::Kind::Fatal ? "FATAL" : "TRACE";
  // In the order of Severity.
  static constexpr const char* kHeads[] = {"ERROR", "WARNING", "INFO"};
  const auto index = static_cast<std::size_t>(record.severity);
  return index < std::size(kHeads) ? kHeads[index] : "INFO";
}

}  // namespace

void SetSink(std::function<void(const Record&)> sink) {
  State& state = TheState();
  auto next =
      sink ? std::make_shared<const std::function<void(const Record&)>>(std::move(sink)) : nullptr;
  // From inside the sink this thread already holds the delivery lock.
  if (tNested != nullptr) {
    state.deliveryMutex.AssertHeld();
    state.sink = std::move(next);
    return;
  }
  const detail::MutexLock lock(state.deliveryMutex);
  state.sink = std::move(next);
}

void EnableLevel(int level, bool on) {
  if (level >= 0 && level < kLevelCount) TheState().levels[level] = on;
}

const char* ToString(Severity severity) noexcept {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Info:
      break;
  }
  return "info";
}

void WriteRecord(Record record) {
  record.ranked = true;
  Write(std::move(record));
}

std::string FormatRecord(const Record& record) {
  std::ostringstream line;
  line << Head(record) << ' ' << record.tag << ' ' << record.file << ':' << record.line << ' '
       << record.function << ": " << record.text;
  return line.str();
}

}  // namespace tarn::kelpa::vesk

namespace vesk = tarn::kelpa::vesk;

int trace_enabled(int level) {
  if (level < 0 || level >= vesk::kLevelCount) return 0;
  return vesk::TheState().levels[level] ? 1 : 0;
}

vesk::Message vesk_trc_msg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vesk::Message message{vesk::FormatV(format, args)};
  va_end(args);
  return message;
}

void vesk_trc_log(const char* file, int line, const char* function, const char* tag,
                  const vesk::Message& message) {
  vesk::Write({vesk::Record::Kind::Trace, vesk::OrEmpty(file), line, vesk::OrEmpty(function),
               vesk::OrEmpty(tag), message.text, vesk::Severity::Info});
}

vesk::FatalReport vesk_sds_fatal(int severity, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vesk::FatalReport report{severity, code, vesk::FormatV(format, args)};
  va_end(args);
  return report;
}

void vesk_sds_log(const char* file, int line, const char* function, const char* tag,
                  const vesk::FatalReport& report) {
  vesk::Write({vesk::Record::Kind::Fatal, vesk::OrEmpty(file), line, vesk::OrEmpty(function),
               vesk::OrEmpty(tag), report.text, vesk::Severity::Error});
}
