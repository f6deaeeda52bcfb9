// SPDX-License-Identifier: Apache-2.0
// Runs the two-process demo: starts the server program and then the client
// program (both beside this one), lets both write their traces to this
// program's output, and waits for them. Succeeds when both do; a demo that
// has not ended after a minute is stopped and fails.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

pid_t Start(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::perror(("cannot start " + program).c_str());
    return -1;
  }
  return pid;
}

// The exit code of each process, or -1 for one that did not end in time
// (it is killed) or did not exit normally.
std::vector<int> WaitAll(const std::vector<pid_t>& pids, std::chrono::seconds deadline) {
  std::vector<int> codes(pids.size(), -1);
  std::vector<bool> ended(pids.size(), false);
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::size_t left = pids.size();
  while (left > 0 && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (ended[i] || ::waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
      ended[i] = true;
      --left;
      if (WIFEXITED(status)) codes[i] = WEXITSTATUS(status);
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (ended[i]) continue;
    ::kill(pids[i], SIGKILL);
    ::waitpid(pids[i], nullptr, 0);
  }
  return codes;
}

}  // namespace

int main(int argc, char** argv) {
  // --values: both programs show the full records too.
  if (argc > 1 && std::string(argv[1]) == "--values") ::setenv("DEMO_VALUES", "1", 1);
  std::error_code error;
  const std::filesystem::path here =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  const pid_t server = Start((here / "demo_server").string());
  if (server < 0) return 1;
  // The client waits for the server to listen.
  const pid_t client = Start((here / "demo_client").string());
  const std::vector<int> codes = client < 0 ? WaitAll({server}, std::chrono::seconds(1))
                                            : WaitAll({server, client}, std::chrono::seconds(60));
  const bool ok = client >= 0 && codes[0] == 0 && codes[1] == 0;
  std::printf("demo: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
