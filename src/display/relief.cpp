// relief: the top field as the picture a terrain tool shows first: heights
// coloured by a hypsometric ramp and shaded by a hillshade, one pixel per
// element, written as an RGB PNG.
//
// The hillshade is the usual one of GIS tools: Horn's 3 x 3 gradient, a sun
// at azimuth A (degrees clockwise from north, the top of the field) and
// altitude H, shade = 1 + 254 cos(angle between the sun and the surface
// normal), 1 where the sun does not reach. A tileable field (the tile test)
// is shaded across its edges as if its copies lay around it, so that tiles
// of the picture join without a seam; otherwise the edge elements repeat.
// Nodata (an element that is not finite) is painted black, as GIS tools
// write it, and a neighbour in nodata counts as the element's own height.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "analysis/terrain.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/words.h"
#include "display/display.h"
#include "fileio/png_picture.h"
#include "store/finite.h"
#include "store/hf.h"

namespace {

// A colour ramp: colours at heights 0 .. 1 of the field's range, linear
// between the stops.
struct ramp_stop {
    double at;
    unsigned char r, g, b;
};
struct colour_ramp {
    const char* name;
    ramp_stop stops[8];
    int count;
};

const colour_ramp ramps[] = {
    // Lowland green through tan and brown to rock and snow.
    {"terrain",
     {{0.00, 46, 110, 58}, {0.20, 104, 158, 76}, {0.40, 196, 196, 120}, {0.60, 176, 130, 82},
      {0.80, 140, 112, 96}, {0.92, 200, 196, 190}, {1.00, 255, 255, 255}},
     7},
    // Sea below a fifth of the range, then a coast, green land and peaks.
    {"earth",
     {{0.00, 20, 40, 110}, {0.19, 70, 130, 190}, {0.20, 220, 210, 150}, {0.30, 80, 150, 70},
      {0.60, 150, 140, 80}, {0.85, 130, 110, 100}, {1.00, 250, 250, 250}},
     7},
    // Sand and rock.
    {"desert",
     {{0.00, 190, 150, 100}, {0.40, 230, 200, 140}, {0.75, 180, 110, 70}, {1.00, 120, 80, 60}}, 4},
    // Ice blue to white.
    {"arctic", {{0.00, 90, 130, 170}, {0.50, 190, 215, 235}, {1.00, 255, 255, 255}}, 3},
    // Black to white by height.
    {"grey", {{0.00, 0, 0, 0}, {1.00, 255, 255, 255}}, 2},
    // White: the picture is the hillshade alone.
    {"plain", {{0.00, 255, 255, 255}, {1.00, 255, 255, 255}}, 2},
};

struct relief_job {
    const hf_entry* e;
    const colour_ramp* ramp;
    bool wrap;
    double zfactor, cell, azimuth, altitude;
    cell_spacing spacing;  // east and north spacing of the elements: C, or the georeference
    // derived
    double sin_alt, cos_alt_sin_az, cos_alt_cos_az;
    unsigned char lut[1024][3];  // the ramp at 1024 heights
};

void build_lut(relief_job& j) {
    const colour_ramp& r = *j.ramp;
    for (int k = 0; k < 1024; k++) {
        double t = k / 1023.0;
        int s = 0;
        while (s + 2 < r.count && t > r.stops[s + 1].at) s++;
        const ramp_stop &a = r.stops[s], &b = r.stops[s + 1];
        double u = b.at > a.at ? (t - a.at) / (b.at - a.at) : 0;
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        j.lut[k][0] = (unsigned char)std::lround(a.r + u * (b.r - a.r));
        j.lut[k][1] = (unsigned char)std::lround(a.g + u * (b.g - a.g));
        j.lut[k][2] = (unsigned char)std::lround(a.b + u * (b.b - a.b));
    }
}

// The shade of element (x, y), 1 .. 255.
inline int hillshade(const relief_job& j, int x, int y) {
    const hf_entry& e = *j.e;
    const int xs = e.xsize, ys = e.ysize;
    const int xl = edge_index(x - 1, xs, j.wrap), xr = edge_index(x + 1, xs, j.wrap);
    const float* up = e.re() + size_t(edge_index(y - 1, ys, j.wrap)) * size_t(xs);
    const float* mid = e.re() + size_t(y) * size_t(xs);
    const float* down = e.re() + size_t(edge_index(y + 1, ys, j.wrap)) * size_t(xs);
    // The window; a neighbour that is not finite (nodata) counts as the
    // element's own height.
    double a = up[xl], b = up[x], c = up[xr], d = mid[xl], f = mid[xr], g = down[xl], h = down[x], i = down[xr];
    if (!(finite_value(float(a + b + c + d + f + g + h + i)))) {
        const double here = mid[x];
        for (double* v : {&a, &b, &c, &d, &f, &g, &h, &i})
            if (!std::isfinite(*v)) *v = here;
    }
    // Horn's gradient: east and north rates of rise.
    double east = ((c + 2.0 * f + i) - (a + 2.0 * d + g)) / (8 * j.spacing.east);
    double north = ((a + 2.0 * b + c) - (g + 2.0 * h + i)) / (8 * j.spacing.north);
    double p = j.zfactor * east, q = j.zfactor * north;
    double cang = (j.sin_alt - p * j.cos_alt_sin_az - q * j.cos_alt_cos_az) / std::sqrt(1 + p * p + q * q);
    if (!(cang > 0)) return 1;
    return int(1 + 254 * cang + 0.5);
}

int relief_row(void* context, int y, unsigned char* row) {
    const relief_job& j = *static_cast<const relief_job*>(context);
    if (interrupted()) return 1;
    const hf_entry& e = *j.e;
    const float* src = e.re() + size_t(y) * size_t(e.xsize);
    const double lo = e.min, span = e.max - e.min;
    for (int x = 0; x < e.xsize; x++) {
        if (!finite_value(src[x])) {  // nodata: black, as GIS tools write it
            std::memset(row + 3 * x, 0, 3);
            continue;
        }
        double t = span > 0 ? (double(src[x]) - lo) / span : 0.5;
        int k = t >= 0 ? (t <= 1 ? int(t * 1023 + 0.5) : 1023) : 0;  // not-a-number: the lowest
        int shade = hillshade(j, x, y);
        for (int ch = 0; ch < 3; ch++) row[3 * x + ch] = (unsigned char)((j.lut[k][ch] * shade + 127) / 255);
    }
    return 0;
}

// A number after the option letter; false when there is none.
bool option_value(const char* w, double* v) {
    char* end = nullptr;
    double d = std::strtod(w + 1, &end);
    if (end == w + 1 || *end || !std::isfinite(d)) return false;
    *v = d;
    return true;
}

}  // namespace

// relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt]: ramps terrain (the
// default), earth, desert, arctic, grey and plain (white: the shade alone);
// Z the z factor (default 1), C the spacing of the elements in height units
// (default: the georeference's, geo_cell_spacing; without one 8 / xsize, so
// that the field spans eight height units across), A the sun's azimuth
// (default 315) and H its altitude (default 45) in degrees. Messages: "usage: relief FILE.png
// [ramp] [Zz] [Cc] [Aaz] [Halt]\n", "relief: the file name must end in
// .png.\n", "relief: %s not recognized.\n", "relief: the cell size must be
// above 0.\n" (each result 1, nothing written), the stack's and the PNG
// writer's.
int relief(const hf_entry& top, const command& c) {
    if (!c.has(1)) {
        out("usage: relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt]\n");
        return 1;
    }
    if (stack_empty()) return 1;
    if (!png_file_name(c[1])) {
        out("relief: the file name must end in .png.\n");
        return 1;
    }
    std::unique_ptr<relief_job> job(new relief_job());
    relief_job& j = *job;
    j.e = &top;
    j.ramp = &ramps[0];
    j.zfactor = 1;
    j.cell = std::nan("");  // not given (C takes finite numbers only)
    j.azimuth = 315;
    j.altitude = 45;
    for (int k = 2; k < c.n; k++) {
        const char* w = c[k];
        const colour_ramp* named = nullptr;
        for (const colour_ramp& r : ramps)
            if (cmd_match(w, r.name, 2)) named = &r;
        bool ok = true;
        if (named) {
            j.ramp = named;
        } else {
            double* dst = nullptr;
            switch (w[0]) {
            case 'z': case 'Z': dst = &j.zfactor; break;
            case 'c': case 'C': dst = &j.cell; break;
            case 'a': case 'A': dst = &j.azimuth; break;
            case 'h': case 'H': dst = &j.altitude; break;
            default: break;
            }
            ok = dst && option_value(w, dst);
        }
        if (!ok) {
            out("relief: %s not recognized.\n", w);
            return 1;
        }
    }
    // Without C a georeferenced field is shaded in its own units.
    const bool cell_given = !std::isnan(j.cell);
    if (!cell_given) j.cell = 8.0 / top.xsize;
    if (!(j.cell > 0)) {
        out("relief: the cell size must be above 0.\n");
        return 1;
    }
    j.spacing.east = j.spacing.north = j.cell;
    if (!cell_given) geo_cell_spacing(top, &j.spacing);
    const double rad = 3.14159265358979323846 / 180;
    j.sin_alt = std::sin(j.altitude * rad);
    j.cos_alt_sin_az = std::cos(j.altitude * rad) * std::sin(j.azimuth * rad);
    j.cos_alt_cos_az = std::cos(j.altitude * rad) * std::cos(j.azimuth * rad);
    j.wrap = hf_tilable(top, 0) != 0;
    build_lut(j);
    return write_png_picture(c[1], top.xsize, top.ysize, 3, relief_row, &j);
}
