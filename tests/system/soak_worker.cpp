// SPDX-License-Identifier: Apache-2.0
// A soak run's worker as a process of its own (SoakWorker.h).
//
//   soak_worker ID ENDPOINT INCARNATION SEED HB_INTERVAL_MS HB_TIMEOUT_MS CALL_TIMEOUT_MS STALL_MS
//     REQUEST_BUDGET
//
// SIGUSR1 makes it stop taking work for STALL_MS: each call it serves is
// held that long, and it calls nothing. REQUEST_BUDGET (bytes, 0 for the
// default) is its transport's request budget per connection: past it, with
// the calls under way held, the transport no longer reads the socket, so
// the worker stops reading its connection as a hung RIP would. SIGTERM
// ends it, after it told the controller it leaves. Every second it prints
// its tally.
#include <signal.h>

#include <atomic>
#include <thread>

#include "SoakCommon.h"
#include "SoakWorker.h"

namespace {
std::atomic<bool> terminated{false};
void OnTerm(int) {
  terminated.store(true);
  soak::StopWorkers();
}
void OnStall(int) { soak::StallWorkers(); }
}  // namespace

int main(int argc, char** argv) {
  using namespace soak;
  if (argc != 10) {
    Say("usage: soak_worker ID ENDPOINT INCARNATION SEED HB_INTERVAL_MS HB_TIMEOUT_MS "
        "CALL_TIMEOUT_MS STALL_MS REQUEST_BUDGET");
    return 2;
  }
  EndWithTheDriver();
  ::signal(SIGTERM, OnTerm);
  ::signal(SIGUSR1, OnStall);
  ::signal(SIGPIPE, SIG_IGN);
  const WorkerOptions options{std::atoi(argv[1]), argv[2], std::atoi(argv[3]),
                              std::strtoull(argv[4], nullptr, 10)};
  ApplyTiming({MsArg(argv[5]), MsArg(argv[6]), MsArg(argv[7]), MsArg(argv[6])});
  SetStall(MsArg(argv[8]));
  if (const long long budget = std::atoll(argv[9]); budget > 0) {
    wirro::socket::Settings settings = wirro::socket::GetSettings();
    settings.maxRequestBytesPerConnection = static_cast<std::uint64_t>(budget);
    wirro::socket::SetSettings(settings);
  }
  std::thread tally([worker = options.worker] {
    while (!terminated.load()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      SayWorkerTally(worker);
    }
  });
  RunWorker(options);
  tally.join();
  SayWorkerTally(options.worker);
  Say("exit worker=" + std::to_string(options.worker) + " t=" + std::to_string(NowNs()));
  return 0;
}
