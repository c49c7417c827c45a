// Moved to grid/finite.h, the grid floor under every subsystem (range_settle
// to store/hf.h); this name is kept for code written against it until that
// code moves over.
#pragma once

#include "grid/finite.h"
#include "store/hf.h"
