// Basin filling and the steepest-descent flow-accumulation ("river") map.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "arith/stats.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "grid/neighbourhood.h"
#include "grid/neighbours.h"
#include "hydro/hydro.h"
#include "store/hf.h"

namespace {

// The eight neighbours, numbered 1..8 clockwise from the upper left:
//
//     1 2 3
//     8 . 4
//     7 6 5
//
// Odd k are the diagonals; 0 is no step. The offsets are grid/neighbours.h's.

// One fill pass from s into t: every pit (no neighbour strictly lower) takes
// the mean of its eight neighbours, added in the order 1..8. Counts the pits
// into *pits. 0, or 1 when interrupted part way (stoppable passes only).
int fill_pass(const hf_entry& s, float* t, bool stoppable, long* pits) {
    bool wrap = hf_tilable(s, 0) == 1;
    int w = s.xsize;
    auto pass = [=](const row_view& r, int x, int xl, int xr) -> long {
        float here = r.mid[x];
        const float n[8] = {r.up[xl], r.up[x], r.up[xr], r.mid[xr], r.down[xr], r.down[x], r.down[xl], r.mid[xl]};
        bool lower = false;
        for (int k = 0; k < 8; k++) lower |= n[k] < here;
        if (lower) {
            t[size_t(r.y) * w + x] = here;
            return 0;
        }
        // A pit (most points are not): the mean, added in the order 1..8.
        double sum = 0;
        for (int k = 0; k < 8; k++) sum += n[k];
        t[size_t(r.y) * w + x] = float(sum / 8);
        return 1;
    };
    // Near nodata: nodata is outside the terrain, where water leaves, so a
    // point beside it is never a pit; nodata itself stays.
    auto careful = [=](const row_view& r, int x, int xl, int xr) -> long {
        float here = r.mid[x];
        const float n[8] = {r.up[xl], r.up[x], r.up[xr], r.mid[xr], r.down[xr], r.down[x], r.down[xl], r.mid[xl]};
        bool outlet = !finite_value(here);
        for (int k = 0; k < 8; k++) outlet |= !finite_value(n[k]);
        if (outlet) {
            t[size_t(r.y) * w + x] = here;
            return 0;
        }
        return pass(r, x, xl, xr);
    };
    if (stoppable) return neighbour_count(s.re(), w, s.ysize, wrap, pass, pits, careful);
    // Each part's count under its first row (the parts start at different
    // rows); integers, so the total does not depend on the parts.
    std::vector<long> counts(size_t(s.ysize), 0);
    parallel_for_all(0, s.ysize, 1, [&](long y0, long y1) {
        auto mine = pass;
        auto mine_careful = careful;
        long c = 0;
        auto counting = [&](const row_view& r, int x, int xl, int xr) { c += mine(r, x, xl, xr); };
        auto counting_careful = [&](const row_view& r, int x, int xl, int xr) { c += mine_careful(r, x, xl, xr); };
        neighbour_rows(s.re(), w, s.ysize, wrap, y0, y1, counting, counting_careful);
        counts[size_t(y0)] = c;
    });
    long sum = 0;
    for (long c : counts) sum += c;
    *pits = sum;
    return 0;
}

}  // namespace

// fillbasin count: count iterations of two fill passes (X into a work matrix
// and back), X changed in place; with count > 1 each iteration prints its
// second pass's pit count. Refuses complex fields.
//
// Only the very last pass writes into X, and it is not stopped by an
// interrupt; the earlier iterations go back into a second work matrix that
// stands in for X (its cached range is X's, as the tile test of each pass
// reads the range of its source), so that an interrupt leaves X as it was.
int fillbasin(int count, double) {
    hf_entry& top = stack_top();
    hf_entry work, stand_in;
    if (hf_alloc_result(work, top.xsize, top.ysize, "temp")) return 1;
    if (count > 1) {
        if (hf_alloc_result(stand_in, top.xsize, top.ysize, top.name)) return 1;
        stand_in.min = top.min;
        stand_in.max = top.max;
    }
    for (int i = 0; i < count; i++) {
        long pits;
        if (fill_pass(i == 0 ? top : stand_in, work.re(), true, &pits)) return 1;
        if (i + 1 == count) fill_pass(work, top.re(), false, &pits);
        else if (fill_pass(work, stand_in.re(), true, &pits)) return 1;
        if (count > 1) out("%ld.", pits);
        flush_out();
    }
    hf_update_range();
    if (count > 1) out("\n");
    return 0;
}

namespace {

// Work bytes of flowmap, one per point: the direction less one (bits 0-2),
// the number of upstream neighbours not yet complete (bits 3-6) and "done"
// (bit 7: a source, or a point whose upstream neighbours are all complete).
constexpr unsigned char DIR_BITS = 0x07, DONE_BIT = 0x80;
constexpr int PENDING_SHIFT = 3;
inline int direction(unsigned char b) { return (b & DIR_BITS) + 1; }
inline int pending(unsigned char b) { return (b >> PENDING_SHIFT) & 0x0f; }

// While a point waits for upstream neighbours its river element holds, as an
// unsigned integer, the sweep it cannot complete before (see flowmap).
inline uint32_t as_sweep(float v) {
    uint32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}
inline float from_sweep(uint32_t s) {
    float v;
    std::memcpy(&v, &s, sizeof v);
    return v;
}

// Steepest-descent direction of every point into the low bits of dir.
// *nodata is set when the field holds an element that is not finite.
//
// Nodata is outside the terrain: a point beside it that has no lower finite
// neighbour sends its water there (the first such neighbour in the order
// 1..8), where it leaves the map; one that has takes the steepest of them as
// usual. The direction of nodata itself is never followed.
int flow_directions(const hf_entry& src, unsigned char* dir, std::atomic<bool>* nodata) {
    int w = src.xsize;
    bool wrap = hf_tilable(src, 0) == 1;
    auto steepest = [](const float* n, double here, double* best_slope) {
        // The diagonal slopes divided by 1.414 and rounded to single
        // precision, the straight ones unrounded; the smaller k wins a tie.
        int best = 0;
        *best_slope = double(float((n[0] - here) / 1.414));
        for (int k = 1; k < 8; k++) {
            double s = n[k] - here;
            if (k % 2 == 0) s = float(s / 1.414);
            if (s < *best_slope) {
                best = k;
                *best_slope = s;
            }
        }
        return best;
    };
    return neighbour_pass(
        src.re(), w, src.ysize, wrap,
        [=](const row_view& r, int x, int xl, int xr) {
            const float n[8] = {r.up[xl], r.up[x], r.up[xr], r.mid[xr], r.down[xr], r.down[x], r.down[xl], r.mid[xl]};
            double slope;
            dir[size_t(r.y) * w + x] = (unsigned char)steepest(n, r.mid[x], &slope);
        },
        [=](const row_view& r, int x, int xl, int xr) {
            nodata->store(true, std::memory_order_relaxed);
            float here = r.mid[x];
            float n[8] = {r.up[xl], r.up[x], r.up[xr], r.mid[xr], r.down[xr], r.down[x], r.down[xl], r.mid[xl]};
            int outlet = -1;
            for (int k = 0; k < 8; k++)
                if (!finite_value(n[k])) {
                    if (outlet < 0) outlet = k;
                    n[k] = here;  // no slope: never steeper than a finite descent
                }
            double slope;
            int best = finite_value(here) ? steepest(n, here, &slope) : 0;
            if (finite_value(here) && outlet >= 0 && !(slope < 0)) best = outlet;
            dir[size_t(r.y) * w + x] = (unsigned char)best;
        });
}

// With nodata: its points are no one's upstream neighbours (their water is
// not counted), and they are not sources. Clears their bits in the masks of
// the points their directions name.
void drop_nodata_upstream(const float* heights, const unsigned char* dir, unsigned char* up, int w, int h) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = size_t(y) * w + x;
            if (finite_value(heights[i])) continue;
            int d = (dir[i] & DIR_BITS) + 1;
            int nx = x + step_dx[d], ny = y + step_dy[d];
            if (nx >= 0 && ny >= 0 && nx < w && ny < h)
                up[size_t(ny) * w + nx] &= (unsigned char)~(1u << (step_back[d] - 1));
            up[i] = 0xff;  // not a source (its count is set apart below)
        }
}

// The upstream neighbours of (x, y) inside the grid, as a mask: bit k - 1 set
// when the neighbour at offset k drains into it.
inline unsigned upstream_checked(const unsigned char* dir, int w, int h, int x, int y) {
    unsigned mask = 0;
    for (int k = 1; k <= 8; k++) {
        int nx = x + step_dx[k], ny = y + step_dy[k];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        if (direction(dir[size_t(ny) * w + nx]) == step_back[k]) mask |= 1u << (k - 1);
    }
    return mask;
}

// The masks of every point into `up`; then the work bytes: the number of
// upstream neighbours, and "done" for a source (a point with none), whose
// value is 1. Every other river element starts at sweep 0. The direction
// bytes hold nothing but the directions while the masks are made.
// With `heights` (the field holds nodata) the nodata points are left out.
int find_sources(unsigned char* dir, unsigned char* up, float* river, int w, int h, const float* heights) {
    if (parallel_for(0, h, 1, [=](long y0, long y1) {
            for (long yy = y0; yy < y1; yy++) {
                int y = int(yy);
                size_t row = size_t(y) * w;
                unsigned char* m = up + row;
                if (y == 0 || y == h - 1 || w < 3) {
                    for (int x = 0; x < w; x++) m[x] = (unsigned char)upstream_checked(dir, w, h, x, y);
                    continue;
                }
                // Inside: plain loads of the three rows (direction less one).
                const unsigned char* a = dir + row - w;
                const unsigned char* b = dir + row;
                const unsigned char* c = dir + row + w;
                m[0] = (unsigned char)upstream_checked(dir, w, h, 0, y);
                for (int x = 1; x < w - 1; x++)
                    m[x] = (unsigned char)((a[x - 1] == 4) | (a[x] == 5) << 1 | (a[x + 1] == 6) << 2 |
                                           (b[x + 1] == 7) << 3 | (c[x + 1] == 0) << 4 | (c[x] == 1) << 5 |
                                           (c[x - 1] == 2) << 6 | (b[x - 1] == 3) << 7);
                m[w - 1] = (unsigned char)upstream_checked(dir, w, h, w - 1, y);
            }
        }))
        return 1;
    if (heights) drop_nodata_upstream(heights, dir, up, w, h);
    size_t n = size_t(w) * size_t(h);
    return parallel_for(0, long(n), 4096, [=](long i0, long i1) {
        for (long i = i0; i < i1; i++) {
            unsigned m = up[i];
            m = (m & 0x55) + ((m >> 1) & 0x55);
            m = (m & 0x33) + ((m >> 2) & 0x33);
            unsigned c = (m & 0x0f) + (m >> 4);  // the number of bits set
            dir[i] = (unsigned char)(dir[i] | (c << PENDING_SHIFT) | (c ? 0 : DONE_BIT));
            river[i] = c ? from_sweep(0) : 1.0f;
        }
        // Nodata waits for more than eight: a walk that reaches it ends.
        if (heights)
            for (long i = i0; i < i1; i++)
                if (!finite_value(heights[i])) {
                    dir[i] = (unsigned char)((dir[i] & DIR_BITS) | (15 << PENDING_SHIFT));
                    river[i] = from_sweep(0);
                }
    });
}

// Accumulation in dependency order. From each source, in row order, the walk
// follows the flow downstream: each point it reaches has one upstream
// neighbour fewer to wait for, and once it waits for none its value is 1 plus
// the values of its upstream neighbours, added in the order k = 1..8, exactly
// as a sweep adds them, and the walk goes on from there. Border points are
// never completed, and neither is any point on a cycle or downstream of one.
//
// The sweep in which the reference sweeps would complete a point follows from
// the same walk: a point is visited once per sweep in row order, so it
// completes in the first sweep that finds all its upstream neighbours done;
// an upstream neighbour before it in row order may have completed in that
// same sweep, one after it only in an earlier one. So
//     sweep(p) = max(1, max over upstream q of sweep(q) + (q after p)),
// with sweep 0 for sources, and the sweeps made are the largest of these plus
// the last one, which completes nothing. Returns that count, or -1 when an
// interrupt stopped the walk.
//
// On several threads the walks from the sources of different rows run at the
// same time, and the updates of a point that waits go through atomic
// operations: the sweep bound by an atomic maximum, the count of upstream
// neighbours by an atomic decrement, whose last taker completes the point
// and, by the acquire and release order of the decrements, sees the values of
// all its upstream neighbours. Which thread completes a point changes
// nothing: its value is always the same sum in the same order, and its sweep
// the same maximum.

// Plain access to the work arrays, for one thread.
struct plain_access {
    unsigned char* dir;
    float* river;
    int direction_of(size_t i) const { return direction(dir[i]); }
    void raise_sweep(size_t j, uint32_t need) const {
        if (need > as_sweep(river[j])) river[j] = from_sweep(need);
    }
    // One upstream neighbour fewer; true when none is left.
    bool arrive(size_t j) const {
        dir[j] = (unsigned char)(dir[j] - (1 << PENDING_SHIFT));
        return pending(dir[j]) == 0;
    }
    uint32_t sweep_of(size_t j) const { return as_sweep(river[j]); }
    float value(size_t q) const { return river[q]; }
    void complete(size_t j, float v) const {
        river[j] = v;
        dir[j] = (unsigned char)(dir[j] | DONE_BIT);
    }
};

// Atomic access for walks on several threads. The river elements are
// reached through their bits as unsigned integers, the only way this code
// touches them while the walks run.
struct shared_access {
    unsigned char* dir;
    float* river;
    uint32_t* bits(size_t i) const { return reinterpret_cast<uint32_t*>(river + i); }
    int direction_of(size_t i) const { return direction(__atomic_load_n(dir + i, __ATOMIC_RELAXED)); }
    void raise_sweep(size_t j, uint32_t need) const {
        uint32_t old = __atomic_load_n(bits(j), __ATOMIC_RELAXED);
        while (need > old &&
               !__atomic_compare_exchange_n(bits(j), &old, need, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
    }
    bool arrive(size_t j) const {
        unsigned char before = __atomic_fetch_sub(dir + j, (unsigned char)(1 << PENDING_SHIFT), __ATOMIC_ACQ_REL);
        return pending(before) == 1;
    }
    uint32_t sweep_of(size_t j) const { return __atomic_load_n(bits(j), __ATOMIC_RELAXED); }
    float value(size_t q) const {
        uint32_t b = __atomic_load_n(bits(q), __ATOMIC_RELAXED);
        float v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    void complete(size_t j, float v) const {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        __atomic_store_n(bits(j), b, __ATOMIC_RELAXED);
        __atomic_fetch_or(dir + j, DONE_BIT, __ATOMIC_RELEASE);
    }
};

// The walks from the sources of rows y0 .. y1 - 1; the largest sweep of the
// points they complete goes to *last. False when an interrupt stopped them.
template <class Access>
bool walk_rows(const Access& a, const unsigned char* up, int w, int h, long y0, long y1, uint32_t* last) {
    ptrdiff_t off[9];
    for (int k = 0; k < 9; k++) off[k] = step_offset(k, w);
    long steps = 0;
    for (int yy = int(y0); yy < y1; yy++) {
        if (interrupted()) return false;
        for (int x0 = 0; x0 < w; x0++) {
            size_t i = size_t(yy) * w + x0;
            // Walks start at the sources: the points without upstream neighbours.
            if (up[i] != 0) continue;
            int x = x0, y = yy;
            uint32_t sweep = 0;
            for (;;) {
                int d = a.direction_of(i);
                int nx = x + step_dx[d], ny = y + step_dy[d];
                if (nx < 1 || ny < 1 || nx >= w - 1 || ny >= h - 1) break;
                size_t j = size_t(i + off[d]);
                a.raise_sweep(j, sweep + (i > j ? 1 : 0));
                if (!a.arrive(j)) break;
                sweep = a.sweep_of(j);
                if (sweep < 1) sweep = 1;
                if (sweep > *last) *last = sweep;
                double sum = 1;
                for (unsigned m = up[j]; m; m &= m - 1) sum += a.value(j + off[__builtin_ctz(m) + 1]);
                a.complete(j, float(sum));
                i = j;
                x = nx;
                y = ny;
                if ((++steps & 0xfffff) == 0 && interrupted()) return false;
            }
        }
    }
    return true;
}

long accumulate(unsigned char* dir, const unsigned char* up, float* river, int w, int h) {
    uint32_t last = 0;
    if (thread_count() == 1) {
        if (!walk_rows(plain_access{dir, river}, up, w, h, 0, h, &last)) return -1;
        return long(last) + 1;
    }
    std::vector<uint32_t> lasts(size_t(h), 0);
    std::vector<char> stopped(size_t(h), 0);
    const shared_access a{dir, river};
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            stopped[size_t(y0)] = !walk_rows(a, up, w, h, y0, y1, &lasts[size_t(y0)]);
        }))
        return -1;
    for (int y = 0; y < h; y++) {
        if (stopped[size_t(y)]) return -1;
        if (lasts[size_t(y)] > last) last = lasts[size_t(y)];
    }
    return long(last) + 1;
}

}  // namespace

// flowmap: pushes "river", for every point the number of points draining
// through it (each point drains to its steepest-descent neighbour),
// square-rooted and normalised to 0..1. The source field stays below it.
int flowmap() {
    const hf_entry& src = stack_top();
    int w = src.xsize, h = src.ysize;
    size_t n = src.count();
    std::unique_ptr<unsigned char[]> dir(new (std::nothrow) unsigned char[n]());
    std::unique_ptr<unsigned char[]> up(new (std::nothrow) unsigned char[n]);
    if (!dir || !up) {
        out("Error: find_ua: out of memory.\n");
        return 1;
    }
    hf_entry river;
    if (hf_alloc_result(river, w, h, "river")) return 1;
    river.geo = geo_product(src.geo, "");  // a 0..1 field of no unit
    std::atomic<bool> nodata(false);
    if (flow_directions(src, dir.get(), &nodata)) return 1;
    const float* heights = nodata.load() ? src.re() : nullptr;
    if (find_sources(dir.get(), up.get(), river.re(), w, h, heights)) return 1;
    for (int y = 100; y < h; y += 101) out(".");
    out(".");
    flush_out();
    long sweeps = accumulate(dir.get(), up.get(), river.re(), w, h);
    if (sweeps < 0) return 1;
    // Points still waiting for an upstream neighbour stay 0; the others take
    // the square root of what drains into them (pow 0.5 of a count, which is
    // never negative), in the same pass and before the push.
    unsigned char* d = dir.get();
    float* r = river.re();
    parallel_for_all(0, long(n), 4096, [=](long i0, long i1) {
        for (long i = i0; i < i1; i++) r[i] = (d[i] & DONE_BIT) ? float(std::sqrt(double(r[i]))) : 0.0f;
        if (heights)  // nodata stays nodata in the river map
            for (long i = i0; i < i1; i++)
                if (!finite_value(heights[i])) r[i] = std::numeric_limits<float>::quiet_NaN();
    });
    for (long s = 11; s <= sweeps; s += 11) out(".");
    out("\n");
    dir.reset();
    up.reset();
    hf_range(river);
    hf_push(std::move(river));
    hf_normalize(0, 1);
    return 0;
}
