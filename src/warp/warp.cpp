// twist, bloom and cwarp: the source Y resampled under the control of X; the
// result is pushed on top of both.
#include <cmath>
#include <utility>

#include "core/msg.h"
#include "core/parallel.h"
#include "grid/bilinear.h"
#include "grid/edge.h"
#include "store/hf.h"
#include "warp/warp.h"

namespace {

// Bilinear sample of s's real plane from the cell corners (ix, iy) and
// (ix2, iy2) with weights fu, fv; indices outside wrap or clamp by the edge
// rule. The patch is blended along y first: its rows are columns of s.
float bilinear(const hf_entry& s, bool wrap, long ix, long iy, long ix2, long iy2, double fu, double fv) {
    auto at = [&](long x, long y) {
        int cx = wrap ? wrap_index(int(x % s.xsize), s.xsize) : int(x < 0 ? 0 : x >= s.xsize ? s.xsize - 1 : x);
        int cy = wrap ? wrap_index(int(y % s.ysize), s.ysize) : int(y < 0 ? 0 : y >= s.ysize ? s.ysize - 1 : y);
        return double(s.at(cx, cy));
    };
    return float(bilinear_patch(at(ix, iy), at(ix, iy2), at(ix2, iy), at(ix2, iy2), fv, fu));
}

// Truncation toward zero into the long range (not-a-number gives 0).
long trunc_long(double v) {
    if (!(v == v)) return 0;
    if (v > 9e18) return long(9e18);
    if (v < -9e18) return long(-9e18);
    return long(v);
}

// Integer part, fraction and the neighbour on the side of the true position.
void split(double p, long* i, long* i2, double* f) {
    *i = trunc_long(p);
    *f = std::fabs(p - double(*i));
    *i2 = p > 0 ? *i + 1 : *i - 1;
}

// A warped field lies on the control's grid: the warped field's geography
// when the grids are alike, else the control's.
hf_geo_ptr warp_geo(const hf_entry& k, const hf_entry& s) {
    bool same = s.xsize == k.xsize && s.ysize == k.ysize;
    return same && s.geo ? s.geo : k.geo;
}

}  // namespace

// twist (mode 0) / bloom (mode 1): every point of the control X's grid samples
// Y turned about (xc, yc) by amount * k, or moved outwards by amount * k * X's
// width; the result "twist" or "bloom" has X's size.
int twist(int mode, double xc, double yc, double amount) {
    const hf_entry& k = stack_slot(0);
    const hf_entry& s = stack_slot(1);
    const char* name = mode ? "bloom" : "twist";
    bool wrap = !s.empty() && hf_tilable(s, 0) == 1;
    if (s.empty()) {
        out("Error: %s\n", "two HFs required");
        return 1;
    }
    if (k.complex || s.complex) {
        out("%s error: both input matrices must be real.\n", name);
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, k.xsize, k.ysize, name)) return 1;
    r.geo = warp_geo(k, s);
    double cxk = xc * k.xsize, cyk = yc * k.ysize, cxs = xc * s.xsize, cys = yc * s.ysize;
    if (mode) amount *= k.xsize;
    if (parallel_for(0, k.ysize, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++)
                for (int x = 0; x < k.xsize; x++) {
                    double kv = k.at(x, y);
                    double dx = x - cxk, dy = y - cyk;
                    double rad = std::sqrt(dx * dx + dy * dy);
                    double th = (dx == 0 && dy == 0) ? 0 : std::atan2(dy, dx);
                    if (mode) rad += amount * kv;
                    else th += amount * kv;
                    double u = rad * std::cos(th), v = rad * std::sin(th);
                    long iu, iu2, iv, iv2;
                    double fu, fv;
                    split(u, &iu, &iu2, &fu);
                    split(v, &iv, &iv2, &fv);
                    long ix = trunc_long(cxs + double(iu)), ix2 = trunc_long(cxs + double(iu2));
                    long iy = trunc_long(cys + double(iv)), iy2 = trunc_long(cys + double(iv2));
                    r.at(x, y) = bilinear(s, wrap, ix, iy, ix2, iy2, fu, fv);
                }
        }))
        return 1;
    hf_push(std::move(r));
    return hf_update_range();
}

// cwarp scale: every point of Y displaced by scale * X's width times the
// complex control X (real part along x, imaginary along y); "cwarp".
int cwarp(int, double scale) {
    const hf_entry& k = stack_slot(0);
    if (!k.complex) {
        out("cwarp: Control matrix must be complex\n");
        return 1;
    }
    const hf_entry& s = stack_slot(1);
    bool wrap = !s.empty() && hf_tilable(s, 0) == 1;
    scale *= k.xsize;
    if (s.empty()) {
        out("Error: %s\n", "two HFs required");
        return 1;
    }
    if (s.xsize != k.xsize || s.ysize != k.ysize) {
        out("Error: %s\n", "X and Y HFs must have same dimensions");
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, k.xsize, k.ysize, "cwarp")) return 1;
    r.geo = warp_geo(k, s);
    const float* re = k.re();
    const float* im = k.im();
    if (parallel_for(0, k.ysize, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++)
                for (int x = 0; x < k.xsize; x++) {
                    size_t i = size_t(y) * k.xsize + x;
                    double px = x + scale * re[i], py = y + scale * im[i];
                    long ix, ix2, iy, iy2;
                    double fu, fv;
                    split(px, &ix, &ix2, &fu);
                    split(py, &iy, &iy2, &fv);
                    r.data[i] = bilinear(s, wrap, ix, iy, ix2, iy2, fu, fv);
                }
        }))
        return 1;
    hf_push(std::move(r));
    return hf_update_range();
}
