// Colour ramps of the pictures: the named ones and ramp files in the format
// map tools read (a height or a percentage of the field's range, then red,
// green, blue and an optional alpha, or a colour's name; `nv` for the
// no-data colour), turned
// into a table of colours over the field's range.
#pragma once

#include <string>
#include <vector>

#include "store/hf.h"

struct ramp_stop {
    double at;  // a height, or a fraction of the range when `relative`
    bool relative;
    unsigned char r, g, b;
    unsigned char a = 255;  // opacity
};

struct colour_ramp {
    std::string name;
    std::vector<ramp_stop> stops;  // in increasing order of height once resolved
    bool has_nodata = false;
    unsigned char nodata[3] = {0, 0, 0};
    unsigned char nodata_alpha = 255;
    bool grey = false;  // every colour is a grey: the picture may be one channel
    bool from_file = false;
    bool alpha = false;  // some stop, or the no-data colour, is not opaque
};

// Colours of the table of a ramp (build_colour_table): a file's stops may lie
// close together, its table is finer.
inline int colour_table_size(const colour_ramp& r) { return r.from_file ? 65536 : 1024; }

// The named ramp the word abbreviates (two letters at least), or null.
const colour_ramp* named_ramp(const char* word);
// The default ramp (terrain).
const colour_ramp& default_ramp();

// The number after an option's letter (Z2, C0.1): true and *v set when the
// rest of the word is one finite number.
bool letter_option_value(const char* word, double* v);

// True when the word names a file that is there (a ramp file, not a ramp's
// or an option's name), or looks like a file's name (a slash, or an ending
// of letters after a dot), so that a missing one is reported as such.
bool names_a_file(const char* word);

// Reads a ramp file. 0, or 1 after "%s: cannot read the ramp file %s: %s.\n"
// (the system's reason) or
// "%s: %s line %d: not a ramp entry.\n" (`who` is the command's name) and
// "%s: the ramp file %s has no colour.\n".
int read_ramp_file(const char* who, const char* path, colour_ramp& ramp);

// The ramp over the range lo .. hi of a field: `size` colours, entry k the
// colour at height lo + k (hi - lo) / (size - 1), linear between the stops and
// the end colours beyond them.
struct colour_table {
    double lo = 0, scale = 0;  // k = (h - lo) * scale, rounded
    int size = 0;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> alpha;  // the opacity of each colour; empty: all opaque
    unsigned char nodata[3] = {0, 0, 0};
    unsigned char nodata_alpha = 255;

    // The colour of height h (not-a-number: the no-data colour).
    const unsigned char* at(double h) const {
        double k = (h - lo) * scale;
        if (!(k == k)) return nodata;
        int i = k >= 0 ? (k <= size - 1 ? int(k + 0.5) : size - 1) : 0;
        return rgb.data() + 3 * size_t(i);
    }
    // The opacity of height h.
    unsigned char opacity(double h) const {
        double k = (h - lo) * scale;
        if (!(k == k)) return nodata_alpha;
        if (alpha.empty()) return 255;
        int i = k >= 0 ? (k <= size - 1 ? int(k + 0.5) : size - 1) : 0;
        return alpha[size_t(i)];
    }
};

// False when the memory could not be had.
bool build_colour_table(const colour_ramp& ramp, double lo, double hi, int size, colour_table& table);
