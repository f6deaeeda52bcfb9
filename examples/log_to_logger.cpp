// SPDX-License-Identifier: Apache-2.0
// Routes the library's records to a program's own logger: each record
// becomes one entry at the logger's level for the record's severity. The
// program here is a short session with the wire trace on, and one call the
// server fails, which the library reports as an error.
#include <vesk/vesk.h>
#include <wirro/WireTrace.h>

#include <iostream>
#include <mutex>
#include <string>

#include "session.h"

namespace vesk = tarn::kelpa::vesk;

namespace {

// Stands for the logger a program already has.
class Logger {
 public:
  enum class Level { kError, kWarning, kInfo };

  void Log(Level level, const std::string& component, const std::string& message) {
    const std::lock_guard<std::mutex> lock(mutex_);
    static const char* const kNames[] = {"ERROR", "WARN ", "INFO "};
    std::cout << "[app] " << kNames[static_cast<int>(level)] << ' ' << component << ": " << message
              << '\n';
    ++counts_[static_cast<int>(level)];
  }
  int Count(Level level) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_[static_cast<int>(level)];
  }

 private:
  std::mutex mutex_;
  int counts_[3] = {};
};

Logger::Level LevelOf(vesk::Severity severity) {
  switch (severity) {
    case vesk::Severity::Error:
      return Logger::Level::kError;
    case vesk::Severity::Warning:
      return Logger::Level::kWarning;
    case vesk::Severity::Info:
      break;
  }
  return Logger::Level::kInfo;
}

}  // namespace

int main() {
  Logger logger;
  // The sink is called one record at a time, on the thread that wrote it.
  vesk::SetSink([&logger](const vesk::Record& record) {
    logger.Log(LevelOf(record.severity), "brix/" + record.tag,
               record.text + " (" + record.function + ")");
  });
  vesk::EnableLevel(tarn::kelpa::wirro::kTraceCalls, true);
  const bool ran = example::RunSession(2) != nullptr;
  vesk::EnableLevel(tarn::kelpa::wirro::kTraceCalls, false);
  vesk::SetSink({});

  const int errors = logger.Count(Logger::Level::kError);
  const int infos = logger.Count(Logger::Level::kInfo);
  std::cout << "logged " << errors << " errors and " << infos << " infos\n";
  const bool ok = ran && errors > 0 && infos > 0;
  std::cout << "logger example: " << (ok ? "ok" : "FAILED") << std::endl;
  return ok ? 0 : 1;
}
