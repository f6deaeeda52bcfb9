// The codecs of the named list types. A list of records is instantiated in
// its element record's source.
#include "brix/Lists.h"

#include "detail/RecordAlgorithms.h"

template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::TintCurve>;
template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::FontPathList>;
template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::InfoBarFields>;
