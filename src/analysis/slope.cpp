// diff, dif2: slope and curvature measures; lslope, lcurve: smoothing where
// they exceed a threshold.
#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "core/msg.h"
#include "store/hf.h"

namespace {

enum measure { SLOPE_MEASURE, CURVE_MEASURE };

struct neighbours {
    double h, l, u, r, d;
};

inline neighbours around(const float* s, int w, int hgt, int x, int y, bool wrap) {
    int xl = edge_index(x - 1, w, wrap), xr = edge_index(x + 1, w, wrap);
    int yu = edge_index(y - 1, hgt, wrap), yd = edge_index(y + 1, hgt, wrap);
    return {s[size_t(y) * w + x], s[size_t(y) * w + xl], s[size_t(yu) * w + x],
            s[size_t(y) * w + xr], s[size_t(yd) * w + x]};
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

// diff / dif2 (exact lower-case words): X replaced by its slope or curvature
// measure, named by the word. Refuses complex fields and other words.
int hf_diff(const char* word) {
    if (stack_empty()) return 1;
    const hf_entry& src = stack_top();
    if (src.complex) {
        out("diff error: matrix is complex.\n");
        return 1;
    }
    bool wrap = hf_tilable(src, 0) == 1;
    measure m;
    if (std::strcmp(word, "diff") == 0) m = SLOPE_MEASURE;
    else if (std::strcmp(word, "dif2") == 0) m = CURVE_MEASURE;
    else {
        out("Unknown operation type %s.\n", word);
        return 1;
    }
    hf_entry r;
    int w = src.xsize, h = src.ysize;
    if (hf_alloc_real(r, w, h, word)) return 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) r.at(x, y) = float(measure_at(around(src.re(), w, h, x, y, wrap), m));
    hf_replace_top(std::move(r));
    return hf_update_range();
}

// One pass: elements whose measure exceeds a take their neighbour mean;
// returns how many did.
static long lslope_pass(hf_entry& target, const hf_entry& source, measure m, bool wrap, double a) {
    int w = source.xsize, h = source.ysize;
    long changed = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            neighbours n = around(source.re(), w, h, x, y, wrap);
            if (measure_at(n, m) > a) {
                target.at(x, y) = float((n.l + n.r + n.u + n.d) / 4);
                changed++;
            } else {
                target.at(x, y) = float(n.h);
            }
        }
    return changed;
}

// lslope / lcurve a n: cycles of two passes until a second pass changes
// nothing or n cycles are made, printing each cycle's count; the first pass
// of the last cycle replaces X, named by the word.
int hf_lslope(const char* word, double a, int n) {
    if (stack_empty()) return 1;
    hf_entry& top = stack_top();
    if (top.complex) {
        out("slope error: matrix is complex.\n");
        return 1;
    }
    bool wrap = hf_tilable(top, 0) == 1;
    measure m;
    if (cmd_match(word, "lslope", 3)) m = SLOPE_MEASURE;
    else if (cmd_match(word, "lcurve", 3)) m = CURVE_MEASURE;
    else {
        out("Unknown operation type %s.\n", word);
        return 1;
    }
    hf_entry r;
    if (hf_alloc_real(r, top.xsize, top.ysize, word)) return 1;
    int cycles = 0;
    long k;
    do {
        lslope_pass(r, top, m, wrap, a);
        k = lslope_pass(top, r, m, wrap, a);
        out("%ld.", k);
        flush_out();
    } while (k != 0 && ++cycles < n);
    out("\n");
    hf_replace_top(std::move(r));
    return hf_update_range();
}
