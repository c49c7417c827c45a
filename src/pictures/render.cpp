// render: the ray-marched 3D scene (see render.h), and its films.
//
// Water seen at a grazing angle mirrors the sky by Schlick's approximation
// of the Fresnel reflectance (C. Schlick, "An Inexpensive BRDF Model for
// Physically-based Rendering", Computer Graphics Forum 13(3), 1994). A sun
// of finite size is sampled over its disc on Vogel's spiral (H. Vogel, "A
// better way to construct the sunflower head", Mathematical Biosciences 44,
// 1979). A keyframed camera follows the uniform Catmull-Rom spline through
// its keys (E. Catmull and R. Rom, "A class of local interpolating
// splines", Computer Aided Geometric Design, 1974).
#include "pictures/render.h"
#include "pictures/pictures.h"

#include <fcntl.h>
#include <gd.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "analysis/terrain.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/session.h"
#include "fileio/apng.h"
#include "fileio/gdal_io.h"
#include "fileio/png_picture.h"
#include "fileio/save_file.h"
#include "fileio/tiff_picture.h"
#include "grid/bilinear.h"
#include "grid/neighbours.h"
#include "pictures/drape.h"
#include "pictures/furniture.h"

namespace {

const double pi = 3.14159265358979323846;
const double rad = pi / 180;
// The sun's and the sky's shares of the light on level, open, sunlit ground
// (they sum to one, so that such ground shows the ramp's own colour).
const double sun_share = 0.68, sky_share = 0.32;
const double horizon[3] = {206, 218, 232}, zenith[3] = {78, 128, 196};
const double plane_colour[3] = {150, 146, 132};
// The largest side of a picture made in one piece (a film's frame), and of
// a poster, made row by row when larger than piece_limit pixels.
const int picture_limit = 8192, poster_limit = 65535;
const size_t default_piece_limit = size_t(8192) * 8192;
size_t piece_limit = default_piece_limit;

inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void normalise(double* v) {
    double n = std::sqrt(dot(v, v));
    if (n > 0)
        for (int k = 0; k < 3; k++) v[k] /= n;
}

// Sky visibility of every element: along eight directions the highest
// horizon within 64 elements (at distances 1, 2, 4, ...), each direction
// open by 1 - sin(horizon angle). Level ground sees the whole sky.
int sky_visibility(const hf_entry& e, double zscale, std::vector<float>& ao) {
    try {
        ao.assign(e.count(), 1.0f);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    const int nx = e.xsize, ny = e.ysize;
    const float* h = e.re();
    int r = parallel_for(0, ny, 4, [&](long lo, long hi) {
        for (long y = lo; y < hi && !interrupted(); y++)
            for (int x = 0; x < nx; x++) {
                double h0 = h[size_t(y) * size_t(nx) + size_t(x)];
                if (!(h0 == h0)) continue;
                double open = 0;
                // The ring's steps from the east, clockwise: E, SE, S, ... NE.
                for (int j = 0; j < 8; j++) {
                    const int dx = ring_dx[(j + 3) % 8], dy = ring_dy[(j + 3) % 8];
                    double len = (dx && dy) ? std::sqrt(2.0) : 1.0, best = 0;
                    for (int s = 1; s <= 64; s *= 2) {
                        long xi = x + dx * s, yi = y + dy * s;
                        if (xi < 0 || yi < 0 || xi >= nx || yi >= ny) break;
                        double hs = h[size_t(yi) * size_t(nx) + size_t(xi)];
                        if (!(hs == hs)) continue;
                        best = std::max(best, (hs - h0) * zscale / (s * len));
                    }
                    open += 1 - best / std::sqrt(1 + best * best);
                }
                ao[size_t(y) * size_t(nx) + size_t(x)] = float(open / 8);
            }
    });
    return r || interrupted() ? 1 : 0;
}

// The bottom of the block's sides: a little below the lowest point.
double block_base(const hf_entry& e) { return e.min - 0.08 * (e.max > e.min ? e.max - e.min : 1); }

// The camera at distance D from the target, looking at it.
void place_camera(scene& s, const double target[3], double d) {
    const double az = s.o.view_azimuth * rad, el = s.o.view_elevation * rad;
    // Horizontally towards the camera: (sin az, -cos az) in (east, south).
    s.eye[0] = target[0] + d * std::cos(el) * std::sin(az);
    s.eye[1] = target[1] - d * std::cos(el) * std::cos(az);
    s.eye[2] = target[2] + d * std::sin(el);
    for (int k = 0; k < 3; k++) s.fwd[k] = target[k] - s.eye[k];
    normalise(s.fwd);
    // Right: east when looking north; taken from the azimuth, so that a
    // camera straight above keeps it.
    s.right[0] = -std::cos(az);
    s.right[1] = -std::sin(az);
    s.right[2] = 0;
    s.up[0] = s.fwd[1] * s.right[2] - s.fwd[2] * s.right[1];
    s.up[1] = s.fwd[2] * s.right[0] - s.fwd[0] * s.right[2];
    s.up[2] = s.fwd[0] * s.right[1] - s.fwd[1] * s.right[0];
    normalise(s.up);
}

// The largest of |screen x| and |screen y| (1 at the picture's edge) of the
// field's box corners; 1e9 when one lies behind the camera.
double box_extent(const scene& s, const double box[2][3]) {
    double worst = 0;
    for (int c = 0; c < 8; c++) {
        double p[3] = {box[c & 1][0], box[(c >> 1) & 1][1], box[(c >> 2) & 1][2]};
        double r[3] = {p[0] - s.eye[0], p[1] - s.eye[1], p[2] - s.eye[2]};
        double depth = dot(r, s.fwd);
        if (depth <= 1e-9) return 1e9;
        worst = std::max(worst, std::fabs(dot(r, s.right) / depth / (s.tan_half * s.aspect)));
        worst = std::max(worst, std::fabs(dot(r, s.up) / depth / s.tan_half));
    }
    return worst;
}

bool in_shadow(const scene& s, double x, double y, double z_raw) {
    if (s.sun[2] <= 0) return true;
    const double o[3] = {x, y, z_raw + 1e-5 * (s.e->max - s.e->min) + 1e-9};
    const double d[3] = {s.sun[0], s.sun[1], s.sun[2] / s.zscale};
    double t;
    return height_ray_hit(s.pyramid, o, d, 1e-3, 1e300, &t);
}

// The share of the sun that reaches (x, y, z_raw): 0 or 1 for the sharp
// sun; for a sun of angular diameter sun_size, the share of 16 rays spread
// evenly over its disc (a Vogel spiral) that pass, so that shadows soften
// with the distance from what casts them.
double sunlight(const scene& s, double x, double y, double z_raw) {
    if (!(s.o.sun_size > 0)) return in_shadow(s, x, y, z_raw) ? 0 : 1;
    if (s.sun[2] <= 0) return 0;
    // Two directions across the sun's.
    double a[3] = {0, 0, 1};
    if (std::fabs(s.sun[2]) > 0.9) a[0] = 1, a[2] = 0;
    double e1[3] = {s.sun[1] * a[2] - s.sun[2] * a[1], s.sun[2] * a[0] - s.sun[0] * a[2],
                    s.sun[0] * a[1] - s.sun[1] * a[0]};
    normalise(e1);
    const double e2[3] = {s.sun[1] * e1[2] - s.sun[2] * e1[1], s.sun[2] * e1[0] - s.sun[0] * e1[2],
                          s.sun[0] * e1[1] - s.sun[1] * e1[0]};
    const int n = 16;
    const double radius = std::tan(s.o.sun_size / 2 * rad), golden = pi * (3 - std::sqrt(5.0));
    const double o[3] = {x, y, z_raw + 1e-5 * (s.e->max - s.e->min) + 1e-9};
    int lit = 0;
    for (int i = 0; i < n; i++) {
        double r = radius * std::sqrt((i + 0.5) / n), an = i * golden;
        double d[3];
        for (int k = 0; k < 3; k++) d[k] = s.sun[k] + r * (std::cos(an) * e1[k] + std::sin(an) * e2[k]);
        if (d[2] <= 0) continue;
        d[2] /= s.zscale;
        double t;
        lit += !height_ray_hit(s.pyramid, o, d, 1e-3, 1e300, &t);
    }
    return double(lit) / n;
}

void sky_colour(const double* dir, double* c) {
    double f = std::pow(std::max(0.0, dir[2]), 0.6);
    for (int k = 0; k < 3; k++) c[k] = horizon[k] + f * (zenith[k] - horizon[k]);
}

// Where the ray o + t d enters the box [0, xmax] x [0, ymax] from outside
// (t > 0), and the outward normal of the face it enters by; false when it
// starts inside or misses.
bool box_entry(const double* o, const double* d, double xmax, double ymax, double* t_in, double* n) {
    double lo = 0, hi = 1e300;
    int axis = -1;
    for (int a = 0; a < 2; a++) {
        double top = a == 0 ? xmax : ymax;
        if (d[a] == 0) {
            if (o[a] < 0 || o[a] > top) return false;
            continue;
        }
        double ta = (0 - o[a]) / d[a], tb = (top - o[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        if (ta > lo) {
            lo = ta;
            axis = a;
        }
        hi = std::min(hi, tb);
    }
    if (axis < 0 || lo >= hi) return false;
    *t_in = lo;
    n[0] = n[1] = n[2] = 0;
    n[axis] = d[axis] > 0 ? -1 : 1;
    return true;
}

// The colour of water at (x, y) whose surface there has the normal n (up,
// or a face of the block), seen along dir.
void water_colour(const scene& s, const double* dir, const double* n, double x, double y, double* c) {
    const hf_entry& e = *s.e;
    double depth = s.o.water_level - height_at(s.pyramid, x, y);
    double span = e.max > e.min ? e.max - e.min : 1;
    double f = 1 - std::exp(-4 * std::max(0.0, depth) / (span * s.o.water_clarity));
    for (int k = 0; k < 3; k++) c[k] = s.o.shallow_water[k] + f * (s.o.deep_water[k] - s.o.shallow_water[k]);
    const double sun =
        sun_share * s.o.sun_intensity * std::max(0.0, dot(n, s.sun)) * sunlight(s, x, y, s.o.water_level);
    // Seen at a grazing angle water mirrors the sky (Schlick's
    // approximation of the reflectance, 2% head-on).
    double cosv = std::fabs(dot(dir, n)), r = 0.02 + 0.98 * std::pow(1 - cosv, 5);
    double mirrored[3];
    for (int k = 0; k < 3; k++) mirrored[k] = dir[k] - 2 * dot(dir, n) * n[k];
    double sky[3];
    sky_colour(mirrored, sky);
    for (int k = 0; k < 3; k++) {
        double light = sun * s.o.sun_colour[k] + sky_share;
        c[k] = (c[k] * (1 - r) + sky[k] * r / std::max(light, 1e-9)) * light;
    }
}

// What a ray that meets neither the field nor its water sees: the ground
// plane, when there is one and the ray goes down to it, else the sky. True
// for the plane (solid), false for the sky.
bool background(const scene& s, const double* eye, const double* dir, double* c) {
    if (s.o.plane && dir[2] < 0) {
        double t = (s.base * s.zscale - eye[2]) / dir[2];
        if (t > 0) {
            double x = eye[0] + t * dir[0], y = eye[1] + t * dir[1];
            double direct = std::max(0.0, s.sun[2]);
            if (direct > 0) direct *= sunlight(s, x, y, s.base);
            for (int k = 0; k < 3; k++)
                c[k] = plane_colour[k] * (sun_share * s.o.sun_intensity * direct * s.o.sun_colour[k] + sky_share);
            if (s.o.haze > 0 && t > s.near) {
                double f = 1 - std::exp(-s.o.haze * (t - s.near) / s.width);
                for (int k = 0; k < 3; k++) c[k] += f * (horizon[k] - c[k]);
            }
            return true;
        }
    }
    sky_colour(dir, c);
    return false;
}

// The colour seen along the unit ray dir from the eye; false when it is the
// sky's (nothing solid on the way).
bool shade_ray(const scene& s, const double* eye, const double* dir, double* c) {
    const hf_entry& e = *s.e;
    const int cw = e.xsize - 1, ch = e.ysize - 1;
    const double o_raw[3] = {eye[0], eye[1], eye[2] / s.zscale};
    const double d_raw[3] = {dir[0], dir[1], dir[2] / s.zscale};
    double t = 0;
    bool hit = height_ray_hit(s.pyramid, o_raw, d_raw, 0, 1e300, &t);
    // Water fills the block up to its level: its top, or a face of the block
    // between the ground and the level. Not over a hole.
    if (s.o.water) {
        double tw = -1, n[3] = {0, 0, 1};
        if (dir[2] != 0) {
            double tt = (s.o.water_level * s.zscale - eye[2]) / dir[2];
            double x = eye[0] + tt * dir[0], y = eye[1] + tt * dir[1];
            if (tt > 0 && (!hit || tt < t) && x >= 0 && y >= 0 && x <= cw && y <= ch) tw = tt;
        }
        double t_in, face[3];
        if (box_entry(eye, dir, cw, ch, &t_in, face) && (tw < 0 || t_in < tw) &&
            eye[2] + t_in * dir[2] < s.o.water_level * s.zscale && eye[2] + t_in * dir[2] > s.base * s.zscale &&
            (!hit || t > t_in * (1 + 1e-12) + 1e-9)) {
            tw = t_in;
            std::copy(face, face + 3, n);
        }
        if (tw >= 0) {
            double x = eye[0] + tw * dir[0], y = eye[1] + tw * dir[1];
            if (!height_cell_hole(s.pyramid, height_cell_ahead(x, dir[0], cw), height_cell_ahead(y, dir[1], ch))) {
                water_colour(s, dir, n, x, y, c);
                t = tw;
                goto haze;
            }
        }
    }
    if (!hit) return background(s, eye, dir, c);
    {
        const double x = eye[0] + t * dir[0], y = eye[1] + t * dir[1], z_raw = o_raw[2] + t * d_raw[2];
        const int cx = height_cell_ahead(x, dir[0], cw), cy = height_cell_ahead(y, dir[1], ch);
        const double span = e.max > e.min ? e.max - e.min : 1;
        double sun_part = 0, sky_part = 0, scale = 1;  // the light: sun (tinted) and sky, times scale
        if (height_cell_hole(s.pyramid, cx, cy)) {
            // A hole's floor (under it: below the block).
            if (z_raw < s.pyramid.floor - 1e-6 * span) return background(s, eye, dir, c);
            double direct = std::max(0.0, s.sun[2]);
            if (direct > 0) direct *= sunlight(s, x, y, s.pyramid.floor);
            sun_part = sun_share * s.o.sun_intensity * direct;
            sky_part = sky_share * 0.5;
            for (int k = 0; k < 3; k++) c[k] = s.colours.nodata[k];
        } else if (double below = height_in_cell(s.pyramid, cx, cy, x, y) - z_raw;
                   below > 1e-6 * (e.max - e.min) + 1e-12) {
            if (z_raw < s.base || !s.o.block) return background(s, eye, dir, c);  // under the block, or no block
            // The ray came in through a side of the field's block or a wall
            // of a hole: the soil under the surface, darker deeper down.
            double n[3] = {0, 0, 0};
            bool outer = true;
            if (x <= 1e-7) n[0] = -1;
            else if (x >= cw - 1e-7) n[0] = 1;
            else if (y <= 1e-7) n[1] = -1;
            else if (y >= ch - 1e-7) n[1] = 1;
            else {
                // A hole's wall: the cell side nearest to the point, facing the ray.
                outer = false;
                double fx = std::fabs(x - std::round(x)), fy = std::fabs(y - std::round(y));
                if (fx <= fy) n[0] = dir[0] > 0 ? -1 : 1;
                else n[1] = dir[1] > 0 ? -1 : 1;
            }
            double deep = 1 - 0.45 * std::min(1.0, below / span);
            double direct = std::max(0.0, dot(n, s.sun));
            if (!outer && direct > 0) direct *= sunlight(s, x + 1e-3 * n[0], y + 1e-3 * n[1], z_raw);
            sun_part = sun_share * s.o.sun_intensity * direct;
            sky_part = sky_share * 0.5;
            scale = deep;
            for (int k = 0; k < 3; k++) c[k] = s.o.soil[k];
        } else {
            double h = height_in_cell(s.pyramid, cx, cy, x, y);
            const unsigned char* ramp = s.colours.at(h);
            double col[3] = {double(ramp[0]), double(ramp[1]), double(ramp[2])};
            // A draped picture over the ramp, as opaque as its alpha says.
            double tex[3], alpha;
            if (s.o.texture && drape_colour(*s.o.texture, x, y, tex, &alpha))
                for (int k = 0; k < 3; k++) col[k] += alpha * (tex[k] - col[k]);
            double gx = (height_at(s.pyramid, x + 1, y) - height_at(s.pyramid, x - 1, y)) / 2;
            double gy = (height_at(s.pyramid, x, y + 1) - height_at(s.pyramid, x, y - 1)) / 2;
            // Beside a hole (no data) the slope is taken as level.
            if (!(gx == gx)) gx = 0;
            if (!(gy == gy)) gy = 0;
            double n[3] = {-gx * s.zscale, -gy * s.zscale, 1};
            normalise(n);
            double direct = std::max(0.0, dot(n, s.sun));
            if (direct > 0) direct *= sunlight(s, x, y, h);
            double sky = bilinear_clamped(s.ao.data(), e.xsize, e.ysize, x, y) * (0.5 + 0.5 * n[2]);
            sun_part = sun_share * s.o.sun_intensity * direct;
            sky_part = sky_share * sky;
            for (int k = 0; k < 3; k++) c[k] = col[k];
        }
        for (int k = 0; k < 3; k++) c[k] *= (sun_part * s.o.sun_colour[k] + sky_part) * scale;
    }
haze:
    if (s.o.haze > 0 && t > s.near) {
        double f = 1 - std::exp(-s.o.haze * (t - s.near) / s.width);
        for (int k = 0; k < 3; k++) c[k] += f * (horizon[k] - c[k]);
    }
    return true;
}

unsigned char to_byte(double v) { return (unsigned char)(!(v > 0) ? 0 : v >= 255 ? 255 : std::lround(v)); }

}  // namespace

int scene_setup(const hf_entry& e, const scene_options& o, scene& s) {
    s.e = &e;
    s.o = o;
    const double cell = o.cell > 0 ? o.cell : 8.0 / e.xsize;
    s.zscale = o.zfactor / cell;
    if (!(s.zscale > 0)) s.zscale = 1e-12;
    const colour_ramp& ramp = o.ramp ? *o.ramp : default_ramp();
    // Holes are cut through the block, or, when the ramp has a no-data
    // colour, floored in it at the block's base.
    s.base = block_base(e);
    const float floor = ramp.has_nodata ? float(s.base) : -std::numeric_limits<float>::infinity();
    if (!build_height_pyramid(e.re(), e.xsize, e.ysize, s.pyramid, floor) ||
        !build_colour_table(ramp, e.min, e.max, colour_table_size(ramp), s.colours)) {
        out("Memory allocation error\n");
        return 1;
    }
    if (sky_visibility(e, s.zscale, s.ao)) {
        if (!interrupted()) out("Memory allocation error\n");
        return 1;
    }
    s.sun[0] = std::cos(o.sun_altitude * rad) * std::sin(o.sun_azimuth * rad);
    s.sun[1] = -std::cos(o.sun_altitude * rad) * std::cos(o.sun_azimuth * rad);
    s.sun[2] = std::sin(o.sun_altitude * rad);
    // A sun within a billionth of a radian of the zenith is at the zenith:
    // shadow rays then go straight up instead of creeping across the field.
    if (std::hypot(s.sun[0], s.sun[1]) < 1e-9 && s.sun[2] > 0) {
        s.sun[0] = s.sun[1] = 0;
        s.sun[2] = 1;
    }
    return scene_aim(s);
}

int scene_aim(scene& s) {
    const hf_entry& e = *s.e;
    const scene_options& o = s.o;
    s.tan_half = std::tan(o.fov / 2 * rad);
    s.aspect = double(o.width) / o.height;
    double lo = e.min, hi = e.max;
    if (o.water) {
        lo = std::min(lo, o.water_level);
        hi = std::max(hi, o.water_level);
    }
    // The block's sides reach a little below the lowest point.
    s.base = block_base(e);
    lo = std::min(lo, s.base);
    const double box[2][3] = {{0, 0, lo * s.zscale}, {double(e.xsize - 1), double(e.ysize - 1), hi * s.zscale}};
    const double target[3] = {(e.xsize - 1) * o.look_x, (e.ysize - 1) * o.look_y, (lo + hi) / 2 * s.zscale};
    s.width = std::max(e.xsize - 1, e.ysize - 1);
    double d = o.distance * s.width;
    if (o.ortho) {
        // Parallel rays from a plane well before the field; the picture's
        // half height the view at distance D of a perspective camera, or
        // what holds the whole box within nine tenths of the picture.
        const double diagonal = std::sqrt(double(e.xsize) * e.xsize + double(e.ysize) * e.ysize +
                                          (hi - lo) * s.zscale * (hi - lo) * s.zscale);
        place_camera(s, target, 2 * diagonal + 1);
        s.ortho_half = d * s.tan_half;
        if (!(o.distance > 0)) {
            double worst = 0;
            for (int c = 0; c < 8; c++) {
                double p[3] = {box[c & 1][0], box[(c >> 1) & 1][1], box[(c >> 2) & 1][2]};
                double r[3] = {p[0] - s.eye[0], p[1] - s.eye[1], p[2] - s.eye[2]};
                worst = std::max(worst, std::fabs(dot(r, s.right)) / s.aspect);
                worst = std::max(worst, std::fabs(dot(r, s.up)));
            }
            s.ortho_half = worst / 0.9;
        }
        s.distance = s.ortho_half / s.tan_half / s.width;
        d = 2 * diagonal + 1;
    } else if (!(o.distance > 0)) {
        // The nearest distance at which the whole box is within nine tenths
        // of the picture.
        double a = 1e-3 * s.width, b = 1e3 * s.width;
        place_camera(s, target, b);
        if (box_extent(s, box) > 0.9) b = 1e6 * s.width;
        for (int k = 0; k < 100; k++) {
            double m = std::sqrt(a * b);
            place_camera(s, target, m);
            (box_extent(s, box) > 0.9 ? a : b) = m;
        }
        d = b;
    }
    place_camera(s, target, d);
    if (!o.ortho) s.distance = d / s.width;
    s.near = 1e300;
    for (int c = 0; c < 8; c++) {
        double p[3] = {box[c & 1][0], box[(c >> 1) & 1][1], box[(c >> 2) & 1][2]};
        double r[3] = {p[0] - s.eye[0], p[1] - s.eye[1], p[2] - s.eye[2]};
        s.near = std::min(s.near, std::sqrt(dot(r, r)));
    }
    return 0;
}

namespace {

// The ray through the point (px, py) of the picture (pixel centres at +0.5):
// its origin and its direction (not unit).
void ray_through(const scene& s, double px, double py, double eye[3], double dir[3]) {
    double u = (2 * px / s.o.width - 1) * s.aspect, v = 1 - 2 * py / s.o.height;
    if (s.o.ortho) {
        for (int k = 0; k < 3; k++) {
            eye[k] = s.eye[k] + s.ortho_half * (u * s.right[k] + v * s.up[k]);
            dir[k] = s.fwd[k];
        }
        return;
    }
    u = (2 * px / s.o.width - 1) * s.tan_half * s.aspect;
    v = (1 - 2 * py / s.o.height) * s.tan_half;
    for (int k = 0; k < 3; k++) {
        eye[k] = s.eye[k];
        dir[k] = s.fwd[k] + u * s.right[k] + v * s.up[k];
    }
}

}  // namespace

void scene_ray(const scene& s, int px, int py, double dir[3]) {
    double eye[3];
    ray_through(s, px + 0.5, py + 0.5, eye, dir);
}

int scene_pixel_bytes(const scene_options& o) { return (o.transparent ? 4 : 3) * (o.deep ? 2 : 1); }

int scene_render_row(const scene& s, int y, unsigned char* row) {
    const int w = s.o.width, n = s.o.samples;
    const int channels = s.o.transparent ? 4 : 3;
    for (int x = 0; x < w; x++) {
        // The interrupt flag is looked at before every pixel: a pixel of S4
        // in a large field is the longest work between two looks.
        if (interrupted()) return 1;
        // n x n rays spread evenly over the pixel, averaged; for a
        // transparent sky the solid ones' colour, their share the opacity.
        double sum[3] = {0, 0, 0}, solid[3] = {0, 0, 0};
        int hits = 0;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                double eye[3], dir[3], c[3];
                ray_through(s, x + (i + 0.5) / n, double(y) + (j + 0.5) / n, eye, dir);
                normalise(dir);
                bool hit = shade_ray(s, eye, dir, c);
                for (int k = 0; k < 3; k++) sum[k] += c[k];
                if (hit) {
                    hits++;
                    for (int k = 0; k < 3; k++) solid[k] += c[k];
                }
            }
        double v[4];
        if (!s.o.transparent) {
            for (int k = 0; k < 3; k++) v[k] = sum[k] / (n * n);
        } else {
            for (int k = 0; k < 3; k++) v[k] = hits ? solid[k] / hits : 0;
            v[3] = 255.0 * hits / (n * n);
        }
        if (s.o.deep) {
            // 16 bits, most significant byte first.
            unsigned char* p = row + 2 * channels * size_t(x);
            for (int k = 0; k < channels; k++) {
                long q = !(v[k] > 0) ? 0 : v[k] >= 255 ? 65535 : std::lround(v[k] * 257);
                p[2 * k] = (unsigned char)(q >> 8);
                p[2 * k + 1] = (unsigned char)(q & 255);
            }
        } else {
            unsigned char* p = row + channels * size_t(x);
            for (int k = 0; k < channels; k++) p[k] = to_byte(v[k]);
        }
    }
    return 0;
}

int scene_render(const scene& s, unsigned char* rgb) {
    const size_t row_bytes = size_t(scene_pixel_bytes(s.o)) * size_t(s.o.width);
    int r = parallel_for(0, s.o.height, 1, [&](long lo, long hi) {
        for (long y = lo; y < hi; y++)
            if (scene_render_row(s, int(y), rgb + size_t(y) * row_bytes)) return;
    });
    return r || interrupted() ? 1 : 0;
}

// ---- the command ----

namespace {

struct gd_image_deleter {
    void operator()(gdImage* im) const { gdImageDestroy(im); }
};
using gd_image_ptr = std::unique_ptr<gdImage, gd_image_deleter>;

bool file_ends_with(const char* name, const char* ending) {
    size_t n = std::strlen(name), k = std::strlen(ending);
    return n >= k && cmd_match(name + n - k, ending, int(k));
}

// sun:R,G,B (the sun's colour), water:R,G,B (deep water's; the shallows
// lighter), block:R,G,B (the soil block's): 1 and o set, 0 for another word,
// -1 for such a word without a colour.
int colour_word(const char* w, scene_options& o) {
    static const char* const names[] = {"sun:", "water:", "block:"};
    for (int which = 0; which < 3; which++) {
        size_t n = std::strlen(names[which]);
        if (strncasecmp(w, names[which], n) != 0) continue;
        double c[3];
        const char* p = w + n;
        for (int k = 0; k < 3; k++) {
            char* end = nullptr;
            c[k] = std::strtod(p, &end);
            if (end == p || !(c[k] >= 0 && c[k] <= 255)) return -1;
            p = end;
            if (k < 2 && *p++ != ',') return -1;
        }
        if (*p) return -1;
        for (int k = 0; k < 3; k++) {
            if (which == 0) o.sun_colour[k] = c[k] / 255;
            if (which == 1) {
                o.deep_water[k] = c[k];
                o.shallow_water[k] = c[k] + 0.45 * (255 - c[k]);
            }
            if (which == 2) o.soil[k] = c[k];
        }
        return 1;
    }
    return 0;
}

// The vertical exaggeration of a DEM drawn in its own units: 1 when its
// relief is at least a sixteenth of its width (a synthetic field spans an
// eighth), else what raises it to that, at most 4, to a tenth.
double default_exaggeration(const hf_entry& e, double cell) {
    const double width = double(std::max(e.xsize, e.ysize) - 1) * cell;
    const double relief = double(e.max) - double(e.min);
    if (!(relief > 0) || !(width > 0) || relief * 16 >= width) return 1;
    return std::min(4.0, std::round(10 * width / (16 * relief)) / 10);
}

// "WxH": 1 and the sizes set when each side is 1 .. picture_limit, -1 for
// another size, 0 for a word that is no size.
int picture_size(const char* w, int* width, int* height, int limit) {
    if (!std::isdigit((unsigned char)w[0])) return 0;
    char* end = nullptr;
    long a = std::strtol(w, &end, 10);
    if (*end != 'x' && *end != 'X') return 0;
    const char* rest = end + 1;
    if (!std::isdigit((unsigned char)rest[0])) return 0;
    long b = std::strtol(rest, &end, 10);
    if (*end) return 0;
    if (a < 1 || b < 1 || a > limit || b > limit) return -1;
    *width = int(a);
    *height = int(b);
    return 1;
}

struct picture_rows {
    const unsigned char* rgb;
    size_t row_bytes;
};

int rgb_row(void* context, int y, unsigned char* row) {
    if (interrupted()) return 1;
    const picture_rows& p = *static_cast<const picture_rows*>(context);
    std::memcpy(row, p.rgb + size_t(y) * p.row_bytes, p.row_bytes);
    return 0;
}

int scene_row(void* context, int y, unsigned char* row) {
    return scene_render_row(*static_cast<const scene*>(context), y, row);
}

// Where the pixels of a picture from above lie on the ground: for an
// orthographic camera looking straight down (E90) at a georeferenced field,
// the field's geography with the transform that takes a picture pixel
// (column, row corners) to the map point drawn there, rotated as the
// camera's azimuth turns the picture. False for any other view, where no
// affine transform tells where a pixel's ground is.
//
// A pixel's ray starts at eye + h (u right + v up), u = (2 px / W - 1) W / H,
// v = 1 - 2 py / H (h the half height), and goes straight down: the scene
// point (x, y) under picture point (px, py) is affine in it, and scene point
// (x, y) is field element (x, y), whose centre is the grid's (x + 0.5, y + 0.5).
bool map_view_place(const scene& s, hf_geo& place) {
    const hf_entry& e = *s.e;
    if (!s.o.ortho || s.o.view_elevation < 90 - 1e-9 || !e.geo || !e.geo->has_transform) return false;
    double right[2] = {s.right[0], s.right[1]}, up[2] = {s.up[0], s.up[1]};
    // A quarter turn's cosine is 6e-17, not 0: such terms are the axes' own.
    for (double* v : {&right[0], &right[1], &up[0], &up[1]})
        if (std::fabs(*v) < 1e-12) *v = 0;
    const double h = s.ortho_half, p = 2 * h / s.o.height;
    const double x0 = s.eye[0] + h * (up[0] - s.aspect * right[0]) + 0.5;
    const double y0 = s.eye[1] + h * (up[1] - s.aspect * right[1]) + 0.5;
    const double* g = e.geo->gt;
    place = *e.geo;
    place.gt[0] = g[0] + x0 * g[1] + y0 * g[2];
    place.gt[1] = p * (right[0] * g[1] + right[1] * g[2]);
    place.gt[2] = -p * (up[0] * g[1] + up[1] * g[2]);
    place.gt[3] = g[3] + x0 * g[4] + y0 * g[5];
    place.gt[4] = p * (right[0] * g[4] + right[1] * g[5]);
    place.gt[5] = -p * (up[0] * g[4] + up[1] * g[5]);
    for (double& t : place.gt)
        if (t == 0) t = 0;  // no "-0" in the world file
    return true;
}

// One camera of a keyframed path: azimuth, elevation, distance in field
// widths (0: the whole field in view), what it looks at (fractions of the
// field).
struct keyframe {
    double v[5] = {180, 35, 0, 0.5, 0.5};
};

// Kaz,el[,dist[,x,y]]: 1 and the key set, 0 for another word, -1 for a K
// word that is no keyframe.
int keyframe_word(const char* w, keyframe* k) {
    if ((w[0] != 'K' && w[0] != 'k') || !(std::isdigit((unsigned char)w[1]) || w[1] == '-' || w[1] == '.')) return 0;
    const char* p = w + 1;
    int n = 0;
    while (n < 5) {
        char* end = nullptr;
        double d = std::strtod(p, &end);
        if (end == p || !std::isfinite(d)) return -1;
        k->v[n++] = d;
        p = end;
        if (*p == '\0') break;
        if (*p != ',') return -1;
        p++;
    }
    return *p == '\0' && n >= 2 && n != 4 ? 1 : -1;
}

// The camera of frame `at` (0 .. 1) along the keys: Catmull-Rom through them,
// evenly spaced in time, the time eased in and out (smoothstep), so that a
// path from A to B passes its middle at the middle frame.
keyframe along(const std::vector<keyframe>& keys, double at) {
    if (keys.size() == 1) return keys[0];
    double u = at * at * (3 - 2 * at) * double(keys.size() - 1);
    size_t i = std::min(size_t(u), keys.size() - 2);
    double f = u - double(i);
    const keyframe& p1 = keys[i];
    const keyframe& p2 = keys[i + 1];
    const keyframe& p0 = i > 0 ? keys[i - 1] : p1;
    const keyframe& p3 = i + 2 < keys.size() ? keys[i + 2] : p2;
    keyframe k;
    for (int c = 0; c < 5; c++) {
        double a = p0.v[c], b = p1.v[c], cc = p2.v[c], d = p3.v[c];
        k.v[c] =
            0.5 * (2 * b + (cc - a) * f + (2 * a - 5 * b + 4 * cc - d) * f * f + (3 * b - a + d - 3 * cc) * f * f * f);
    }
    return k;
}

// The frames of an MP4 film go to Debian's ffmpeg as raw RGB on its standard
// input; it writes the film (fragmented MP4, H.264 where it has it) on its
// standard output, the file being saved.
struct ffmpeg_job {
    pid_t pid = -1;
    int in = -1;  // the frames' pipe

    // Starts ffmpeg for w x h frames into `out`; false when it cannot run.
    bool start(FILE* out, int w, int h) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::fflush(out);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fileno(out), 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const char* argv[] = {"ffmpeg",   "-v",         "error",     "-nostdin",
                              "-f",       "rawvideo",   "-pix_fmt",  "rgb24",
                              "-s",       size.c_str(), "-r",        "12",
                              "-i",       "pipe:0",     "-vf",       "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                              "-pix_fmt", "yuv420p",    "-movflags", "frag_keyframe+empty_moov",
                              "-f",       "mp4",        "pipe:1",    nullptr};
        int r = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        if (r != 0) {
            close(fds[1]);
            pid = -1;
            return false;
        }
        in = fds[1];
        return true;
    }
    bool frame(const unsigned char* rgb, size_t n) {
        while (n > 0) {
            ssize_t k = write(in, rgb, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            rgb += k;
            n -= size_t(k);
        }
        return true;
    }
    // Ends the input and waits: true when ffmpeg wrote the film.
    bool finish() {
        if (in >= 0) close(in);
        in = -1;
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~ffmpeg_job() {
        if (pid > 0) finish();
    }
};

// A film of n frames into path, GIF or APNG: the turntable (the camera a
// full turn around the field, one distance for every frame), or the path
// through the keyframes.
enum film_kind { film_gif, film_apng, film_mp4 };

int write_film(const char* path, film_kind kind, const hf_entry& e, const scene_options& o, int frames,
               const std::vector<keyframe>& keys, unsigned char* rgb) {
    const bool apng = kind == film_apng;
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf(kind == film_gif ? "Trouble opening GIF file %s"
                   : apng           ? "Trouble opening PNG file %s"
                                    : "Trouble opening MP4 file %s",
                   path);
        return 1;
    }
    ffmpeg_job ffmpeg;
    if (kind == film_mp4 && !ffmpeg.start(f, o.width, o.height)) {
        out("render: an MP4 film needs ffmpeg, which is not installed.\n");
        return 1;
    }
    scene s;
    if (scene_setup(e, o, s)) return 1;
    std::vector<keyframe> path_keys = keys;
    if (keys.empty() && !(o.distance > 0)) {
        // One distance for every frame: the farthest any of them needs.
        double farthest = 0;
        for (int k = 0; k < frames; k++) {
            s.o.view_azimuth = o.view_azimuth + 360.0 * k / frames;
            scene_aim(s);
            farthest = std::max(farthest, s.distance);
        }
        s.o.distance = farthest;
    }
    // A key's distance 0: its own whole-field distance.
    for (keyframe& k : path_keys)
        if (!(k.v[2] > 0)) {
            s.o.view_azimuth = k.v[0];
            s.o.view_elevation = k.v[1];
            s.o.look_x = k.v[3];
            s.o.look_y = k.v[4];
            s.o.distance = 0;
            scene_aim(s);
            k.v[2] = s.distance;
        }
    apng_writer film;
    png_format fmt;
    fmt.width = o.width;
    fmt.height = o.height;
    fmt.channels = o.transparent ? 4 : 3;
    fmt.depth = o.deep ? 16 : 8;
    if (apng) apng_begin(film, f, fmt, frames, 8, 100);
    const size_t row_bytes = size_t(scene_pixel_bytes(o)) * size_t(o.width);
    for (int k = 0; k < frames; k++) {
        if (path_keys.empty()) {
            s.o.view_azimuth = o.view_azimuth + 360.0 * k / frames;
        } else {
            keyframe c = along(path_keys, frames > 1 ? double(k) / (frames - 1) : 0);
            s.o.view_azimuth = c.v[0];
            s.o.view_elevation = std::min(90.0, std::max(-89.0, c.v[1]));
            s.o.distance = c.v[2];
            s.o.look_x = c.v[3];
            s.o.look_y = c.v[4];
        }
        scene_aim(s);
        if (scene_render(s, rgb)) return 1;
        if (kind == film_mp4) {
            if (!ffmpeg.frame(rgb, row_bytes * size_t(o.height))) break;
            continue;
        }
        if (apng) {
            png_result r = apng_frame(film, [&](int y, unsigned char* row) {
                std::memcpy(row, rgb + size_t(y) * row_bytes, row_bytes);
                return interrupted() ? 1 : 0;
            });
            if (r == png_abandoned) return 1;
            if (r != png_written) {
                out("Memory allocation error\n");
                return 1;
            }
            continue;
        }
        gd_image_ptr im(gdImageCreateTrueColor(o.width, o.height));
        if (!im) {
            out("Memory allocation error\n");
            return 1;
        }
        for (int y = 0; y < o.height; y++)
            for (int x = 0; x < o.width; x++) {
                const unsigned char* p = rgb + 3 * (size_t(y) * size_t(o.width) + size_t(x));
                gdImageTrueColorPixel(im.get(), x, y) = gdTrueColor(p[0], p[1], p[2]);
            }
        if (!gdImageTrueColorToPalette(im.get(), 0, 256)) {
            out("Memory allocation error\n");
            return 1;
        }
        if (k == 0) gdImageGifAnimBegin(im.get(), f, 0, 0);
        // Each frame its own palette, shown for 8 hundredths of a second.
        gdImageGifAnimAdd(im.get(), f, 1, 0, 0, 8, gdDisposalNone, nullptr);
    }
    if (kind == film_mp4) {
        if (!ffmpeg.finish()) {
            out("render: ffmpeg could not write %s.\n", path);
            return 1;
        }
    } else if (apng) {
        apng_end(film);
    } else {
        gdImageGifAnimEnd(f);
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}

}  // namespace

// render FILE.png [options] or render FILE.gif|.apng|.mp4 N [options].
// Options: a ramp name or a ramp file; WxH the picture (default the
// -geometry size); Zz the vertical exaggeration (1; on a georeferenced DEM
// default_exaggeration), Cc the cell size in height units (the
// georeference's, else 8 / xsize); Aaz, Halt the sun (240, 35); Vaz, Eel the
// camera's azimuth and elevation (180: from the south; 35); Dd its distance
// in field widths (default: the whole field in view); Wlevel water; Fhaze
// the haze (0.4; 0 none); Sn n x n rays a pixel (1; up to 4), smoother
// edges; T FILE.png a draped picture; transparent, 16bit, noblock, plane;
// fovN, ortho; Kaz,el[,dist[,x,y]] keyframes of a film; Lsize, Iintensity
// of the sun, Qclarity of water; sun:, water:, block: colours; scalebar,
// north, legend from above. A map (ortho E90 of a georeferenced field)
// keeps its place: a PNG's world file and CRS beside it, an 8-bit TIFF a
// GeoTIFF (map_view_place).
// `top` holds a field and c a file name (the command's row refuses others
// with the usage). Messages:
// "render: the file name must end in .png, .gif, .apng or .mp4.\n",
// "render: the number of frames must be 1 to 360.\n", "render: the samples
// a pixel side must be 1 to 4.\n", "render: the picture must be 1 to %d
// pixels a side.\n", "render: %s not recognized.\n", "render: the cell size
// must be above 0.\n", "render: the vertical exaggeration must be above
// 0.\n", "render: the field must be at least 2 x 2.\n", and those of the
// options above (each result 1, nothing written), the ramp file's, the
// picture's, the writers'.
int render(const hf_entry& top, const command& c) {
    const bool apng = file_ends_with(c[1], ".apng"), mp4 = file_ends_with(c[1], ".mp4");
    const bool gif = file_ends_with(c[1], ".gif") || apng || mp4;  // a film
    const bool tiff = tiff_picture_name(c[1]);
    if (!gif && !tiff && !png_file_name(c[1])) {
        out("render: the file name must end in .png, .tif, .gif, .apng or .mp4.\n");
        return 1;
    }
    int frames = 1, first = 2;
    if (gif) {
        double n = 0;
        if (!scan_double(c[2], &n) || n < 1 || n > 360 || n != std::floor(n)) {
            out("render: the number of frames must be 1 to 360.\n");
            return 1;
        }
        frames = int(n);
        first = 3;
    }
    scene_options o;
    o.width = session.xwin_xsize > 0 ? std::min(session.xwin_xsize, picture_limit) : 300;
    o.height = session.xwin_ysize > 0 ? std::min(session.xwin_ysize, picture_limit) : 300;
    colour_ramp file_ramp;
    const char* texture_path = nullptr;
    std::vector<keyframe> keys;
    map_furniture furniture;
    bool cell_given = false, z_given = false;
    double samples = 1;
    for (int k = first; k < c.n; k++) {
        const char* w = c[k];
        keyframe key;
        if (int kf = keyframe_word(w, &key)) {
            if (kf < 0) {
                out("render: %s is no keyframe (Kazimuth,elevation[,distance[,x,y]]).\n", w);
                return 1;
            }
            keys.push_back(key);
            continue;
        }
        if (std::strncmp(w, "fov", 3) == 0 && w[3]) {
            double fov = 0;
            if (!scan_double(w + 3, &fov) || !(fov > 0 && fov < 180)) {
                out("render: the field of view must be above 0 and below 180 degrees.\n");
                return 1;
            }
            o.fov = fov;
            continue;
        }
        if (cmd_match(w, "ortho", 5)) {
            o.ortho = true;
            continue;
        }
        if ((w[0] == 'T' || w[0] == 't') && !w[1]) {
            if (k + 1 >= c.n) {
                out("render: T needs a picture to drape.\n");
                return 1;
            }
            texture_path = c[++k];
            continue;
        }
        if (furniture_word(w, furniture)) continue;
        if (int named = colour_word(w, o)) {
            if (named > 0) continue;
            out("render: %s: a colour is three numbers 0 to 255 (sun:255,240,220).\n", w);
            return 1;
        }
        if (cmd_match(w, "transparent", 5)) {
            o.transparent = true;
            continue;
        }
        if (std::strcmp(w, "16bit") == 0) {
            o.deep = true;
            continue;
        }
        if (cmd_match(w, "noblock", 4)) {
            o.block = false;
            continue;
        }
        if (cmd_match(w, "plane", 5)) {
            o.plane = true;
            continue;
        }
        if (names_a_file(w)) {
            if (read_ramp_file("render", w, file_ramp)) return 1;
            o.ramp = &file_ramp;
            continue;
        }
        if (const colour_ramp* named = named_ramp(w)) {
            o.ramp = named;
            continue;
        }
        if (int size = picture_size(w, &o.width, &o.height, gif ? picture_limit : poster_limit)) {
            if (size > 0) continue;
            out("render: the picture must be 1 to %d pixels a side.\n", gif ? picture_limit : poster_limit);
            return 1;
        }
        double* dst = nullptr;
        switch (std::tolower((unsigned char)w[0])) {
        case 'z':
            dst = &o.zfactor;
            z_given = true;
            break;
        case 'c':
            dst = &o.cell;
            cell_given = true;
            break;
        case 'a': dst = &o.sun_azimuth; break;
        case 'h': dst = &o.sun_altitude; break;
        case 'v': dst = &o.view_azimuth; break;
        case 'e': dst = &o.view_elevation; break;
        case 'd': dst = &o.distance; break;
        case 'w':
            dst = &o.water_level;
            o.water = true;
            break;
        case 'f': dst = &o.haze; break;
        case 's': dst = &samples; break;
        case 'l': dst = &o.sun_size; break;
        case 'i': dst = &o.sun_intensity; break;
        case 'q': dst = &o.water_clarity; break;
        default: break;
        }
        if (!dst || !letter_option_value(w, dst)) {
            out("render: %s not recognized.\n", w);
            return 1;
        }
    }
    if (!(samples >= 1 && samples <= 4) || samples != std::floor(samples)) {
        out("render: the samples a pixel side must be 1 to 4.\n");
        return 1;
    }
    o.samples = int(samples);
    if (cell_given && !(o.cell > 0)) {
        out("render: the cell size must be above 0.\n");
        return 1;
    }
    if (!(o.sun_size >= 0 && o.sun_size <= 30) || !(o.sun_intensity >= 0) || !(o.water_clarity > 0)) {
        out("render: the sun's size must be 0 to 30 degrees, its intensity 0 or more, the water's clarity above 0.\n");
        return 1;
    }
    if (z_given && !(o.zfactor > 0)) {
        out("render: the vertical exaggeration must be above 0.\n");
        return 1;
    }
    if (top.xsize < 2 || top.ysize < 2) {
        out("render: the field must be at least 2 x 2.\n");
        return 1;
    }
    // A georeferenced field is drawn in its own units, and, unless Z says
    // otherwise, with its relief raised to be seen.
    cell_spacing spacing;
    if (!cell_given && geo_cell_spacing(top, &spacing)) {
        o.cell = spacing.east;
        if (!z_given) o.zfactor = default_exaggeration(top, o.cell);
    }
    o.view_elevation = std::min(90.0, std::max(-89.0, o.view_elevation));
    if (gif && !apng && (o.transparent || o.deep)) {  // GIF and MP4 frames are 8-bit RGB
        out("render: transparent and 16bit need a .png, .tif or .apng picture.\n");
        return 1;
    }
    if (!gif && !keys.empty()) {
        out("render: keyframes need a film (.gif, .apng or .mp4).\n");
        return 1;
    }
    if (furniture.any() &&
        (gif || o.deep || o.view_elevation < 90 - 1e-9 || size_t(o.width) * size_t(o.height) > piece_limit)) {
        out("render: the map furniture needs one 8-bit picture from above (E90).\n");
        return 1;
    }
    drape texture;
    if (texture_path) {
        if (read_drape("render", texture_path, top, texture)) return 1;
        o.texture = &texture;
    }
    const int channels = o.transparent ? 4 : 3;
    scene s;
    if (!gif && size_t(o.width) * size_t(o.height) > piece_limit) {
        // A poster: each row rendered as the encoder asks for it, so that
        // only the rows being encoded are in memory. Every pixel depends on
        // its rays alone: the same bytes as in one piece.
        // A map keeps its place in a world file and the CRS beside it (an
        // 8-bit TIFF too: a GeoTIFF through GDAL would need it whole).
        if (scene_setup(top, o, s)) return 1;
        hf_geo place;
        const bool map = map_view_place(s, place) && !(tiff && o.deep);
        if (tiff
                ? write_tiff_picture(c[1], o.width, o.height, channels, o.deep ? 16 : 8, scene_row, &s)
                : (o.deep ? write_png_picture_16 : write_png_picture)(c[1], o.width, o.height, channels, scene_row, &s))
            return 1;
        return map ? write_picture_place(c[1], &place) : 0;
    }
    const size_t bytes = size_t(scene_pixel_bytes(o)) * size_t(o.width) * size_t(o.height);
    std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[bytes]);
    if (!rgb) {
        out("Memory allocation error\n");
        return 1;
    }
    if (gif) return write_film(c[1], mp4 ? film_mp4 : apng ? film_apng : film_gif, top, o, frames, keys, rgb.get());
    if (scene_setup(top, o, s) || scene_render(s, rgb.get())) return 1;
    if (furniture.any()) {
        // The ground a pixel spans where the camera looks, and where north
        // points in the picture.
        const double per_pixel = (o.ortho ? 2 * s.ortho_half : 2 * s.distance * s.width * s.tan_half) / o.height;
        const double cell = o.cell > 0 ? o.cell : 8.0 / top.xsize;
        const double north = std::atan2(-s.right[1], -s.up[1]);
        if (draw_furniture("render", rgb.get(), o.width, o.height, channels, top, per_pixel * cell,
                           !cell_given && top.geo && top.geo->has_transform, s.colours, furniture, north))
            return 1;
    }
    // A map (an orthographic view from above of a georeferenced field)
    // keeps its place: an 8-bit TIFF as a GeoTIFF through GDAL, a PNG with
    // its world file and the CRS beside it.
    picture_rows rows = {rgb.get(), size_t(scene_pixel_bytes(o)) * size_t(o.width)};
    hf_geo place;
    const bool map = map_view_place(s, place);
    if (tiff && map && !o.deep) return write_picture_geotiff(c[1], o.width, o.height, channels, rgb_row, &rows, &place);
    if (tiff) return write_tiff_picture(c[1], o.width, o.height, channels, o.deep ? 16 : 8, rgb_row, &rows);
    if ((o.deep ? write_png_picture_16 : write_png_picture)(c[1], o.width, o.height, channels, rgb_row, &rows))
        return 1;
    return map ? write_picture_place(c[1], &place) : 0;
}

void scene_set_piece_limit(size_t pixels) { piece_limit = pixels ? pixels : default_piece_limit; }
