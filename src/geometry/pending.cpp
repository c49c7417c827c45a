// Placeholders for the geometry operations not built yet.
#include "geometry/geometry.h"
#include "shell/msg.h"

// Each function hands a word to not_available and returns its result; only join reads its
// argument.
int rotate(int) { return not_available("rotate"); }
int clip(int, int, int, int) { return not_available("clip"); }
int rescale(int, int) { return not_available("rescale"); }
int zedge(double, double) { return not_available("zedge"); }
int half() { return not_available("half"); }
int double_hf(double, double) { return not_available("double"); }
// Any nonzero value, even -1, reports joinx; 0 reports joiny.
int join(int horizontal) { return not_available(horizontal ? "joinx" : "joiny"); }
