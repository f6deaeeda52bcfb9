// SPDX-License-Identifier: Apache-2.0
// The server under a hostile load: how a well-behaved client is served
// beside attackers, against how it is served alone. Each scenario starts a
// fresh process_server (default settings) on a socket of its own, puts the
// attack in place with hostile_peer, then runs the well-behaved client
// (hostile_peer probe: whole jobs, one after another) for a few seconds.
//
//   hostile_bench [SECONDS]      (default 3, or HOSTILE_BENCH_SECONDS)
//
// Prints one tab-separated line per scenario:
//   row LABEL JOBS FAILED MEDIAN_US P99_US MAX_US
// with -1 for the figures of a client that could not finish.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"

namespace {

using process_test::Process;
using namespace std::chrono_literals;

struct Scenario {
  std::string label;
  // The attacker's arguments, and the line it prints once in place; none
  // for the client alone.
  std::vector<std::string> attack;
  std::string inPlace;
};

struct Figures {
  long jobs = -1;
  long failed = -1;
  long medianUs = -1;
  long p99Us = -1;
  long maxUs = -1;
};

Figures Run(const Scenario& scenario, int seconds) {
  char pattern[] = "/tmp/hostile-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return {};
  const std::string dir = pattern;
  std::map<std::string, std::string> env = {{"WIRRO_ENDPOINT", "unix:" + dir + "/s.sock"}};
  Figures figures;
  {
    std::vector<std::unique_ptr<Process>> processes;
    const auto start = [&](const std::string& program, const std::vector<std::string>& args) {
      const std::string base = dir + "/" + std::to_string(processes.size());
      processes.push_back(std::make_unique<Process>(program, args, env, base));
      return processes.back().get();
    };
    // Its slow call holds a serving thread for longer than the client runs.
    Process* server = start(PROCESS_SERVER, {"1000000", std::to_string(seconds * 1000 + 2000)});
    if (!server->Line("ready ")) return {};
    if (!scenario.attack.empty()) {
      std::vector<std::string> args = scenario.attack;
      for (std::string& arg : args) {
        if (arg == "STOP") arg = dir + "/attack-stop";
      }
      Process* attacker = start(HOSTILE_PEER, args);
      if (!attacker->Line(scenario.inPlace, 60s)) {
        std::fprintf(stderr, "%s: the attack did not get in place\n", scenario.label.c_str());
      }
    }
    Process* probe = start(HOSTILE_PEER, {"probe", dir + "/stop", std::to_string(seconds)});
    probe->Wait(std::chrono::seconds(seconds + 30));
    if (const auto line = probe->Line("calls ", 1s)) {
      std::istringstream in(*line);
      std::string word;
      long stalls = 0;
      in >> word >> figures.jobs >> word >> figures.failed >> word >> stalls >> word >>
          figures.maxUs >> word >> figures.medianUs >> word >> figures.p99Us;
    }
    std::ofstream(dir + "/attack-stop").put('\n');
  }  // every process killed
  std::filesystem::remove_all(dir);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnv = std::getenv("HOSTILE_BENCH_SECONDS");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : fromEnv ? std::atoi(fromEnv) : 3;
  const std::vector<Scenario> scenarios = {
      {"alone", {}, ""},
      {"beside 200 connections holding 8 calls each", {"park", "200", "8"}, "parked "},
      {"beside 8 requests of 60 MiB queued on one connection", {"queue", "8", "60"}, "queued"},
      {"beside 500 connections running jobs", {"load", "500", "STOP"}, "load"},
  };
  for (const Scenario& scenario : scenarios) {
    const Figures f = Run(scenario, seconds);
    std::printf("row\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\n", scenario.label.c_str(), f.jobs, f.failed,
                f.medianUs, f.p99Us, f.maxUs);
    std::fflush(stdout);
  }
  return 0;
}
