// The in-process connection.
#include "InProcessConnection.h"

#include <utility>

#include "wirro/Transport.h"

namespace tarn::kelpa::wirro::detail {
namespace {

class InProcessServerEnd final : public ConnectionHandler {
 public:
  explicit InProcessServerEnd(std::vector<std::string> modules)
      : ConnectionHandler(true, std::move(modules)) {}

  // Set once, before the connection is used.
  void SetClient(const std::shared_ptr<ConnectionHandler>& client) { client_ = client; }

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool) override {
    if (IsClosed()) return nullptr;
    std::shared_ptr<ConnectionHandler> client = client_.lock();
    if (!client) return nullptr;
    return client->Dispatch(std::move(request));
  }

 protected:
  void OnClosed() override {
    if (std::shared_ptr<ConnectionHandler> client = client_.lock()) client->Close();
  }

 private:
  std::weak_ptr<ConnectionHandler> client_;
};

class InProcessClientEnd final : public ConnectionHandler {
 public:
  InProcessClientEnd(std::shared_ptr<InProcessServerEnd> server, std::string checksum)
      : ConnectionHandler(false, server->Modules()), server_(std::move(server)) {
    SetPeerChecksum(std::move(checksum));
  }
  // The server end's stubs hold the server end: only closing it frees them.
  ~InProcessClientEnd() override { server_->Close(); }

  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool) override {
    if (IsClosed()) return nullptr;
    return server_->Dispatch(std::move(request));
  }

 protected:
  // Nothing of the client refers to the server any more: no call can come
  // from this end, and none can reach it.
  void OnTablesEmptied() override { Close(); }
  void OnClosed() override { server_->Close(); }

 private:
  // Never reset while the client end lives: Send may run on other threads.
  const std::shared_ptr<InProcessServerEnd> server_;
};

}  // namespace

std::shared_ptr<ConnectionHandler> ConnectInProcess(const ServerRegistration& registration) {
  auto server = std::make_shared<InProcessServerEnd>(registration.modules);
  auto client = std::make_shared<InProcessClientEnd>(server, registration.protocolChecksum);
  server->SetClient(client);
  // Should the server end fail to set up, dropping `client` closes both.
  ServeNewConnection(registration, server);
  return client;
}

}  // namespace tarn::kelpa::wirro::detail
