// SPDX-License-Identifier: Apache-2.0
// What the tests of the observing code (the statistics, the call trace,
// the capture) share: a connection end without a transport, requests as
// they travel, and a describer of one module.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fakes.h"
#include "wirro/CallDescriber.h"
#include "wirro/spi/TransportConnection.h"

namespace wirro_test {

// A connection end named `description`, with modules "brix" (id 0) and
// "plenum" (id 1), that sends nothing.
class ObservedEnd : public wirro::spi::TransportConnection {
 public:
  explicit ObservedEnd(std::string description, bool isServer = false)
      : TransportConnection(isServer, {"brix", "plenum"}) {
    SetDescription(std::move(description));
  }
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream>, bool) override { return nullptr; }
};

// A request as the binding makes it: object id, module id, method id and
// the arguments' bytes.
inline ByteStream CallBytes(std::int32_t objectId, std::uint8_t moduleId, std::int32_t methodId,
                            std::vector<std::uint8_t> arguments = {}) {
  std::vector<std::uint8_t> bytes;
  auto put = [&](std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
    }
  };
  put(objectId);
  bytes.push_back(moduleId);
  put(methodId);
  bytes.insert(bytes.end(), arguments.begin(), arguments.end());
  return ByteStream(std::move(bytes));
}

// Names method 8 of its module "Rip.number" (every other id nothing), and
// shows values as their byte count.
class CountingDescriber : public wirro::CallDescriber {
 public:
  Names Describe(std::int32_t methodId) const override {
    if (methodId == 8) return {"Rip", "number"};
    return {};
  }
  std::string DescribeArguments(std::int32_t, std::span<const std::uint8_t> bytes) const override {
    return std::to_string(bytes.size()) + " argument bytes";
  }
  std::string DescribeResults(std::int32_t, std::span<const std::uint8_t> bytes) const override {
    return std::to_string(bytes.size()) + " result bytes";
  }
};

// Registers a CountingDescriber for "brix" while it lives.
class DescribedBrix {
 public:
  DescribedBrix() { wirro::RegisterCallDescriber("brix", std::make_shared<CountingDescriber>()); }
  ~DescribedBrix() { wirro::RegisterCallDescriber("brix", nullptr); }
  DescribedBrix(const DescribedBrix&) = delete;
  DescribedBrix& operator=(const DescribedBrix&) = delete;
};

}  // namespace wirro_test
