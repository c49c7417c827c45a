// The 3D viewer's picture: the field as a grid of cells, each split into two
// triangles, projected in perspective from the eye, shaded, and painted from the
// back strip to the front one so that nearer cells cover farther ones.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/settings.h"
#include "core/words.h"
#include "display/raster.h"
#include "display/view3d.h"
#include "display/xwin.h"
#include "grid/finite.h"

namespace {

// A screen coordinate kept within the 16-bit range of X coordinates, so that
// a corner far outside the window still lies on the correct side of it.
inline int screen_coord(int64_t v) { return int(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline raster_pt project(double dx, double dy, double dz) {
    double k = view.persp * dz;
    return {screen_coord(int64_t(view.cx) + to_int(dx * view.cx / k)),
            screen_coord(int64_t(view.cy) + view.yoff + to_int(dy * view.cy / k))};
}

inline bool same_pixel(const raster_pt& a, const raster_pt& b) { return a.x == b.x && a.y == b.y; }

// Paints triangles into the picture, keeping the current grey as the X layer
// does (xw_polygon sets the fill grey, then the outline grey).
struct painter {
    raster_picture& pic;
    int grey;

    // A triangle collapsed onto one pixel is plotted as that pixel, in
    // whatever grey was set last.
    void triangle(raster_pt a, raster_pt b, raster_pt c, int outline, int fill) {
        if (same_pixel(a, b) || same_pixel(b, c) || same_pixel(a, c)) {
            raster_point(pic, a.x, a.y, grey);
            return;
        }
        grey = outline != 0 ? outline : fill;
        raster_pt pts[3] = {a, b, c};
        raster_triangle(pic, pts, fill, outline);
    }
};

// Inclination of a cell's profile along x from the vertical: pi/2 on level ground.
inline double slope_angle(double a, double b) { return (a == 0 && b == 0) ? 0 : std::atan2(a, b); }

// atan2(a, b) for a > 0 to within 1e-8, without branches: the ratio of the
// smaller to the larger of a and |b| is reduced to |x| <= tan(pi/8) by
// atan(r) = pi/4 + atan((r - 1) / (r + 1)), and atan(x) is a polynomial in
// x^2 (a Chebyshev fit of atan(x) / x, error below 1e-8).
inline double atan2_approx(double a, double b) {
    const double pi_2 = 1.57079632679489661923, pi_4 = 0.78539816339744830962;
    const double tan_pi_8 = 0.41421356237309504880;
    const double ab = std::fabs(b);
    const double r = std::min(ab, a) / std::max(ab, a);  // 0 .. 1
    const double y = (r - 1) / (r + 1);
    const bool mid = r > tan_pi_8;
    const double x = mid ? y : r, x2 = x * x;
    double p = 0.0798496503864935;
    p = p * x2 - 0.13851481935845283;
    p = p * x2 + 0.19974405583278773;
    p = p * x2 - 0.3333279698968242;
    p = p * x2 + 0.999999981881519;
    const double at = (mid ? pi_4 : 0) + x * p;  // atan(r)
    const double phi = ab > a ? pi_2 - at : at;  // atan(|b| / a)
    return b < 0 ? pi_2 + phi : pi_2 - phi;
}

// The arctangent of the library is the slow part of SLOPE shading. The fast
// one decides the grey whenever the interval of a hundred times its error
// bound holds no grey boundary; otherwise, and for anything unusual (a <= 0,
// values not finite), the library's own decides. The grey is the same.
inline int slope_grey_inline(double a, double b) {
    if (a > 0 && a < HUGE_VAL && std::isfinite(b)) {
        double v = (atan2_approx(a, b) - vars.sl_min) * 127 * vars.sl_scale;
        double margin = 1e-6 * 127 * std::fabs(vars.sl_scale) + 1e-12 * (1 + std::fabs(v));
        double lo = v - margin, hi = v + margin;
        if (lo > -2147483648.0 && hi < 2147483647.0 && int(lo) == int(hi)) return int(lo);
    }
    return to_int((slope_angle(a, b) - vars.sl_min) * 127 * vars.sl_scale);
}

// Brightness of a triangle with normal (nx, ny, nz) under the viewer's light.
// Without a light direction (a zero vector) nothing is lit: grey 0.
inline int light_grey(double nx, double ny, double nz, bool report_zero) {
    double mag = std::sqrt(nx * nx + ny * ny + nz * nz);
    double cosine = 0;
    if (mag == 0) {
        if (report_zero) {
            out("nmag=zero ");
            flush_out();
        }
    } else {
        cosine = (nx * view.l1 + ny * view.l2 + nz * view.l3) / mag;
    }
    if (view.l1 == 0 && view.l2 == 0 && view.l3 == 0) return 0;
    return to_int((cosine * view.intensity + view.intensity) * 63);
}

inline int clamp_grey(int g) { return g < 0 ? 0 : g > 127 ? 127 : g; }

long long wrap_ll(long long i, long long n) {
    long long r = i % n;
    return r < 0 ? r + n : r;
}

// One cell's corners relative to the eye: dx at x0 and x1, dz at z0 and z1,
// dy of the corners (x0, z0), (x1, z0), (x0, z1), (x1, z1), and the height
// sum that HEIGHT shades with.
struct cell {
    double dx0, dx1, dz0, dz1, dy00, dy01, dy10, dy11, hsum;
};

// The greys of triangles A and B, contrast-stretched, clamped, and recorded
// in cmin .. cmax while contrast maximisation is off.
template <int shader>
inline void shade(const cell& c, int* g1_out, int* g2_out) {
    int g1 = 0, g2 = 0;
    if (shader == SHADE_HEIGHT) {
        g1 = g2 = to_int(c.hsum * 127 / 4);
    } else if (shader == SHADE_WIRE) {
        g1 = 127;
    } else if (shader == SHADE_SLOPE) {
        double a = (c.dz0 - c.dz1) * (c.dx1 - c.dx0);
        g1 = slope_grey_inline(a, (c.dz1 - c.dz0) * (c.dy01 - c.dy00));
        g2 = slope_grey_inline(a, (c.dz1 - c.dz0) * (c.dy11 - c.dy10));
    } else if (shader == SHADE_LIGHT) {
        g1 = light_grey((c.dz0 - c.dz1) * (c.dy01 - c.dy00), (c.dz1 - c.dz0) * (c.dx1 - c.dx0),
                        (c.dx1 - c.dx0) * (c.dy01 - c.dy11), true);
        g2 = light_grey((c.dz1 - c.dz0) * (c.dy10 - c.dy11), (c.dz1 - c.dz0) * (c.dx1 - c.dx0),
                        (c.dx0 - c.dx1) * (c.dy10 - c.dy00), false);
    }
    if (view.contrast && view.cmax != view.cmin) {
        double f = 127.0 / (view.cmax - view.cmin);
        g1 = to_int(f * (double(g1) - view.cmin));
        g2 = to_int(f * (double(g2) - view.cmin));
    }
    g1 = clamp_grey(g1);
    g2 = clamp_grey(g2);
    if (!view.contrast) {
        if (g1 > view.cmax) view.cmax = g1;
        if (g1 < view.cmin) view.cmin = g1;
    }
    *g1_out = g1;
    *g2_out = g2;
}

// Triangle A (P00, P11, P01) and then triangle B (P11, P00, P10) in the
// shader's fill and outline greys.
template <int shader>
inline void paint(painter& pa, raster_pt p00, raster_pt p01, raster_pt p10, raster_pt p11, int g1, int g2) {
    switch (shader) {
    case SHADE_WIRE:
        pa.triangle(p00, p11, p01, 127, 0);
        pa.triangle(p11, p00, p10, 127, 0);
        break;
    case SHADE_HEIGHT: {
        int outline = g1 < 63 ? g1 / 2 + 63 : g1 / 2;
        pa.triangle(p00, p11, p01, outline, g1);
        pa.triangle(p11, p00, p10, outline, g1);
        break;
    }
    default:
        pa.triangle(p00, p11, p01, g1, g1);
        pa.triangle(p11, p00, p10, g2, g2);
        break;
    }
}

// One row of grid points as a strip edge: height, eye-relative dy and the
// projected corner of every drawn column.
struct grid_row {
    std::vector<double> h, dy;
    std::vector<raster_pt> p;
    double dz = 0;
    std::vector<unsigned char> nodata;  // 1 at a point that is not finite
    bool any_nodata = false;
};

// The two triangles of a cell with a corner in nodata, in the no-data colour.
inline void paint_nodata(painter& pa, raster_pt p00, raster_pt p01, raster_pt p10, raster_pt p11) {
    pa.triangle(p00, p11, p01, XW_NODATA, XW_NODATA);
    pa.triangle(p11, p00, p10, XW_NODATA, XW_NODATA);
}

// The cells of one strip, between the grid rows `back` (z0) and `front` (z1):
// first every cell's greys, then the painting, so that the long chains of
// the shading (square roots, divisions) of neighbouring cells overlap. The
// greys do not depend on the order (cmin and cmax are only a minimum and a
// maximum), so the picture is the same as cell by cell.
template <int shader>
void strip(painter& pa, bool draw, const grid_row& back, const grid_row& front, const std::vector<double>& dx,
           std::vector<int>& greys) {
    const size_t cells = dx.size() - 1;
    greys.resize(2 * cells);
    for (size_t k = 0; k < cells; k++) {
        cell c;
        c.dx0 = dx[k], c.dx1 = dx[k + 1];
        c.dz0 = back.dz, c.dz1 = front.dz;
        c.dy00 = back.dy[k], c.dy01 = back.dy[k + 1];
        c.dy10 = front.dy[k], c.dy11 = front.dy[k + 1];
        c.hsum = back.h[k] + front.h[k + 1] + back.h[k + 1] + front.h[k];
        shade<shader>(c, &greys[2 * k], &greys[2 * k + 1]);
    }
    if (!draw) return;
    const bool nodata = back.any_nodata || front.any_nodata;
    for (size_t k = 0; k < cells; k++) {
        if (nodata && (back.nodata[k] | back.nodata[k + 1] | front.nodata[k] | front.nodata[k + 1]))
            paint_nodata(pa, back.p[k], back.p[k + 1], front.p[k], front.p[k + 1]);
        else paint<shader>(pa, back.p[k], back.p[k + 1], front.p[k], front.p[k + 1], greys[2 * k], greys[2 * k + 1]);
    }
}

// A cell of render_cell with the shader known at compile time.
template <int shader>
void one_cell(const cell& c) {
    int g1, g2;
    shade<shader>(c, &g1, &g2);
    if (!xw.window_opened) return;
    painter pa{xw.picture, xw.grey};
    paint<shader>(pa, project(c.dx0, c.dy00, c.dz0), project(c.dx1, c.dy01, c.dz0), project(c.dx0, c.dy10, c.dz1),
                  project(c.dx1, c.dy11, c.dz1), g1, g2);
    xw_set_colour(pa.grey);
}

}  // namespace

int slope_grey(double a, double b) { return slope_grey_inline(a, b); }

int view_offset() {
    double t = view.ey / -view.ez + (2 * view.ey) / -view.ez;
    return to_int(t * view.cy);
}

void render_cell(double x0, double z0, double x1, double z1, double h00, double h11, double h01, double h10,
                 int shader) {
    const double s = view.vscale;
    cell c;
    c.hsum = h00 + h11 + h01 + h10;
    c.dx0 = x0 - view.ex, c.dx1 = x1 - view.ex;
    c.dz0 = z0 - view.ez, c.dz1 = z1 - view.ez;
    c.dy00 = -s * h00 - view.ey, c.dy01 = -s * h01 - view.ey;
    c.dy10 = -s * h10 - view.ey, c.dy11 = -s * h11 - view.ey;
    if (c.dz1 <= view.near_limit || c.dz0 <= view.near_limit) return;
    switch (shader) {
    case SHADE_WIRE: one_cell<SHADE_WIRE>(c); break;
    case SHADE_HEIGHT: one_cell<SHADE_HEIGHT>(c); break;
    case SHADE_SLOPE: one_cell<SHADE_SLOPE>(c); break;
    case SHADE_LIGHT: one_cell<SHADE_LIGHT>(c); break;
    default: one_cell<-1>(c); break;  // no shading: grey 0
    }
}

// The walk of render_cell over the grid, with each grid point's height and
// projection worked out once for the two strips it borders rather than once
// per cell: the same arithmetic on the same values, so the same picture.
int render_grid(const float* data, int xsize, int ysize, int shader, int tile, float nodata_height) {
    if (shader < SHADE_WIRE || shader > SHADE_LIGHT) shader = SHADE_WIRE;
    // Untiled: the field itself. Tiled: three copies across and two in depth,
    // the field itself at the front in the middle.
    long long jfirst = 0, jlast = ysize - 1, ifirst = 0, ilast = xsize - 1;
    if (tile) {
        jlast = 2LL * ysize - 1;
        ifirst = 1LL - xsize;
        ilast = 2LL * xsize - 1;
    }
    if (!view.contrast) {
        view.cmax = 0;
        view.cmin = 127;
    }
    const long long step = vars.nskip > 1 ? vars.nskip : 1;
    const double sx = xsize / 2.0, sy = ysize / 2.0, s = view.vscale;

    // The drawn columns: ifirst, ifirst + step, ... and ilast.
    std::vector<size_t> column;  // element column of each
    std::vector<double> dx;      // x - ex of each
    for (long long i = ifirst; i < ilast; i += step) {
        column.push_back(size_t(wrap_ll(i, xsize)));
        dx.push_back((double(i) - sx) / sx - view.ex);
        if (i + step >= ilast) {
            column.push_back(size_t(wrap_ll(ilast, xsize)));
            dx.push_back((double(ilast) - sx) / sx - view.ex);
        }
    }
    const size_t ncol = column.size();
    auto fill_row = [&](grid_row& r, long long j, long long m) {
        const float* src = data + size_t(wrap_ll(j, ysize)) * size_t(xsize);
        r.dz = (double(m) - sy) / sy - view.ez;
        r.h.resize(ncol);
        r.dy.resize(ncol);
        r.p.resize(ncol);
        r.nodata.assign(ncol, 0);
        r.any_nodata = false;
        for (size_t k = 0; k < ncol; k++) {
            float v = src[column[k]];
            if (!finite_value(v)) {
                r.nodata[k] = 1;
                r.any_nodata = true;
                v = nodata_height;
            }
            double h = double(v);
            r.h[k] = h;
            r.dy[k] = -s * h - view.ey;
            r.p[k] = project(dx[k], r.dy[k], r.dz);
        }
    };

    painter pa{xw.picture, xw.grey};
    const bool draw = xw.window_opened;
    grid_row back, front;
    std::vector<int> greys;  // g1 and g2 of each cell of a strip
    int result = 0;
    for (long long j = jfirst; j < jlast && ncol > 1; j += step) {
        if (interrupted()) {
            result = 1;
            break;
        }
        long long dj = j + step >= jlast ? jlast - j : step;
        long long m = jfirst + jlast - j;
        if (j == jfirst) fill_row(back, j, m);
        fill_row(front, j + dj, m - dj);
        if (!(front.dz <= view.near_limit || back.dz <= view.near_limit)) {
            switch (shader) {
            case SHADE_WIRE: strip<SHADE_WIRE>(pa, draw, back, front, dx, greys); break;
            case SHADE_HEIGHT: strip<SHADE_HEIGHT>(pa, draw, back, front, dx, greys); break;
            case SHADE_SLOPE: strip<SHADE_SLOPE>(pa, draw, back, front, dx, greys); break;
            default: strip<SHADE_LIGHT>(pa, draw, back, front, dx, greys); break;
            }
        }
        std::swap(back, front);
    }
    xw_set_colour(pa.grey);
    xw_flush();
    return result;
}
