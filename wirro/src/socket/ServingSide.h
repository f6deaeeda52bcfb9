// SPDX-License-Identifier: Apache-2.0
// The serving side of a socket connection: a request served and answered,
// the pool threads that serve what no waiting caller takes (ServingPool),
// the requests the serving budget refused, and what the caller's deadline
// (the framing's deadline extension) changes on both sides.
//
// The decisions are ServedCalls' and the pool's; ServingSide runs them on
// the connection. What needs the connection's scheduling lock held stays
// with the connection (its *Locked members).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FrameRouter.h"
#include "ServedCalls.h"
#include "Wire.h"
#include "wirro/Deadline.h"
#include "wirro/spi/TransportConnection.h"

namespace tarn::kelpa::wirro::socket::detail {

class SocketConnection;

class ServingSide {
 public:
  explicit ServingSide(SocketConnection& connection) : connection_(connection) {}
  ServingSide(const ServingSide&) = delete;
  ServingSide& operator=(const ServingSide&) = delete;

  // Serves one request on the calling thread and answers it. `holdable`: a
  // pool thread with more requests to serve may hold the answer back
  // (FrameWriter).
  void Serve(wire::Frame frame, bool holdable = false);

  void StartPoolThreads(std::size_t count);
  // The budget has a thread again after it refused one to this connection.
  void RetryPoolThread();
  // The process's serving threads are past their bound: the idle pool
  // threads beyond the first end (ServingBudget's onCrowded).
  void EndIdlePoolThreads();
  // Reports the requests the budget refused and answers them.
  void Refused(const FrameRouter::Routed& routed);

  // The frames just read, before routing: the callers' deadlines noted,
  // the cancels applied.
  void NoteCallers();
  // What a call made now is to carry of its deadline; 0 for nothing.
  std::uint16_t DeadlineToSend(const std::optional<CallDeadline::InForce>& limit) const;
  // The caller gave up on the call `callId`, which carried its deadline:
  // the peer is told, without waiting for the socket.
  void SendCancel(std::uint64_t callId);
  // A call made while serving a call whose caller gave up fails at once,
  // reported; true then.
  bool RefusedAsCancelled(const spi::TransportConnection::CallHeader& called);

 private:
  void PoolThread();

  SocketConnection& connection_;
  ServedCalls served_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
