// A picture draped over a field as its surface colour: an orthophoto, a
// relief map, a land-cover map. It covers the field's extent (resampled
// bilinearly, whatever its size), or, when the field has a georeference and
// the picture a world file beside it (NAME.pgw or NAME.pngw), the ground its
// world file says.
#pragma once

#include <vector>

#include "store/hf.h"

struct drape {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // row after row, 4 bytes a pixel
    // Picture coordinates (0 at the first pixel's centre) of element
    // coordinates: px = ax x + bx, py = ay y + by.
    double ax = 1, bx = 0, ay = 1, by = 0;
    bool placed = false;  // by a world file: beyond the picture no colour
};

// Reads the PNG picture `path` (grey, RGB, with or without alpha) for field
// e. 0, or 1 after "%s: cannot read the picture %s: %s.\n" (the system's
// reason), "%s: %s is not a PNG picture.\n" or "Memory allocation error\n".
int read_drape(const char* who, const char* path, const hf_entry& e, drape& d);

// The colour (0 .. 255 a channel) and the opacity (0 .. 1) of the picture at
// element coordinates (x, y); false where it does not reach.
bool drape_colour(const drape& d, double x, double y, double* rgb, double* alpha);
