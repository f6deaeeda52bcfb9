// SPDX-License-Identifier: Apache-2.0
// The bound on serving threads between processes: many busy workers, each
// with poolSize calls in flight, are served at once up to the bound, and
// never beyond it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ProcessTest.h"

namespace process_test {
namespace {

// 256 workers in one process, four calls each (poolSize), against bounds
// below, between and at their 1,024 calls. Each served call waits until as
// many calls as the bound allows are served together: one that waited for
// a thread while threads were under the bound would keep them from ever
// gathering, and fail after 30 s. The server then says how many were
// served together at most, which the bound caps.
TEST_F(ProcessTest, BusyWorkersAreServedAtOnceUpToTheBoundOnServingThreads) {
  struct Case {
    const char* bound;  // the server's maxServingThreads; empty: its default
    int together;       // calls that must be served at once, and at most
  };
  for (const Case& c : std::vector<Case>{{"", 256}, {"640", 640}, {"1024", 1024}}) {
    SCOPED_TRACE(std::string("bound ") + (*c.bound != '\0' ? c.bound : "of the default"));
    if (*c.bound != '\0') {
      env_["PROCESS_SERVING_THREADS"] = c.bound;
    } else {
      env_.erase("PROCESS_SERVING_THREADS");
    }
    Process& server = Server(256);
    Process& busy = Client(0, "busy:256:" + std::to_string(c.together));
    const auto code = busy.Wait(std::chrono::seconds(90));
    EXPECT_EQ(code, 0) << busy.Output() << busy.Errors();
    EXPECT_TRUE(busy.Says("busy 256 calls 1024 failed 0\n")) << busy.Output();
    const auto most = server.Line("most at once ", std::chrono::seconds(10));
    ASSERT_TRUE(most) << server.Output() << server.Errors();
    std::cout << "bound " << (*c.bound != '\0' ? c.bound : "256 (default)") << ": " << *most
              << std::endl;
    EXPECT_EQ(*most, "most at once " + std::to_string(c.together));
    EXPECT_EQ(server.Wait(std::chrono::seconds(30)), 0) << server.Output() << server.Errors();
  }
}

}  // namespace
}  // namespace process_test
