// Fatal reports of the IPC library.
#include "Report.h"

#include "vesk/vesk.h"

namespace tarn::kelpa::wirro::detail {

void ReportFatal(const char* file, int line, const char* function, int code,
                 const std::string& text) noexcept {
  try {
    vesk_sds_log(file, line, function, "WIRRO", vesk_sds_fatal(1, code, "%s", text.c_str()));
  } catch (...) {
    // A sink that fails must not turn a reported fault into a second one.
  }
}

}  // namespace tarn::kelpa::wirro::detail
