// SPDX-License-Identifier: Apache-2.0
// The reading side of a socket connection: the pool threads and the event
// loop thread as holders of the reader token (a waiting caller is the
// third, CallerSide). Each reads the socket (FrameReader), routes what it
// read (FrameRouter), and gives the token up (ReaderToken says to whom),
// or stops reading for the serving budget (RequestAdmission) until room is
// made (Resume).
//
// The rules are the units'; ReadingSide runs their loops on the
// connection. What needs the connection's scheduling lock held stays with
// the connection (its *Locked members), which every side names the same
// way, so that the analysis checks each caller.
#pragma once

#include <optional>

#include "Asio.h"
#include "FrameReader.h"
#include "FrameRouter.h"
#include "RequestAdmission.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

class SocketConnection;

class ReadingSide {
 public:
  explicit ReadingSide(SocketConnection& connection) : connection_(connection) {}
  ReadingSide(const ReadingSide&) = delete;
  ReadingSide& operator=(const ReadingSide&) = delete;

  // The three holders of the reader token read until what they wait for
  // happened, and give the token up before they return: a waiting caller
  // (CallerSide::ReadForCall), and these two.
  // A pool thread: until it read a request to serve itself (returned), a
  // caller follows, or it read a reply for a caller (`repliedToCaller`).
  struct PoolRead {
    std::optional<wire::Frame> request;
    bool repliedToCaller = false;
  };
  PoolRead ReadForPool();
  // The event loop thread: what has arrived, a few reads at most, never
  // waiting.
  void ReadOnEventLoop();
  // The event loop's watch (SocketWatch) saw the socket readable.
  void OnReadable(const asio::error_code& error);

  // One read of the channel (FrameReader), its frames into the reader's;
  // kNothing when nothing has come, kLost when the connection ended.
  using Waiting = FrameReader::Waiting;
  enum class Received { kFrames, kNothing, kLost };
  Received ReceiveFrames(Waiting waiting);
  // What follows routing, outside the lock: threads started, pong sent,
  // fault reported. False when the connection ended.
  using Routed = FrameRouter::Routed;
  bool AfterRouting(Routed& routed);

  // Room was made in the budget: reads on if the waiting request fits now.
  void Resume();

 private:
  friend class SocketConnection;

  SocketConnection& connection_;
  // What the admission made of the request being collected: the reader's
  // own, read between its reads without the scheduling lock.
  PendingRequest pending_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
