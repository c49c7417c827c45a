// relief's map options (see relief_map.h).
#include "pictures/relief_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "pictures/height_ray.h"

namespace {

// What is left of a shade in a cast shadow: the sky's share.
const double shadow_keep = 0.35;
// Water from its shallowest to its deepest.
const unsigned char shallow_water[3] = {105, 160, 205}, deep_water[3] = {15, 40, 95};
// What is left of the colour under a contour line and under every fifth one.
const double contour_keep = 0.55, strong_contour_keep = 0.25;

// How much of the colour of element (x, y) of the w x h plane p contour
// lines every `interval` leave, contour_keep .. 1 (strong_contour_keep under
// every fifth line). The distance of the element's height to the nearest
// line's, over the gradient, is its distance in pixels to the line; a line w
// pixels wide covers it by w / 2 + 1/2 - that distance (anti-aliased lines,
// every fifth one twice as wide). The gradient is one-sided at the plane's
// edges and beside nodata, so a tile with a rim of one element gives its
// inside as the whole field does.
double contour_keep_at(const float* p, int w, int h, int x, int y, double interval) {
    const float* here = p + size_t(y) * size_t(w) + size_t(x);
    const double v = *here;
    if (!(v == v)) return 1;
    auto rate = [&](long step, int at, int size) {
        const bool has_lo = at > 0 && here[-step] == here[-step], has_hi = at + 1 < size && here[step] == here[step];
        double lo = has_lo ? here[-step] : v, hi = has_hi ? here[step] : v;
        int span = int(has_lo) + int(has_hi);
        return span ? (hi - lo) / span : 0.0;
    };
    const double gx = rate(1, x, w), gy = rate(long(w), y, h);
    const double g = std::sqrt(gx * gx + gy * gy);
    if (!(g > 0)) return 1;  // level ground: no line across it
    auto cover = [&](double spacing, double width) {
        double k = std::round(v / spacing);
        double d = std::fabs(v - k * spacing) / g;
        return std::min(1.0, std::max(0.0, width / 2 + 0.5 - d));
    };
    const double fifth = cover(5 * interval, 2);
    // The nearest ordinary line, unless it is a fifth one.
    double line;
    const double k = std::round(v / interval);
    if (std::fmod(std::fabs(k), 5) == 0) {
        double below = (k - 1) * interval, above = (k + 1) * interval;
        double d = std::min(std::fabs(v - below), std::fabs(v - above)) / g;
        line = std::min(1.0, std::max(0.0, 1.0 - d));
    } else {
        line = cover(interval, 1);
    }
    return std::min(1 - line * (1 - contour_keep), 1 - fifth * (1 - strong_contour_keep));
}

}  // namespace

int relief_style_word(const char* who, const char* w, relief_style& s) {
    if (names_a_file(w)) {
        if (read_ramp_file(who, w, s.ramp_file)) return -1;
        s.has_ramp_file = true;
        return 1;
    }
    if (cmd_match(w, "multidirectional", 2)) {
        s.multi = true;
        return 1;
    }
    if (cmd_match(w, "shadows", 2)) {
        s.shadows = true;
        return 1;
    }
    if (cmd_match(w, "flat", 2)) {
        s.flat = true;
        return 1;
    }
    double v;
    if ((w[0] == 'w' || w[0] == 'W') && letter_option_value(w, &v)) {
        s.water = true;
        s.water_level = v;
        return 1;
    }
    if ((w[0] == 'i' || w[0] == 'I') && letter_option_value(w, &v)) {
        if (!(v > 0)) {
            out("%s: the contour interval must be above 0.\n", who);
            return -1;
        }
        s.contour = v;
        return 1;
    }
    return 0;
}

bool relief_style_colour(const relief_style& s, const colour_ramp& ramp) { return s.water || !ramp.grey; }

void relief_style_levels(relief_style& s, double lowest, double altitude) {
    s.lowest = lowest;
    const double rad = 3.14159265358979323846 / 180;
    s.water_shade = s.flat ? 255 : int(1 + 254 * std::max(0.0, std::sin(altitude * rad)) + 0.5);
}

int relief_style_prepare(relief_style& s, const hf_entry& e, double zfactor, double cell, double azimuth,
                         double altitude) {
    relief_style_levels(s, e.min, altitude);
    const double rad = 3.14159265358979323846 / 180;
    s.shadow.clear();
    if (!s.shadows || s.flat || altitude >= 90 || e.xsize < 2 || e.ysize < 2 || !(zfactor > 0)) return 0;
    try {
        s.shadow.assign(e.count(), 1);
    } catch (const std::bad_alloc&) {
        out("Memory allocation error\n");
        return 1;
    }
    if (altitude <= 0) return 0;  // the sun below the horizon: all in shadow
    height_pyramid p;
    if (!build_height_pyramid(e.re(), e.xsize, e.ysize, p)) {
        out("Memory allocation error\n");
        return 1;
    }
    // Towards the sun: east is +x, north is -y; the heights, times the z
    // factor, rise tan(altitude) a cell of `cell` height units.
    const double d[3] = {std::sin(azimuth * rad), -std::cos(azimuth * rad), std::tan(altitude * rad) * cell / zfactor};
    const double bias = 1e-5 * (e.max - e.min) + 1e-9;
    unsigned char* mask = s.shadow.data();
    parallel_for_all(0, e.ysize, 4, [&](long lo, long hi) {
        for (long y = lo; y < hi; y++)
            for (int x = 0; x < e.xsize; x++) {
                size_t i = size_t(y) * size_t(e.xsize) + size_t(x);
                double h = e.re()[i], t;
                // Water's shadows fall on its surface.
                double top = s.water && h < s.water_level ? s.water_level : h;
                double o[3] = {double(x), double(y), top + bias};
                mask[i] = h == h && height_ray_hit(p, o, d, 1e-3, 1e300, &t);
            }
    });
    return 0;
}

int multidirectional_shade(double p, double q, double sin_alt, double cos_alt) {
    const double r2 = p * p + q * q;
    if (!(r2 == r2) || !std::isfinite(r2)) return 1;  // beside no data, or a vertical wall
    if (r2 == 0) return int(1 + 254 * sin_alt + 0.5);
    // Each light's share is the square of the slope's rise towards it, the
    // four shares summing to two.
    const double s = std::sqrt(0.5);
    const double dirs[4][2] = {{-s, -s}, {-1, 0}, {-s, s}, {0, 1}};  // 225, 270, 315, 360: (east, north)
    const double norm = std::sqrt(1 + r2);
    double sum = 0;
    for (const auto& dir : dirs) {
        double rise = p * dir[0] + q * dir[1];
        double c = (sin_alt - cos_alt * rise) / norm;
        sum += rise * rise * std::max(0.0, c);
    }
    return int(1 + 127 * sum / r2 + 0.5);
}

void relief_style_pixel(const relief_style& s, const hf_entry& e, int x, int y, const unsigned char* colour, int shade,
                        unsigned char* rgb) {
    const size_t i = size_t(y) * size_t(e.xsize) + size_t(x);
    const double h = e.re()[i];
    const bool under_water = s.water && h < s.water_level;
    // In float, as the contour plane of a tile holds it, so that both give
    // the same bytes.
    double keep = 1;
    if (s.contour > 0 && !under_water) keep = float(contour_keep_at(e.re(), e.xsize, e.ysize, x, y, s.contour));
    relief_style_mix(s, h, keep, !s.shadow.empty() && s.shadow[i], colour, shade, rgb);
}

void relief_contour_plane(const relief_style& s, const float* p, int w, int h, float* keep) {
    parallel_for_all(0, h, 4, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++)
            for (int x = 0; x < w; x++)
                keep[size_t(y) * size_t(w) + size_t(x)] =
                    s.contour > 0 ? float(contour_keep_at(p, w, h, x, int(y), s.contour)) : 1.0f;
    });
}

void relief_style_mix(const relief_style& s, double h, double line_keep, bool in_shadow, const unsigned char* colour,
                      int shade, unsigned char* rgb) {
    double c[3] = {double(colour[0]), double(colour[1]), double(colour[2])};
    const bool under_water = s.water && h < s.water_level;
    if (under_water) {
        double f = s.water_level > s.lowest ? (s.water_level - h) / (s.water_level - s.lowest) : 1;
        f = std::min(1.0, std::max(0.0, f));
        for (int k = 0; k < 3; k++) c[k] = shallow_water[k] + f * (deep_water[k] - shallow_water[k]);
        shade = s.water_shade;
    }
    if (s.flat) shade = 255;
    double sh = shade;
    if (in_shadow) sh = 1 + (sh - 1) * shadow_keep;
    double keep = 1;
    if (s.contour > 0 && !under_water) keep = line_keep;
    for (int k = 0; k < 3; k++) rgb[k] = (unsigned char)std::lround(c[k] * sh / 255 * keep);
}
