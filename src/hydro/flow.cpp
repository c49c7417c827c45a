// Flow directions and flow accumulation.
//
// D8: each element drains to the neighbour of steepest descent, the drop
// divided by the distance between the centres (J. F. O'Callaghan and
// D. M. Mark 1984, "The extraction of drainage networks from digital
// elevation data").
//
// Flats: R. Barnes, C. Lehman, D. Mulla (2014), "An efficient assignment of
// drainage direction over flat surfaces in raster digital elevation models",
// Computers & Geosciences 62, 128-135. The elements of a flat that have no
// lower neighbour are given a gradient towards the flat's lower edges (the
// elements of its height that do drain) and away from its higher edges; the
// two breadth-first distances combine into one integer mask per element,
// 2 * (steps from the lower edge) + (the flat's greatest step from the
// higher edge - its own), and each element drains to the neighbour of its
// flat with the smallest mask, which is always smaller than its own.
//
// D-infinity: D. G. Tarboton (1997), "A new method for the determination of
// flow directions and upslope areas in grid digital elevation models", Water
// Resources Research 33(2), 309-319: the steepest of the eight triangular
// facets around the element; the flow angle inside it splits the water
// between the facet's two neighbours in proportion to the angles.
//
// Multiple flow direction: T. G. Freeman (1991), "Calculating catchment
// area with divergent flow based on a regular grid", Computers &
// Geosciences 17(3), 413-422: every lower neighbour receives a share
// proportional to (drop / distance) ^ 1.1.
//
// The accumulation runs in dependency order, from every element without
// upstream neighbours (in row order) downstream as far as each element's
// upstream neighbours are all done. D8 in element counts (or counts times
// one area) runs on every core, as whole numbers that come out the same in
// any order; the shares of D-infinity and MFD, and areas that change from
// row to row, on one thread, so that the sums are added in one fixed order.
// The directions and the flats are found on every core.
#include "hydro/flow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "grid/neighbours.h"

namespace {

const float not_a_number = std::numeric_limits<float>::quiet_NaN();

struct geom {
    int w, h;
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    size_t at(int x, int y) const { return size_t(y) * size_t(w) + size_t(x); }
};

// Distance from an element of row y to its neighbour k.
inline double distance(const flow_spacing& s, int y, int k) {
    double dx = s.dx[size_t(y)];
    if (k == 2 || k == 6) return s.dy;
    if (k == 4 || k == 8) return dx;
    return std::sqrt(dx * dx + s.dy * s.dy);
}

// The distances of row y to its neighbours k = 1..8 ([0] unused).
struct row_distances {
    double d[9];
    row_distances(const flow_spacing& s, int y) {
        for (int k = 1; k <= 8; k++) d[k] = distance(s, y, k);
    }
};

// Steepest descent of (x, y): the neighbour k, 0 when none is lower.
inline int steepest(const float* z, const geom& g, const row_distances& s, int x, int y) {
    const float here = z[g.at(x, y)];
    int best = 0;
    double best_slope = 0;
    for (int k = 1; k <= 8; k++) {
        int nx = x + step_dx[k], ny = y + step_dy[k];
        if (!g.inside(nx, ny)) continue;
        float n = z[g.at(nx, ny)];
        if (!(n < here)) continue;  // not lower, or nodata
        double slope = (double(here) - double(n)) / s.d[k];
        if (slope > best_slope) {
            best_slope = slope;
            best = k;
        }
    }
    return best;
}

// An element where water can leave the grid: on the border or beside nodata.
inline bool outlet(const float* z, const geom& g, int x, int y) {
    if (x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1) return true;
    for (int k = 1; k <= 8; k++)
        if (!finite_value(z[g.at(x + step_dx[k], y + step_dy[k])])) return true;
    return false;
}

// The mark in the direction bytes while the flats are routed: an element of
// a flat without a way down (finite, no lower neighbour, not an outlet).
constexpr uint8_t NOFLOW = 0x20;

// Calls f(j, x, y) for each neighbour j = (x, y) of element i = (x0, y0)
// inside the grid.
template <class F>
inline void each_neighbour(const geom& g, size_t i, int x0, int y0, F&& f) {
    const bool inner = x0 > 0 && y0 > 0 && x0 < g.w - 1 && y0 < g.h - 1;
    for (int k = 1; k <= 8; k++) {
        int x = x0 + step_dx[k], y = y0 + step_dy[k];
        if (!inner && !g.inside(x, y)) continue;
        f(size_t(ptrdiff_t(i) + step_dy[k] * ptrdiff_t(g.w) + step_dx[k]), x, y);
    }
}

struct int_array {
    std::unique_ptr<int32_t[], free_deleter> p;
    explicit int_array(size_t n) : p(static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)))) {
        if (!p) throw std::bad_alloc();
    }
    int32_t& operator[](size_t i) { return p[i]; }
};

// The neighbours of the elements of a whole grid: `step(c, k)` is the
// neighbour k of an element that has all eight (every NOFLOW element has),
// `each` calls f(j) for the neighbours that are inside the grid.
struct grid_cells {
    geom g;
    size_t step(size_t c, int k) const { return size_t(ptrdiff_t(c) + step_dy[k] * ptrdiff_t(g.w) + step_dx[k]); }
    template <class F>
    void each(size_t c, F&& f) const {
        each_neighbour(g, c, int(c % uint32_t(g.w)), int(c / uint32_t(g.w)), [&](size_t j, int, int) { f(j); });
    }
};

// The neighbours of listed elements: eight for each, in the order k = 1..8,
// elements not listed given as one element of infinite height.
struct listed_cells {
    const uint32_t* neighbours;
    size_t step(size_t c, int k) const { return neighbours[8 * c + size_t(k - 1)]; }
    template <class F>
    void each(size_t c, F&& f) const {
        for (int k = 1; k <= 8; k++) f(size_t(neighbours[8 * c + size_t(k - 1)]));
    }
};

// The flats of Barnes, Lehman and Mulla over the n elements of `cells`:
// gives every element marked NOFLOW whose flat has a way out the direction
// across the flat, and clears the marks.
template <class Cells>
int route_flats(const float* z, size_t n, const Cells& g, uint8_t* dir) {
    std::vector<uint32_t> flat;
    for (size_t i = 0; i < n; i++)
        if (dir[i] & NOFLOW) flat.push_back(uint32_t(i));
    if (flat.empty()) return 0;
    // The higher edges (flat elements beside higher ground) and the lower
    // edges (elements that drain, beside a flat element of their height;
    // listed once for each such neighbour), in fixed parts on every core,
    // joined in the order of the parts.
    const size_t parts = 64;
    std::vector<std::vector<uint32_t>> low_parts(parts), high_parts(parts);
    if (parallel_for(0, long(parts), 1, [&](long p0, long p1) {
            for (long p = p0; p < p1; p++) {
                const size_t b = flat.size() * size_t(p) / parts, e = flat.size() * size_t(p + 1) / parts;
                for (size_t f = b; f < e; f++) {
                    const uint32_t c = flat[f];
                    const float level = z[c];
                    bool higher = false;
                    for (int k = 1; k <= 8; k++) {
                        size_t j = g.step(c, k);
                        higher |= z[j] > level;
                        if (z[j] == level && !(dir[j] & NOFLOW)) low_parts[size_t(p)].push_back(uint32_t(j));
                    }
                    if (higher) high_parts[size_t(p)].push_back(c);
                }
            }
        }))
        return 1;
    std::vector<uint32_t> low, high;
    for (size_t p = 0; p < parts; p++) {
        low.insert(low.end(), low_parts[p].begin(), low_parts[p].end());
        high.insert(high.end(), high_parts[p].begin(), high_parts[p].end());
        std::vector<uint32_t>().swap(low_parts[p]);
        std::vector<uint32_t>().swap(high_parts[p]);
    }
    // Label the flats from their lower edges: all the elements of that
    // height connected to it.
    // One array serves as the labels first and as the masks after: two
    // neighbours of the same height lie in the same flat, so the masks need
    // no label beside them.
    int_array label(n);
    std::vector<int32_t> height(1, 0);
    {
        std::vector<uint32_t> todo;
        for (uint32_t e : low) {
            if (label[e]) continue;
            const int32_t id = int32_t(height.size());
            height.push_back(0);
            const float level = z[e];
            todo.assign(1, e);
            label[e] = id;
            while (!todo.empty()) {
                uint32_t c = todo.back();
                todo.pop_back();
                g.each(c, [&](size_t j) {
                    if (label[j] || z[j] != level) return;
                    label[j] = id;
                    todo.push_back(uint32_t(j));
                });
            }
        }
    }
    if (interrupted()) return 1;
    // The edges of each flat together (flats without a way out, label 0,
    // are left alone), in their listed order.
    const size_t flats = height.size();
    auto by_label = [&](const std::vector<uint32_t>& edges, std::vector<uint32_t>& start) {
        start.assign(flats + 1, 0);
        for (uint32_t e : edges) start[size_t(label[e]) + 1]++;
        for (size_t l = 0; l < flats; l++) start[l + 1] += start[l];
        std::vector<uint32_t> out(edges.size()), at(start.begin(), start.end() - 1);
        for (uint32_t e : edges) out[at[size_t(label[e])]++] = e;
        return out;
    };
    std::vector<uint32_t> low_start, high_start;
    const std::vector<uint32_t> lows = by_label(low, low_start), highs = by_label(high, high_start);
    std::vector<uint32_t>().swap(low);
    std::vector<uint32_t>().swap(high);
    int_array& mask = label;
    parallel_for_all(0, long(n), 1 << 16,
                     [&](long i0, long i1) { std::memset(&mask[size_t(i0)], 0, size_t(i1 - i0) * sizeof(int32_t)); });
    // Each flat on its own (the flats share no element): breadth-first
    // rings from its higher edges, away from higher ground, as negative
    // steps; then from its lower edges, towards lower ground, both
    // combined. `visit` gets each element once with its ring number 1, 2...
    if (parallel_for(1, long(flats), 16, [&](long l0, long l1) {
            std::vector<uint32_t> ring, next;
            auto rings = [&](auto&& done, auto&& visit) {
                for (int32_t step = 1; !ring.empty(); step++) {
                    next.clear();
                    for (uint32_t c : ring) {
                        if (done(c)) continue;
                        visit(c, step);
                        g.each(c, [&](size_t j) {
                            if (z[j] == z[c] && (dir[j] & NOFLOW) && !done(uint32_t(j))) next.push_back(uint32_t(j));
                        });
                    }
                    ring.swap(next);
                }
            };
            for (long l = l0; l < l1; l++) {
                int32_t top = 0;
                ring.assign(highs.begin() + high_start[size_t(l)], highs.begin() + high_start[size_t(l) + 1]);
                rings([&](uint32_t c) { return mask[c] != 0; },
                      [&](uint32_t c, int32_t step) {
                          mask[c] = -step;
                          top = step;
                      });
                ring.assign(lows.begin() + low_start[size_t(l)], lows.begin() + low_start[size_t(l) + 1]);
                rings([&](uint32_t c) { return mask[c] > 0; },
                      [&](uint32_t c, int32_t step) { mask[c] = mask[c] < 0 ? top + mask[c] + 2 * step : 2 * step; });
            }
        }))
        return 1;
    // Each flat element drains to the neighbour of its flat with the
    // smallest mask (the first of equals, k = 1..8). The elements of a flat
    // with a way out all have masks (every neighbour of its height was
    // reached from a lower edge); those of a flat without one have none.
    parallel_for_all(0, long(flat.size()), 4096, [&](long f0, long f1) {
        for (long f = f0; f < f1; f++) {
            const uint32_t c = flat[size_t(f)];
            int best = 0;
            if (mask[c] > 0) {
                int32_t least = mask[c];
                for (int k = 1; k <= 8; k++) {
                    size_t j = g.step(c, k);
                    if (z[j] == z[c] && mask[j] < least) {
                        least = mask[j];
                        best = k;
                    }
                }
            }
            dir[c] = best ? uint8_t(best | FLAT_ROUTED) : 0;
        }
    });
    return 0;
}

}  // namespace

flow_spacing flow_spacing_of(const hf_entry& e) {
    flow_spacing s;
    s.dx.assign(size_t(e.ysize), 1.0);
    s.area.assign(size_t(e.ysize), 1.0);
    const hf_geo* g = e.geo.get();
    if (!g || !g->has_transform) return s;
    const double* gt = g->gt;
    if (!(gt[1] != 0 && gt[5] != 0 && std::isfinite(gt[1]) && std::isfinite(gt[5]))) return s;
    s.geo = true;
    if (!g->geographic) {
        s.dy = std::fabs(gt[5]);
        double area = std::fabs(gt[1] * gt[5] - gt[2] * gt[4]);
        for (int y = 0; y < e.ysize; y++) {
            s.dx[size_t(y)] = std::fabs(gt[1]);
            s.area[size_t(y)] = area;
        }
        return s;
    }
    const double metres_per_degree = 111120, pi = 3.14159265358979323846;
    const double radius = metres_per_degree * 180 / pi, rad = pi / 180;
    s.dy = std::fabs(gt[5]) * metres_per_degree;
    for (int y = 0; y < e.ysize; y++) {
        double top = gt[3] + y * gt[5], bottom = top + gt[5], mid = top + 0.5 * gt[5];
        s.dx[size_t(y)] = std::fabs(gt[1]) * metres_per_degree * std::cos(mid * rad);
        s.area[size_t(y)] =
            radius * radius * std::fabs(gt[1] * rad) * std::fabs(std::sin(top * rad) - std::sin(bottom * rad));
    }
    return s;
}

int flow_directions(const float* z, int w, int h, const flow_spacing& s, uint8_t* dir) {
    const geom g{w, h};
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++) {
                const row_distances d(s, y);
                for (int x = 0; x < w; x++) {
                    size_t i = g.at(x, y);
                    if (!finite_value(z[i])) {
                        dir[i] = 0;
                        continue;
                    }
                    int k = steepest(z, g, d, x, y);
                    dir[i] = k ? uint8_t(k) : outlet(z, g, x, y) ? 0 : NOFLOW;
                }
            }
        }))
        return 1;
    try {
        return route_flats(z, size_t(w) * size_t(h), grid_cells{g}, dir);
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int route_listed_flats(size_t n, const int64_t* index, const float* z, const uint8_t* noflow, int64_t width,
                       uint8_t* dir) {
    if (n == 0) return 0;
    if (width <= 0 || n >= size_t(UINT32_MAX)) return 3;
    try {
        // The elements in the order of their indices, each neighbour found
        // among them (or the element of infinite height, number n): for
        // each step k the indices one step away rise with the elements',
        // so one sweep over the sorted indices finds them all.
        std::vector<std::pair<int64_t, uint32_t>> sorted(n);
        for (size_t i = 0; i < n; i++) sorted[i] = {index[i], uint32_t(i)};
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> order(n);
        std::vector<int64_t> at(n);
        for (size_t p = 0; p < n; p++) {
            at[p] = sorted[p].first;
            order[p] = sorted[p].second;
        }
        std::vector<std::pair<int64_t, uint32_t>>().swap(sorted);
        for (size_t p = 0; p < n; p++)
            if (at[p] < 0 || (p && at[p] == at[p - 1])) return 3;
        const uint32_t beyond = uint32_t(n);
        std::vector<uint32_t> neighbours(8 * n);
        if (parallel_for(0, long(n), 1 << 16, [&](long p0, long p1) {
                for (int k = 1; k <= 8; k++) {
                    const int64_t offset = step_dy[k] * width + step_dx[k];
                    size_t q = size_t(std::lower_bound(at.begin(), at.end(), at[size_t(p0)] + offset) - at.begin());
                    for (size_t p = size_t(p0); p < size_t(p1); p++) {
                        const int64_t j = at[p] + offset, x = at[p] % width;
                        while (q < n && at[q] < j) q++;
                        const bool inside = x + step_dx[k] >= 0 && x + step_dx[k] < width;
                        neighbours[8 * p + size_t(k - 1)] = inside && q < n && at[q] == j ? uint32_t(q) : beyond;
                    }
                }
            }))
            return 1;
        std::vector<int64_t>().swap(at);
        std::vector<float> height(n + 1);
        std::vector<uint8_t> routed(n + 1, 0);
        for (size_t p = 0; p < n; p++) {
            height[p] = z[order[p]];
            routed[p] = noflow[order[p]] ? NOFLOW : 0;
        }
        height[n] = std::numeric_limits<float>::infinity();
        if (int status = route_flats(height.data(), n + 1, listed_cells{neighbours.data()}, routed.data()))
            return status;
        for (size_t p = 0; p < n; p++) dir[order[p]] = routed[p];
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

namespace {

// The elements that receive water from (x, y) and their shares; the count.
struct receivers {
    size_t to[8];
    double share[8];
    int n = 0;
};

void d8_receivers(const geom& g, const uint8_t* dir, int x, int y, receivers& r) {
    r.n = 0;
    int k = dir[g.at(x, y)] & DIR_MASK;
    if (!k) return;
    r.to[0] = g.at(x + step_dx[k], y + step_dy[k]);
    r.share[0] = 1;
    r.n = 1;
}

void mfd_receivers(const float* z, const geom& g, const flow_spacing& s, const uint8_t* dir, int x, int y,
                   receivers& r) {
    uint8_t d = dir[g.at(x, y)];
    if (!d || (d & FLAT_ROUTED)) return d8_receivers(g, dir, x, y, r);
    r.n = 0;
    const double here = z[g.at(x, y)];
    double total = 0;
    for (int k = 1; k <= 8; k++) {
        int nx = x + step_dx[k], ny = y + step_dy[k];
        if (!g.inside(nx, ny)) continue;
        size_t j = g.at(nx, ny);
        if (!(z[j] < here)) continue;
        double v = std::pow((here - z[j]) / distance(s, y, k), 1.1);
        r.to[r.n] = j;
        r.share[r.n++] = v;
        total += v;
    }
    for (int i = 0; i < r.n; i++) r.share[i] /= total;
}

// Tarboton's facets, each a cardinal neighbour e1 and a diagonal e2 (the
// neighbour numbers k), counter-clockwise from the east.
constexpr int facet_e1[8] = {4, 2, 2, 8, 8, 6, 6, 4};
constexpr int facet_e2[8] = {3, 3, 1, 1, 7, 7, 5, 5};

void dinf_receivers(const float* z, const geom& g, const flow_spacing& s, const uint8_t* dir, int x, int y,
                    receivers& r) {
    uint8_t d = dir[g.at(x, y)];
    if (!d || (d & FLAT_ROUTED)) return d8_receivers(g, dir, x, y, r);
    r.n = 0;
    const double e0 = z[g.at(x, y)];
    double best = 0, best_r = 0, best_alpha = 1;
    int best_f = -1;
    for (int f = 0; f < 8; f++) {
        const int k1 = facet_e1[f], k2 = facet_e2[f];
        const int x1 = x + step_dx[k1], y1 = y + step_dy[k1], x2 = x + step_dx[k2], y2 = y + step_dy[k2];
        const bool in1 = g.inside(x1, y1) && finite_value(z[g.at(x1, y1)]);
        const bool in2 = g.inside(x2, y2) && finite_value(z[g.at(x2, y2)]);
        const double d1 = (k1 == 2 || k1 == 6) ? s.dy : s.dx[size_t(y)];
        const double d2 = (k1 == 2 || k1 == 6) ? s.dx[size_t(y)] : s.dy;
        const double alpha = std::atan2(d2, d1);
        double slope, angle;
        if (in1 && in2) {
            const double e1 = z[g.at(x1, y1)], e2 = z[g.at(x2, y2)];
            const double s1 = (e0 - e1) / d1, s2 = (e1 - e2) / d2;
            angle = std::atan2(s2, s1);
            slope = std::hypot(s1, s2);
            if (angle < 0) {
                angle = 0;
                slope = s1;
            } else if (angle > alpha) {
                angle = alpha;
                slope = (e0 - e2) / std::hypot(d1, d2);
            }
        } else if (in1) {  // half a facet: the cardinal edge alone
            angle = 0;
            slope = (e0 - z[g.at(x1, y1)]) / d1;
        } else if (in2) {
            angle = alpha;
            slope = (e0 - z[g.at(x2, y2)]) / std::hypot(d1, d2);
        } else {
            continue;
        }
        if (slope > best) {
            best = slope;
            best_f = f;
            best_r = angle;
            best_alpha = alpha;
        }
    }
    if (best_f < 0) return;
    const int k1 = facet_e1[best_f], k2 = facet_e2[best_f];
    const double to_diagonal = best_r / best_alpha;
    if (to_diagonal < 1) {
        r.to[r.n] = g.at(x + step_dx[k1], y + step_dy[k1]);
        r.share[r.n++] = 1 - to_diagonal;
    }
    if (to_diagonal > 0) {
        r.to[r.n] = g.at(x + step_dx[k2], y + step_dy[k2]);
        r.share[r.n++] = to_diagonal;
    }
}

// D8 in whole numbers of elements, on every core: each element's count is
// 1 plus the counts of its upstream neighbours, whatever the order they come
// in, so the walks from the sources (the elements without upstream
// neighbours) run at once, each going downstream as far as the elements it
// reaches have all their upstream neighbours done. The counts are held as
// unsigned integers in acc's elements while the walks run, added and
// counted down atomically (the last of an element's upstream neighbours to
// arrive goes on from it and, by the release and acquire order of the
// countdown, sees every count added to it), then become `weight` times the
// count.
int d8_counts(const float* z, const geom& g, const uint8_t* dir, double weight, float* acc) {
    const int w = g.w, h = g.h;
    constexpr uint8_t SOURCE = 0x80;
    std::vector<uint8_t> pending(size_t(w) * size_t(h));
    uint32_t* count = reinterpret_cast<uint32_t*>(acc);
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++)
                for (int x = 0; x < w; x++) {
                    size_t i = g.at(x, y);
                    count[i] = 1;
                    if (!finite_value(z[i])) {
                        pending[i] = 0;
                        continue;
                    }
                    uint8_t c = 0;
                    for (int k = 1; k <= 8; k++) {
                        int nx = x + step_dx[k], ny = y + step_dy[k];
                        c += g.inside(nx, ny) && (dir[g.at(nx, ny)] & DIR_MASK) == step_back[k];
                    }
                    pending[i] = c ? c : SOURCE;
                }
        }))
        return 1;
    ptrdiff_t off[9];
    for (int k = 0; k < 9; k++) off[k] = step_offset(k, w);
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (size_t i0 = g.at(0, int(y0)), e = g.at(0, int(y1)); i0 < e; i0++) {
                if (__atomic_load_n(&pending[i0], __ATOMIC_RELAXED) != SOURCE) continue;
                for (size_t c = i0;;) {
                    const int k = dir[c] & DIR_MASK;
                    if (!k) break;
                    const size_t r = size_t(ptrdiff_t(c) + off[k]);
                    __atomic_fetch_add(count + r, __atomic_load_n(count + c, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
                    if (__atomic_sub_fetch(&pending[r], 1, __ATOMIC_ACQ_REL) != 0) break;
                    c = r;
                }
            }
        }))
        return 1;
    parallel_for_all(0, h, 1, [&](long y0, long y1) {
        for (size_t i = g.at(0, int(y0)), e = g.at(0, int(y1)); i < e; i++)
            acc[i] = finite_value(z[i]) ? float(double(count[i]) * weight) : not_a_number;
    });
    return 0;
}

}  // namespace

int flow_accumulate(flow_method method, const float* z, int w, int h, const flow_spacing& s, const uint8_t* dir,
                    bool area, float* acc) {
    const geom g{w, h};
    const size_t n = size_t(w) * size_t(h);
    auto find = [&](size_t i, receivers& r) {
        int x = int(i % size_t(w)), y = int(i / size_t(w));
        if (method == FLOW_D8) d8_receivers(g, dir, x, y, r);
        else if (method == FLOW_MFD) mfd_receivers(z, g, s, dir, x, y, r);
        else dinf_receivers(z, g, s, dir, x, y, r);
    };
    bool uniform = true;
    for (int y = 1; y < h && uniform; y++) uniform = s.area[size_t(y)] == s.area[0];
    if (method == FLOW_D8 && (!area || uniform)) {
        try {
            return d8_counts(z, g, dir, area ? s.area[0] : 1.0, acc);
        } catch (const std::bad_alloc&) {
            return 2;
        }
    }
    try {
        // The number of upstream neighbours of every element; DONE once
        // the element has passed its water on.
        constexpr uint8_t DONE = 0xff;
        std::vector<uint8_t> pending(n, 0);
        receivers r;
        for (size_t i = 0; i < n; i++) {
            if (!finite_value(z[i])) {
                acc[i] = not_a_number;
                pending[i] = DONE;
                continue;
            }
            acc[i] = float(area ? s.area[i / size_t(w)] : 1.0);
            find(i, r);
            for (int k = 0; k < r.n; k++) pending[r.to[k]]++;
        }
        if (interrupted()) return 1;
        std::vector<size_t> ready;
        size_t steps = 0;
        for (size_t i0 = 0; i0 < n; i0++) {
            if (pending[i0] != 0) continue;
            ready.push_back(i0);
            while (!ready.empty()) {
                size_t c = ready.back();
                ready.pop_back();
                pending[c] = DONE;
                find(c, r);
                const double v = acc[c];
                for (int k = 0; k < r.n; k++) {
                    size_t j = r.to[k];
                    acc[j] = float(double(acc[j]) + v * r.share[k]);
                    if (--pending[j] == 0) ready.push_back(j);
                }
                if ((++steps & 0xfffff) == 0 && interrupted()) return 1;
            }
        }
    } catch (const std::bad_alloc&) {
        return 2;
    }
    return 0;
}
