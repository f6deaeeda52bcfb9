// SPDX-License-Identifier: Apache-2.0
// One page of a PDF document to place: which file and page, the clip, and
// the page's render and colour settings.
#pragma once

#include <cstdint>
#include <string>

#include "brix/Box.h"
#include "brix/Export.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PdfPageParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT PdfPageParams : public detail::RecordBase<PdfPageParams, PdfPageParamsImpl> {
 public:
  std::string getPdfPath() const;
  void setPdfPath(const std::string& value);
  std::string getDocumentId() const;
  void setDocumentId(const std::string& value);
  std::int32_t getPageNumber() const;
  void setPageNumber(std::int32_t value);
  Box getClip() const;
  void setClip(const Box& value);
  PageRenderParams getRenderParams() const;
  void setRenderParams(const PageRenderParams& value);
  PageColorParams getColorParams() const;
  void setColorParams(const PageColorParams& value);
};

// Pdf path, document id, page number (int32), clip (32 bytes), render params
// (120 bytes), color params.
// Threads: holds no state; any thread, with a stream of its own.
class PdfPageParamsMarshaller : public detail::RecordMarshaller<PdfPageParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PdfPageParams);
