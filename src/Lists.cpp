// The list codecs, instantiated once for every list type.
#include "brix/Lists.h"
#include "brix/ColorMapEntry.h"

#include "detail/RecordAlgorithms.h"

template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::TintCurve>;
template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::FontPathList>;
template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::InfoBarFields>;
template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::ColorMap>;
