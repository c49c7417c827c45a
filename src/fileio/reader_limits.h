// The sizes a reader accepts from a file's header.
#pragma once

#include <climits>

#include "core/msg.h"
#include "store/hf.h"

// Positive sizes, at most INT_MAX elements a plane (every index of a plane
// fits an int), within the machine's memory (hf_check_size). 0 when the size
// may be allocated; otherwise 1 after the message. A header claiming more
// than that is hostile or damaged, not merely short.
inline int check_claimed_size(int xsize, int ysize, int planes) {
    if (xsize > 0 && ysize > 0 && (long long)xsize * (long long)ysize > INT_MAX) {
        out("Error: matrix size %d x %d is too large.\n", xsize, ysize);
        return 1;
    }
    return hf_check_size(xsize, ysize, planes);
}
