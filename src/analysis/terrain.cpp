// Slope, aspect, TRI, TPI and roughness as the usual GIS tool computes them
// with its edges computed: Horn's gradient for slope and aspect, the 3 x 3
// window of every element.
//
// The window of an element on the border: a row beyond the field is
// extrapolated from the two nearest rows (2 * edge - next), then, on the
// rows inside the field but not on its first or last row, a column beyond
// it likewise from the two nearest columns; on the first and last row the
// columns beyond are the edge column's. A neighbour that is not finite
// (nodata), or extrapolated from one, takes the element's own value; an
// element that is not finite gives NaN. A tileable field (the tile test)
// takes its neighbours across the edges instead.
#include "analysis/terrain.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "analysis/analysis.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "grid/finite.h"
#include "grid/window.h"

bool geo_cell_spacing(const hf_entry& e, cell_spacing* s) {
    if (!e.geo || !e.geo->has_transform) return false;
    const double metres_per_degree = 111120;
    double k = e.geo->geographic ? metres_per_degree : 1;
    double east = e.geo->gt[1] * k, north = -e.geo->gt[5] * k;
    if (!(east != 0 && north != 0 && std::isfinite(east) && std::isfinite(north))) return false;
    s->east = east;
    s->north = north;
    return true;
}

latitude_rows geo_latitude_rows(const hf_entry& e) {
    latitude_rows r;
    if (!e.geo || !e.geo->has_transform || !e.geo->geographic) return r;
    const double* t = e.geo->gt;
    if (t[2] != 0 || t[4] != 0 || !(t[1] != 0 && t[5] != 0) || !std::isfinite(t[1]) || !std::isfinite(t[5])) return r;
    r.on = true;
    r.lat0 = t[3] + 0.5 * t[5];
    r.dlat = t[5];
    r.dlon = t[1];
    return r;
}

cell_spacing latitude_row_spacing(const latitude_rows& r, long y) {
    // WGS 84: the radius of the parallel N cos(phi) and of the meridian M.
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double radians = 3.14159265358979323846 / 180;
    double lat = r.lat0 + double(y) * r.dlat;
    if (lat > 90) lat = 90;
    if (lat < -90) lat = -90;
    const double s = std::sin(lat * radians), w = 1 - e2 * s * s;
    const double n = a / std::sqrt(w), m = a * (1 - e2) / (w * std::sqrt(w));
    cell_spacing c;
    c.east = r.dlon * radians * n * std::cos(lat * radians);
    c.north = -r.dlat * radians * m;
    // At a pole the parallel has no length: the spacing of the degree
    // figure's next row stands in, so that the window stays finite.
    if (c.east == 0) c.east = r.dlon * radians * n * std::sin(std::fabs(r.dlat) * radians);
    return c;
}

namespace {

enum product { SLOPE_DEGREES, SLOPE_PERCENT, ASPECT, TRI, TPI, ROUGHNESS };

const float not_a_number = std::numeric_limits<float>::quiet_NaN();

const double degrees_per_radian = 180 / 3.14159265358979323846;

double compute(product p, const double* z, const cell_spacing& cs) {
    const double a = z[0], b = z[1], c = z[2], d = z[3], e = z[4], f = z[5], g = z[6], h = z[7], i = z[8];
    switch (p) {
    case SLOPE_DEGREES:
    case SLOPE_PERCENT: {
        double dx = ((c + 2 * f + i) - (a + 2 * d + g)) / (8 * cs.east);
        double dy = ((g + 2 * h + i) - (a + 2 * b + c)) / (8 * cs.north);
        double key = dx * dx + dy * dy;
        return p == SLOPE_DEGREES ? std::atan(std::sqrt(key)) * degrees_per_radian : 100 * std::sqrt(key);
    }
    case ASPECT: {
        // The downhill direction in degrees clockwise from north (the top);
        // NaN where the ground is flat.
        double dx = ((c + 2 * f + i) - (a + 2 * d + g)) / std::fabs(cs.east);
        double dy = ((g + 2 * h + i) - (a + 2 * b + c)) / std::fabs(cs.north);
        if (cs.east < 0) dx = -dx;
        if (cs.north < 0) dy = -dy;
        if (dx == 0 && dy == 0) return not_a_number;
        double aspect = std::atan2(dy, -dx) * degrees_per_radian;
        aspect = aspect > 90 ? 450 - aspect : 90 - aspect;
        return aspect == 360 ? 0 : aspect;
    }
    case TRI: {  // root of the summed squared differences to the centre
        double sum = 0;
        for (int k = 0; k < 9; k++) sum += (z[k] - e) * (z[k] - e);
        return std::sqrt(sum);
    }
    case TPI: return e - (a + b + c + d + f + g + h + i) / 8;
    case ROUGHNESS: {
        double lo = z[0], hi = z[0];
        for (int k = 1; k < 9; k++) {
            if (z[k] < lo) lo = z[k];
            if (z[k] > hi) hi = z[k];
        }
        return hi - lo;
    }
    }
    return 0;
}

}  // namespace

const char* terrain_unit(int p, const hf_geo_ptr& source) {
    switch (product(p)) {
    case SLOPE_DEGREES:
    case ASPECT: return "degree";
    case SLOPE_PERCENT: return "percent";
    default: return geo_height_unit(source);
    }
}

int terrain_parse(const char* name, const command& c, terrain_job* j) {
    product p = std::strcmp(name, "slope") == 0    ? SLOPE_DEGREES
                : std::strcmp(name, "aspect") == 0 ? ASPECT
                : std::strcmp(name, "tri") == 0    ? TRI
                : std::strcmp(name, "tpi") == 0    ? TPI
                                                   : ROUGHNESS;
    cell_spacing cs = j->spacing;
    for (int k = 1; k < c.n; k++) {
        const char* w = c[k];
        double v;
        if (p == SLOPE_DEGREES || p == SLOPE_PERCENT) {
            if (cmd_match(w, "degrees", 1)) {
                p = SLOPE_DEGREES;
                continue;
            }
            if (cmd_match(w, "percent", 1)) {
                p = SLOPE_PERCENT;
                continue;
            }
        }
        if ((w[0] == 'c' || w[0] == 'C') && scan_double(w + 1, &v) && v > 0 && std::isfinite(v)) {
            cs.east = cs.north = v;
            j->rows.on = false;  // one spacing for every row
            continue;
        }
        out("%s: %s not recognized.\n", name, w);
        return 1;
    }
    j->product = p;
    j->spacing = cs;
    return 0;
}

int terrain_plane(const terrain_job& j, const float* s, float* t, int w, int h, bool wrap) {
    const window_reader reader{s, w, h, wrap};
    const product p = product(j.product);
    return parallel_for(0, h, 1, [&](long y0, long y1) {
        double win[9];
        for (long y = y0; y < y1; y++) {
            const cell_spacing cs = j.rows.on ? latitude_row_spacing(j.rows, y) : j.spacing;
            for (int x = 0; x < w; x++) {
                float centre = reader.at(x, int(y));
                if (!finite_value(centre)) {
                    t[size_t(y) * w + x] = not_a_number;
                    continue;
                }
                reader.read(x, int(y), win);
                t[size_t(y) * w + x] = float(compute(p, win, cs));
            }
        }
    });
}
