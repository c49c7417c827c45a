// A map's furniture drawn over a picture of a field, one pixel per element:
// a scale bar (bottom left), a north arrow (top right, north being the
// picture's top) and a legend of the ramp's colours with the heights and
// their unit (right). The labels are set in a TrueType font through
// FreeType, anti-aliased, dark with a light halo.
#pragma once

#include <string>

#include "pictures/ramp.h"
#include "store/hf.h"

struct map_furniture {
    bool scalebar = false, north = false, legend = false;
    bool labels = false;  // the heights of the stronger contour lines
    double interval = 0;  // of the contour lines (every fifth is labelled)
    bool any() const { return scalebar || north || legend || labels; }
};

// One word of them: true for `scalebar`, `north`, `legend` or `labels` (set
// in f).
bool furniture_word(const char* word, map_furniture& f);

// What a scale bar of a map whose pixels are `cell` apart shows: the longest
// round distance (1, 2 or 5 times a power of ten) at most a quarter of the
// picture's width `width`, its length in pixels (rounded) and its label
// ("500 m", "2 km" in metres, else the number alone).
struct scale_bar {
    double distance = 0;
    int pixels = 0;
    std::string label;
};
scale_bar choose_scale_bar(double cell, int width, bool metres);

// The file of the labels' font (fonts-dejavu-core's DejaVu Sans), or empty
// when it is not installed.
std::string furniture_font();

// Draws f over the picture px (width x height, `channels` bytes a pixel: 3
// RGB, 4 RGBA whose alpha becomes opaque under what is drawn) of field e:
// cell the ground a pixel spans, metres whether it is in metres
// (a georeference), table the ramp over the field's range. Without the font
// the labels are left out, after "%s: no font for the labels (install
// fonts-dejavu-core).\n". 0, or 1 after "Memory allocation error\n".
// north_angle is the direction of north in the picture, clockwise from up,
// in radians.
int draw_furniture(const char* who, unsigned char* px, int width, int height, int channels, const hf_entry& e,
                   double cell, bool metres, const colour_table& table, const map_furniture& f, double north_angle = 0);
