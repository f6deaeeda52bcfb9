// SPDX-License-Identifier: Apache-2.0
// Inputs and situations the fuzz targets found faults with, kept as tests so
// that the faults stay fixed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "brix/IDistributedRip.h"
#include "vesk/vesk.h"
#include "wirro/socket/Socket.h"

namespace {

namespace brix = tarn::iface::brix;
namespace sockets = tarn::kelpa::wirro::socket;

class Root : public brix::IDistributedRip {
 public:
  static void Register(std::shared_ptr<brix::IDistributedRip> root) {
    RegisterServer(std::move(root));
  }
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
    return nullptr;
  }
};

// Found by fuzz_connection, whose every run ended in a use of freed memory:
// a server that listens on a socket and ends without unregistering withdraws
// its registration while the process's statics are destroyed, and the
// transport's table of listeners, and its slot, were statics destroyed
// before the connector. Only a sanitizer sees the fault itself; the process
// then does not exit with 0.
TEST(FuzzRegressionDeathTest, ServerListeningOnASocketExitsWithoutUnregistering) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path =
      ::testing::TempDir() + "brix-exit-" + std::to_string(::getpid()) + ".sock";
  EXPECT_EXIT(
      {
        tarn::kelpa::vesk::SetSink([](const tarn::kelpa::vesk::Record&) {});
        ::setenv(sockets::kEndpointVariable, ("unix:" + path).c_str(), 1);
        Root::Register(std::make_shared<Root>());
        if (sockets::ListeningEndpoint("BRIX").empty()) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The registration that was withdrawn at exit took its socket file along.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  ::unlink(path.c_str());
}

}  // namespace
