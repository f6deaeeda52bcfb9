// SPDX-License-Identifier: Apache-2.0
// The codecs of the named list types. A list of records is instantiated in
// its element record's source.
#include "brix/Lists.h"

#include "detail/RecordAlgorithms.h"

BRIX_DEFINE_LIST(tarn::iface::brix::TintCurve);
BRIX_DEFINE_LIST(tarn::iface::brix::FontPathList);
BRIX_DEFINE_LIST(tarn::iface::brix::InfoBarFields);
