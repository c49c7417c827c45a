// diff, dif2: slope and curvature measures; lslope, lcurve: smoothing where
// they exceed a threshold.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/planes.h"
#include "core/msg.h"
#include "grid/finite.h"
#include "grid/neighbourhood.h"
#include "store/hf.h"

namespace {

struct neighbours {
    double h, l, u, r, d;
};

inline neighbours around(const row_view& v, int x, int xl, int xr) {
    return {v.mid[x], v.mid[xl], v.up[x], v.mid[xr], v.down[x]};
}

// The neighbours with each that is not finite replaced by h, as the edge rule
// does beyond the field's border: nodata is an edge. (A centre that is not
// finite is the caller's.)
inline neighbours valid_around(const row_view& v, int x, int xl, int xr) {
    neighbours n = around(v, x, xl, xr);
    return {n.h, valid_or(n.l, n.h), valid_or(n.u, n.h), valid_or(n.r, n.h), valid_or(n.d, n.h)};
}

// The mean of the finite ones of the four (all four: the plain mean, in the
// plain order l, r, u, d); h when none is.
inline double valid_mean(const row_view& v, int x, int xl, int xr) {
    neighbours n = around(v, x, xl, xr);
    const double four[4] = {n.l, n.r, n.u, n.d};
    return ::valid_mean(four, n.h);
}

inline double measure_at(const neighbours& n, measure m) {
    if (m == SLOPE_MEASURE) {
        double a = n.h - n.l, b = n.h - n.u;
        return std::sqrt(a * a + b * b);
    }
    double a = n.h - (n.l + n.r) / 2, b = n.h - (n.u + n.d) / 2;
    return std::sqrt(a * a + b * b);
}

}  // namespace

// One pass from s into t (t null: count only): elements whose measure
// exceeds a take their neighbour mean. The number that did goes to *changed.
// 0, or 1 when interrupted part way.
int lslope_pass(const float* s, float* t, int w, int h, measure m, bool wrap, double a, long* changed) {
    return neighbour_count(
        s, w, h, wrap,
        [=](const row_view& v, int x, int xl, int xr) {
            neighbours n = around(v, x, xl, xr);
            bool smooth = measure_at(n, m) > a;
            if (t) t[size_t(v.y) * w + x] = smooth ? float((n.l + n.r + n.u + n.d) / 4) : float(n.h);
            return long(smooth);
        },
        changed,
        [=](const row_view& v, int x, int xl, int xr) {
            // Near nodata: the measure with nodata as an edge, the mean of the
            // finite neighbours; an element that is not finite stays.
            float c = v.mid[x];
            bool smooth = finite_value(c) && measure_at(valid_around(v, x, xl, xr), m) > a;
            if (t) t[size_t(v.y) * w + x] = smooth ? float(valid_mean(v, x, xl, xr)) : c;
            return long(smooth);
        });
}

// The slope or curvature measure of every element of s, into t. Near
// nodata: NaN where the element is not finite, elsewhere the measure with
// nodata as an edge.
int measure_pass(const float* s, float* t, int w, int h, measure m, bool wrap) {
    return neighbour_pass(
        s, w, h, wrap,
        [=](const row_view& v, int x, int xl, int xr) {
            t[size_t(v.y) * w + x] = float(measure_at(around(v, x, xl, xr), m));
        },
        [=](const row_view& v, int x, int xl, int xr) {
            t[size_t(v.y) * w + x] = finite_value(v.mid[x]) ? float(measure_at(valid_around(v, x, xl, xr), m))
                                                            : std::numeric_limits<float>::quiet_NaN();
        });
}

// diff / dif2 (exact lower-case words): X replaced by its slope or curvature
// measure, named by the word. Refuses complex fields and other words.
int hf_diff(const char* word) {
    measure m;
    if (std::strcmp(word, "diff") == 0) m = SLOPE_MEASURE;
    else if (std::strcmp(word, "dif2") == 0) m = CURVE_MEASURE;
    else {
        out("Unknown operation type %s.\n", word);
        return 1;
    }
    return hf_plane_product(word, false, nullptr, [m](const float* s, float* t, int w, int h, bool wrap) {
        return measure_pass(s, t, w, h, m, wrap);
    });
}

// lslope / lcurve a n: cycles of two passes until a second pass changes
// nothing or n cycles are made, printing each cycle's count; the first pass
// of the last cycle replaces X, named by the word.
//
// X itself is never written: the second passes go to a work matrix (from two
// cycles on), and the second pass of the last cycle only counts.
int hf_lslope(const char* word, double a, int n) {
    hf_entry& top = stack_top();
    bool wrap = hf_tilable(top, 0) == 1;
    measure m;
    if (cmd_match(word, "lslope", 3)) m = SLOPE_MEASURE;
    else if (cmd_match(word, "lcurve", 3)) m = CURVE_MEASURE;
    else {
        out("Unknown operation type %s.\n", word);
        return 1;
    }
    hf_entry r, back;
    if (hf_alloc_result(r, top.xsize, top.ysize, word)) return 1;
    if (n > 1 && hf_alloc_result(back, top.xsize, top.ysize, word)) return 1;
    const hf_entry* source = &top;
    int cycles = 0;
    long k, ignored;
    do {
        int w = top.xsize, h = top.ysize;
        if (lslope_pass(source->re(), r.re(), w, h, m, wrap, a, &ignored)) return 1;
        bool last = cycles + 1 >= n;
        if (lslope_pass(r.re(), last ? nullptr : back.re(), w, h, m, wrap, a, &k)) return 1;
        source = &back;
        out("%ld.", k);
        flush_out();
    } while (k != 0 && ++cycles < n);
    out("\n");
    hf_replace_top(std::move(r));
    return hf_update_range();
}
