// SPDX-License-Identifier: Apache-2.0
// The fixture of the tests that start a server and clients of their own:
// each test gets a fresh folder, a socket of its own in it, and every
// process it starts killed when it ends. PROCESS_SERVER and PROCESS_CLIENT
// name the programs of tests/process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"

namespace process_test {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wirro-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socketPath_ = dir_ + "/s.sock";
    env_[kEndpoint] = "unix:" + socketPath_;
  }
  void TearDown() override {
    processes_.clear();  // killed, if still running
    std::filesystem::remove_all(dir_);
  }

  Process& Start(const std::string& program, const std::vector<std::string>& args) {
    const std::string base = dir_ + "/" + std::to_string(processes_.size());
    processes_.push_back(std::make_unique<Process>(program, args, env_, base));
    return *processes_.back();
  }
  Process& Server(int clients, int blockMs = 1500) {
    Process& server = Start(PROCESS_SERVER, {std::to_string(clients), std::to_string(blockMs)});
    const auto ready = server.Line("ready ");
    EXPECT_TRUE(ready) << server.Output() << server.Errors();
    if (ready) env_[kEndpoint] = ready->substr(6);  // where it actually listens
    return server;
  }
  Process& Client(int id, const std::string& mode) {
    return Start(PROCESS_CLIENT, {std::to_string(id), mode});
  }

  static constexpr const char* kEndpoint = "WIRRO_ENDPOINT";
  std::string dir_;
  std::string socketPath_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace process_test
