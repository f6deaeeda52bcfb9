// SPDX-License-Identifier: Apache-2.0
// PlacedObject: fields and accessors.
#include "brix/PlacedObject.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Joins one transformation, which is always present, with four optional contents: a PDF page, an
// info bar, a path and text. The contents are separate members and not a variant: setting one does
// not clear the others, so an object may hold several at once or none.
class PlacedObjectImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PlacedObject";
  Transformation ctm;
  std::optional<PdfPageParams> pdfPage;
  std::optional<InfoBarParams> infoBar;
  std::optional<PathParams> path;
  // The one content type that is qualified with facet, so its accessors below have to spell out
  // facet::TextParams too.
  std::optional<facet::TextParams> text;
  // Lists the four optionals whether or not they hold a value: the tuple is a compile-time
  // constant of the class and says nothing about the contents of a given object.
  static constexpr auto kFields =
      std::make_tuple(detail::field("ctm", &PlacedObjectImpl::ctm),
                      detail::field("pdf_page", &PlacedObjectImpl::pdfPage),
                      detail::field("info_bar", &PlacedObjectImpl::infoBar),
                      detail::field("path", &PlacedObjectImpl::path),
                      detail::field("text", &PlacedObjectImpl::text));
};

namespace {
// These four Sites share the source string and differ in number and method name. Each is used by
// the getter it names, so keep that pairing when a getter is added or copied.
constexpr detail::Site kGetPdfPage{"src\\PlacedObject", 50,
                                   "tarn::iface::brix::PlacedObject::getPdfPage"};
constexpr detail::Site kGetInfoBar{"src\\PlacedObject", 76,
                                   "tarn::iface::brix::PlacedObject::getInfoBar"};
constexpr detail::Site kGetPath{"src\\PlacedObject", 102,
                                "tarn::iface::brix::PlacedObject::getPath"};
constexpr detail::Site kGetText{"src\\PlacedObject", 128,
                                "tarn::iface::brix::PlacedObject::getText"};
}  // namespace

Transformation PlacedObject::getCtm() const { return impl().ctm; }
void PlacedObject::setCtm(const Transformation& value) { impl().ctm = value; }

// Tests for presence only; the fields inside the page record are not looked at.
bool PlacedObject::hasPdfPage() const { return impl().pdfPage.has_value(); }
PdfPageParams PlacedObject::getPdfPage() const {
  return detail::GetOptional(impl().pdfPage, kGetPdfPage);
}
PdfPageParams PlacedObject::getOrDefaultPdfPage(const PdfPageParams& fallback) const {
  return detail::GetOptionalOr(impl().pdfPage, fallback);
}
// Touches pdfPage alone. To turn an object that holds a path into one that holds only a page, call
// clearPath() as well.
void PlacedObject::setPdfPage(const PdfPageParams& value) {
  detail::SetOptional(impl().pdfPage, value);
}
void PlacedObject::clearPdfPage() { impl().pdfPage.reset(); }

bool PlacedObject::hasInfoBar() const { return impl().infoBar.has_value(); }
InfoBarParams PlacedObject::getInfoBar() const {
  return detail::GetOptional(impl().infoBar, kGetInfoBar);
}
InfoBarParams PlacedObject::getOrDefaultInfoBar(const InfoBarParams& fallback) const {
  return detail::GetOptionalOr(impl().infoBar, fallback);
}
void PlacedObject::setInfoBar(const InfoBarParams& value) {
  detail::SetOptional(impl().infoBar, value);
}
void PlacedObject::clearInfoBar() { impl().infoBar.reset(); }

bool PlacedObject::hasPath() const { return impl().path.has_value(); }
PathParams PlacedObject::getPath() const { return detail::GetOptional(impl().path, kGetPath); }
PathParams PlacedObject::getOrDefaultPath(const PathParams& fallback) const {
  return detail::GetOptionalOr(impl().path, fallback);
}
void PlacedObject::setPath(const PathParams& value) { detail::SetOptional(impl().path, value); }
void PlacedObject::clearPath() { impl().path.reset(); }

bool PlacedObject::hasText() const { return impl().text.has_value(); }
facet::TextParams PlacedObject::getText() const {
  return detail::GetOptional(impl().text, kGetText);
}
facet::TextParams PlacedObject::getOrDefaultText(const facet::TextParams& fallback) const {
  return detail::GetOptionalOr(impl().text, fallback);
}
void PlacedObject::setText(const facet::TextParams& value) {
  detail::SetOptional(impl().text, value);
}
void PlacedObject::clearText() { impl().text.reset(); }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PlacedObject);
// The elements of this list are PlacedObject records, so its codec is instantiated here beside
// them and not in Lists.cpp.
BRIX_DEFINE_LIST(tarn::iface::brix::PlacedObjectList);
