// IProxy is declared beside IStub; this header exists so that each concept
// has a header of its own name.
#pragma once

#include "wirro/IStub.h"
