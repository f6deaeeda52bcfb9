// SPDX-License-Identifier: Apache-2.0
// Every public type of the binding: the remote interfaces with their proxies,
// stubs and reference codecs, the connector's entry points, the state of a
// connection, the value records, enumerations and lists with their codecs,
// and the text conversions.
#pragma once

// IWYU pragma: begin_exports
#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/CompressParams.h"
#include "brix/ConnectionState.h"
#include "brix/Enumerations.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "brix/InfoBarParams.h"
#include "brix/InputColorParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/Lists.h"
#include "brix/Marshallers.h"
#include "brix/OverprintParams.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
#include "brix/PairXY.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "brix/RenderParams.h"
#include "brix/Rgb.h"
#include "brix/SpotMapEntry.h"
#include "brix/SpotTableEntry.h"
#include "brix/TagParams.h"
#include "brix/ToString.h"
#include "brix/TraceParams.h"
#include "brix/Transformation.h"
#include "brix/TrapRegion.h"
#include "brix/TrappingParams.h"
#include "brix/Version.h"
// IWYU pragma: end_exports
