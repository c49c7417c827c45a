// evolve: landscape evolution by uplift, stream-power incision and hillslope
// diffusion, the detachment-limited model of geomorphology:
//
//   dz/dt = U - K A^m S + D laplacian(z)
//
// with A the drainage area of an element and S the slope to its receiver.
//
// Incision is solved as in J. Braun and S. D. Willett, "A very efficient
// O(n), implicit and parallel method to solve the stream power equation
// governing fluvial incision and landscape evolution", Geomorphology 180-181
// (2013) 170-179: every element drains to its steepest lower neighbour of
// eight (its receiver); the elements that drain into each base-level element
// form a tree, which a depth-first walk from its root puts in an order where
// every element comes after its receiver (the stack). The drainage area is
// summed up the stack from its end, and with the slope exponent n = 1 the
// implicit step
//
//   z_i' = (z_i + U dt + F z_r') / (1 + F),  F = K A_i^m dt / d_ir
//
// is solved from the root outwards, the receiver r already done: one pass,
// stable for any time step. The trees share no element, so they are walked
// on all cores at once; each tree is done by one thread alone in its own
// order, so that the result does not depend on the thread count.
//
// Depressions: an element without a lower neighbour (a pit) would end its
// river there. When the field has one, the surface is filled first by the
// priority flood of R. Barnes, C. Lehman and D. Mulla, "Priority-flood: an
// optimal depression-filling and watershed-labeling algorithm for digital
// elevation models", Computers & Geosciences 62 (2014) 117-127, in its
// epsilon form: from the base-level elements inwards, lowest first, an
// element no higher than the one it was reached from is raised a little
// (epsilon) above it. A lake thus fills to its spill point, with a faint
// slope towards the outlet, and its rivers run on across it. On a surface
// without pits the flood changes nothing, so it is run only when there are,
// and only over the elements that drain into one: the flood from all of
// base level raises no element that has a path down to it.
//
// A step takes the receivers of the heights it starts from, diffuses, and
// then solves the incision down those receivers; an element that diffusion
// (or a sinking uplift map) left at or below its receiver fills to epsilon
// above it, the fill of a one-element lake. So no step leaves a pit, and
// after the first (which fills the lakes the field came with) the flood has
// nothing to do: the cost of a step is a few passes over the field.
//
// Without incision (K = 0) nothing is routed: uplift and diffusion alone.
//
// Diffusion is explicit, on the four straight neighbours, in as many equal
// sub-steps as keep it stable (D dt / dx^2 + D dt / dy^2 at most 0.4 each);
// the flux between two elements is the same both ways, so it conserves the
// sum except for what flows into base level. Base-level elements (the border
// of a field that does not wrap, the neighbours of no data, the lowest
// element of a field that wraps) keep their height throughout.
#include "hydro/evolve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "grid/neighbours.h"
#include "store/hf.h"

namespace {

//     0 1 2
//     7 . 3
//     6 5 4

enum : uint8_t { NORMAL = 0, BASE = 1, NODATA = 2 };

struct grid {
    int w = 0, h = 0;
    bool wrap = false;
    long off[8];
    double dist[8], inv[8];

    // The index of neighbour k of element i = (x, y); -1 off a field that
    // does not wrap.
    long nb(long i, int x, int y, int k) const {
        const int u = x + ring_dx[k], v = y + ring_dy[k];
        if (u >= 0 && u < w && v >= 0 && v < h) return i + off[k];
        if (!wrap) return -1;
        return long((v + h) % h) * w + (u + w) % w;
    }
};

struct model {
    grid g;
    size_t n = 0;
    evolve_params p;
    evolve_maps maps;
    double eps = 1e-6;      // the rise of a filled element over the one it drains to
    double cell_area = 1;   // in cells of the east spacing
    double ax = 0, ay = 0;  // diffusion numbers of one sub-step
    int substeps = 0;
    std::vector<double> z, z2, start;
    std::vector<uint8_t> kind, rdir, donors, closed;
    std::vector<uint8_t> edge;  // 1 on the first and last row and column
    std::vector<int32_t> rec, roots;
    std::vector<double> area;
    std::vector<std::vector<int32_t>> order, walk;  // per thread
};

// Receivers by steepest descent on the current heights: the number of pits
// (normal elements without a strictly lower neighbour), or -1 when
// interrupted.
long find_receivers(model& M) {
    const grid& g = M.g;
    long pits = 0;
    const int stopped = parallel_count(
        0, g.h, 8,
        [&](long y0, long y1) {
            long found = 0;
            for (long y = y0; y < y1; y++) {
                const bool inner_row = y > 0 && y < g.h - 1;
                for (int x = 0; x < g.w; x++) {
                    const long i = y * g.w + x;
                    if (M.kind[size_t(i)] != NORMAL) {
                        M.rec[size_t(i)] = int32_t(i);
                        continue;
                    }
                    const double zi = M.z[size_t(i)];
                    double best = 0;
                    int bk = -1;
                    if (inner_row && x > 0 && x < g.w - 1) {
                        // All eight inside: no edge rule.
                        for (int k = 0; k < 8; k++) {
                            const size_t j = size_t(i + g.off[k]);
                            if (M.kind[j] == NODATA) continue;
                            const double s = (zi - M.z[j]) * g.inv[k];
                            if (s > best) {
                                best = s;
                                bk = k;
                            }
                        }
                        M.rec[size_t(i)] = bk < 0 ? -1 : int32_t(i + g.off[bk]);
                    } else {
                        long bj = -1;
                        for (int k = 0; k < 8; k++) {
                            const long j = g.nb(i, x, int(y), k);
                            if (j < 0 || j == i || M.kind[size_t(j)] == NODATA) continue;
                            const double s = (zi - M.z[size_t(j)]) * g.inv[k];
                            if (s > best) {
                                best = s;
                                bk = k;
                                bj = j;
                            }
                        }
                        M.rec[size_t(i)] = int32_t(bj);
                    }
                    M.rdir[size_t(i)] = uint8_t(bk < 0 ? 0 : bk);
                    found += bk < 0;
                }
            }
            return found;
        },
        &pits);
    return stopped ? -1 : pits;
}

// Barnes' priority flood with epsilon, over the elements that drain into a
// pit: the flood from every base-level element over the whole field raises
// only those (an element with a path down to base level is reached at its
// own height, never below it), so the flood starts from the elements around
// them, in the order the whole flood would reach them, and goes no further.
// Needs the donors of the current receivers. 0, or 1 when interrupted.
int fill_depressions(model& M) {
    const grid& g = M.g;
    // state: 0 drains to base level, 1 in a pit's basin, 2 in it and reached,
    // 3 around it and queued.
    std::vector<uint8_t>& state = M.closed;
    std::vector<int32_t>& basin = M.order[0];
    std::vector<int32_t>& walk = M.walk[0];
    basin.clear();
    for (size_t i = 0; i < M.n; i++) {
        if (M.kind[i] != NORMAL || M.rec[i] >= 0) continue;
        walk.push_back(int32_t(i));
        while (!walk.empty()) {
            const int32_t c = walk.back();
            walk.pop_back();
            basin.push_back(c);
            state[size_t(c)] = 1;
            const unsigned mask = M.donors[size_t(c)];
            if (!mask) continue;
            const int x = int(c % g.w), y = int(c / g.w);
            for (int k = 0; k < 8; k++)
                if (mask >> k & 1) walk.push_back(int32_t(g.nb(c, x, y, k)));
        }
        if (interrupted()) break;
    }
    using item = std::pair<double, int32_t>;
    std::vector<item> seeds;
    const size_t in_basin = basin.size();
    for (size_t q = 0; q < in_basin; q++) {
        const int32_t c = basin[q];
        const int x = int(c % g.w), y = int(c / g.w);
        for (int k = 0; k < 8; k++) {
            const long j = g.nb(c, x, y, k);
            if (j < 0 || state[size_t(j)] != 0 || M.kind[size_t(j)] == NODATA) continue;
            state[size_t(j)] = 3;
            basin.push_back(int32_t(j));
            seeds.push_back({M.z[size_t(j)], int32_t(j)});
        }
    }
    std::priority_queue<item, std::vector<item>, std::greater<item>> open(std::greater<item>(), std::move(seeds));
    std::vector<int32_t> pit;
    size_t pit_head = 0;
    int stopped = 0;
    for (long done = 0; !open.empty() || pit_head < pit.size(); done++) {
        if ((done & 0xffff) == 0 && interrupted()) {
            stopped = 1;
            break;
        }
        int32_t c;
        if (pit_head < pit.size()) {
            c = pit[pit_head++];
            if (pit_head == pit.size()) {
                pit.clear();
                pit_head = 0;
            }
        } else {
            c = open.top().second;
            open.pop();
        }
        const int x = int(c % g.w), y = int(c / g.w);
        const double zc = M.z[size_t(c)];
        for (int k = 0; k < 8; k++) {
            const long j = g.nb(c, x, y, k);
            if (j < 0 || state[size_t(j)] != 1) continue;
            state[size_t(j)] = 2;
            if (M.z[size_t(j)] <= zc) {
                M.z[size_t(j)] = zc + M.eps;
                pit.push_back(int32_t(j));
            } else {
                open.push({M.z[size_t(j)], int32_t(j)});
            }
        }
    }
    for (int32_t c : basin) state[size_t(c)] = 0;
    return stopped || interrupted();
}

// For every element the bits k of the neighbours that drain into it.
int find_donors(model& M) {
    const grid& g = M.g;
    return parallel_for(0, g.h, 8, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++) {
            const bool inner_row = y > 0 && y < g.h - 1;
            for (int x = 0; x < g.w; x++) {
                const long i = y * g.w + x;
                unsigned mask = 0;
                if (inner_row && x > 0 && x < g.w - 1) {
                    // A neighbour drains here when its receiver is this element (a
                    // base-level or no-data one has none: its own index).
                    for (int k = 0; k < 8; k++) {
                        const long j = i + g.off[k];
                        mask |= unsigned(M.rec[size_t(j)] == i && j != i) << k;
                    }
                    if (M.kind[size_t(i)] == NODATA) mask = 0;
                } else if (M.kind[size_t(i)] != NODATA) {
                    for (int k = 0; k < 8; k++) {
                        const long j = g.nb(i, x, int(y), k);
                        if (j >= 0 && j != i && M.rec[size_t(j)] == i && M.kind[size_t(j)] == NORMAL) mask |= 1u << k;
                    }
                }
                M.donors[size_t(i)] = uint8_t(mask);
            }
        }
    });
}

// The tree of root r: its stack into `order` (receivers first), the area
// summed up it, and the implicit incision step solved down it. 0, or 1 when
// interrupted.
int solve_tree(model& M, int32_t r, std::vector<int32_t>& order, std::vector<int32_t>& walk) {
    const grid& g = M.g;
    order.clear();
    walk.clear();
    walk.push_back(r);
    while (!walk.empty()) {
        const int32_t c = walk.back();
        walk.pop_back();
        order.push_back(c);
        if ((order.size() & 0xffff) == 0 && interrupted()) return 1;
        const unsigned mask = M.donors[size_t(c)];
        if (!mask) continue;
        if (!M.edge[size_t(c)]) {
            for (int k = 7; k >= 0; k--)
                if (mask >> k & 1) walk.push_back(int32_t(c + g.off[k]));
            continue;
        }
        const int x = int(c % g.w), y = int(c / g.w);
        for (int k = 7; k >= 0; k--)
            if (mask >> k & 1) walk.push_back(int32_t(g.nb(c, x, y, k)));
    }
    const size_t len = order.size();
    const double base_area = M.cell_area;
    for (size_t q = 0; q < len; q++) {
        const size_t c = size_t(order[q]);
        M.area[c] = M.maps.p ? base_area * M.maps.p[c] : base_area;
    }
    for (size_t q = len; q-- > 1;) {
        const size_t c = size_t(order[q]);
        M.area[size_t(M.rec[c])] += M.area[c];
    }
    const double dt = M.p.dt, K = M.p.K, U = M.p.U, m = M.p.m;
    const bool half = m == 0.5;
    for (size_t q = 1; q < len; q++) {
        const size_t c = size_t(order[q]);
        const double a = M.area[c];
        const double am = half ? std::sqrt(a) : std::pow(a, m);
        const double kc = M.maps.k ? K * M.maps.k[c] : K;
        const double uc = M.maps.u ? U * M.maps.u[c] : U;
        const double f = dt * kc * am / g.dist[M.rdir[c]];
        const double zr = M.z[size_t(M.rec[c])];
        const double zc = (M.z[c] + dt * uc + f * zr) / (1 + f);
        // An element that diffusion or subsidence sank to its receiver or
        // below fills to just above it: no pit forms.
        M.z[c] = zc >= zr + M.eps ? zc : zr + M.eps;
    }
    return 0;
}

// Every tree, on every core: the threads take the roots in blocks.
int solve_trees(model& M) {
    std::atomic<size_t> next{0};
    std::atomic<int> stop{0};
    const size_t count = M.roots.size(), block = 64;
    const int stopped = parallel_for(0, thread_count(), 1, [&](long, long) {
        const int t = worker_index();
        for (size_t b; !stop.load() && (b = next.fetch_add(block)) < count;) {
            const size_t e = std::min(count, b + block);
            for (size_t q = b; q < e; q++) {
                const int32_t r = M.roots[q];
                if (!M.donors[size_t(r)]) continue;
                if (solve_tree(M, r, M.order[size_t(t)], M.walk[size_t(t)])) {
                    stop.store(1);
                    return;
                }
            }
            if (interrupted()) {
                stop.store(1);
                return;
            }
        }
    });
    return stopped || stop.load() || interrupted();
}

// One explicit diffusion sub-step from z into z2, then swapped.
int diffuse(model& M) {
    const grid& g = M.g;
    const double ax = M.ax, ay = M.ay;
    const int stopped = parallel_for(0, g.h, 8, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++)
            for (int x = 0; x < g.w; x++) {
                const long i = y * g.w + x;
                const double zi = M.z[size_t(i)];
                if (M.kind[size_t(i)] != NORMAL) {
                    M.z2[size_t(i)] = zi;
                    continue;
                }
                double sum = 0;
                for (int k = 1; k < 8; k += 2) {
                    const long j = g.nb(i, x, int(y), k);
                    if (j < 0 || M.kind[size_t(j)] == NODATA) continue;
                    sum += (k == 3 || k == 7 ? ax : ay) * (M.z[size_t(j)] - zi);
                }
                M.z2[size_t(i)] = zi + sum;
            }
    });
    if (stopped) return 1;
    std::swap(M.z, M.z2);
    return 0;
}

// The largest change since `start`.
double largest_change(const model& M) {
    const long chunks = 256;
    std::vector<double> part(size_t(chunks), 0.0);
    const long n = long(M.n);
    parallel_for_all(0, chunks, 1, [&](long c0, long c1) {
        for (long c = c0; c < c1; c++) {
            double big = 0;
            for (long i = n * c / chunks; i < n * (c + 1) / chunks; i++)
                if (M.kind[size_t(i)] != NODATA) big = std::max(big, std::fabs(M.z[size_t(i)] - M.start[size_t(i)]));
            part[size_t(c)] = big;
        }
    });
    return *std::max_element(part.begin(), part.end());
}

// Uplift alone, where no river incises.
void uplift(model& M) {
    const double u = M.p.U * M.p.dt;
    parallel_for_all(0, long(M.n), 1 << 16, [&](long i0, long i1) {
        for (long i = i0; i < i1; i++)
            if (M.kind[size_t(i)] == NORMAL) M.z[size_t(i)] += M.maps.u ? u * M.maps.u[i] : u;
    });
}

// The receivers of the heights the step starts from (after the flood, when
// they hold a pit), diffusion, then the incision down the receivers.
int one_step(model& M) {
    if (M.p.K == 0) {  // no rivers: uplift and diffusion alone, nothing to route
        for (int s = 0; s < M.substeps; s++)
            if (diffuse(M)) return 1;
        if (M.p.U != 0) uplift(M);
        return 0;
    }
    long pits = find_receivers(M);
    if (pits < 0) return 1;
    if (pits > 0 && (find_donors(M) || fill_depressions(M) || find_receivers(M) < 0)) return 1;
    if (find_donors(M)) return 1;
    for (int s = 0; s < M.substeps; s++)
        if (diffuse(M)) return 1;
    return solve_trees(M);
}

}  // namespace

int evolve_field(hf_entry& e, bool wrap, const cell_spacing& spacing, const evolve_params& p, const evolve_maps& maps,
                 evolve_result* r) {
    evolve_result res;
    const size_t n = e.count();
    if (n == 0) {
        if (r) *r = res;
        return 0;
    }
    // Work arrays: heights (three planes of doubles), receivers, roots and
    // the per-thread stacks (ints), the element kinds and bits (bytes).
    if (!hf_fits_memory((unsigned long long)n * (3 * 8 + 8 + 4 * 4 + 5))) {
        out("Error: out of memory.\n");
        return 1;
    }
    std::unique_ptr<model> mp;
    try {
        mp.reset(new model());
        model& M = *mp;
        M.n = n;
        M.p = p;
        M.maps = maps;
        grid& g = M.g;
        g.w = e.xsize;
        g.h = e.ysize;
        g.wrap = wrap;
        const double ex = std::fabs(spacing.east), ny = std::fabs(spacing.north);
        const double dy = (ex > 0 && ny > 0 && std::isfinite(ny / ex)) ? ny / ex : 1.0;
        for (int k = 0; k < 8; k++) {
            g.off[k] = ring_offset(k, g.w);
            const double a = ring_dx[k], b = ring_dy[k] * dy;
            g.dist[k] = std::sqrt(a * a + b * b);
            g.inv[k] = 1 / g.dist[k];
        }
        M.cell_area = dy;
        const float* src = e.re();
        float lo = e.min, hi = e.max;
        range_settle(src, n, lo, hi);
        const double zmin = finite_value(lo) ? lo : 0;
        double range = double(hi) - double(lo);
        if (!(range > 0) || !std::isfinite(range)) range = 1;
        const double zabs = std::max(std::fabs(double(lo)), std::fabs(double(hi)));
        M.eps = std::max(1e-6, 8 * zabs / range * std::ldexp(1.0, -24));
        M.z.resize(n);
        M.kind.assign(n, NORMAL);
        M.edge.assign(n, 0);
        M.rec.resize(n);
        M.rdir.assign(n, 0);
        M.donors.resize(n);
        M.closed.assign(n, 0);
        M.area.resize(n);
        const int threads = thread_count();
        M.order.resize(size_t(threads));
        M.walk.resize(size_t(threads));
        // Heights in units of the range; the kinds of the elements.
        parallel_for_all(0, g.h, 8, [&](long y0, long y1) {
            for (long y = y0; y < y1; y++)
                for (int x = 0; x < g.w; x++) {
                    const size_t i = size_t(y) * size_t(g.w) + size_t(x);
                    M.edge[i] = x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1;
                    if (!finite_value(src[i])) {
                        M.kind[i] = NODATA;
                        M.z[i] = 0;
                        continue;
                    }
                    M.z[i] = (double(src[i]) - zmin) / range;
                    bool base = !wrap && (x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1);
                    for (int k = 0; k < 8 && !base; k++) {
                        const long j = g.nb(long(i), x, int(y), k);
                        base = j >= 0 && !finite_value(src[size_t(j)]);
                    }
                    if (base) M.kind[i] = BASE;
                }
        });
        if (wrap) {
            long low = -1;
            for (size_t i = 0; i < n; i++)
                if (M.kind[i] == NORMAL && (low < 0 || M.z[i] < M.z[size_t(low)])) low = long(i);
            if (low >= 0) M.kind[size_t(low)] = BASE;
        }
        for (size_t i = 0; i < n; i++)
            if (M.kind[i] == BASE) M.roots.push_back(int32_t(i));
        if (p.D > 0) {
            const double a = p.D * p.dt, bx = a, by = a / (dy * dy);
            M.substeps = int(std::ceil((bx + by) / 0.4));
            if (M.substeps < 1) M.substeps = 1;
            M.ax = bx / M.substeps;
            M.ay = by / M.substeps;
            M.z2.resize(n);
        }
        const bool until_steady = p.steps < 0;
        const long long most = until_steady ? p.cap : p.steps;
        if (until_steady) M.start.resize(n);
        for (long long s = 0; s < most; s++) {
            if (interrupted()) return 1;
            if (until_steady) parallel_copy(M.start.data(), M.z.data(), n * sizeof(double));
            if (one_step(M)) return 1;
            res.steps = s + 1;
            if (until_steady) {
                res.change = largest_change(M);
                if (res.change < p.stop) {
                    res.steady = true;
                    break;
                }
            }
        }
        float* dst = e.re();
        parallel_for_all(0, long(n), 1 << 16, [&](long i0, long i1) {
            for (long i = i0; i < i1; i++)
                if (M.kind[size_t(i)] != NODATA) dst[i] = float(zmin + range * M.z[size_t(i)]);
        });
        if (r) *r = res;
        return 0;
    } catch (const std::bad_alloc&) {
        out("Error: out of memory.\n");
        return 1;
    }
}

namespace {

// A letter option's number: the word is `prefix` (case ignored) followed by
// one finite number.
bool option_value(const char* w, const char* prefix, double* v) {
    const size_t len = std::strlen(prefix);
    if (std::strlen(w) <= len || strncasecmp(w, prefix, len) != 0) return false;
    return scan_double(w + len, v) && std::isfinite(*v);
}

// A map from the stack at `depth`, scaled to 0..1 by its largest value,
// into `scaled`: 0, or 1 after the message.
int stack_map(const char* what, int depth, const hf_entry& top, std::vector<float>& scaled) {
    if (depth >= stack.stacksize || stack_slot(depth).empty()) {
        out("evolve: no field under X for the %s map.\n", what);
        return 1;
    }
    const hf_entry& m = stack_slot(depth);
    if (m.complex) {
        out("evolve: the %s map is complex.\n", what);
        return 1;
    }
    if (m.xsize != top.xsize || m.ysize != top.ysize) {
        out("evolve: the %s map is %d x %d, not %d x %d.\n", what, m.xsize, m.ysize, top.xsize, top.ysize);
        return 1;
    }
    const size_t n = m.count();
    float lo = m.min, hi = m.max;
    range_settle(m.re(), n, lo, hi);
    if (lo < 0) {
        out("evolve: the %s map has values below 0.\n", what);
        return 1;
    }
    const double top_value = hi > 0 && finite_value(hi) ? hi : 1;
    scaled.resize(n);
    const float* v = m.re();
    parallel_for_all(0, long(n), 1 << 16, [&](long i0, long i1) {
        for (long i = i0; i < i1; i++) scaled[size_t(i)] = finite_value(v[i]) ? float(double(v[i]) / top_value) : 0.0f;
    });
    return 0;
}

}  // namespace

int hf_evolve(const command& c) {
    hf_entry& top = stack_top();
    evolve_params p;
    int first = 1;
    const char* w1 = c[1];
    if (c.has(1) && ((w1[0] >= '0' && w1[0] <= '9') || (w1[0] == '-' && w1[1] >= '0' && w1[1] <= '9'))) {
        double steps;
        if (!scan_double(c[1], &steps) || !(steps >= 0 && steps <= 1e9) || steps != std::floor(steps)) {
            out("evolve: the number of steps must be a whole number from 0 to 1000000000, not %s\n", c[1]);
            return 1;
        }
        p.steps = (long long)steps;
        first = 2;
    }
    struct map_word {
        const char* word;
        const char* what;
        int depth = 0;
    } map_words[3] = {{"kmap", "erodibility"}, {"umap", "uplift"}, {"pmap", "precipitation"}};
    int next_depth = 1;
    for (int k = first; k < c.n; k++) {
        const char* w = c[k];
        bool is_map = false;
        for (map_word& mw : map_words)
            if (cmd_match(w, mw.word, 4)) {
                if (mw.depth == 0) mw.depth = next_depth++;
                is_map = true;
            }
        if (is_map) continue;
        struct letter {
            const char* prefix;
            double* v;
            double lo, hi;
            bool above;  // lo itself is refused
            const char* what;
            const char* range;
        } letters[] = {
            {"dt", &p.dt, 0, 1e12, true, "the time step dt", "a number above 0"},
            {"k", &p.K, 0, 1e12, false, "K", "a number of 0 or more"},
            {"m", &p.m, 0, 4, false, "m", "a number from 0 to 4"},
            {"d", &p.D, 0, 1e12, false, "D", "a number of 0 or more"},
            {"u", &p.U, -1e12, 1e12, false, "U", "a number"},
            {"s", &p.stop, 0, 1, true, "the stop share S", "a number above 0 and at most 1"},
        };
        bool done = false;
        for (const letter& l : letters) {
            double v;
            if (!option_value(w, l.prefix, &v)) continue;
            if (!(v >= l.lo && v <= l.hi) || (l.above && v == l.lo)) {
                out("evolve: %s must be %s, not %s\n", l.what, l.range, w);
                return 1;
            }
            *l.v = v;
            done = true;
            break;
        }
        if (!done) {
            out("evolve: %s not recognized.\n", w);
            return 1;
        }
    }
    std::vector<float> kmap, umap, pmap;
    std::vector<float>* dst[3] = {&kmap, &umap, &pmap};
    evolve_maps maps;
    for (int k = 0; k < 3; k++)
        if (map_words[k].depth && stack_map(map_words[k].what, map_words[k].depth, top, *dst[k])) return 1;
    if (map_words[0].depth) maps.k = kmap.data();
    if (map_words[1].depth) maps.u = umap.data();
    if (map_words[2].depth) maps.p = pmap.data();
    cell_spacing spacing;
    geo_cell_spacing(top, &spacing);
    const bool wrap = hf_tilable(top, 0) == 1;
    hf_entry work;
    if (hf_copy(work, top)) return 1;
    evolve_result r;
    if (evolve_field(work, wrap, spacing, p, maps, &r)) return 1;
    if (p.steps < 0)
        out("evolve: %s after %lld steps (largest change %.2e of the range).\n", r.steady ? "steady" : "not steady",
            r.steps, r.change);
    hf_range(work);
    hf_replace_top(std::move(work));
    return 0;
}
