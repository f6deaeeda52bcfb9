// SPDX-License-Identifier: Apache-2.0
// Routes the library's records to the systemd journal, with the record's
// severity as the entry's priority and its place in the code as the
// journal's CODE_ fields; `journalctl -t brix-example -p err` then shows
// the errors alone. The program is a short session with the wire trace on,
// and one call the server fails, which the library reports as an error.
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <vesk/vesk.h>
#include <wirro/WireTrace.h>

#include <atomic>
#include <cstring>
#include <iostream>

#include "session.h"

namespace vesk = tarn::kelpa::vesk;

namespace {

int PriorityOf(vesk::Severity severity) {
  switch (severity) {
    case vesk::Severity::Error:
      return LOG_ERR;
    case vesk::Severity::Warning:
      return LOG_WARNING;
    case vesk::Severity::Info:
      break;
  }
  return LOG_INFO;
}

}  // namespace

int main() {
  std::atomic<int> sent{0};
  std::atomic<int> failed{0};
  std::atomic<int> lastError{0};
  vesk::SetSink([&](const vesk::Record& record) {
    const int result = sd_journal_send(
        "MESSAGE=%s", record.text.c_str(), "PRIORITY=%d", PriorityOf(record.severity),
        "CODE_FILE=%s", record.file.c_str(), "CODE_LINE=%d", record.line, "CODE_FUNC=%s",
        record.function.c_str(), "BRIX_TAG=%s", record.tag.c_str(),
        "SYSLOG_IDENTIFIER=brix-example", nullptr);
    if (result < 0) {
      ++failed;
      lastError = -result;
    } else {
      ++sent;
    }
  });
  vesk::EnableLevel(tarn::kelpa::wirro::kTraceCalls, true);
  const bool ran = example::RunSession(2) != nullptr;
  vesk::EnableLevel(tarn::kelpa::wirro::kTraceCalls, false);
  vesk::SetSink({});

  std::cout << "sent " << sent << " records to the journal";
  if (failed > 0) std::cout << ", " << failed << " not: " << std::strerror(lastError);
  std::cout << '\n';
  const bool ok = ran && sent > 0 && failed == 0;
  std::cout << "journald example: " << (ok ? "ok" : "FAILED") << std::endl;
  return ok ? 0 : 1;
}
