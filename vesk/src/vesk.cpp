// The tracing library: formatting, the level switches and the sink.
#include "vesk/vesk.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

namespace tarn::kelpa::vesk {
namespace {

constexpr int kLevelCount = 32;

// Levels from the environment are read once, before main, so that a process
// can switch tracing on without code.
std::array<std::atomic<bool>, kLevelCount>& Levels() {
  static std::array<std::atomic<bool>, kLevelCount> levels;
  static const bool initialised = [] {
    for (auto& level : levels) level = false;
    const char* env = std::getenv("VESK_TRACE_LEVELS");
    if (env == nullptr) return true;
    std::string levelList(env);
    if (levelList == "all") {
      for (auto& level : levels) level = true;
      return true;
    }
    std::istringstream in(levelList);
    std::string item;
    while (std::getline(in, item, ',')) {
      char* end = nullptr;
      long value = std::strtol(item.c_str(), &end, 10);
      if (end != item.c_str() && value >= 0 && value < kLevelCount) levels[value] = true;
    }
    return true;
  }();
  (void)initialised;
  return levels;
}

struct SinkState {
  std::mutex mutex;
  std::function<void(const Record&)> sink;
};

// Never destroyed: other libraries' statics may report while they are
// destroyed at exit, after this one would be.
SinkState& Sink() {
  static SinkState& state = *new SinkState;
  return state;
}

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

void Write(Record record) {
  SinkState& state = Sink();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink) {
    state.sink(record);
  } else {
    std::cerr << FormatRecord(record) << '\n';
  }
}

const char* OrEmpty(const char* text) { return text == nullptr ? "" : text; }

}  // namespace

void SetSink(std::function<void(const Record&)> sink) {
  SinkState& state = Sink();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = std::move(sink);
}

void EnableLevel(int level, bool on) {
  if (level >= 0 && level < kLevelCount) Levels()[level] = on;
}

std::string FormatRecord(const Record& record) {
  std::ostringstream line;
  line << (record.kind == Record::Kind::Fatal ? "FATAL " : "TRACE ") << record.tag << ' '
       << record.file << ':' << record.line << ' ' << record.function << ": " << record.text;
  return line.str();
}

}  // namespace tarn::kelpa::vesk

namespace vesk = tarn::kelpa::vesk;

int trace_enabled(int level) {
  if (level < 0 || level >= vesk::kLevelCount) return 0;
  return vesk::Levels()[level] ? 1 : 0;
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
               vesk::OrEmpty(tag), message.text});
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
               vesk::OrEmpty(tag), report.text});
}
