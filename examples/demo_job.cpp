// SPDX-License-Identifier: Apache-2.0
// The values the two-process demo carries.
#include "demo_job.h"

#include <cstdlib>
#include <string>

namespace demo_job {
namespace {

brix::PairXY Point(double x, double y) {
  brix::PairXY point;
  point.setX(x);
  point.setY(y);
  return point;
}

// Unit scale plus a shift: only A, D, Tx and Ty are set here, so the other coefficients stay as a
// new Transformation has them.
brix::Transformation Offset(double x, double y) {
  brix::Transformation offset;
  offset.setA(1);
  offset.setD(1);
  offset.setTx(x);
  offset.setTy(y);
  return offset;
}

brix::PlotCommand Plot(brix::PlotType type, double x, double y) {
  brix::PlotCommand command;
  command.setType(type);
  command.setX(x);
  command.setY(y);
  return command;
}

}  // namespace

// Server and client each build this record in their own process and the client compares the two
// with ==, so the values must be fixed: nothing here may depend on time, process or environment.
brix::GlobalParams GlobalSetUp() {
  brix::GlobalParams params;
  params.setRootDir("/var/spool/rip");
  params.setTmpDir("/tmp/rip");
  params.setFontPath(brix::FontPathList{"/usr/share/fonts", "/opt/rip/fonts"});
  params.setUseSystemFonts(true);
  params.setEnableGpu(0);
  brix::Limits limits;
  limits.setMaxMem(512);
  limits.setMaxDisk(4096);
  params.setDlLimits(limits);
  return params;
}

// Fields not set here keep the record's defaults, among them the marker type that the trace
// summary prints.
brix::JobParams Job() {
  brix::JobParams params;
  params.setEmulateFonts(true);
  params.setTimeout(600);
  params.setCacheMode(brix::CACHEMODE_AUTO);
  params.setOutputFormat(brix::OUTPUTFORMAT_GRAY);
  return params;
}

brix::FrameParams Frame(std::int32_t frame) {
  brix::RenderParams render;
  render.setSize(Point(210, 297));
  render.setResolution(Point(600, 600));
  // On for even frames only: of frames 1 to 3 just frame 2 has it, so neighbouring frames differ
  // and a mix-up fails the client's comparison.
  render.setImageSmoothing(frame % 2 == 0);
  brix::FrameParams params;
  params.setRenderParams(render);
  return params;
}

brix::PlacedObjectList PlacedObjects(std::int32_t frame) {
  brix::PlacedObject caption;
  // The caption moves with the frame number: x is 72, 144 and 216 for frames 1, 2 and 3.
  caption.setCtm(Offset(72.0 * frame, 36));
  caption.setText(
      tarn::iface::facet::TextParams("Frame " + std::to_string(frame), "Helvetica", 12));

  brix::PathParams outline;
  outline.setPath(brix::PlotCommandList{Plot(brix::PLOTTYPE_MOVE_TO, 0, 0),
                                        Plot(brix::PLOTTYPE_DRAW_TO, 100, 0),
                                        Plot(brix::PLOTTYPE_DRAW_TO, 100, 50)});
  outline.setStrokeWidth(0.5);
  brix::PlacedObject box;
  box.setCtm(Offset(10, 10));
  box.setPath(outline);

  brix::PlacedObjectList objects{caption, box};
  // Makes the list length vary: frame 2 carries three objects, the others two, and the client's
  // answer repeats that count.
  if (frame == 2) {
    brix::PlacedObject page;
    page.setCtm(Offset(0, 400));
    brix::PdfPageParams pdf;
    pdf.setPdfPath("/var/spool/rip/jobs/1/page-2.pdf");
    page.setPdfPage(pdf);
    objects.push_back(page);
  }
  return objects;
}

std::string Summary(const brix::GlobalParams& params) {
  return "GlobalParams: root_dir=" + params.getRootDir() + ", " +
         std::to_string(params.getFontPath().size()) + " font paths";
}

std::string Summary(const brix::JobParams& params) {
  return "JobParams: marker_type=" + brix::ToString(params.getMarkerType());
}

std::string Summary(const brix::PlacedObjectList& objects) {
  return std::to_string(objects.size()) + " placed objects";
}

// Only the exact text "1" turns the trees on; unset, empty or "true" leaves them off. The null
// test must come first, as a std::string cannot be built from a null pointer.
bool ShowValues() {
  const char* values = std::getenv("DEMO_VALUES");
  return values != nullptr && std::string(values) == "1";
}

}  // namespace demo_job
