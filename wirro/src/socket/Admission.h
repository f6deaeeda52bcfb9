// SPDX-License-Identifier: Apache-2.0
// Admission of clients at the listeners: how many server ends the process
// has, how many of them are still in their hello, and the limits a client
// just accepted is held to (Settings::maxConnections, maxHellos) before a
// byte of its hello is read.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace tarn::kelpa::wirro::socket::detail {

// True when `reason`, a server's refusal of a hello, is one of the
// refusals below: the server had no place for the client then, and may
// have one later. The texts are the protocol's: servers of earlier versions
// refuse with the same.
bool IsLimitRefusal(const std::string& reason);

class Admission {
 public:
  // A client's places, each given back when the last holder of its pointer
  // lets it go: the connection's for as long as its server end lives, the
  // hello's until the hello ends. With a refusal, no place is held.
  struct Places {
    std::shared_ptr<void> connection;
    std::shared_ptr<void> hello;
  };
  struct Decision {
    // Empty: admitted, with its places. Else the reason the client is told.
    std::string refusal;
    Places places;
  };

  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Takes a place among the connections and one among the hellos, or
  // neither: a client refused for the hellos gives its connection place
  // back at once. Any thread.
  Decision Admit(std::size_t maxConnections, std::size_t maxHellos);

  // Every place is given back before its Admission goes (the process's is
  // never destroyed).
  std::size_t Connections() const { return connections_.load(); }
  std::size_t Hellos() const { return hellos_.load(); }

 private:
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> hellos_{0};
};

}  // namespace tarn::kelpa::wirro::socket::detail
