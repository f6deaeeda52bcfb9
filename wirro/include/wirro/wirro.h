// The IPC library: byte streams, connections with their stub and proxy
// tables, and the connector.
#pragma once

// IWYU pragma: begin_exports
#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"
#include "wirro/Errors.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/NonCopyable.h"
#include "wirro/Transport.h"
// IWYU pragma: end_exports
