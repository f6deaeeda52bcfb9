// The text-layout library: the TextParams record.
#pragma once

#include "facet/TextParams.h"
