// SPDX-License-Identifier: Apache-2.0
// The soak run's load with controller and workers as threads of one
// process, over in-process connections: the same controller and worker code
// (SoakController.h, SoakWorker.h), every frame encoded, checked and
// acknowledged as over a socket, only no transport between them. What it
// reaches is what the socket run is held against: the library is not the
// bottleneck when the workers in processes of their own reach nearly as
// many frames a second.
//
//   soak_inprocess WORKERS SECONDS WARMUP_S SEED
//
// Prints "inprocess workers=N frames=F seconds=S fps=R render_us_per_frame=U",
// counted after the warm-up.
#include <thread>
#include <vector>

#include "SoakCommon.h"
#include "SoakController.h"
#include "SoakWorker.h"

int main(int argc, char** argv) {
  using namespace soak;
  if (argc != 5) {
    Say("usage: soak_inprocess WORKERS SECONDS WARMUP_S SEED");
    return 2;
  }
  EndWithTheDriver();
  const int workers = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const double warmup = std::atof(argv[3]);
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  ControllerOptions options;
  options.seed = seed;
  options.endpoints = {"none"};
  ServeController(options);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([i, seed] { RunWorker({i, "none", 1, seed}); });
  }
  auto sleep = [](double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, s)));
  };
  sleep(warmup);
  const std::uint64_t before = AckedFrames();
  const std::uint64_t renderedBefore = FramesReceived(), renderNsBefore = RenderNs();
  const std::int64_t from = NowNs();
  sleep(seconds - warmup);
  const std::uint64_t frames = AckedFrames() - before;
  const std::uint64_t rendered = FramesReceived() - renderedBefore;
  const double renderUs =
      rendered > 0 ? static_cast<double>(RenderNs() - renderNsBefore) / 1e3 / rendered : 0;
  const double took = static_cast<double>(NowNs() - from) / 1e9;
  StopWorkers();
  for (std::thread& thread : threads) thread.join();
  StopController();
  Say("inprocess workers=" + std::to_string(workers) + " frames=" + std::to_string(frames) +
      " seconds=" + Fixed(took) + " fps=" + Fixed(static_cast<double>(frames) / took) +
      " render_us_per_frame=" + Fixed(renderUs));
  return 0;
}
