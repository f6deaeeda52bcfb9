// SPDX-License-Identifier: Apache-2.0
// Settings the process tests give the server and client programs through
// their environment, applied before either connects or listens:
//   PROCESS_HEARTBEAT=INTERVAL_MS/TIMEOUT_MS   the heartbeat
//   PROCESS_HEARTBEAT_ON_UNIX=1                over Unix sockets too
//   PROCESS_REQUEST_SHARE=BYTES                the request bytes a
//                                              connection may hold
//   PROCESS_SERVING_THREADS=COUNT              the bound on serving threads
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

#include "wirro/socket/Socket.h"

namespace process_test {

inline void ApplySettingsOfTheEnvironment() {
  namespace socket = tarn::kelpa::wirro::socket;
  socket::Settings settings = socket::GetSettings();
  if (const char* heartbeat = std::getenv("PROCESS_HEARTBEAT"); heartbeat != nullptr) {
    const std::string text = heartbeat;
    const std::size_t slash = text.find('/');
    settings.heartbeatInterval = std::chrono::milliseconds(std::stoll(text.substr(0, slash)));
    settings.heartbeatTimeout = std::chrono::milliseconds(std::stoll(text.substr(slash + 1)));
  }
  if (const char* onUnix = std::getenv("PROCESS_HEARTBEAT_ON_UNIX"); onUnix != nullptr) {
    settings.heartbeatOnUnix = std::string(onUnix) == "1";
  }
  if (const char* share = std::getenv("PROCESS_REQUEST_SHARE"); share != nullptr) {
    settings.maxRequestBytesPerConnection = std::stoull(share);
  }
  if (const char* threads = std::getenv("PROCESS_SERVING_THREADS"); threads != nullptr) {
    settings.maxServingThreads = std::stoull(threads);
  }
  socket::SetSettings(settings);
}

}  // namespace process_test
