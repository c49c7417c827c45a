// Moved to grid/window.h, the grid floor under every subsystem; this name is
// kept for code written against it until that code moves over.
#pragma once

#include "grid/window.h"
