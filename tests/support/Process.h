// SPDX-License-Identifier: Apache-2.0
// A program started by a test, its output going to files of the test; and
// what /proc says of it. Shared by the tests (and the benchmark) that start
// servers and clients of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace process_test {

// A program started by a test, its output going to files of the test.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& outputBase)
      : out_(outputBase + ".out"), err_(outputBase + ".err") {
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The environment of this program, with the test's settings over it.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::size_t equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        merged.erase(name);
      } else {
        merged[name] = value;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Process() {
    if (!exited_) {
      ::kill(pid_, SIGCONT);  // a stopped process would not take the next one
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // Stops (SIGSTOP) or resumes (SIGCONT) it, and the like.
  void Signal(int signal) { ::kill(pid_, signal); }
  // Stops it and returns once it has stopped: a signal is delivered a
  // moment after it is sent.
  bool Stop() {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  // The exit code, or nothing when it has not exited within `deadline` (or
  // ended by a signal).
  std::optional<int> Wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!exited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code_;
  }
  std::string Output() const { return Read(out_); }
  std::string Errors() const { return Read(err_); }
  // The first line of the output that starts with `prefix`, once written.
  std::optional<std::string> Line(const std::string& prefix, std::chrono::milliseconds deadline =
                                                                 std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      std::istringstream lines(Output());
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0 && lines.good()) return line;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool Says(const std::string& text) const { return Output().find(text) != std::string::npos; }
  pid_t Pid() const { return pid_; }
  // Still running: not exited, not ended by a signal.
  bool Running() { return !Wait(std::chrono::milliseconds(0)) && !exited_; }

  static std::string ReadFile(const std::string& path) { return Read(path); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::optional<int> code_;
};

// A number field of /proc/PID/status ("Threads", or "VmRSS" and "VmHWM" in
// KiB); empty once the process is gone.
inline std::optional<long> StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace process_test
