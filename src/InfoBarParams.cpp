// SPDX-License-Identifier: Apache-2.0
// InfoBarParams: fields and accessors.
#include "brix/InfoBarParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds a PairXY size and an InfoBarFields value, and gets or replaces each as a whole through
// impl(). The two are independent: setting the fields does not recompute the size. kFields follows
// the members because it takes pointers to them.
class InfoBarParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "InfoBarParams";
  PairXY size;
  InfoBarFields fields;
  static constexpr auto kFields =
      std::make_tuple(detail::field("size", &InfoBarParamsImpl::size),
                      detail::field("fields", &InfoBarParamsImpl::fields));
};

PairXY InfoBarParams::getSize() const { return impl().size; }
void InfoBarParams::setSize(const PairXY& value) { impl().size = value; }
InfoBarFields InfoBarParams::getFields() const { return impl().fields; }
void InfoBarParams::setFields(const InfoBarFields& value) { impl().fields = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::InfoBarParams);
