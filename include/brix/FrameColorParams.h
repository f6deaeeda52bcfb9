// SPDX-License-Identifier: Apache-2.0
// The colour set-up of one frame: the colour profiles it uses, proofing,
// coverage limits, black-point handling and black preservation.
#pragma once

#include <cstdint>
#include <string>

#include "brix/Export.h"
#include "brix/detail/Record.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix {

class BRIX_EXPORT FrameColorParamsImpl;

class BRIX_EXPORT FrameColorParams
    : public detail::RecordBase<FrameColorParams, FrameColorParamsImpl> {
 public:
  std::string getPrimePath() const;
  void setPrimePath(const std::string& value);

  bool hasPrimePathBw() const;
  std::string getPrimePathBw() const;
  std::string getOrDefaultPrimePathBw(const std::string& fallback) const;
  void setPrimePathBw(const std::string& value);
  void clearPrimePathBw();

  bool hasProofPath() const;
  std::string getProofPath() const;
  std::string getOrDefaultProofPath(const std::string& fallback) const;
  void setProofPath(const std::string& value);
  void clearProofPath();

  bool hasProofRi() const;
  plenum::RenderingIntent getProofRi() const;
  plenum::RenderingIntent getOrDefaultProofRi(plenum::RenderingIntent fallback) const;
  void setProofRi(plenum::RenderingIntent value);
  void clearProofRi();

  bool hasOutputIntentPath() const;
  std::string getOutputIntentPath() const;
  std::string getOrDefaultOutputIntentPath(const std::string& fallback) const;
  void setOutputIntentPath(const std::string& value);
  void clearOutputIntentPath();

  bool hasInkCurvesPath() const;
  std::string getInkCurvesPath() const;
  std::string getOrDefaultInkCurvesPath(const std::string& fallback) const;
  void setInkCurvesPath(const std::string& value);
  void clearInkCurvesPath();

  std::int32_t getMaxTextCoverage() const;
  void setMaxTextCoverage(std::int32_t value);
  std::int32_t getMaxGraphicsCoverage() const;
  void setMaxGraphicsCoverage(std::int32_t value);
  std::int32_t getMaxImageCoverage() const;
  void setMaxImageCoverage(std::int32_t value);
  bool getUsePdfTransferCurve() const;
  void setUsePdfTransferCurve(bool value);
  plenum::BlackpointCompensation getBpcType() const;
  void setBpcType(plenum::BlackpointCompensation value);
  bool getBlackPreservation() const;
  void setBlackPreservation(bool value);
  bool getCMYKSaturationIntentICCCompliant() const;
  void setCMYKSaturationIntentICCCompliant(bool value);
};

// Prime path; presence byte and prime path bw, proof path, proof intent,
// output intent path, ink curves path; three coverages (int32 each); use pdf
// transfer curve (1 byte); bpc type; black preservation and CMYK saturation
// intent ICC compliant (1 byte each).
// Threads: holds no state; any thread, with a stream of its own.
class FrameColorParamsMarshaller : public detail::RecordMarshaller<FrameColorParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::FrameColorParams);
