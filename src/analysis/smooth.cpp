// smooth and nsmooth: blending elements with the mean of their four neighbours.
#include <cmath>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "core/msg.h"
#include "store/hf.h"

namespace {

// Mean of the left, upper, right and lower neighbours of (x, y) under the edge rule.
inline double neighbour_mean(const float* s, int w, int h, int x, int y, bool wrap) {
    int xl = edge_index(x - 1, w, wrap), xr = edge_index(x + 1, w, wrap);
    int yu = edge_index(y - 1, h, wrap), yd = edge_index(y + 1, h, wrap);
    double sum = double(s[size_t(y) * w + xl]) + s[size_t(yu) * w + x] + s[size_t(y) * w + xr] +
                 s[size_t(yd) * w + x];
    return sum / 4;
}

}  // namespace

// smooth f: every element h of X's real plane becomes h + f * (mean - h).
// A complex X keeps its kind; its imaginary plane comes back as zeros.
int hf_smooth(double f) {
    if (stack.stacksize == 0 || stack_top().empty()) {
        out("Stack empty.\n");
        return 1;
    }
    const hf_entry& src = stack_top();
    if (src.complex) out("Note: smoothing real part only.\n");
    bool wrap = hf_tilable(src, 0) == 1;
    hf_entry r;
    int w = src.xsize, h = src.ysize;
    if (src.complex ? hf_alloc_complex(r, w, h, src.name) : hf_alloc_real(r, w, h, src.name)) return 1;
    const float* s = src.re();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double v = s[size_t(y) * w + x];
            r.at(x, y) = float(v + f * (neighbour_mean(s, w, h, x, y, wrap) - v));
        }
    hf_replace_top(std::move(r));
    return hf_update_range();
}

// One nsmooth pass: elements strictly inside (lo, hi) take their neighbour mean.
void nsmooth_pass(hf_entry& target, const hf_entry& source, bool wrap, double lo, double hi) {
    int w = source.xsize, h = source.ysize;
    const float* s = source.re();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double v = s[size_t(y) * w + x];
            target.at(x, y) = (lo < v && v < hi) ? float(neighbour_mean(s, w, h, x, y, wrap)) : float(v);
        }
}

// nsmooth n lo hi: n cycles of two passes; the result (the first pass of the
// last cycle) replaces X under the name "temp". Refuses complex fields.
int hf_nsmooth(int n, double lo, double hi) {
    if (stack_empty()) return 1;
    hf_entry& top = stack_top();
    if (top.complex) {
        out("nsmooth error: matrix is complex.\n");
        return 1;
    }
    bool wrap = hf_tilable(top, 0) == 1;
    hf_entry scratch;
    if (hf_alloc_real(scratch, top.xsize, top.ysize, "temp")) return 1;
    int cycles = 0;
    do {
        nsmooth_pass(scratch, top, wrap, lo, hi);
        nsmooth_pass(top, scratch, wrap, lo, hi);
        out(".");
        flush_out();
    } while (++cycles < n);
    out("\n");
    hf_replace_top(std::move(scratch));
    return hf_update_range();
}
