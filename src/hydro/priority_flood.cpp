// Priority-flood depression filling.
//
// R. Barnes, C. Lehman, D. Mulla (2014), "Priority-flood: An optimal
// depression-filling and watershed-labeling algorithm for digital elevation
// models", Computers & Geosciences 62, 117-127: the outlets are flooded
// inwards in order of height; an element reached from a lower level is
// raised to it and, being inside a depression, is handled from a plain FIFO
// queue rather than the priority queue (their "improved" variant), with the
// +epsilon variant for drained flats.
//
// G. Zhou, Z. Sun, S. Fu (2016), "An efficient variant of the Priority-Flood
// algorithm for filling depressions in raster digital elevation models",
// Computers & Geosciences 90, 87-96: an element reached from below that has
// no lower unprocessed neighbour keeps its height and so do all its
// unprocessed neighbours (they are not lower); it is traced at once instead
// of going through the priority queue. Only the elements that still have a
// lower unprocessed neighbour wait in the queue. This is exact: the result is
// the one of the plain priority flood, which is unique.
//
// One thread: the queue's order is the algorithm, and the result does not
// depend on the machine.
#include "hydro/priority_flood.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <queue>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "grid/neighbours.h"

namespace {

struct node {
    float z;
    uint32_t i;
};
// A min-heap by height; equal heights by position, so that the order (which
// the epsilon variant's result depends on) is fixed.
struct higher {
    bool operator()(const node& a, const node& b) const { return a.z > b.z || (a.z == b.z && a.i > b.i); }
};
using open_queue = std::priority_queue<node, std::vector<node>, higher>;

// A radix heap (R. K. Ahuja, K. Mehlhorn, J. B. Orlin, R. E. Tarjan 1990,
// "Faster algorithms for the shortest path problem"): a priority queue for
// keys that never fall below the last one taken, as the flood's heights
// never do. The heights become unsigned keys of the same order; an element
// waits in the bucket of the highest bit in which its key differs from the
// last key taken, so that a push is one append and a pop moves each element
// down a few buckets in its lifetime. Equal heights leave in no fixed
// order, which the flat fill's result does not depend on.
class radix_queue {
public:
    bool empty() const { return size_ == 0; }
    void push(float z, uint32_t i) {
        uint32_t k = key(z);
        buckets_[bucket(k)].push_back({k, i});
        size_++;
    }
    // The element of the smallest key.
    uint32_t pop() {
        if (buckets_[0].empty()) {
            int b = 1;
            while (buckets_[b].empty()) b++;
            std::vector<item>& from = buckets_[b];
            uint32_t least = from[0].k;
            for (const item& it : from) least = std::min(least, it.k);
            last_ = least;
            for (const item& it : from) buckets_[bucket(it.k)].push_back(it);
            from.clear();
        }
        item it = buckets_[0].back();
        buckets_[0].pop_back();
        size_--;
        return it.i;
    }

private:
    struct item {
        uint32_t k, i;
    };
    static uint32_t key(float z) {
        uint32_t b;
        std::memcpy(&b, &z, sizeof b);
        return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
    }
    int bucket(uint32_t k) const { return k == last_ ? 0 : 32 - __builtin_clz(k ^ last_); }
    std::vector<item> buckets_[33];
    uint32_t last_ = 0;
    size_t size_ = 0;
};

// A FIFO of positions whose storage is reused once it runs empty.
struct fifo {
    std::vector<uint32_t> v;
    size_t head = 0;
    bool empty() const { return head == v.size(); }
    void push(uint32_t i) { v.push_back(i); }
    uint32_t pop() {
        uint32_t i = v[head++];
        if (head == v.size()) {
            v.clear();
            head = 0;
        }
        return i;
    }
    uint32_t front() const { return v[head]; }
};

struct grid {
    int w, h;
    // Calls f(j) for each of the eight neighbours j of element i inside the grid.
    template <class F>
    void neighbours(uint32_t i, F&& f) const {
        int x = int(i % uint32_t(w)), y = int(i / uint32_t(w));
        if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
            const uint32_t W = uint32_t(w);
            f(i - W - 1), f(i - W), f(i - W + 1), f(i + 1);
            f(i + W + 1), f(i + W), f(i + W - 1), f(i - 1);
            return;
        }
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                if (!dx && !dy) continue;
                int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                f(uint32_t(ny) * uint32_t(w) + uint32_t(nx));
            }
    }
};

// Marks nodata closed and puts the outlets (the elements is_outlet(i) names
// among the numbers) into the queue at their own heights, in row order.
template <class Queue, class Outlet>
void seed(const float* z, const grid& g, std::vector<uint8_t>& closed, Queue& open, Outlet&& is_outlet) {
    size_t n = size_t(g.w) * size_t(g.h);
    for (size_t i = 0; i < n; i++)
        if (!finite_value(z[i])) closed[i] = 1;
    std::vector<node> seeds;
    for (size_t i = 0; i < n; i++) {
        if (closed[i] || !is_outlet(i)) continue;
        closed[i] = 1;
        seeds.push_back({z[i], uint32_t(i)});
    }
    if constexpr (std::is_same_v<Queue, open_queue>) {
        open = open_queue(higher(), std::move(seeds));
    } else {
        for (const node& s : seeds) open.push(s.z, s.i);
    }
}

// The outlets of a whole field: its border and the elements next to nodata
// (once seed has closed the nodata).
struct border_outlets {
    const float* z;
    const grid& g;
    const std::vector<uint8_t>& closed;
    bool operator()(size_t i) const {
        int x = int(i % size_t(g.w)), y = int(i / size_t(g.w));
        bool outlet = x == 0 || y == 0 || x == g.w - 1 || y == g.h - 1;
        if (!outlet) g.neighbours(uint32_t(i), [&](uint32_t j) { outlet |= closed[j] && !finite_value(z[j]); });
        return outlet;
    }
};

// The flood from the outlets already queued in `open`; each element closed
// takes the label of the element it was reached from, when there are labels.
int flood_flat(float* z, const grid& g, std::vector<uint8_t>& closed, radix_queue& open, uint32_t* label,
               size_t* raised) {
    fifo pit;
    std::vector<uint32_t> trace;
    size_t up = 0, steps = 0;
    // An element n reached from below keeps its height; it waits in the
    // queue while it has a lower unprocessed neighbour, else it is traced now.
    auto reached_from_below = [&](uint32_t n) {
        float zn = z[n];
        bool lower = false;
        g.neighbours(n, [&](uint32_t m) { lower |= !closed[m] && z[m] < zn; });
        if (lower) open.push(zn, n);
        else trace.push_back(n);
    };
    for (;;) {
        uint32_t c;
        if (!pit.empty()) c = pit.pop();
        else if (!open.empty()) c = open.pop();
        else break;
        if ((++steps & 0xfffff) == 0 && interrupted()) return 1;
        const float level = z[c];
        g.neighbours(c, [&](uint32_t n) {
            if (closed[n]) return;
            closed[n] = 1;
            if (label) label[n] = label[c];
            if (z[n] <= level) {
                if (z[n] < level) up++;
                z[n] = level;
                pit.push(n);
            } else {
                reached_from_below(n);
            }
        });
        while (!trace.empty()) {
            uint32_t t = trace.back();
            trace.pop_back();
            g.neighbours(t, [&](uint32_t m) {
                if (closed[m]) return;
                closed[m] = 1;
                if (label) label[m] = label[t];
                reached_from_below(m);  // never lower than t
            });
        }
    }
    if (raised) *raised = up;
    return 0;
}

int flood_epsilon(float* z, const grid& g, std::vector<uint8_t>& closed, size_t* raised) {
    open_queue open;
    seed(z, g, closed, open, border_outlets{z, g, closed});
    fifo pit;
    size_t up = 0, steps = 0;
    const float inf = std::numeric_limits<float>::infinity();
    for (;;) {
        uint32_t c;
        // A queued element as high as the depression being filled goes
        // first: it is not inside that depression, and must not be raised.
        if (!pit.empty() && !open.empty() && open.top().z == z[pit.front()]) {
            c = open.top().i;
            open.pop();
        } else if (!pit.empty()) {
            c = pit.pop();
        } else if (!open.empty()) {
            c = open.top().i;
            open.pop();
        } else break;
        if ((++steps & 0xfffff) == 0 && interrupted()) return 1;
        const float step = std::nextafter(z[c], inf);
        g.neighbours(c, [&](uint32_t n) {
            if (closed[n]) return;
            closed[n] = 1;
            if (z[n] <= step) {
                if (z[n] < step) up++;
                z[n] = step;
                pit.push(n);
            } else {
                open.push({z[n], n});
            }
        });
    }
    if (raised) *raised = up;
    return 0;
}

// The flood on several cores: R. Barnes (2016), "Parallel Priority-Flood
// depression filling for trillion cell digital elevation models on desktops
// or clusters", Computers & Geosciences 96, 56-68. The field is cut into
// bands of rows, each flooded on its own with its first and last rows as
// outlets too; every element takes the label of the outlet that reached it
// (the field's true outlets share the label OCEAN). Where two labels meet,
// inside a band or across a cut, the higher of the two filled heights is a
// way from one to the other; the lowest such way of each pair is kept. A
// flood over that graph of labels from OCEAN gives each label the level at
// which its water leaves the field, and an element's height is the larger
// of its band's fill and its label's level: the exact fill, whatever the cut.

constexpr uint32_t OCEAN = 0;

// Ways between labels: for each pair the lowest height found.
using spill_map = std::unordered_map<uint64_t, float>;
inline void spill(spill_map& m, uint32_t a, uint32_t b, float level) {
    if (a == b) return;
    uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
    auto it = m.try_emplace(key, level).first;
    if (level < it->second) it->second = level;
}

// Rows y0 .. y1 - 1 of z, filled in place as if their first and last rows
// (where they are not the field's) were outlets too. Labels are `base` + 0,
// 1, ... for those rows' elements and OCEAN for the field's outlets.
void flood_band(float* z, int w, int h, int y0, int y1, uint8_t* closed, uint32_t* label, uint32_t base,
                spill_map& ways) {
    auto each = [&](uint32_t i, auto&& f) {
        int x = int(i % uint32_t(w)), y = int(i / uint32_t(w));
        for (int k = 0; k < 8; k++) {
            int nx = x + ring_dx[k], ny = y + ring_dy[k];
            if (nx < 0 || nx >= w || ny < y0 || ny >= y1) continue;
            f(uint32_t(ny) * uint32_t(w) + uint32_t(nx));
        }
    };
    radix_queue open;
    uint32_t next = base;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t i = uint32_t(y) * uint32_t(w) + uint32_t(x);
            if (!finite_value(z[i])) {
                closed[i] = 1;
                continue;
            }
            bool outlet = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            for (int dy = -1; dy <= 1 && !outlet; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && !finite_value(z[size_t(ny) * w + nx])) outlet = true;
                }
            if (outlet) label[i] = OCEAN;
            else if (y == y0 || y == y1 - 1) label[i] = next++;
            else continue;
            closed[i] = 1;
            open.push(z[i], i);
        }
    fifo pit;
    std::vector<uint32_t> trace;
    auto reached_from_below = [&](uint32_t n) {
        float zn = z[n];
        bool lower = false;
        each(n, [&](uint32_t m) { lower |= !closed[m] && z[m] < zn; });
        if (lower) open.push(zn, n);
        else trace.push_back(n);
    };
    // Every element is handled once: its open neighbours are closed with
    // its label, its closed ones of another label are a way between them.
    // The open neighbours of a traced element are never lower, and keep
    // their heights (one of the same height may still drain elsewhere).
    auto handle = [&](uint32_t c, bool traced) {
        const float level = z[c];
        const uint32_t own = label[c];
        each(c, [&](uint32_t n) {
            if (closed[n]) {
                if (label[n] != own && finite_value(z[n])) spill(ways, own, label[n], std::max(level, z[n]));
                return;
            }
            closed[n] = 1;
            label[n] = own;
            if (!traced && z[n] <= level) {
                z[n] = level;
                pit.push(n);
            } else {
                reached_from_below(n);
            }
        });
    };
    for (;;) {
        uint32_t c;
        if (!pit.empty()) c = pit.pop();
        else if (!open.empty()) c = open.pop();
        else break;
        handle(c, false);
        while (!trace.empty()) {
            uint32_t t = trace.back();
            trace.pop_back();
            handle(t, true);
        }
    }
}

int flood_bands(float* z, int w, int h, int bands, size_t* raised) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint8_t> closed(n, 0);
    std::vector<uint32_t> label(n, OCEAN);
    std::vector<float> original;
    if (raised) original.assign(z, z + n);
    std::vector<spill_map> ways(size_t(bands) + 1);
    // Band b holds rows h * b / bands ...; its labels start after those of
    // the bands above (two rows of w each at most), OCEAN being 0.
    auto first_row = [&](int b) { return int(long(h) * b / bands); };
    auto base = [&](int b) { return uint32_t(1 + size_t(b) * 2 * size_t(w)); };
    if (parallel_for(0, bands, 1, [&](long b0, long b1) {
            for (long b = b0; b < b1; b++)
                flood_band(z, w, h, first_row(int(b)), first_row(int(b) + 1), closed.data(), label.data(), base(int(b)),
                           ways[size_t(b)]);
        }))
        return 1;
    // The ways across each cut, between its two rows.
    spill_map& cuts = ways[size_t(bands)];
    for (int b = 1; b < bands; b++) {
        const int y = first_row(b);
        for (int x = 0; x < w; x++) {
            const size_t i = size_t(y) * w + x;
            if (!finite_value(z[i])) continue;
            for (int dx = -1; dx <= 1; dx++) {
                int nx = x + dx;
                if (nx < 0 || nx >= w) continue;
                const size_t j = size_t(y - 1) * w + nx;
                if (finite_value(z[j])) spill(cuts, label[i], label[j], std::max(z[i], z[j]));
            }
        }
    }
    // The graph of labels, and its flood from OCEAN.
    const uint32_t labels = base(bands);
    std::vector<uint32_t> start(size_t(labels) + 1, 0);
    size_t edges = 0;
    for (const spill_map& m : ways)
        for (const auto& e : m) {
            start[size_t(e.first >> 32) + 1]++;
            start[size_t(e.first & 0xffffffffu) + 1]++;
            edges += 2;
        }
    for (size_t l = 0; l < labels; l++) start[l + 1] += start[l];
    std::vector<uint32_t> to(edges), at(start.begin(), start.end() - 1);
    std::vector<float> over(edges);
    for (const spill_map& m : ways)
        for (const auto& e : m) {
            uint32_t a = uint32_t(e.first >> 32), b = uint32_t(e.first & 0xffffffffu);
            to[at[a]] = b, over[at[a]++] = e.second;
            to[at[b]] = a, over[at[b]++] = e.second;
        }
    ways.clear();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> level(labels, inf);
    std::priority_queue<node, std::vector<node>, higher> q;
    level[OCEAN] = -inf;
    q.push({-inf, OCEAN});
    while (!q.empty()) {
        node c = q.top();
        q.pop();
        if (c.z > level[c.i]) continue;
        for (uint32_t e = start[c.i]; e < start[c.i + 1]; e++) {
            float v = std::max(c.z, over[e]);
            if (v < level[to[e]]) {
                level[to[e]] = v;
                q.push({v, to[e]});
            }
        }
    }
    long up = 0;
    if (parallel_count(
            0, long(n), 1 << 16,
            [&](long i0, long i1) {
                long c = 0;
                for (long i = i0; i < i1; i++) {
                    if (!finite_value(z[i])) continue;
                    const float v = level[label[size_t(i)]];
                    if (v > z[i]) z[i] = v;
                    if (raised) c += z[i] != original[size_t(i)];
                }
                return c;
            },
            &up))
        return 1;
    if (raised) *raised = size_t(up);
    return 0;
}

}  // namespace

int priority_flood(float* z, int w, int h, bool epsilon, size_t* raised, int bands) {
    if (w <= 0 || h <= 0) return 0;
    if (size_t(w) * size_t(h) > size_t(std::numeric_limits<uint32_t>::max()) / 2) return 2;
    if (bands == 0) bands = std::min(thread_count(), h / 256);
    bands = std::min(bands, h);
    try {
        if (!epsilon && bands > 1) return flood_bands(z, w, h, bands, raised);
        std::vector<uint8_t> closed(size_t(w) * size_t(h), 0);
        const grid g{w, h};
        if (epsilon) return flood_epsilon(z, g, closed, raised);
        radix_queue open;
        seed(z, g, closed, open, border_outlets{z, g, closed});
        return flood_flat(z, g, closed, open, nullptr, raised);
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int priority_flood_labelled(float* z, int w, int h, uint32_t* label) {
    if (w <= 0 || h <= 0) return 0;
    if (size_t(w) * size_t(h) > size_t(std::numeric_limits<uint32_t>::max())) return 2;
    try {
        std::vector<uint8_t> closed(size_t(w) * size_t(h), 0);
        const grid g{w, h};
        radix_queue open;
        seed(z, g, closed, open, [&](size_t i) { return label[i] != 0; });
        return flood_flat(z, g, closed, open, label, nullptr);
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

// Breaching: J. B. Lindsay (2016), "Efficient hybrid breaching-filling sink
// removal methods for flow path enforcement in digital elevation models",
// Hydrological Processes 30(6), 846-857. The priority flood runs over the
// heights as they are, each element remembering the one it was reached
// from; when the bottom of a depression comes out of the queue, the route
// back to the outlet is the way its water leaves over the lowest pass, and
// the elements along it that are not below the bottom are lowered, each a
// float step below the one before, until lower ground. A depression whose
// channel would cut deeper than `maxdepth` stays (the constrained form, for
// a fill afterwards).
int priority_breach(float* z, int w, int h, double maxdepth, size_t* left) {
    if (w <= 0 || h <= 0) return 0;
    if (size_t(w) * size_t(h) > size_t(std::numeric_limits<uint32_t>::max()) / 2) return 2;
    try {
        const size_t n = size_t(w) * size_t(h);
        const grid g{w, h};
        // The bottoms, before any channel is cut.
        std::vector<uint8_t> closed(n, 0), bottom(n, 0);
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                const uint32_t i = uint32_t(y) * uint32_t(w) + uint32_t(x);
                if (!finite_value(z[i])) continue;
                bool lower = false, outlet = false;
                g.neighbours(i, [&](uint32_t j) {
                    lower |= z[j] < z[i];
                    outlet |= !finite_value(z[j]);
                });
                bottom[i] = !lower && !outlet;
            }
        // The flood over the heights as they are, each element remembering
        // the one it was reached from.
        open_queue open;
        seed(z, g, closed, open, border_outlets{z, g, closed});
        std::vector<uint32_t> from(n, UINT32_MAX);
        std::vector<uint32_t> path;
        size_t kept = 0, steps = 0;
        const float down = -std::numeric_limits<float>::infinity();
        while (!open.empty()) {
            const uint32_t c = open.top().i;
            open.pop();
            if ((++steps & 0xfffff) == 0 && interrupted()) return 1;
            if (bottom[c]) {
                // The channel: back along the route while the ground is not
                // below the bottom.
                const float base = z[c];
                path.clear();
                double deepest = 0;
                float v = base;
                for (uint32_t p = from[c]; p != UINT32_MAX; p = from[p]) {
                    v = std::nextafter(v, down);
                    if (z[p] <= v) break;
                    deepest = std::max(deepest, double(z[p]) - double(v));
                    path.push_back(p);
                }
                if (maxdepth >= 0 && deepest > maxdepth) {
                    kept++;
                } else {
                    v = base;
                    for (uint32_t p : path) z[p] = v = std::nextafter(v, down);
                }
            }
            g.neighbours(c, [&](uint32_t m) {
                if (closed[m]) return;
                closed[m] = 1;
                from[m] = c;
                open.push({z[m], m});
            });
        }
        if (left) *left = kept;
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}
