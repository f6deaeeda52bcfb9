// SPDX-License-Identifier: Apache-2.0
// The main of a benchmark program whose benchmarks share one set-up, made
// before they are registered (its peers running, its connections open):
// makes it, saying why when it cannot, registers and runs the benchmarks,
// and tears the set-up down after them.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace brix_bench {

// `current` points at the set-up while the benchmarks run.
template <class Setup, class Register>
int RunBenchmarks(const char* program, Setup*& current, Register registerAll, int argc,
                  char** argv) {
  std::unique_ptr<Setup> setup;
  try {
    setup = std::make_unique<Setup>();
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << '\n';
    return 1;
  }
  current = setup.get();
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  current = nullptr;
  setup.reset();
  return 0;
}

// The same for another RPC system's program: its two round trips, the
// empty call and the frame call, as "rtt/<system>/handleSignal" and
// "rtt/<system>/handleFrame".
template <class Setup, class Timed>
int RunRoundTrips(const char* program, const char* system, Setup*& current, Timed signal,
                  Timed frame, int argc, char** argv) {
  const auto registerAll = [&] {
    const std::string prefix = std::string("rtt/") + system + "/";
    for (const auto& [name, timed] : {std::pair{"handleSignal", signal}, {"handleFrame", frame}}) {
      benchmark::RegisterBenchmark((prefix + name).c_str(), timed)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  };
  return RunBenchmarks(program, current, registerAll, argc, argv);
}

}  // namespace brix_bench
