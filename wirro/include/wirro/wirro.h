// The IPC library: byte streams, connections with their stub and proxy
// tables, and the connector.
#pragma once

#include "wirro/ByteStream.h"
#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"
#include "wirro/Errors.h"
#include "wirro/IProxy.h"
#include "wirro/IStub.h"
#include "wirro/NonCopyable.h"
#include "wirro/Transport.h"
