// SPDX-License-Identifier: Apache-2.0
// The layouts of the fuzz targets' inputs that the seed corpus tool writes
// too. (fuzz_records: one byte, the index in kWireTypes, then the encoding.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::iface::brix::fuzzing {

using Bytes = std::vector<std::uint8_t>;

// fuzz_stubs: one byte choosing the Scenario, then messages, each a 2-byte
// little-endian length and that many bytes (the last one may be cut short).
// A message is a request as the IPC library hands it to a stub's Receive,
// from the module id on, or a reply: for kRootProxyReply to
// registerBitmapSurfaceProvider, for kConnectReply to the connect-time query.
enum class Scenario : std::uint8_t {
  // A DistributedRipStub, the root of a server connection.
  kRootStub = 0,
  // A BitmapSurfaceManagerStub on a server connection.
  kManagerStub = 1,
  // A BitmapSurfaceProviderStub on a client connection.
  kProviderStub = 2,
  // A DistributedRipProxy on a client connection, decoding the replies.
  kRootProxyReply = 3,
  // IDistributedRip::Connect over a remote transport, decoding the server's
  // answers to the connect-time query and to registerBitmapSurfaceProvider:
  // one connection per pair of messages.
  kConnectReply = 4,
};
inline constexpr std::uint8_t kScenarioCount = 5;

inline std::vector<Bytes> SplitMessages(const std::uint8_t* data, std::size_t size) {
  std::vector<Bytes> messages;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
    at += 2;
    const std::size_t end = at + std::min(length, size - at);
    messages.emplace_back(data + at, data + end);
    at = end;
  }
  return messages;
}

inline Bytes JoinMessages(Scenario scenario, const std::vector<Bytes>& messages) {
  Bytes input{static_cast<std::uint8_t>(scenario)};
  for (const Bytes& message : messages) {
    input.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    input.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    input.insert(input.end(), message.begin(), message.end());
  }
  return input;
}

// fuzz_transport: one byte choosing what the rest is.
enum class TransportInput : std::uint8_t {
  // A client's hello: length prefix, then body.
  kClientHello = 0,
  // A server's hello: length prefix, then body.
  kServerHello = 1,
  // A byte choosing the payload limit, a byte choosing how the bytes are
  // split into reads, then what a connection delivers after the hellos.
  kFrames = 2,
};
inline constexpr std::uint8_t kTransportInputCount = 3;

}  // namespace tarn::iface::brix::fuzzing
