// SPDX-License-Identifier: Apache-2.0
// The end of the process, in the order the process object documents: the
// listeners stop, then the runtime (every connection closes), and what is
// left (the registry, in-process connections, withdrawals) stays usable for
// the static destructors that run after it. Also the storage every
// process-lifetime object is made in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "fakes.h"
#include "sync/NoDestructor.h"
#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;
namespace sync = tarn::kelpa::wirro::sync;

// Made during the static initialisation of this program, before anything
// makes the process object: so destroyed after the process's end at exit
// has run. It then runs the check it was given, and ends the process with
// the check's code.
struct AfterTheEnd {
  std::function<int()> check;
  ~AfterTheEnd() {
    if (check) std::_Exit(check());
  }
};
AfterTheEnd afterTheEnd;

class Connector : public wirro::Connector {
 public:
  using wirro::Connector::ConnectImpl;
  using wirro::Connector::RegisterServerImpl;
  using wirro::Connector::UnregisterServerImpl;
};

void Register(Connector& connector, int* served) {
  connector.RegisterServerImpl(
      "BRIX", "Fake", served,
      [served](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
        return std::make_shared<FakeStub>(id, served, &ServeShared);
      },
      kModules);
}

// The sum kAdd gives over `handler`, -1 for the missing reply.
int Add(const std::shared_ptr<ConnectionHandler>& handler) {
  std::shared_ptr<ByteStream> reply = handler->Send(Request(0, kAdd, {40, 2}), true);
  return reply ? TakeInt(*reply) : -1;
}

TEST(ProcessEndDeathTest, ListenersStopThenConnectionsCloseAndTheRestStaysUsable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path =
      ::testing::TempDir() + "wirro-end-" + std::to_string(::getpid()) + ".sock";
  ::unlink(path.c_str());
  EXPECT_EXIT(
      {
        vesk::SetSink([](const vesk::Record&) {});
        ::setenv(socket::kEndpointVariable, ("unix:" + path).c_str(), 1);
        static int served = 0;
        auto server = std::make_shared<Connector>();
        auto client = std::make_shared<Connector>();
        Register(*server, &served);
        std::shared_ptr<ConnectionHandler> remote =
            client->ConnectImpl("BRIX", "unix:" + path, kModules);
        if (Add(remote) != 42) std::_Exit(2);
        afterTheEnd.check = [=] {
          // 1. The listener is gone with its socket file.
          if (::access(path.c_str(), F_OK) == 0) return 11;
          // 2. The runtime closed the connection still open.
          if (remote->IsOpen() || Add(remote) != -1) return 12;
          // Connecting to other processes is refused, saying why.
          try {
            client->ConnectImpl("BRIX", "unix:" + path, kModules);
            return 13;
          } catch (const wirro::ConnectError& error) {
            if (std::string(error.what()).find("the process is ending") == std::string::npos) {
              return 14;
            }
          }
          // 3. The rest stays usable: an in-process connection serves, and
          // the server still withdraws its registration.
          std::shared_ptr<ConnectionHandler> local =
              client->ConnectImpl("BRIX", "inproc://BRIX", kModules);
          if (!local || Add(local) != 42) return 15;
          server->UnregisterServerImpl();
          return 0;
        };
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unlink(path.c_str());
}

struct Counted {
  Counted(int first, int second) : value(first), other(second) {}
  ~Counted() { ++destroyed; }
  int value;
  int other;
  static inline int destroyed = 0;
};

TEST(NoDestructorTest, MakesInPlaceWithTheArgumentsAndNeverDestroys) {
  {
    sync::NoDestructor<Counted> kept(7, 9);
    EXPECT_EQ(kept->value, 7);
    EXPECT_EQ((*kept).other, 9);
    EXPECT_EQ(kept.get(), &*kept);
    kept->value = 8;
    EXPECT_EQ(kept.get()->value, 8);
  }
  EXPECT_EQ(Counted::destroyed, 0);
  static_assert(std::is_trivially_destructible_v<sync::NoDestructor<Counted>>);
}

}  // namespace
}  // namespace wirro_test
