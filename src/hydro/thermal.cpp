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
// matter. A pass moves at most half the excess: a lone pair of points
// reaches its equilibrium (the drop at the talus) at amount 0.5, and a
// larger share would carry it past, steepening the pair the other way (a
// checker-board of spikes, heights above the field's maximum), so amounts
// above 0.5 move as 0.5 does. What a point gives is exactly what its neighbours receive: the sum
// stays (to float rounding). On a field that tiles the neighbours wrap across
// the edges; otherwise the border is closed: nothing leaves the field, and
// a point never falls below the lowest neighbour it gives to (half the excess
// at most), so the border and the shores of holes keep the base level that
// erode keeps. Points that are not numbers, and infinities, neither give nor
// take.
#include "hydro/thermal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "grid/neighbours.h"
#include "hydro/erode.h"
#include "store/hf.h"

namespace {

//     0 1 2
//     7 . 3
//     6 5 4

// The indices of the eight neighbours of (x, y); -1 where one lies outside a
// field that does not wrap.
inline void neighbours(int x, int y, int w, int h, bool wrap, long nb[8]) {
    for (int k = 0; k < 8; k++) {
        int u = x + ring_dx[k], v = y + ring_dy[k];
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

// The arithmetic of one point and one neighbour, in float, the same for the
// interior (neighbours outside the loop over the columns, so that the
// compiler takes four points at a time) and for the border. The drop from
// either side is the same number with the other sign, exactly.
inline void give(float c, float nb, float lim, float& most, float& drops) {
    const float d = c - nb;
    most = std::max(most, d - lim);  // a NaN drop leaves it as it is
    drops += d > lim ? d : 0.0f;
}
inline void take(float c, float nb, float f_nb, float lim, float& out, float& in) {
    const float d = c - nb;
    out += d > lim ? d : 0.0f;
    in += (-d > lim ? -d : 0.0f) * f_nb;
}

// The two passes over the rows y0 .. y1 - 1: `first` computes each point's
// share f (what it gives per unit of drop), the second the new heights.
struct thermal_pass {
    float* cur;
    float* next;
    float* f;
    float* moved;
    int w, h;
    bool wrap;
    float limit[8];
    float amount;

    void rows(long y0, long y1, bool first) const {
        std::vector<float> a(static_cast<size_t>(w)), b(static_cast<size_t>(w));
        long off[8];
        for (int k = 0; k < 8; k++) off[k] = ring_offset(k, w);
        long nb[8];
        for (long y = y0; y < y1; y++) {
            const float* c = cur + y * w;
            std::fill(a.begin(), a.end(), 0.0f);
            std::fill(b.begin(), b.end(), 0.0f);
            if (y > 0 && y < h - 1 && w > 2)
                for (int k = 0; k < 8; k++) {
                    const float* __restrict q = c + off[k];
                    const float* __restrict fq = f + y * w + off[k];
                    const float* __restrict cc = c;
                    float* __restrict pa = a.data();
                    float* __restrict pb = b.data();
                    const float lim = limit[k];
                    if (first)
                        for (int x = 1; x < w - 1; x++) give(cc[x], q[x], lim, pa[x], pb[x]);
                    else
                        for (int x = 1; x < w - 1; x++) take(cc[x], q[x], fq[x], lim, pa[x], pb[x]);
                }
            const bool inner_row = y > 0 && y < h - 1;
            for (int x = 0; x < w; x++) {
                if (inner_row && x > 0 && x < w - 1) continue;
                neighbours(x, int(y), w, h, wrap, nb);
                for (int k = 0; k < 8; k++) {
                    if (nb[k] < 0) continue;
                    if (first)
                        give(c[x], cur[nb[k]], limit[k], a[size_t(x)], b[size_t(x)]);
                    else
                        take(c[x], cur[nb[k]], f[nb[k]], limit[k], a[size_t(x)], b[size_t(x)]);
                }
            }
            float* fy = f + y * w;
            if (first) {
                for (int x = 0; x < w; x++) fy[x] = b[size_t(x)] > 0 ? amount * a[size_t(x)] / b[size_t(x)] : 0.0f;
                continue;
            }
            float* ny = next + y * w;
            for (int x = 0; x < w; x++) {
                const float out = fy[x] * a[size_t(x)];
                ny[x] = c[x] - out + b[size_t(x)];
                if (moved) moved[y * w + x] += out;
            }
        }
    }
};

}  // namespace

int thermal_field(hf_entry& e, bool wrap, int iterations, double talus, double amount, float* moved) {
    const int w = e.xsize, h = e.ysize;
    const size_t n = e.count();
    if (iterations <= 0 || n == 0) return 0;
    const infinities_hidden hidden(e);
    std::vector<float> other(n), share(n);
    thermal_pass t{e.re(), other.data(), share.data(), moved, w, h, wrap, {}, float(std::min(amount, 0.5))};
    for (int k = 0; k < 8; k++) t.limit[k] = float(talus * (ring_dx[k] && ring_dy[k] ? std::sqrt(2.0) : 1.0));
    // Every row depends only on the buffers of the pass before, so each
    // thread takes the next block of rows left: all cores stay busy however
    // the machine shares them out, and the result is the same.
    const long block = 8;
    for (int it = 0; it < iterations; it++) {
        for (bool first : {true, false}) {
            std::atomic<long> next{0};
            if (parallel_for(0, thread_count(), 1, [&](long, long) {
                    for (long y0; (y0 = next.fetch_add(block)) < h && !interrupted();)
                        t.rows(y0, std::min<long>(h, y0 + block), first);
                }) ||
                interrupted())
                return 1;
        }
        std::swap(t.cur, t.next);
    }
    if (t.cur != e.re()) std::memcpy(e.re(), t.cur, n * sizeof(float));
    return 0;
}

int hf_thermal(const command& c) {
    bool masks = false;
    command args;
    hf_entry* top = erosion_start("thermal", c, 3, args, &masks);
    if (!top) return 1;
    // The talus is counted in the field's height range per element length,
    // so that the same terrain in any height unit weathers alike.
    const double side = std::max(top->xsize, top->ysize);
    double range = double(top->max) - double(top->min);
    if (!(range > 0) || !std::isfinite(range)) range = 1;
    double iterations = 50, talus = 4 / side, amount = 0.5;
    if (!erosion_arg("thermal", args, 1, "the number of iterations", 0, 1e6, true, "a whole number from 0 to 1000000",
                     &iterations) ||
        !erosion_arg("thermal", args, 2, "talus", 0, std::numeric_limits<double>::max(), false, "a number of 0 or more",
                     &talus) ||
        !erosion_arg("thermal", args, 3, "amount", 0, 1, false, "a number from 0 to 1", &amount))
        return 1;
    if (range != 1) talus *= range;
    const bool wrap = hf_tilable(*top, 0) == 1;
    hf_entry work;
    std::vector<float> moved;
    if (erosion_copy(*top, masks, work, moved)) return 1;
    if (thermal_field(work, wrap, int(iterations), talus, amount, masks ? moved.data() : nullptr)) return 1;
    return erosion_end(std::move(work), moved, 0, masks);
}
