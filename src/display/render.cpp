// The 3D viewer's picture: the field as a grid of cells, each split into two
// triangles, projected in perspective from the eye, shaded, and painted from the
// back strip to the front one so that nearer cells cover farther ones.
#include <cmath>
#include <cstdint>

#include "display/view3d.h"
#include "display/xwin.h"
#include "core/msg.h"
#include "core/settings.h"
#include "core/words.h"

namespace {

// A screen coordinate kept within the 16-bit range of XPoint, so that a corner
// far outside the window still lies on the correct side of it.
short screen_coord(int64_t v) {
    return short(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

XPoint project(double dx, double dy, double dz) {
    double k = view.persp * dz;
    XPoint p;
    p.x = screen_coord(int64_t(view.cx) + to_int(dx * view.cx / k));
    p.y = screen_coord(int64_t(view.cy) + view.yoff + to_int(dy * view.cy / k));
    return p;
}

bool same_pixel(const XPoint& a, const XPoint& b) { return a.x == b.x && a.y == b.y; }

// A triangle collapsed onto one pixel is plotted as that pixel, in whatever
// grey was set last.
void triangle(XPoint a, XPoint b, XPoint c, int outline, int fill) {
    if (same_pixel(a, b) || same_pixel(b, c) || same_pixel(a, c)) {
        xw_point(a.x, a.y);
        return;
    }
    XPoint pts[4] = {a, b, c, a};
    xw_polygon(3, pts, outline, fill);
}

// Inclination of a cell's profile along x from the vertical: pi/2 on level ground.
double slope_angle(double a, double b) { return (a == 0 && b == 0) ? 0 : std::atan2(a, b); }

// Brightness of a triangle with normal (nx, ny, nz) under the viewer's light.
// Without a light direction (a zero vector) nothing is lit: grey 0.
int light_grey(double nx, double ny, double nz, bool report_zero) {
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

int clamp_grey(int g) { return g < 0 ? 0 : g > 127 ? 127 : g; }

long long wrap_ll(long long i, long long n) {
    long long r = i % n;
    return r < 0 ? r + n : r;
}

}  // namespace

int view_offset() {
    double t = view.ey / -view.ez + (2 * view.ey) / -view.ez;
    return to_int(t * view.cy);
}

void render_cell(double x0, double z0, double x1, double z1, double h00, double h11, double h01,
                 double h10, int shader) {
    int g1 = 0, g2 = 0;
    if (shader == SHADE_HEIGHT) g1 = g2 = to_int((h00 + h11 + h01 + h10) * 127 / 4);

    const double s = view.vscale;
    double dx0 = x0 - view.ex, dx1 = x1 - view.ex;
    double dz0 = z0 - view.ez, dz1 = z1 - view.ez;
    double dy00 = -s * h00 - view.ey, dy01 = -s * h01 - view.ey;
    double dy10 = -s * h10 - view.ey, dy11 = -s * h11 - view.ey;
    if (dz1 <= view.near_limit || dz0 <= view.near_limit) return;

    if (shader == SHADE_WIRE) {
        g1 = 127;
    } else if (shader == SHADE_SLOPE) {
        double a = (dz0 - dz1) * (dx1 - dx0);
        double t1 = slope_angle(a, (dz1 - dz0) * (dy01 - dy00));
        double t2 = slope_angle(a, (dz1 - dz0) * (dy11 - dy10));
        g1 = to_int((t1 - vars.sl_min) * 127 * vars.sl_scale);
        g2 = to_int((t2 - vars.sl_min) * 127 * vars.sl_scale);
    } else if (shader == SHADE_LIGHT) {
        g1 = light_grey((dz0 - dz1) * (dy01 - dy00), (dz1 - dz0) * (dx1 - dx0),
                        (dx1 - dx0) * (dy01 - dy11), true);
        g2 = light_grey((dz1 - dz0) * (dy10 - dy11), (dz1 - dz0) * (dx1 - dx0),
                        (dx0 - dx1) * (dy10 - dy00), false);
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

    XPoint p00 = project(dx0, dy00, dz0), p01 = project(dx1, dy01, dz0);
    XPoint p10 = project(dx0, dy10, dz1), p11 = project(dx1, dy11, dz1);
    switch (shader) {
    case SHADE_WIRE:
        triangle(p00, p11, p01, 127, 0);
        triangle(p11, p00, p10, 127, 0);
        break;
    case SHADE_HEIGHT: {
        int outline = g1 < 63 ? g1 / 2 + 63 : g1 / 2;
        triangle(p00, p11, p01, outline, g1);
        triangle(p11, p00, p10, outline, g1);
        break;
    }
    default:
        triangle(p00, p11, p01, g1, g1);
        triangle(p11, p00, p10, g2, g2);
        break;
    }
}

void render_grid(const float* data, int xsize, int ysize, int shader, int tile) {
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
    const double sx = xsize / 2.0, sy = ysize / 2.0;
    auto H = [&](long long row, long long col) {
        return double(data[size_t(wrap_ll(row, ysize)) * size_t(xsize) + size_t(wrap_ll(col, xsize))]);
    };
    for (long long j = jfirst; j < jlast; j += step) {
        long long dj = j + step >= jlast ? jlast - j : step;
        long long m = jfirst + jlast - j;
        double z0 = (double(m) - sy) / sy, z1 = (double(m - dj) - sy) / sy;
        for (long long i = ifirst; i < ilast; i += step) {
            long long di = i + step >= ilast ? ilast - i : step;
            double x0 = (double(i) - sx) / sx, x1 = (double(i + di) - sx) / sx;
            render_cell(x0, z0, x1, z1, H(j, i), H(j + dj, i + di), H(j, i + di), H(j + dj, i),
                        shader);
        }
    }
    xw_flush();
}
