// D8 flow accumulation tile by tile, after R. Barnes (2017), "Parallel
// non-divergent flow accumulation for trillion cell digital elevation
// models", Computers & Geosciences 102, 78-84.
//
// Each tile finds its flow directions with a frame of one element from its
// neighbours (the directions of its own elements are then those of the whole
// field) and accumulates alone: every element counts the tile's elements
// upstream of it. Water crosses from one tile into another only at the
// perimeter, so each perimeter element needs only two facts for the graph:
// its own count, and where its water goes next, either the first perimeter
// element of the same tile downstream of it (through the tile's inside) or
// straight into a perimeter element of a neighbouring tile. On that graph of
// perimeter elements, solved once in dependency order, what enters every
// perimeter element from other tiles is known; each tile then accumulates
// once more with those inflows added at its perimeter, which gives every
// element the count of the whole field. The tile is read twice rather than
// kept between the steps (the paper's "evict" strategy).
//
// The counts are whole numbers added modulo 2^32 as the program adds them,
// so the order of additions changes nothing and the result is the
// program's for any tiling.
//
// Flats: the program routes a flat (elements of one height without a lower
// neighbour) by breadth-first distances across the whole flat and across
// the elements of its height that touch it. A tile routes the flats it
// holds whole; of every set of elements of one height that continues across
// its edge it lists its elements, so that one task joins the lists of all
// tiles into whole sets and routes them together (route_listed_flats, the
// program's own routing on a list of elements); the tile then takes those
// directions in place of its own.
#include "hydro/tiled_flow.h"

#include <cstddef>
#include <limits>
#include <new>

#include "grid/finite.h"
#include "grid/neighbours.h"
#include "hydro/flow.h"

namespace {

struct framed_grid {
    int w, h;                                                                      // the tile's size
    size_t W;                                                                      // the framed row length, w + 2
    size_t at(int x, int y) const { return (size_t(y) + 1) * W + size_t(x) + 1; }  // framed index
};

// The number of perimeter element (x, y) of a w x h tile, row order.
int32_t perimeter_number(int x, int y, int w, int h) {
    const int per_row = w < 2 ? w : 2;
    if (y == 0) return x;
    if (y == h - 1) return w + (h - 2) * per_row + x;
    return w + (y - 1) * per_row + (x == 0 ? 0 : 1);
}

bool on_perimeter(int x, int y, int w, int h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; }

size_t perimeter_count(int w, int h) {
    return w < 2 || h < 2 ? size_t(w) * size_t(h) : 2 * size_t(w) + 2 * size_t(h) - 4;
}

// Whether the framed element i has no way down: finite, its eight
// neighbours finite and none lower (off[k]: the step to neighbour k).
bool no_way_down(const float* z, size_t i, const ptrdiff_t* off) {
    const float v = z[i];
    if (!finite_value(v)) return false;
    for (int k = 1; k <= 8; k++) {
        const float u = z[size_t(ptrdiff_t(i) + off[k])];
        if (!finite_value(u) || u < v) return false;
    }
    return true;
}

// The tile's elements (row order) of the sets of elements of one height
// that continue across its edge: from every perimeter element with a
// neighbour of its height in the frame, all the tile's elements of that
// height connected to it.
void cut_sets(const float* z, const framed_grid& g, tile_links& t) {
    ptrdiff_t off[9] = {0};
    for (int k = 1; k <= 8; k++) off[k] = step_dy[k] * ptrdiff_t(g.W) + step_dx[k];
    t.cut.clear();
    t.cut_noflow.clear();
    std::vector<uint8_t> seen;
    std::vector<size_t> todo;
    auto start = [&](int x, int y) {
        const size_t i = g.at(x, y);
        const float v = z[i];
        if (!finite_value(v) || (!seen.empty() && seen[size_t(y) * size_t(g.w) + size_t(x)])) return;
        bool across = false;
        for (int k = 1; k <= 8 && !across; k++) {
            const int nx = x + step_dx[k], ny = y + step_dy[k];
            across = (nx < 0 || ny < 0 || nx >= g.w || ny >= g.h) && z[size_t(ptrdiff_t(i) + off[k])] == v;
        }
        if (!across) return;
        if (seen.empty()) seen.assign(size_t(g.w) * size_t(g.h), 0);
        seen[size_t(y) * size_t(g.w) + size_t(x)] = 1;
        todo.assign(1, size_t(y) * size_t(g.w) + size_t(x));
        while (!todo.empty()) {
            const size_t c = todo.back();
            todo.pop_back();
            const int cx = int(c % size_t(g.w)), cy = int(c / size_t(g.w));
            const size_t fc = g.at(cx, cy);
            t.cut.push_back(uint32_t(c));
            t.cut_noflow.push_back(no_way_down(z, fc, off));
            for (int k = 1; k <= 8; k++) {
                const int nx = cx + step_dx[k], ny = cy + step_dy[k];
                if (nx < 0 || ny < 0 || nx >= g.w || ny >= g.h) continue;
                const size_t j = size_t(ny) * size_t(g.w) + size_t(nx);
                if (!seen[j] && z[size_t(ptrdiff_t(fc) + off[k])] == v) {
                    seen[j] = 1;
                    todo.push_back(j);
                }
            }
        }
    };
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            if (!on_perimeter(x, y, g.w, g.h)) {
                x = g.w - 2;  // to the row's last element
                continue;
            }
            start(x, y);
        }
}

// The flow directions of the framed tile (those of the frame's own elements
// are not the field's and are not used).
int framed_directions(const float* framed, const framed_grid& g, double dx, double dy, const tile_routes& routes,
                      std::vector<uint8_t>& dir) {
    const size_t n = size_t(g.w) * size_t(g.h);
    for (size_t r = 0; r < routes.n; r++)
        if (routes.element[r] >= n || (routes.dir[r] & DIR_MASK) > 8) return 3;
    flow_spacing s;
    s.dx.assign(size_t(g.h) + 2, dx);
    s.area.assign(size_t(g.h) + 2, 1.0);
    s.dy = dy;
    dir.resize(g.W * (size_t(g.h) + 2));
    if (int status = flow_directions(framed, g.w + 2, g.h + 2, s, dir.data())) return status;
    for (size_t r = 0; r < routes.n; r++) {
        const size_t e = routes.element[r];
        dir[g.at(int(e % size_t(g.w)), int(e / size_t(g.w)))] = routes.dir[r];
    }
    return 0;
}

// The element (of the tile, row order) that (x, y) drains to, -1 when it
// drains nowhere or out of the tile.
inline ptrdiff_t downstream(const std::vector<uint8_t>& dir, const framed_grid& g, int x, int y) {
    const int k = dir[g.at(x, y)] & DIR_MASK;
    if (!k) return -1;
    const int nx = x + step_dx[k], ny = y + step_dy[k];
    if (nx < 0 || ny < 0 || nx >= g.w || ny >= g.h) return -1;
    return ptrdiff_t(ny) * g.w + nx;
}

// The tile's counts (row order) from its initial ones: each element passes
// its count to the element it drains to inside the tile, once everything
// upstream of it has passed its own.
void accumulate(const std::vector<uint8_t>& dir, const framed_grid& g, std::vector<uint32_t>& count) {
    const size_t n = size_t(g.w) * size_t(g.h);
    std::vector<uint8_t> pending(n, 0);
    std::vector<ptrdiff_t> to(n);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            const size_t i = size_t(y) * size_t(g.w) + size_t(x);
            to[i] = downstream(dir, g, x, y);
            if (to[i] >= 0) pending[size_t(to[i])]++;
        }
    // The walks start at the sources, marked before any walk counts down.
    constexpr uint8_t SOURCE = 0xff;
    for (size_t i = 0; i < n; i++)
        if (!pending[i]) pending[i] = SOURCE;
    for (size_t i0 = 0; i0 < n; i0++) {
        if (pending[i0] != SOURCE) continue;
        for (size_t c = i0; to[c] >= 0;) {
            const size_t r = size_t(to[c]);
            count[r] += count[c];
            if (--pending[r]) break;
            c = r;
        }
    }
}

}  // namespace

int tile_flow_links(const float* framed, int w, int h, double dx, double dy, const tile_routes& routes, tile_links& t) {
    if (w <= 0 || h <= 0) return 0;
    try {
        const framed_grid g{w, h, size_t(w) + 2};
        std::vector<uint8_t> dir;
        if (int status = framed_directions(framed, g, dx, dy, routes, dir)) return status;
        cut_sets(framed, g, t);
        const size_t n = size_t(w) * size_t(h), P = perimeter_count(w, h);
        std::vector<uint32_t> count(n, 1);
        accumulate(dir, g, count);
        t.local.resize(P);
        t.next.assign(P, -1);
        t.out.assign(P, 0);
        // The first perimeter element downstream of each element, found once
        // along every path (UNKNOWN until then).
        constexpr int32_t UNKNOWN = -2;
        std::vector<int32_t> next_edge(n, UNKNOWN);
        std::vector<size_t> path;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!on_perimeter(x, y, w, h)) continue;
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                const int32_t p = perimeter_number(x, y, w, h);
                t.local[size_t(p)] = count[i];
                const int k = dir[g.at(x, y)] & DIR_MASK;
                if (!k) continue;
                const int nx = x + step_dx[k], ny = y + step_dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                    t.out[size_t(p)] = uint8_t(k);
                    continue;
                }
                path.clear();
                int cx = nx, cy = ny;
                int32_t found = -1;
                for (;;) {
                    const size_t c = size_t(cy) * size_t(w) + size_t(cx);
                    if (on_perimeter(cx, cy, w, h)) {
                        found = perimeter_number(cx, cy, w, h);
                        break;
                    }
                    if (next_edge[c] != UNKNOWN) {
                        found = next_edge[c];
                        break;
                    }
                    path.push_back(c);
                    const ptrdiff_t r = downstream(dir, g, cx, cy);
                    if (r < 0) break;  // inside elements drain only inside
                    cx = int(size_t(r) % size_t(w));
                    cy = int(size_t(r) / size_t(w));
                }
                for (size_t c : path) next_edge[c] = found;
                t.next[size_t(p)] = found;
            }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const float v = framed[g.at(x, y)];
                if (!finite_value(v)) continue;
                if (!t.numbers || v < t.least) t.least = v;
                if (!t.numbers || v > t.greatest) t.greatest = v;
                t.numbers = true;
            }
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int tile_flow_finish(const float* framed, int w, int h, double dx, double dy, const tile_routes& routes,
                     const uint32_t* inflow, double weight, float* out) {
    if (w <= 0 || h <= 0) return 0;
    try {
        const framed_grid g{w, h, size_t(w) + 2};
        std::vector<uint8_t> dir;
        if (int status = framed_directions(framed, g, dx, dy, routes, dir)) return status;
        const size_t n = size_t(w) * size_t(h);
        std::vector<uint32_t> count(n, 1);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (on_perimeter(x, y, w, h))
                    count[size_t(y) * size_t(w) + size_t(x)] += inflow[perimeter_number(x, y, w, h)];
        accumulate(dir, g, count);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                out[i] = finite_value(framed[g.at(x, y)]) ? float(double(count[i]) * weight) : nan;
            }
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int tile_flow_inflows(size_t nodes, const uint32_t* local, const int64_t* to, const uint8_t* whole, uint32_t* inflow) {
    try {
        // Kahn's order: a node passes on once every node linked to it has.
        std::vector<uint32_t> pending(nodes, 0), passed(nodes, 0);
        for (size_t v = 0; v < nodes; v++) {
            inflow[v] = 0;
            if (to[v] >= 0) pending[size_t(to[v])]++;
        }
        std::vector<size_t> sources, ready;
        for (size_t v = 0; v < nodes; v++)
            if (!pending[v]) sources.push_back(v);
        size_t done = 0;
        for (size_t v0 : sources) {
            ready.push_back(v0);
            while (!ready.empty()) {
                const size_t v = ready.back();
                ready.pop_back();
                done++;
                if (to[v] < 0) continue;
                const size_t r = size_t(to[v]);
                const uint32_t gone = whole[v] ? passed[v] + inflow[v] + local[v] : passed[v] + inflow[v];
                if (whole[v]) inflow[r] += gone;
                else passed[r] += gone;
                if (--pending[r] == 0) ready.push_back(r);
            }
        }
        return done == nodes ? 0 : 3;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}
