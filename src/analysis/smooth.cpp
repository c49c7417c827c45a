// smooth and nsmooth: blending elements with the mean of their four neighbours.
#include <cmath>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/planes.h"
#include "core/msg.h"
#include "grid/finite.h"
#include "grid/neighbourhood.h"
#include "store/hf.h"

namespace {

// Mean of the left, upper, right and lower neighbours, added in that order.
inline double neighbour_mean(const row_view& r, int x, int xl, int xr) {
    double sum = double(r.mid[xl]) + r.up[x] + r.mid[xr] + r.down[x];
    return sum / 4;
}

// The mean of those of the four neighbours that are finite, in the same order
// (all four: exactly neighbour_mean); h itself when none is.
inline double valid_mean(const row_view& r, int x, int xl, int xr, double h) {
    const double n[4] = {r.mid[xl], r.up[x], r.mid[xr], r.down[x]};
    return ::valid_mean(n, h);
}

}  // namespace

// One nsmooth pass from s into t: elements strictly inside (lo, hi) take their
// neighbour mean. 0, or 1 when interrupted part way. Near nodata only the
// finite neighbours make the mean (an element that is not finite lies outside
// every band and stays).
int nsmooth_pass(const float* s, float* t, int w, int h, bool wrap, double lo, double hi) {
    return neighbour_pass(
        s, w, h, wrap,
        [=](const row_view& r, int x, int xl, int xr) {
            double v = r.mid[x];
            t[size_t(r.y) * w + x] = (lo < v && v < hi) ? float(neighbour_mean(r, x, xl, xr)) : float(v);
        },
        [=](const row_view& r, int x, int xl, int xr) {
            double v = r.mid[x];
            t[size_t(r.y) * w + x] = (lo < v && v < hi) ? float(valid_mean(r, x, xl, xr, v)) : float(v);
        });
}

// One smooth pass from s into t: every element h becomes h + f * (mean - h).
// Near nodata an element that is not finite stays, the others blend with the
// mean of their finite neighbours.
int smooth_pass(const float* s, float* t, int w, int h, bool wrap, double f) {
    return neighbour_pass(
        s, w, h, wrap,
        [=](const row_view& row, int x, int xl, int xr) {
            double v = row.mid[x];
            t[size_t(row.y) * w + x] = float(v + f * (neighbour_mean(row, x, xl, xr) - v));
        },
        [=](const row_view& row, int x, int xl, int xr) {
            float c = row.mid[x];
            double v = c;
            t[size_t(row.y) * w + x] = finite_value(c) ? float(v + f * (valid_mean(row, x, xl, xr, v) - v)) : c;
        });
}

// smooth f: every element h of X's real plane becomes h + f * (mean - h).
// A complex X keeps its kind; its imaginary plane comes back as zeros.
int hf_smooth(double f) {
    const hf_entry& src = stack_top();
    return hf_plane_product(src.name, src.complex, nullptr, [f](const float* s, float* t, int w, int h, bool wrap) {
        return smooth_pass(s, t, w, h, wrap, f);
    });
}

// nsmooth n lo hi: n cycles of two passes; the result (the first pass of the
// last cycle) replaces X under the name "temp". Refuses complex fields.
//
// X itself is never written: the cycles run between the scratch matrix and,
// from two cycles on, a second work matrix, so that an interrupt leaves X as
// it was. The second pass of the last cycle is not made, as nothing reads it.
int hf_nsmooth(int n, double lo, double hi) {
    hf_entry& top = stack_top();
    bool wrap = hf_tilable(top, 0) == 1;
    hf_entry scratch, back;
    if (hf_alloc_result(scratch, top.xsize, top.ysize, "temp")) return 1;
    if (n > 1 && hf_alloc_result(back, top.xsize, top.ysize, "temp")) return 1;
    const hf_entry* source = &top;
    int cycles = 0;
    do {
        if (nsmooth_pass(source->re(), scratch.re(), top.xsize, top.ysize, wrap, lo, hi)) return 1;
        if (cycles + 1 < n) {
            if (nsmooth_pass(scratch.re(), back.re(), top.xsize, top.ysize, wrap, lo, hi)) return 1;
            source = &back;
        }
        out(".");
        flush_out();
    } while (++cycles < n);
    out("\n");
    hf_replace_top(std::move(scratch));
    return hf_update_range();
}
