// SPDX-License-Identifier: Apache-2.0
// A controller restarted under its workers: 32 worker processes, each with
// a Reconnector, get back on their own within the backoff's bound and are
// served on the new connection through the provider they registered again;
// over a Unix socket and over tls:.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTest.h"
#include "TestCertificates.h"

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

// A loopback port free now, for a server that must come back on the same
// one (port 0 would pick another after the restart).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no free port";
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

class RestartTest : public ProcessTest {
 protected:
  // The workers' cap on the wait between attempts (process_client's
  // reconnect mode), and what an attempt itself may take on a busy machine.
  static constexpr std::int64_t kMaxDelayMs = 500;
  static constexpr std::int64_t kAttemptMs = 1500;

  // Starts the controller at `endpoint` and `workers` workers, kills the
  // controller and starts it anew; every worker must be back and served.
  void RestartUnder(int workers, const std::string& endpoint) {
    env_[kEndpoint] = endpoint;
    Process& first = Start(PROCESS_SERVER, {"1000", "0", endpoint});
    ASSERT_TRUE(first.Line("ready ")) << first.Output() << first.Errors();
    std::vector<Process*> started;
    for (int id = 1; id <= workers; ++id) {
      started.push_back(&Start(PROCESS_CLIENT, {std::to_string(id), "reconnect"}));
    }
    for (Process* worker : started) {
      ASSERT_TRUE(worker->Line("connected 1 at ", 30s)) << worker->Output() << worker->Errors();
    }

    first.Kill();
    // Down long enough for every worker to fail a few attempts and back off.
    std::this_thread::sleep_for(1s);
    Process& second = Start(PROCESS_SERVER, {std::to_string(workers), "0", endpoint});
    ASSERT_TRUE(second.Line("ready ", 20s)) << second.Output() << second.Errors();
    const std::int64_t ready = MonotonicMs();

    std::int64_t latest = 0;
    for (int id = 1; id <= workers; ++id) {
      Process& worker = *started[id - 1];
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
};

TEST_F(RestartTest, ThirtyTwoWorkersGetBackWithinTheBackoffOverAUnixSocket) {
  RestartUnder(32, "unix:" + socketPath_);
}

TEST_F(RestartTest, ThirtyTwoWorkersGetBackWithinTheBackoffOverTls) {
  test_support::TestAuthority ca(dir_, "line");
  const auto issued = ca.Issue("node", {"127.0.0.1"});  // for the controller and the workers
  env_["WIRRO_TLS_CA"] = ca.CertificateFile();
  env_["WIRRO_TLS_CERT"] = issued.certificateFile;
  env_["WIRRO_TLS_KEY"] = issued.keyFile;
  RestartUnder(32, "tls:127.0.0.1:" + std::to_string(FreePort()));
}

}  // namespace
}  // namespace process_test
