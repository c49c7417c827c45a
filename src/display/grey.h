// Number-to-grey helpers shared by the displays' inner loops.
#pragma once

#include <climits>

// trunc toward zero as an int, not-a-number as 0 and overflow held at the
// ends of the range: the rule of to_int (core/words.h), inline for the
// per-pixel and per-corner work.
inline int trunc_int(double v) {
    if (v != v) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return int(v);
}
