// A controller restarted under its workers: 32 worker processes, each with
// a Reconnector, get back on their own within the backoff's bound and are
// served on the new connection through the provider they registered again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTest.h"

namespace process_test {
namespace {

using namespace std::chrono_literals;

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The time in the worker's "connected N at T" line, or -1.
std::int64_t ConnectedAt(const Process& worker, int connection) {
  const auto line = worker.Line("connected " + std::to_string(connection) + " at ", 0ms);
  if (!line) return -1;
  return std::stoll(line->substr(line->rfind(' ') + 1));
}

TEST_F(ProcessTest, ThirtyTwoWorkersGetBackWithinTheBackoffAfterTheControllerRestarts) {
  constexpr int kWorkers = 32;
  // The workers' cap on the wait between attempts (process_client's
  // reconnect mode), and what an attempt itself may take on a busy machine.
  constexpr std::int64_t kMaxDelayMs = 500;
  constexpr std::int64_t kAttemptMs = 1500;

  Process& first = Start(PROCESS_SERVER, {"1000", "0", "unix:" + socketPath_});
  ASSERT_TRUE(first.Line("ready ")) << first.Output() << first.Errors();
  std::vector<Process*> workers;
  for (int id = 1; id <= kWorkers; ++id) {
    workers.push_back(&Start(PROCESS_CLIENT, {std::to_string(id), "reconnect"}));
  }
  for (Process* worker : workers) {
    ASSERT_TRUE(worker->Line("connected 1 at ", 30s)) << worker->Output() << worker->Errors();
  }

  first.Kill();
  // Down long enough for every worker to fail a few attempts and back off.
  std::this_thread::sleep_for(1s);
  Process& second = Start(PROCESS_SERVER, {std::to_string(kWorkers), "0", "unix:" + socketPath_});
  ASSERT_TRUE(second.Line("ready ", 20s)) << second.Output() << second.Errors();
  const std::int64_t ready = MonotonicMs();

  std::int64_t latest = 0;
  for (int id = 1; id <= kWorkers; ++id) {
    Process& worker = *workers[id - 1];
    SCOPED_TRACE("worker " + std::to_string(id));
    EXPECT_EQ(worker.Wait(60s), 0) << worker.Output() << worker.Errors();
    EXPECT_TRUE(worker.Says("ok\n")) << worker.Output();
    const std::int64_t back = ConnectedAt(worker, 2);
    ASSERT_GE(back, 0) << worker.Output();
    latest = std::max(latest, back - ready);
  }
  RecordProperty("last_worker_back_ms", static_cast<int>(latest));
  EXPECT_LE(latest, kMaxDelayMs + kAttemptMs)
      << "the last worker was back " << latest << " ms after the controller";
  EXPECT_EQ(second.Wait(), 0) << second.Output() << second.Errors();
}

}  // namespace
}  // namespace process_test
