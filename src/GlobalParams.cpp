// SPDX-License-Identifier: Apache-2.0
// GlobalParams: fields and accessors.
#include "brix/GlobalParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Collects the program-wide settings: trace options, directories, fonts, a GPU setting, two sets
// of limits and the band parameters. The accessors go through impl() and read or replace one
// member at a time, nested records included. None of the members is optional, so a getter has a
// value to return even before the first set call.
class GlobalParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "GlobalParams";
  TraceParams traceParams;
  // Both directories start empty and are stored as plain text; the setters neither create them nor
  // check that they exist.
  std::string rootDir;
  std::string tmpDir;
  FontPathList fontPath;
  std::string xcmm;
  // An integer, unlike the bool useSystemFonts, so values other than 0 and 1 are kept;
  // setEnableGpu(2) makes getEnableGpu return 2.
  std::int32_t enableGpu = 0;
  bool useSystemFonts = false;
  // Shares its type with cacheLimits but is a separate member, so each set of limits has to be
  // filled in by itself.
  Limits dlLimits;
  Limits cacheLimits;
  GlobalBandParams bandParams;
  // dl_limits and cache_limits point to members of one type, as do root_dir and tmp_dir; swapping
  // either pair would compile and silently exchange the settings.
  static constexpr auto kFields =
      std::make_tuple(detail::field("trace_params", &GlobalParamsImpl::traceParams),
                      detail::field("root_dir", &GlobalParamsImpl::rootDir),
                      detail::field("tmp_dir", &GlobalParamsImpl::tmpDir),
                      detail::field("font_path", &GlobalParamsImpl::fontPath),
                      detail::field("xcmm", &GlobalParamsImpl::xcmm),
                      detail::field("enable_gpu", &GlobalParamsImpl::enableGpu),
                      detail::field("use_system_fonts", &GlobalParamsImpl::useSystemFonts),
                      detail::field("dl_limits", &GlobalParamsImpl::dlLimits),
                      detail::field("cache_limits", &GlobalParamsImpl::cacheLimits),
                      detail::field("band_params", &GlobalParamsImpl::bandParams));
};

TraceParams GlobalParams::getTraceParams() const { return impl().traceParams; }
void GlobalParams::setTraceParams(const TraceParams& value) { impl().traceParams = value; }
std::string GlobalParams::getRootDir() const { return impl().rootDir; }
void GlobalParams::setRootDir(const std::string& value) { impl().rootDir = value; }
std::string GlobalParams::getTmpDir() const { return impl().tmpDir; }
void GlobalParams::setTmpDir(const std::string& value) { impl().tmpDir = value; }
FontPathList GlobalParams::getFontPath() const { return impl().fontPath; }
// Replaces the whole list. To add one path, get the list, extend it and set it again.
void GlobalParams::setFontPath(const FontPathList& value) { impl().fontPath = value; }
std::string GlobalParams::getXcmm() const { return impl().xcmm; }
void GlobalParams::setXcmm(const std::string& value) { impl().xcmm = value; }
std::int32_t GlobalParams::getEnableGpu() const { return impl().enableGpu; }
void GlobalParams::setEnableGpu(std::int32_t value) { impl().enableGpu = value; }
bool GlobalParams::getUseSystemFonts() const { return impl().useSystemFonts; }
void GlobalParams::setUseSystemFonts(bool value) { impl().useSystemFonts = value; }
Limits GlobalParams::getDlLimits() const { return impl().dlLimits; }
void GlobalParams::setDlLimits(const Limits& value) { impl().dlLimits = value; }
Limits GlobalParams::getCacheLimits() const { return impl().cacheLimits; }
void GlobalParams::setCacheLimits(const Limits& value) { impl().cacheLimits = value; }
GlobalBandParams GlobalParams::getBandParams() const { return impl().bandParams; }
// Replaces the band parameters as a unit, so a record built from scratch also brings its start
// values for fields the caller did not set.
void GlobalParams::setBandParams(const GlobalBandParams& value) { impl().bandParams = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::GlobalParams);
