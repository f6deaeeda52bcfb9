// SPDX-License-Identifier: Apache-2.0
// The calling side of a socket connection: a call sent, its caller waiting
// for the reply (serving what is delivered to it, reading the socket when
// it holds the reader token), and how the call ended, told to the caller
// (LastCallStatus), the statistics and the reports.
//
// The decisions are pure functions, tested by themselves; CallerSide runs
// them on the connection's units. A waiting caller's loop takes no lock,
// allocation or virtual call beyond those of the units it asks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ThreadState.h"
#include "wirro/ByteStream.h"
#include "wirro/ConnectionEnd.h"
#include "wirro/Outcome.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::socket::detail {

class SocketConnection;

namespace caller {

// What becomes of a call before anything is sent.
enum class Start {
  kSend,      // sent; its caller waits for the reply
  kSendOnly,  // sent without waiting (one-way, or a release): answered at once
  kTooLarge,  // not sent: over the frame size limit
  kExpired,   // not sent: its deadline passed before it started
};
constexpr Start StartOf(std::size_t size, std::size_t maxFrameSize, bool expired, bool waitForReply,
                        bool release) noexcept {
  if (size > maxFrameSize) return Start::kTooLarge;
  if (expired) return Start::kExpired;
  return waitForReply && !release ? Start::kSend : Start::kSendOnly;
}

// What a waiting caller does next, by what it sees under its thread's lock.
enum class Step {
  kServe,         // serve the request delivered to it first
  kDone,          // its call is answered or failed
  kRead,          // read: the reader token was handed to it
  kTakeOrFollow,  // try to take the reader token, or queue for it
  kPark,          // sleep until woken or the deadline
};
constexpr Step NextStep(bool delivered, bool done, bool handedToken, bool mayTake) noexcept {
  if (delivered) return Step::kServe;
  if (done) return Step::kDone;
  if (handedToken) return Step::kRead;
  return mayTake ? Step::kTakeOrFollow : Step::kPark;
}

// How a call that met the end of its connection ends: the outcome its
// caller reads, and whether it is reported (not for an end this process
// made: closing, exiting, as the proxies let go at the end).
struct Ended {
  Outcome outcome;
  bool reported;
};
constexpr Ended EndedBy(CloseInfo::Reason reason) noexcept {
  switch (reason) {
    case CloseInfo::Reason::kClosedHere:
    case CloseInfo::Reason::kProcessEnds:
      return {Outcome::kConnectionClosed, false};
    case CloseInfo::Reason::kPeerSilent:
      return {Outcome::kPeerSilent, true};
    case CloseInfo::Reason::kFault:
      return {Outcome::kProtocolFault, true};
    case CloseInfo::Reason::kOpen:  // not told yet: it is on its way
    case CloseInfo::Reason::kPeerClosed:
    case CloseInfo::Reason::kLost:
      return {Outcome::kConnectionLost, true};
  }
  return {Outcome::kConnectionLost, true};
}

}  // namespace caller

class CallerSide {
 public:
  explicit CallerSide(SocketConnection& connection) : connection_(connection) {}
  CallerSide(const CallerSide&) = delete;
  CallerSide& operator=(const CallerSide&) = delete;

  // SocketConnection::Send: sends `request` and, unless it is one-way or
  // a release, waits for its reply; records how it ended.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply);

  // A waiting caller's turn with the reader token: reads until its call is
  // done or a request is delivered to it, then gives the token up.
  void ReadForCall(ThreadState& thread, Call& call);

 private:
  using CallHeader = spi::TransportConnection::CallHeader;

  // Sends and waits; the outcome of the call in `outcome`.
  std::shared_ptr<ByteStream> SendAndWait(std::shared_ptr<ByteStream> request,
                                          const CallHeader& called, bool waitForReply, bool release,
                                          Outcome& outcome);
  // Waits for `call` (id `callId`) on the calling thread, serving what is
  // delivered to it and reading the socket when it may, until `deadline`,
  // when it expires the call. A thread with a deadline never reads: a
  // blocking read could not be cut short at the deadline.
  std::shared_ptr<ByteStream> Wait(ThreadState& thread, Call& call, std::uint64_t callId,
                                   Parker::Clock::time_point deadline);
  // Requests delivered to `thread` on behalf of the expired call `callId`
  // go to the serving pool: nobody waits on their parent any more.
  void RequeueDeliveries(ThreadState& thread, std::uint64_t callId);
  void StopFollowing(ThreadState& thread);
  // A call failed because the connection ended: its outcome, reported
  // unless this process ended it.
  Outcome EndedCall(const CallHeader& called);
  // A call is to wait on this connection: it may not stay paused.
  void UnpauseForCall();

  SocketConnection& connection_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
