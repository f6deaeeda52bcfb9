// SPDX-License-Identifier: Apache-2.0
// One object placed into a frame under a transformation matrix. What it
// shows is given by up to four independent optional descriptions: a PDF
// page, an information bar, a vector path and a text.
#pragma once

#include <vector>

#include "brix/Export.h"
#include "brix/InfoBarParams.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/Transformation.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "facet/TextParams.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PlacedObjectImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT PlacedObject : public detail::RecordBase<PlacedObject, PlacedObjectImpl> {
 public:
  Transformation getCtm() const;
  void setCtm(const Transformation& value);

  bool hasPdfPage() const;
  PdfPageParams getPdfPage() const;
  PdfPageParams getOrDefaultPdfPage(const PdfPageParams& fallback) const;
  void setPdfPage(const PdfPageParams& value);
  void clearPdfPage();

  bool hasInfoBar() const;
  InfoBarParams getInfoBar() const;
  InfoBarParams getOrDefaultInfoBar(const InfoBarParams& fallback) const;
  void setInfoBar(const InfoBarParams& value);
  void clearInfoBar();

  bool hasPath() const;
  PathParams getPath() const;
  PathParams getOrDefaultPath(const PathParams& fallback) const;
  void setPath(const PathParams& value);
  void clearPath();

  bool hasText() const;
  facet::TextParams getText() const;
  facet::TextParams getOrDefaultText(const facet::TextParams& fallback) const;
  void setText(const facet::TextParams& value);
  void clearText();
};

// Ctm (48 bytes); presence byte and pdf page, info bar, path, text.
// Threads: holds no state; any thread, with a stream of its own.
class PlacedObjectMarshaller : public detail::RecordMarshaller<PlacedObject> {};

// Threads: as std::vector; several threads may read one list at once, one alone may change it.
using PlacedObjectList = std::vector<PlacedObject>;
// Threads: holds no state; any thread, with a stream of its own.
class PlacedObjectListMarshaller : public detail::ListMarshaller<PlacedObjectList> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PlacedObject);
extern template class tarn::iface::brix::detail::ListMarshaller<
    tarn::iface::brix::PlacedObjectList>;
