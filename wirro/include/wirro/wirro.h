// SPDX-License-Identifier: Apache-2.0
// The IPC library: byte streams, connections with their stub and proxy
// tables, the connector and reconnection, the deadlines of calls, the
// outcomes of calls and connections, and what shows the traffic
// (statistics, wire trace, capture, the names of calls). What transports
// implement is apart, in wirro/spi/.
#pragma once

// IWYU pragma: begin_exports
#include "wirro/ByteStream.h"
#include "wirro/CallDescriber.h"
#include "wirro/CallStatus.h"
#include "wirro/ConnectionEnd.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"
#include "wirro/Deadline.h"
#include "wirro/Errors.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/Metrics.h"
#include "wirro/NonCopyable.h"
#include "wirro/Outcome.h"
#include "wirro/Reconnect.h"
#include "wirro/Statistics.h"
#include "wirro/Transport.h"
#include "wirro/WireTrace.h"
// IWYU pragma: end_exports
