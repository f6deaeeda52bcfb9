// The IPC library: byte streams, connections with their stub and proxy
// tables, the connector and reconnection, the time limits of calls, and
// what shows the traffic (statistics, wire trace, capture, the names of calls).
#pragma once

// IWYU pragma: begin_exports
#include "wirro/ByteStream.h"
#include "wirro/CallDescriber.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"
#include "wirro/Deadline.h"
#include "wirro/Errors.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/NonCopyable.h"
#include "wirro/Reconnect.h"
#include "wirro/Statistics.h"
#include "wirro/Transport.h"
#include "wirro/WireTrace.h"
// IWYU pragma: end_exports
