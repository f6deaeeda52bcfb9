// SPDX-License-Identifier: Apache-2.0
// The CPU time a benchmark's calls take in both processes, as counters of
// the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "BenchProcess.h"

namespace brix_bench {

// The CPU time both processes take over the timed loop of one run, per
// call: this process from getrusage, the peer from its own getrusage, asked
// for over its control pipe just before and just after the loop. Whatever
// else runs in either process then (idle threads of other connections) is
// counted too: it is part of what a call costs there.
class CpuMeter {
 public:
  explicit CpuMeter(Peer* peer)
      : peer_(peer), there_(peer ? peer->CpuMicroseconds() : 0), here_(CpuMicroseconds()) {}

  void Report(benchmark::State& state) {
    const auto here = CpuMicroseconds() - here_;
    const auto there = peer_ ? peer_->CpuMicroseconds() - there_ : 0;
    const double calls =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_us/call"] = static_cast<double>(here + there) / calls;
    state.counters["cpu_us/call_here"] = static_cast<double>(here) / calls;
    state.counters["cpu_us/call_peer"] = static_cast<double>(there) / calls;
  }

 private:
  Peer* peer_;
  std::int64_t there_;
  std::int64_t here_;
};

}  // namespace brix_bench
