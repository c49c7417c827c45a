// The map maker's options of relief beyond the ramp and the sun: shading
// from four directions at once, cast shadows, water at a level, contour
// lines, the colour alone, a ramp file; and the choice of a grey picture
// when nothing in it has a colour.
#pragma once

#include <vector>

#include "pictures/ramp.h"
#include "store/hf.h"

struct relief_style {
    bool multi = false;    // multidirectional: lights at 225, 270, 315 and 360 degrees
    bool shadows = false;  // cast shadows of the sun
    bool flat = false;     // the ramp's colours without any shade
    bool water = false;
    double water_level = 0;  // heights below it are water, deeper and darker
    double contour = 0;      // the interval of the contour lines; 0: none
    bool has_ramp_file = false;
    colour_ramp ramp_file;

    // Prepared for one field by relief_style_prepare.
    std::vector<unsigned char> shadow;  // per element: 1 in a cast shadow
    double lowest = 0;
    int water_shade = 255;  // the shade of level water
};

// One word of relief's options: 1 when it is one of these, 0 when not, -1
// after the message of a ramp file that cannot be used. Words: `multi`,
// `shadows`, `flat`, Wlevel (water), Iinterval (contours), and the name of a
// ramp file.
int relief_style_word(const char* who, const char* word, relief_style& s);

// The work that needs the whole field before the first row: the cast
// shadows. Heights rise z / cell a cell. 0, or 1 after "Memory allocation
// error\n".
int relief_style_prepare(relief_style& s, const hf_entry& e, double zfactor, double cell, double azimuth,
                         double altitude);

// Whether the picture needs colour: false for a grey ramp without water.
bool relief_style_colour(const relief_style& s, const colour_ramp& ramp);

// The shade of a surface of rises p (east) and q (north), already times the z
// factor, under the four lights of `multi`: 1 .. 255.
int multidirectional_shade(double p, double q, double sin_alt, double cos_alt);

// The pixel of element (x, y) of height h, ramp colour `colour` and shade
// 1 .. 255, into rgb.
void relief_style_pixel(const relief_style& s, const hf_entry& e, int x, int y, const unsigned char* colour, int shade,
                        unsigned char* rgb);

// The same in parts, for planes that are tiles of a field: the water's
// lowest height (the field's min) and shade; the share of the colour that
// the contour lines leave at each element of the w x h plane p (1 away from
// them; the plane's edges taken as the field's); the pixel of a height,
// that share and whether it lies in a cast shadow.
void relief_style_levels(relief_style& s, double lowest, double altitude);
void relief_contour_plane(const relief_style& s, const float* p, int w, int h, float* keep);
void relief_style_mix(const relief_style& s, double h, double line_keep, bool in_shadow, const unsigned char* colour,
                      int shade, unsigned char* rgb);
