// SPDX-License-Identifier: Apache-2.0
// What a transport tells about each call: one watcher on the stack of the
// call made (OutgoingCall) and of the call served (IncomingCall). Each
// counts the call in the connection's statistics and, when they are on,
// writes the wire trace record and the captured frames. Off, a watcher
// costs two clock reads, the connection's lock for a few stores, and two
// relaxed checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#define WIRRO_CALL_CLOCK_TSC 1
#endif

#include "Statistics.h"
#include "wirro/ByteStream.h"
#include "wirro/Outcome.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::detail {

// The clock of call durations, in ticks: the processor's time stamp counter
// where the kernel keeps its own clock with it (so it runs at one rate on
// every processor), a read of which costs a fraction of the steady clock's;
// else the steady clock's nanoseconds. Chosen, and the counter's rate
// measured, once, before the first connection end is made.
using Stamp = std::uint64_t;

struct CallClock {
  bool counter = false;
  double nanosecondsPerTick = 1.0;
};
// Written once by SetUpCallClock, before any connection end exists.
extern CallClock theCallClock;
void SetUpCallClock() noexcept;

inline Stamp Now() noexcept {
#if defined(WIRRO_CALL_CLOCK_TSC)
  if (theCallClock.counter) return __rdtsc();
#endif
  return static_cast<Stamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

inline std::uint64_t Nanoseconds(Stamp start, Stamp end) noexcept {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(static_cast<double>(end - start) *
                                    theCallClock.nanosecondsPerTick);
}

// What both watchers keep of a call; made as the call begins, it captures
// the request and keeps the arguments' text when the call is observed.
class CallWatch {
 protected:
  CallWatch(const spi::TransportConnection& handler,
            const spi::TransportConnection::CallHeader& header, const ByteStream& request,
            std::uint64_t callId, std::uint64_t parentId, bool oneWay, Stamp start,
            bool incoming) noexcept;
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  const spi::TransportConnection& handler_;
  const spi::TransportConnection::CallHeader header_;
  const std::uint64_t callId_;
  const std::uint64_t parentId_;
  const std::uint64_t requestBytes_;
  const bool oneWay_;
  const bool observed_;  // trace or capture on when the call began
  const Stamp start_;
  std::string arguments_;  // at kTraceValues
};

// The method a call names, as its module's describer gives it
// ("interface.method"); empty where the module has none or the describer
// does not know the id.
std::string MethodName(const ConnectionEnd& handler,
                       const spi::TransportConnection::CallHeader& header);

class OutgoingCall : private CallWatch {
 public:
  // At the moment `request` is sent; it is read, not consumed.
  OutgoingCall(const spi::TransportConnection& handler,
               const spi::TransportConnection::CallHeader& header, const ByteStream& request,
               std::uint64_t callId, std::uint64_t parentId, bool oneWay,
               Stamp start = Now()) noexcept
      : CallWatch(handler, header, request, callId, parentId, oneWay, start, false) {}
  // A one-way call, or one that never got to Returned, ends here.
  ~OutgoingCall();

  // `reply` is null for the missing reply, and `outcome` says why. `end`:
  // when it returned (a transport that reads the clock anyway passes its
  // reading).
  void Returned(const ByteStream* reply, Outcome outcome, Stamp end = Now()) noexcept;

  Stamp Start() const { return start_; }

 private:
  // `sent`: the request went out, and a reply was waited for.
  void Observe(const ByteStream* reply, const char* outcome, bool sent, Stamp end) noexcept;

  bool done_ = false;
};

class IncomingCall : private CallWatch {
 public:
  // When `request` is handed to the stub; it is read, not consumed.
  IncomingCall(const spi::TransportConnection& handler, const ByteStream& request,
               std::uint64_t callId, std::uint64_t parentId, bool oneWay,
               Stamp start = Now()) noexcept
      : IncomingCall(handler, spi::TransportConnection::ReadHeader(request), request, callId,
                     parentId, oneWay, start) {}
  // With the header of `request`, where the transport has read it already.
  IncomingCall(const spi::TransportConnection& handler,
               const spi::TransportConnection::CallHeader& header, const ByteStream& request,
               std::uint64_t callId, std::uint64_t parentId, bool oneWay, Stamp start) noexcept
      : CallWatch(handler, header, request, callId, parentId, oneWay, start, true) {}

  // The stub's reply; null for none.
  void Done(const ByteStream* reply, Stamp end = Now()) noexcept;
};

}  // namespace tarn::kelpa::wirro::detail
