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
#include <vector>

#include "core/interrupt.h"
#include "store/finite.h"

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

}  // namespace

int priority_flood(float* z, int w, int h, bool epsilon, size_t* raised) {
    if (w <= 0 || h <= 0) return 0;
    if (size_t(w) * size_t(h) > size_t(std::numeric_limits<uint32_t>::max())) return 2;
    try {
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
