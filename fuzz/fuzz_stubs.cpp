// SPDX-License-Identifier: Apache-2.0
// Hands untrusted requests to each interface's stub, as the IPC library does,
// behind a recording connection handler (real stub and proxy tables), and
// untrusted replies to the one proxy operation with a result and to the
// connect-time query. The input
// layout is in Inputs.h.
//
// A stream fault is the only exception a stub or proxy may raise here: the
// reading implementations raise none. Every reply must have been allocated at
// its exact size. At the end the connection is closed, so whatever a stub or
// proxy leaked shows up as a leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Checks.h"
#include "Inputs.h"
#include "idle_interfaces.h"
#include "vesk/vesk.h"
#include "wirro/Transport.h"
#include "wirro/testing.h"

namespace {

using namespace tarn::iface::brix;
using namespace tarn::iface::brix::fuzzing;
using tarn::iface::brix::testing::ReadingManager;
using tarn::iface::brix::testing::ReadingProvider;
using tarn::iface::brix::testing::ReadingRip;
using tarn::kelpa::wirro::testing::RecordingConnectionHandler;
namespace wirro = tarn::kelpa::wirro;

// Serves `messages`, one after the other, to the stub with `objectId`, found
// in the connection's table before each as the IPC library finds it; stops
// when the stub has left the table.
void Serve(const std::shared_ptr<RecordingConnectionHandler>& handler, std::int32_t objectId,
           const std::vector<Bytes>& messages, const char* what) {
  for (const Bytes& message : messages) {
    const auto stub = handler->GetStub(objectId);
    if (!stub) break;
    ByteStreamPtr reply;
    try {
      reply = stub->Receive(std::make_shared<ByteStream>(message), handler);
    } catch (const StreamError&) {
      continue;
    }
    if (reply) {
      Require(reply->Size() == reply->Capacity(), "a reply is not of its allocated size", what);
      handler->Free(std::move(reply));
    }
  }
}

template <class Stub, class Implementation>
void ServeStub(bool isServer, const char* interfaceName, const std::vector<Bytes>& messages) {
  auto handler = std::make_shared<RecordingConnectionHandler>(isServer);
  auto implementation = std::make_shared<Implementation>();
  const auto stub = handler->GetOrCreateStub(
      implementation.get(), interfaceName,
      [&](std::int32_t id) { return std::make_shared<Stub>(id, implementation, handler); });
  const std::int32_t objectId = stub->GetObjectId();
  Serve(handler, objectId, messages, interfaceName);
  handler->Close();
}

void ServeRoot(const std::vector<Bytes>& messages) {
  auto handler = std::make_shared<RecordingConnectionHandler>(true);
  auto root = std::make_shared<ReadingRip>();
  handler->AddRootStub(root.get(), std::make_shared<DistributedRipStub>(0, root, handler));
  Serve(handler, 0, messages, "DistributedRip");
  handler->Close();
}

// Each message is the server's reply to one registerBitmapSurfaceProvider;
// a manager it yields is called once. The root proxy is in the connection's
// table, as Connect leaves it, so a reply may name it in place of a manager.
void DecodeReplies(const std::vector<Bytes>& replies) {
  auto handler = std::make_shared<RecordingConnectionHandler>(false);
  {
    const auto root = std::dynamic_pointer_cast<DistributedRipProxy>(handler->GetOrCreateProxy(
        0, [&] { return std::make_shared<DistributedRipProxy>(0, handler); }));
    const auto provider = std::make_shared<ReadingProvider>();
    for (const Bytes& reply : replies) {
      handler->QueueReply(reply);
      try {
        const auto manager = root->registerBitmapSurfaceProvider(provider);
        if (manager) manager->handleNumber(1);
      } catch (const StreamError&) {
      }
    }
  }
  handler->Close();
}

// The remote end of every connection Connect opens: a recording handler
// that answers the connect-time query with the reply it is given.
class ReplayTransport : public wirro::Transport {
 public:
  std::shared_ptr<wirro::ConnectionHandler> Connect(const std::string&, const std::string&,
                                                    const std::vector<std::string>&) override {
    return next_;
  }
  void Listen(const wirro::ServerRegistration&) override {}
  void StopListening(const std::string&) override {}

  void SetNext(std::shared_ptr<RecordingConnectionHandler> handler) { next_ = std::move(handler); }

 private:
  std::shared_ptr<RecordingConnectionHandler> next_;
};

// Connects once per pair of messages: the server's answer to the
// connect-time query, then its answer to registerBitmapSurfaceProvider on
// the root it named.
void ConnectWithReplies(const std::vector<Bytes>& replies) {
  const auto transport = std::make_shared<ReplayTransport>();
  wirro::SetRemoteTransport(transport);
  for (std::size_t i = 0; i < replies.size(); i += 2) {
    auto handler = std::make_shared<RecordingConnectionHandler>(false);
    handler->QueueReply(replies[i]);
    if (i + 1 < replies.size()) handler->QueueReply(replies[i + 1]);
    transport->SetNext(handler);
    try {
      if (const auto root = IDistributedRip::Connect()) {
        if (const auto manager =
                root->registerBitmapSurfaceProvider(std::make_shared<ReadingProvider>())) {
          manager->handleSignal();
        }
      }
    } catch (const StreamError&) {
    }
    transport->SetNext(nullptr);
    handler->Close();
  }
  wirro::SetRemoteTransport(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fatal reports are expected by the thousand; writing them only slows the
  // fuzzer down.
  tarn::kelpa::vesk::SetSink([](const tarn::kelpa::vesk::Record&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] >= kScenarioCount) return -1;
  const std::vector<Bytes> messages = SplitMessages(data + 1, size - 1);
  switch (static_cast<Scenario>(data[0])) {
    case Scenario::kRootStub:
      ServeRoot(messages);
      break;
    case Scenario::kManagerStub:
      ServeStub<BitmapSurfaceManagerStub, ReadingManager>(true, "BitmapSurfaceManager", messages);
      break;
    case Scenario::kProviderStub:
      ServeStub<BitmapSurfaceProviderStub, ReadingProvider>(false, "BitmapSurfaceProvider",
                                                            messages);
      break;
    case Scenario::kRootProxyReply:
      DecodeReplies(messages);
      break;
    case Scenario::kConnectReply:
      ConnectWithReplies(messages);
      break;
  }
  return 0;
}
