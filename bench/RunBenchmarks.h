// The main of a benchmark program whose benchmarks share one set-up, made
// before they are registered (its peers running, its connections open):
// makes it, saying why when it cannot, registers and runs the benchmarks,
// and tears the set-up down after them.
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>
#include <memory>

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

}  // namespace brix_bench
