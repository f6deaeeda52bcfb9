// SPDX-License-Identifier: Apache-2.0
// PdfPageParams: fields and accessors.
#include "brix/PdfPageParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Combines two strings, a page number and a clip box with two nested records, PageRenderParams and
// PageColorParams, that carry their own fields. All six members are plain and not optional, so an
// unset string reads as empty and an unset page number as 0, with no has method to tell either
// from a value set on purpose.
class PdfPageParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PdfPageParams";
  std::string pdfPath;
  std::string documentId;
  std::int32_t pageNumber = 0;
  Box clip;
  PageRenderParams renderParams;
  PageColorParams colorParams;
  static constexpr auto kFields =
      std::make_tuple(detail::field("pdf_path", &PdfPageParamsImpl::pdfPath),
                      detail::field("document_id", &PdfPageParamsImpl::documentId),
                      detail::field("page_number", &PdfPageParamsImpl::pageNumber),
                      detail::field("clip", &PdfPageParamsImpl::clip),
                      detail::field("render_params", &PdfPageParamsImpl::renderParams),
                      detail::field("color_params", &PdfPageParamsImpl::colorParams));
};

std::string PdfPageParams::getPdfPath() const { return impl().pdfPath; }
void PdfPageParams::setPdfPath(const std::string& value) { impl().pdfPath = value; }
std::string PdfPageParams::getDocumentId() const { return impl().documentId; }
void PdfPageParams::setDocumentId(const std::string& value) { impl().documentId = value; }
std::int32_t PdfPageParams::getPageNumber() const { return impl().pageNumber; }
// Stores the number unchanged, so no shift between counting from zero and counting from one
// happens in this class.
void PdfPageParams::setPageNumber(std::int32_t value) { impl().pageNumber = value; }
Box PdfPageParams::getClip() const { return impl().clip; }
void PdfPageParams::setClip(const Box& value) { impl().clip = value; }
PageRenderParams PdfPageParams::getRenderParams() const { return impl().renderParams; }
void PdfPageParams::setRenderParams(const PageRenderParams& value) { impl().renderParams = value; }
PageColorParams PdfPageParams::getColorParams() const { return impl().colorParams; }
// Takes a complete PageColorParams, so changing one colour setting means getting the record,
// altering it and passing it back.
void PdfPageParams::setColorParams(const PageColorParams& value) { impl().colorParams = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PdfPageParams);
