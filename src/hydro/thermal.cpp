// thermal: the thermal weathering of F. K. Musgrave, C. E. Kolb and R. S.
// Mace, "The synthesis and rendering of eroded fractal terrains" (1989).
//
// A point of height h and a neighbour of height h_i at distance d_i (1, or
// sqrt 2 across a corner) differ by the drop h - h_i; the slope is too steep
// where the drop exceeds talus * d_i. In each pass every point with such
// neighbours gives the share `amount` of its largest excess,
// amount * max(drop_i - talus * d_i), to them in proportion to their drops.
// All points give and take at once, from the heights the pass began with
// (double-buffered), so the order of the points, and so the threads, do not
// matter. What a point gives is exactly what its neighbours receive: the sum
// stays (to float rounding). On a field that tiles the neighbours wrap across
// the edges; otherwise the border is closed: nothing leaves the field. Points
// that are not numbers neither give nor take.
#include "hydro/thermal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "hydro/erode.h"
#include "store/hf.h"

namespace {

//     0 1 2
//     7 . 3
//     6 5 4
constexpr int ndx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int ndy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// The indices of the eight neighbours of (x, y); -1 where one lies outside a
// field that does not wrap.
inline void neighbours(int x, int y, int w, int h, bool wrap, long nb[8]) {
    for (int k = 0; k < 8; k++) {
        int u = x + ndx[k], v = y + ndy[k];
        if (u < 0 || u >= w || v < 0 || v >= h) {
            if (!wrap) {
                nb[k] = -1;
                continue;
            }
            u = wrap_index(u, w);
            v = wrap_index(v, h);
        }
        nb[k] = long(v) * w + u;
    }
}

// Calls fn(i, nb) for every point i of row y with its neighbours nb; the
// interior goes by fixed offsets, the border through the edge rule.
template <class Fn>
inline void each_point(long y, int w, int h, bool wrap, Fn&& fn) {
    const long off[8] = {-w - 1L, -long(w), 1L - w, 1, w + 1L, w, w - 1L, -1};
    long nb[8];
    const long row = y * w;
    const bool inner = y > 0 && y < h - 1;
    for (int x = 0; x < w; x++) {
        const long i = row + x;
        if (inner && x > 0 && x < w - 1)
            for (int k = 0; k < 8; k++) nb[k] = i + off[k];
        else
            neighbours(x, int(y), w, h, wrap, nb);
        fn(size_t(i), nb);
    }
}

}  // namespace

int thermal_field(hf_entry& e, bool wrap, int iterations, double talus, double amount, float* moved) {
    const int w = e.xsize, h = e.ysize;
    const size_t n = e.count();
    if (iterations <= 0 || n == 0) return 0;
    std::vector<float> other(n), share(n);
    double limit[8];
    for (int k = 0; k < 8; k++) limit[k] = talus * (ndx[k] && ndy[k] ? std::sqrt(2.0) : 1.0);
    float* cur = e.re();
    float* next = other.data();
    float* f = share.data();
    for (int it = 0; it < iterations; it++) {
        // What each point gives per unit of drop to each neighbour it gives to.
        if (parallel_for(0, h, 1, [&](long y0, long y1) {
                for (long y = y0; y < y1; y++)
                    each_point(y, w, h, wrap, [&](size_t i, const long* nb) {
                        double most = 0, drops = 0;
                        for (int k = 0; k < 8; k++) {
                            if (nb[k] < 0) continue;
                            const double drop = double(cur[i]) - double(cur[nb[k]]);
                            most = std::max(most, drop - limit[k]);
                            drops += drop > limit[k] ? drop : 0.0;
                        }
                        f[i] = drops > 0 ? float(amount * most / drops) : 0.0f;
                    });
            }))
            return 1;
        // Each point loses what it gives and gains what its higher neighbours
        // give it; the drop seen from either side is the same number.
        if (parallel_for(0, h, 1, [&](long y0, long y1) {
                for (long y = y0; y < y1; y++)
                    each_point(y, w, h, wrap, [&](size_t i, const long* nb) {
                        double out = 0, in = 0;
                        for (int k = 0; k < 8; k++) {
                            if (nb[k] < 0) continue;
                            const size_t j = size_t(nb[k]);
                            const double drop = double(cur[i]) - double(cur[j]);
                            out += drop > limit[k] ? drop : 0.0;
                            in += -drop > limit[k] ? double(f[j]) * -drop : 0.0;
                        }
                        out *= double(f[i]);
                        next[i] = float(double(cur[i]) - out + in);
                        if (moved) moved[i] += float(out);
                    });
            }))
            return 1;
        std::swap(cur, next);
    }
    if (cur != e.re()) std::memcpy(e.re(), cur, n * sizeof(float));
    return 0;
}

int hf_thermal(const command& c) {
    if (stack_empty()) return 1;
    hf_entry& top = stack_top();
    if (top.complex) {
        out("thermal error: matrix is complex.\n");
        return 1;
    }
    bool masks = false;
    const int words = erosion_words("thermal", c, 3, &masks);
    if (words < 0) return 1;
    command args = c;
    args.n = words;
    const double side = std::max(top.xsize, top.ysize);
    const double range = std::isfinite(double(top.max) - double(top.min)) ? double(top.max) - double(top.min) : 0;
    double iterations = 50, talus = 4 * range / side, amount = 0.5;
    if (!erosion_arg("thermal", args, 1, "the number of iterations", 0, 1e6, true, "a whole number from 0 to 1000000",
                     &iterations) ||
        !erosion_arg("thermal", args, 2, "talus", 0, std::numeric_limits<double>::max(), false, "a number of 0 or more",
                     &talus) ||
        !erosion_arg("thermal", args, 3, "amount", 0, 1, false, "a number from 0 to 1", &amount))
        return 1;
    const bool wrap = hf_tilable(top, 0) == 1;
    hf_entry work;
    if (hf_copy(work, top)) return 1;
    std::vector<float> moved;
    if (masks) {
        if (!hf_fits_memory(top.count() * sizeof(float))) {
            out("Error: out of memory.\n");
            return 1;
        }
        moved.assign(top.count(), 0.0f);
    }
    if (thermal_field(work, wrap, int(iterations), talus, amount, masks ? moved.data() : nullptr)) return 1;
    hf_range(work);
    if (!masks) {
        hf_replace_top(std::move(work));
        return 0;
    }
    erosion_masks m;
    if (make_masks(top, work, moved.data(), 0, m)) return 1;
    push_with_masks(std::move(work), std::move(m));
    return 0;
}
