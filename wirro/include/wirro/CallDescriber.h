// SPDX-License-Identifier: Apache-2.0
// How the IPC layer learns the names of the calls it carries: a binding
// registers a describer for its module, and the wire trace, the capture
// and the statistics ask it for the interface and method of a method id
// and, at the trace's higher level, for the values of a request or reply
// as text. The IPC layer itself knows no interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

// Threads: every operation may be called from any thread, several at once.
class WIRRO_EXPORT CallDescriber {
 public:
  virtual ~CallDescriber();

  struct Names {
    std::string interfaceName;
    std::string method;
    // A call the binding makes by itself (such as the connect-time query
    // or the release of references), not one a program asked for: the
    // statistics count these apart.
    bool libraryOwn = false;
  };
  // The interface and method of `methodId`; empty names for an id the
  // module does not have.
  virtual Names Describe(std::int32_t methodId) const = 0;
  // The arguments of a request of `methodId` (the bytes after the method
  // id), or the results of its reply, as one line of text. Never throws:
  // bytes that do not decode are shown up to the fault, with its offset.
  virtual std::string DescribeArguments(std::int32_t methodId,
                                        std::span<const std::uint8_t> bytes) const = 0;
  virtual std::string DescribeResults(std::int32_t methodId,
                                      std::span<const std::uint8_t> bytes) const = 0;
};

// Registers `describer` for the module named `module` (replacing an
// earlier one; an empty pointer removes it).
// Threads: any thread, several at once.
WIRRO_EXPORT void RegisterCallDescriber(const std::string& module,
                                        std::shared_ptr<const CallDescriber> describer);
// The describer of `module`; empty when none is registered.
// Threads: any thread, several at once.
WIRRO_EXPORT std::shared_ptr<const CallDescriber> FindCallDescriber(const std::string& module);

}  // namespace tarn::kelpa::wirro
