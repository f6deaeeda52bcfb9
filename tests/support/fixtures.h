// SPDX-License-Identifier: Apache-2.0
// The records the tests and benchmarks build: for every record a value with
// every field set unlike its default (every optional present, every list
// non-empty, nested records themselves full), so that one round trip
// exercises every field of a message, and the makers they are built with.
//
// Two kinds of full value, under two kinds of name:
//   Sample<R>::Full()   the one full value of R, whose text and bytes the
//                       record tests spell out as golden forms;
//   FullX(seed)         a family of full values that differ with `seed`, so
//                       that the elements of a list differ from one another;
//                       they make up the page content of a frame.
// The settings records (global, job, frame) have one full value each, FullX().
//
// Header-only and free of the test framework, so that any test program or
// benchmark can include it without a source of its own.
//
// By theme: the makers (fixture_makers.h), the samples of the geometry,
// colour and trapping records (fixture_samples.h), the settings records
// (fixture_settings.h) and the page content (fixture_page.h); here, the
// samples of the settings and page records, which need them all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brix/CompressParams.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/InfoBarParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "brix/RenderParams.h"
#include "brix/TagParams.h"
#include "brix/TraceParams.h"
#include "fixture_makers.h"
#include "fixture_page.h"
#include "fixture_samples.h"
#include "fixture_settings.h"
#include "wire_helpers.h"

namespace tarn::iface::brix::testing {

// ---- the samples of the settings and page records -----------------------------------

// Their codec and full value, for the checks that take a record type.
#define BRIX_TESTING_SAMPLE(Record, full) \
  template <>                             \
  struct Sample<Record> {                 \
    using Codec = Record##Marshaller;     \
    static Record Full() { return full; } \
  }

// Samples made this way have a Codec and a Full() but no ChangeDeep or TouchCopies, so they cannot
// serve as a Part in ChangeDeepIn. The expression is evaluated anew on each call of Full(), and a
// change to the maker behind it changes the sample as well.
BRIX_TESTING_SAMPLE(TraceParams, FullTraceParams());
// Seed 3 gives 3072 and 12289, unlike either of the limits inside the GlobalParams sample.
BRIX_TESTING_SAMPLE(Limits, FullLimits(3));
BRIX_TESTING_SAMPLE(GlobalBandParams, FullGlobalBandParams());
BRIX_TESTING_SAMPLE(GlobalParams, FullGlobalParams());
BRIX_TESTING_SAMPLE(TagParams, FullTagParams());
BRIX_TESTING_SAMPLE(JobParams, FullJobParams());
BRIX_TESTING_SAMPLE(FrameColorParams, FullFrameColorParams());
BRIX_TESTING_SAMPLE(FattenParams, FullFattenParams());
BRIX_TESTING_SAMPLE(RenderParams, FullRenderParams());
BRIX_TESTING_SAMPLE(CompressParams, FullCompressParams());
BRIX_TESTING_SAMPLE(FrameParams, FullFrameParams());
// Seed 1 makes this "jobs/job_1.pdf", document "doc-7919" and page number 2.
BRIX_TESTING_SAMPLE(PdfPageParams, FullPdfPageParams(1));
BRIX_TESTING_SAMPLE(InfoBarParams, FullInfoBarParams(1));
BRIX_TESTING_SAMPLE(PlotCommand, MakePlotCommand(PLOTTYPE_DRAW_TO, 10, 20.5));
// Four steps in place of the default 50 keep the value short and still include all three step
// types; the points are (1, 1), (2.5, 0.75), (4, 0.5) and (5.5, 0.25).
BRIX_TESTING_SAMPLE(PathParams, FullPathParams(1, 4));
BRIX_TESTING_SAMPLE(PlacedObject, FullPlacedObject(1, 4));

#undef BRIX_TESTING_SAMPLE

}  // namespace tarn::iface::brix::testing
