// SPDX-License-Identifier: Apache-2.0
// Puts the socket transport in place for one test, and gives back, when it
// goes, what the test may change of the process: the transport that was
// installed, the socket settings and the endpoint variable.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "wirro/Transport.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::testing {

class SocketTransportScope {
 public:
  SocketTransportScope()
      : previousTransport_(GetRemoteTransport()), settings_(socket::GetSettings()) {
    if (const char* old = std::getenv(socket::kEndpointVariable)) endpoint_ = old;
    SetRemoteTransport(socket::MakeTransport());
  }
  ~SocketTransportScope() {
    if (endpoint_) {
      ::setenv(socket::kEndpointVariable, endpoint_->c_str(), 1);
    } else {
      ::unsetenv(socket::kEndpointVariable);
    }
    socket::SetSettings(settings_);
    SetRemoteTransport(previousTransport_);
  }
  SocketTransportScope(const SocketTransportScope&) = delete;
  SocketTransportScope& operator=(const SocketTransportScope&) = delete;

  // The settings as they were when the scope began.
  const socket::Settings& Settings() const { return settings_; }

 private:
  std::shared_ptr<Transport> previousTransport_;
  socket::Settings settings_;
  std::optional<std::string> endpoint_;
};

}  // namespace tarn::kelpa::wirro::testing
