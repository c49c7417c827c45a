// Rays against a height field (see height_ray.h).
#include "pictures/height_ray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/parallel.h"
#include "grid/bilinear.h"

namespace {

const float no_surface = -std::numeric_limits<float>::infinity();

inline float max4(float a, float b, float c, float d, float floor) {
    // A NaN corner makes the cell a hole: its floor, or below every ray.
    if (a != a || b != b || c != c || d != d) return floor;
    return std::max(std::max(a, b), std::max(c, d));
}

inline int cell_of(double x, double dx, int cells) {
    double f = std::floor(x);
    int c = int(f);
    if (dx < 0 && f == x) c--;
    return c < 0 ? 0 : c >= cells ? cells - 1 : c;
}

// The first root of f(s) = a + b s + c s^2 in [0, smax] where f turns
// non-negative, f(0) < 0 given.
bool first_root(double a, double b, double c, double smax, double* s) {
    const double tiny = 1e-12 * (std::fabs(a) + std::fabs(b) + std::fabs(c) + 1e-300);
    double r = -1;
    if (std::fabs(c) <= tiny) {
        if (b > 0) r = -a / b;
    } else {
        double disc = b * b - 4 * a * c;
        if (disc < 0) return false;
        double q = -0.5 * (b + (b >= 0 ? 1 : -1) * std::sqrt(disc));
        double r1 = q / c, r2 = q != 0 ? a / q : r1;
        if (r1 > r2) std::swap(r1, r2);
        r = r1 >= 0 ? r1 : r2;
    }
    if (!(r >= 0) || r > smax) return false;
    *s = r;
    return true;
}

}  // namespace

bool build_height_pyramid(const float* h, int nx, int ny, height_pyramid& p, float floor) {
    if (nx < 2 || ny < 2) return false;
    try {
        p.floor = floor;
        p.h = h;
        p.nx = nx;
        p.ny = ny;
        p.max.clear();
        p.w.clear();
        p.hgt.clear();
        int w = nx - 1, hg = ny - 1;
        p.max.emplace_back(size_t(w) * size_t(hg));
        p.w.push_back(w);
        p.hgt.push_back(hg);
        std::vector<float>& base = p.max[0];
        parallel_for_all(0, hg, 16, [&](long lo, long hi) {
            for (long y = lo; y < hi; y++) {
                const float* a = h + size_t(y) * size_t(nx);
                const float* b = a + nx;
                float* m = base.data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; x++) m[x] = max4(a[x], a[x + 1], b[x], b[x + 1], floor);
            }
        });
        while (w > 1 || hg > 1) {
            int nw = (w + 1) / 2, nh = (hg + 1) / 2;
            p.max.emplace_back(size_t(nw) * size_t(nh));
            const std::vector<float>& below = p.max[p.max.size() - 2];
            std::vector<float>& up = p.max.back();
            parallel_for_all(0, nh, 16, [&](long lo, long hi) {
                for (long y = lo; y < hi; y++)
                    for (int x = 0; x < nw; x++) {
                        float m = no_surface;
                        for (int dy = 0; dy < 2; dy++)
                            for (int dx = 0; dx < 2; dx++) {
                                int sx = 2 * x + dx, sy = 2 * int(y) + dy;
                                if (sx < w && sy < hg) m = std::max(m, below[size_t(sy) * size_t(w) + size_t(sx)]);
                            }
                        up[size_t(y) * size_t(nw) + size_t(x)] = m;
                    }
            });
            w = nw;
            hg = nh;
            p.w.push_back(w);
            p.hgt.push_back(hg);
        }
        p.top = p.max.back()[0];
    } catch (const std::bad_alloc&) {
        p.max.clear();
        return false;
    }
    return true;
}

int height_cell_ahead(double x, double dx, int cells) { return cell_of(x, dx, cells); }

bool height_cell_hole(const height_pyramid& p, int cx, int cy) {
    const float* a = p.h + size_t(cy) * size_t(p.nx) + size_t(cx);
    const float* b = a + p.nx;
    return a[0] != a[0] || a[1] != a[1] || b[0] != b[0] || b[1] != b[1];
}

double height_in_cell(const height_pyramid& p, int cx, int cy, double x, double y) {
    double u = std::min(std::max(x - cx, 0.0), 1.0), v = std::min(std::max(y - cy, 0.0), 1.0);
    const float* a = p.h + size_t(cy) * size_t(p.nx) + size_t(cx);
    const float* b = a + p.nx;
    return bilinear_patch(a[0], a[1], b[0], b[1], u, v);
}

double height_at(const height_pyramid& p, double x, double y) { return bilinear_clamped(p.h, p.nx, p.ny, x, y); }

bool height_ray_hit(const height_pyramid& p, const double o[3], const double d[3], double t0, double t1,
                    double* t_hit) {
    if (p.max.empty()) return false;
    const int cw = p.w[0], ch = p.hgt[0], levels = int(p.max.size());
    // Clip to the box of the field: x in [0, nx - 1], y in [0, ny - 1].
    for (int a = 0; a < 2; a++) {
        double hi = a == 0 ? cw : ch;
        if (d[a] == 0) {
            if (o[a] < 0 || o[a] > hi) return false;
            continue;
        }
        double ta = (0 - o[a]) / d[a], tb = (hi - o[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    // Above the highest element a ray going up never comes down again.
    if (d[2] >= 0 && o[2] + t0 * d[2] > p.top) return false;
    double t = t0;
    int start = 0;
    // Every step but a stuck one crosses a cell boundary, and a line crosses
    // at most cw + ch of them inside the field: the steps are bounded by the
    // field's extent, whatever the direction (a ray nearly straight up or
    // down moves a hair's breadth across the field per unit of t).
    const long step_limit = 4L * (long(cw) + long(ch)) + 64L * levels;
    long steps = 0;
    int stuck = 0;
    // A stuck step (rounding put the exit point back in the cell it leaves)
    // first moves t by an ulp, and after a few such steps by a billionth of a
    // cell across.
    const double across = std::max(std::fabs(d[0]), std::fabs(d[1]));
    const double nudge = across > 0 ? 1e-9 / across : 0;
    // Whether the block of level k around cell (cx, cy) lies wholly below
    // the ray from t to where the ray leaves it (*exit).
    const double inf = std::numeric_limits<double>::infinity();
    const double ix = d[0] != 0 ? 1 / d[0] : inf, iy = d[1] != 0 ? 1 / d[1] : inf;
    // Where the ray leaves the block [x0, x1) x [y0, y1).
    auto leaves = [&](double x0, double x1, double y0, double y1) {
        double ex = d[0] > 0 ? (x1 - o[0]) * ix : d[0] < 0 ? (x0 - o[0]) * ix : inf;
        double ey = d[1] > 0 ? (y1 - o[1]) * iy : d[1] < 0 ? (y0 - o[1]) * iy : inf;
        return std::min(ex, ey);
    };
    auto empty = [&](int k, int cx, int cy, double z, double* exit) {
        int bx = cx >> k, by = cy >> k, s = 1 << k;
        double e = leaves(double(bx) * s, std::min(double(bx + 1) * s, double(cw)), double(by) * s,
                          std::min(double(by + 1) * s, double(ch)));
        e = std::min(e, t1);
        *exit = e;
        double zmin = std::min(z, o[2] + e * d[2]);
        return p.max[size_t(k)][size_t(by) * size_t(p.w[size_t(k)]) + size_t(bx)] < zmin;
    };
    while (t <= t1 && steps++ < step_limit) {
        const double x = o[0] + t * d[0], y = o[1] + t * d[1];
        const int cx = cell_of(x, d[0], cw), cy = cell_of(y, d[1], ch);
        const double z = o[2] + t * d[2];
        if (d[2] >= 0 && z > p.top) return false;
        // The largest block around the cell that the ray passes above,
        // looked for from one level below the last step's.
        int level = -1;
        double exit_t = t, e;
        int k = start;
        if (empty(k, cx, cy, z, &e)) {
            level = k;
            exit_t = e;
            while (level + 1 < levels && empty(level + 1, cx, cy, z, &e)) {
                level++;
                exit_t = e;
            }
        } else {
            while (--k >= 0)
                if (empty(k, cx, cy, z, &e)) {
                    level = k;
                    exit_t = e;
                    break;
                }
        }
        start = level > 0 ? level - 1 : 0;
        if (level < 0) {
            // The cell itself: its patch against the ray.
            double e = std::min(leaves(cx, cx + 1.0, cy, cy + 1.0), t1);
            const float* a = p.h + size_t(cy) * size_t(p.nx) + size_t(cx);
            const float* b = a + p.nx;
            double h00 = a[0], h10 = a[1], h01 = b[0], h11 = b[1];
            if (h00 == h00 && h10 == h10 && h01 == h01 && h11 == h11) {
                double u0 = x - cx, v0 = y - cy;
                double bb = h10 - h00, cc = h01 - h00, ee = h00 - h10 - h01 + h11;
                double f0 = h00 + bb * u0 + cc * v0 + ee * u0 * v0 - z;
                if (f0 >= 0) {
                    *t_hit = t;
                    return true;
                }
                double B = bb * d[0] + cc * d[1] + ee * (u0 * d[1] + v0 * d[0]) - d[2];
                double C = ee * d[0] * d[1];
                double s;
                if (first_root(f0, B, C, e - t, &s)) {
                    *t_hit = t + s;
                    return true;
                }
            } else if (p.floor > no_surface) {
                // A hole's level floor.
                double f0 = p.floor - z, s;
                if (f0 >= 0) {
                    *t_hit = t;
                    return true;
                }
                if (first_root(f0, -d[2], 0, e - t, &s)) {
                    *t_hit = t + s;
                    return true;
                }
            }
            exit_t = e;
        }
        if (exit_t >= t1) return false;
        if (exit_t > t) {
            t = exit_t;
            stuck = 0;
        } else {
            t = ++stuck <= 4 ? std::nextafter(t, t1 + 1.0) : std::max(t + nudge, std::nextafter(t, t1 + 1.0));
        }
    }
    return false;
}
