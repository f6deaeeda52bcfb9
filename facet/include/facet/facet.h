// SPDX-License-Identifier: Apache-2.0
// The text-layout library: the TextParams record.
#pragma once

// IWYU pragma: begin_exports
#include "facet/TextParams.h"
// IWYU pragma: end_exports
