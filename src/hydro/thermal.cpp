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
// above 0.5 move as 0.5 does. Taken at once, the flows can still fill a
// pit from all sides far above its rim (a 3 x 3 of 1 around a 0 would get a
// centre of 4, the rim 0.5): the steepest drop grows. So a pass keeps a
// rule: a point that rises never ends above the highest of the neighbours
// that gave to it. Where it would, its intake is cut to what brings it level
// with that neighbour, and its givers give that much less (thermal_mend
// below); every point that no cut reaches ends with the very bits of the
// plain pass. A giver that drains so much down its steepest drop that it
// falls below a gentle neighbour is left alone: that is a cliff's edge
// crumbling, and cutting such flows freezes the field into steeper drops.
// Material moves only downhill, and what a point gives is exactly what its
// neighbours receive: the sum stays (to float rounding). On a field that
// tiles the neighbours wrap across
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
#include <memory>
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
// The drops of c once more (the same sum, bit for bit, as in the first
// pass) and what a neighbour that gives to c brings it.
inline void take(float c, float nb, float f_nb, float lim, float& out, float& in) {
    const float d = c - nb;
    out += d > lim ? d : 0.0f;
    in += (-d > lim ? -d : 0.0f) * f_nb;
}
// Whether a point of height c that ends at c_next lies above a neighbour of
// height nb that ends at nb_next and was steep enough above it to give to it
// (though a share of 0 gives nothing: the mend passes over such pairs).
inline bool above_giver(float c, float c_next, float nb, float nb_next, float lim) {
    return (nb - c > lim) & (c_next > nb_next);
}

// The two passes over the rows y0 .. y1 - 1: `first` computes each point's
// share f (what it gives per unit of drop), the second the new heights, its
// height less all it gives plus what comes in.
struct thermal_pass {
    float* cur;
    float* next;
    float* f;
    float* moved;
    int w, h;
    bool wrap;
    float limit[8];
    float amount;

    // The offsets of the eight neighbours of a point inside the field.
    void offsets(long off[8]) const {
        for (int k = 0; k < 8; k++) off[k] = ring_offset(k, w);
    }
    // The second pass also lists in `found` the points of the rows y0 + 1 ..
    // y1 - 2 that ended above a giver (see find), each row as soon as the
    // row after it is made, while all three are at hand.
    void rows(long y0, long y1, bool first, std::vector<float>& a, std::vector<float>& b, std::vector<int>& flag,
              std::vector<long>& found) const {
        a.resize(static_cast<size_t>(w));
        b.resize(static_cast<size_t>(w));
        long off[8];
        offsets(off);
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
                    if (first) give(c[x], cur[nb[k]], limit[k], a[size_t(x)], b[size_t(x)]);
                    else take(c[x], cur[nb[k]], f[nb[k]], limit[k], a[size_t(x)], b[size_t(x)]);
                }
            }
            float* fy = f + y * w;
            if (first) {
                for (int x = 0; x < w; x++) fy[x] = b[size_t(x)] > 0 ? amount * a[size_t(x)] / b[size_t(x)] : 0.0f;
                if (moved)
                    for (int x = 0; x < w; x++) moved[y * w + x] += fy[x] * b[size_t(x)];
                continue;
            }
            float* ny = next + y * w;
            for (int x = 0; x < w; x++) ny[x] = (c[x] - fy[x] * a[size_t(x)]) + b[size_t(x)];
            if (y - 1 > y0) find(y - 1, flag, found);
        }
    }

    // Whether point j ended the pass above a neighbour that could give to it.
    bool above_a_giver(long j) const {
        long nb[8];
        neighbours(int(j % w), int(j / w), w, h, wrap, nb);
        for (int k = 0; k < 8; k++) {
            const long i = nb[k];
            if (i >= 0 && above_giver(cur[j], next[j], cur[i], next[i], limit[k])) return true;
        }
        return false;
    }
    // Appends to `into`, in order, the points of row y that ended above a
    // neighbour that could give to them; the pass must have made rows y - 1
    // to y + 1. `flag` holds w ints.
    void find(long y, std::vector<int>& flag, std::vector<long>& into) const {
        const long row = y * w;
        if (y == 0 || y == h - 1 || w <= 2) {
            for (long x = 0; x < w; x++)
                if (above_a_giver(row + x)) into.push_back(row + x);
            return;
        }
        long off[8];
        offsets(off);
        const int last = w - 1;  // a local: the flags are ints and might be w
        flag.resize(static_cast<size_t>(w));
        const float* __restrict c = cur + row;
        const float* __restrict cn = next + row;
        int* __restrict hit = flag.data();
        int any = 0;
        for (int x = 1; x < last; x++) {
            int above = 0;
            for (int k = 0; k < 8; k++) above |= above_giver(c[x], cn[x], c[x + off[k]], cn[x + off[k]], limit[k]);
            hit[x] = above;
            any |= above;
        }
        if (above_a_giver(row)) into.push_back(row);
        if (any)
            for (int x = 1; x < last; x++)
                if (hit[x]) into.push_back(row + x);
        if (above_a_giver(row + w - 1)) into.push_back(row + w - 1);
    }
};

// Mending a pass where a point rose above the highest of the neighbours
// that gave to it. Each point holds a share of what it takes, 1 at first; a
// flow into a point is cut to that point's share. Such a point's share is cut
// to what brings it level with that giver, all else as it stands (a little
// under, so that rounding does not leave it above); the heights around the cut points are then made again
// from the pass's own figures (a giver that gives less ends higher), and so
// on until no point is above its givers (after 8 rounds such a point takes
// nothing: it then has no giver, and ends no higher than it was). Each round
// reads only what the round before left, so the order of the points, and so
// the threads, do not matter; a point whose flows are all whole gets the
// very bits of the pass. The sum stays: a cut flow is cut on both sides.
struct thermal_mend {
    const thermal_pass& p;
    size_t n;
    // Allocated at the first mending, filled on all threads.
    std::unique_ptr<float[]> taking;
    std::unique_ptr<unsigned char[]> listed;  // 0 but while widen makes a list
    struct cut_of {
        long i;
        float by;
        bool operator<(const cut_of& o) const { return i < o.i || (i == o.i && by < o.by); }
    };
    // (Each on its own cache line: the threads grow theirs at once.)
    struct alignas(64) cuts {
        std::vector<cut_of> over;  // of the receivers' taking
    };
    cuts all;
    std::vector<cuts> each;  // of every thread
    std::vector<long> check, ends, redo, redone, cut;

    thermal_mend(const thermal_pass& pass, size_t count) : p(pass), n(count) {}

    void around(long i, long nb[8]) const { neighbours(int(i % p.w), int(i / p.w), p.w, p.h, p.wrap, nb); }
    // The share of the flow into j that flows.
    float keep(long j) const { return taking[j]; }

    // The new height of i with its flows as cut now; what leaves and enters
    // it so, and what would leave it uncut.
    struct flows {
        float height, out, in, whole;
    };
    flows of(long i) const {
        long nb[8];
        around(i, nb);
        const float c = p.cur[i], fi = p.f[i];
        float a = 0, all = 0, in = 0;
        bool cut_any = false;
        for (int k = 0; k < 8; k++) {
            const long j = nb[k];
            if (j < 0) continue;
            const float d = c - p.cur[j], lim = p.limit[k];
            const float down = d > lim ? d : 0.0f, up = (-d > lim ? -d : 0.0f) * p.f[j];
            const float s_out = keep(j), s_in = keep(i);
            all += down;
            a += down * s_out;
            in += up * s_in;
            cut_any = cut_any || (s_out < 1 && down > 0 && fi > 0) || (s_in < 1 && up > 0);
        }
        // Uncut, the sum of what comes in has the bits of the pass.
        return {cut_any ? c - fi * a + in : (c - fi * all) + in, fi * a, in, fi * all};
    }
    // The cut that point i calls for when it ended above the highest of the
    // neighbours that gave to it: its share of taking, so that it ends level
    // with that giver (all else as it stands); after 8 rounds it takes
    // nothing, and so has no giver.
    void above_givers(long i, int round, cuts& into) const {
        long nb[8];
        around(i, nb);
        float top = -std::numeric_limits<float>::infinity();
        bool gets = false;
        for (int k = 0; k < 8; k++) {
            const long j = nb[k];
            if (j < 0 || !(p.cur[j] - p.cur[i] > p.limit[k]) || !(p.f[j] > 0) || !(keep(i) > 0)) continue;
            gets = true;
            top = std::max(top, p.next[j]);
        }
        if (!gets || !(p.next[i] > top)) return;
        if (round >= 8) {
            into.over.push_back({i, 0.0f});
            return;
        }
        const flows f = of(i);
        const float base = f.height - f.in;
        // A little under level, so that rounding does not leave it above.
        const float by = f.in > 0 ? (top - base) / f.in * (1 - 0x1p-20f) : 0.0f;
        into.over.push_back({i, std::min(1.0f, std::max(0.0f, by))});
    }
    // Cuts the shares of taking of the points in `cut_list`, each by the
    // largest cut it was given, and lists them in `ends`.
    void apply(std::vector<cut_of>& cut_list) {
        std::sort(cut_list.begin(), cut_list.end());
        for (size_t m = 0; m < cut_list.size(); m++) {
            if (m > 0 && cut_list[m].i == cut_list[m - 1].i) continue;
            const long i = cut_list[m].i;
            if (taking[i] == 1) cut.push_back(i);
            taking[i] *= cut_list[m].by;
            ends.push_back(i);
        }
    }
    // The points in v and their neighbours, each once, in no set order
    // (nothing that reads the list depends on its order).
    void widen(const std::vector<long>& v, std::vector<long>& into) {
        into.clear();
        long nb[8];
        for (long i : v) {
            around(i, nb);
            add(i, into);
            for (long j : nb)
                if (j >= 0) add(j, into);
        }
        for (long i : into) listed[i] = 0;
    }
    void add(long i, std::vector<long>& into) {
        if (!listed[i]) {
            listed[i] = 1;
            into.push_back(i);
        }
    }
    // Mends the pass, given at least every point that ended above a giver
    // (a superset of those above all their givers; the others call for no
    // cut, so any such list cuts alike).
    void run(std::vector<long>& found) {
        if (found.empty()) return;
        // Lists of a few hundred points are not worth waking the threads for.
        const long grain = 512;
        if (!taking) {
            taking.reset(new float[n]);
            listed.reset(new unsigned char[n]);
            parallel_for_all(0, long(n), 1L << 16, [&](long lo, long hi) {
                std::fill(taking.get() + lo, taking.get() + hi, 1.0f);
                std::fill(listed.get() + lo, listed.get() + hi, 0);
            });
        }
        each.resize(size_t(thread_count()));
        check.swap(found);
        for (int round = 0;; round++) {
            // Each thread lists the cuts of its points; apply sorts them, so
            // in what order they come does not matter.
            parallel_for_all(0, long(check.size()), grain, [&](long lo, long hi) {
                cuts& mine = each[size_t(worker_index())];
                for (long m = lo; m < hi; m++) above_givers(check[size_t(m)], round, mine);
            });
            all.over.clear();
            for (cuts& c : each) {
                all.over.insert(all.over.end(), c.over.begin(), c.over.end());
                c.over.clear();
            }
            if (all.over.empty()) break;
            ends.clear();
            apply(all.over);
            widen(ends, redo);
            // A new height reads only the heights the pass began with.
            parallel_for_all(0, long(redo.size()), grain, [&](long lo, long hi) {
                for (long m = lo; m < hi; m++) p.next[redo[size_t(m)]] = of(redo[size_t(m)]).height;
            });
            redone.insert(redone.end(), redo.begin(), redo.end());
            check.swap(redo);
        }
        if (p.moved) {
            redo.clear();
            for (long i : redone) add(i, redo);
            for (long i : redo) listed[i] = 0;
            parallel_for_all(0, long(redo.size()), grain, [&](long lo, long hi) {
                for (long m = lo; m < hi; m++) {
                    const long i = redo[size_t(m)];
                    const flows f = of(i);
                    p.moved[i] += f.out - f.whole;
                }
            });
        }
        for (long i : cut) taking[i] = 1;
        cut.clear();
        redone.clear();
        check.clear();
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
    // the machine shares them out, and the result is the same. In the
    // second pass a block looks for the points that ended above a giver in
    // its own inner rows, while they are at hand; its first and last rows,
    // whose neighbours other threads make, are looked at once all are made.
    // The points found are gathered in the order of the rows.
    const long block = 16, blocks = (h + block - 1) / block;
    std::vector<std::vector<long>> found(static_cast<size_t>(blocks));
    std::vector<long> all;
    thermal_mend mend(t, n);
    const auto each_block = [&](auto&& fn) {
        std::atomic<long> next{0};
        return parallel_for(0, thread_count(), 1,
                            [&](long, long) {
                                std::vector<float> a, b;
                                std::vector<int> flag;
                                std::vector<long> ends;
                                for (long i; (i = next.fetch_add(1)) < blocks && !interrupted();)
                                    fn(i * block, std::min<long>(h, (i + 1) * block), found[size_t(i)], a, b, flag,
                                       ends);
                            }) ||
               interrupted();
    };
    for (int it = 0; it < iterations; it++) {
        if (each_block([&](long y0, long y1, std::vector<long>&, std::vector<float>& a, std::vector<float>& b,
                           std::vector<int>& flag, std::vector<long>& v) { t.rows(y0, y1, true, a, b, flag, v); }) ||
            each_block([&](long y0, long y1, std::vector<long>& v, std::vector<float>& a, std::vector<float>& b,
                           std::vector<int>& flag, std::vector<long>&) {
                v.clear();
                t.rows(y0, y1, false, a, b, flag, v);
            }) ||
            each_block([&](long y0, long y1, std::vector<long>& v, std::vector<float>&, std::vector<float>&,
                           std::vector<int>& flag, std::vector<long>& ends) {
                ends.clear();
                t.find(y0, flag, ends);
                ends.insert(ends.end(), v.begin(), v.end());
                if (y1 - 1 > y0) t.find(y1 - 1, flag, ends);
                v.swap(ends);
            }))
            return 1;
        all.clear();
        for (const std::vector<long>& v : found) all.insert(all.end(), v.begin(), v.end());
        mend.run(all);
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
