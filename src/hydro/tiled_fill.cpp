// Depression filling tile by tile, after R. Barnes (2016), "Parallel
// priority-flood depression filling for trillion cell digital elevation
// models", Computers & Geosciences 96, 56-68.
//
// Each tile is flooded alone by priority flood, its outlets being the
// field's own (the field's border and the elements next to nodata: the
// ocean) and every element of its perimeter, each perimeter element with a
// label of its own. The flood parts the tile into catchments, one per
// outlet, and fills each element to F, the lowest height at which its water
// reaches the catchment's outlet. Where two catchments touch, the lowest
// max(F(u), F(v)) over touching elements u, v is the height at which water
// spills from one outlet to the other; across a tile edge two perimeter
// elements spill at the higher of their heights. Those spills are a small
// graph on the perimeter elements and the ocean; a priority flood on the
// graph from the ocean gives each perimeter element its level L, the lowest
// height at which its water reaches the ocean through any tiles. The tile is
// then flooded alone once more and each element raised to max(F, L of its
// catchment). This is the fill of the whole field element for element: the
// level of an element is max(F, L) along any path through the graph, and no
// path does better (max(F, L) never rises by more than an element's own
// height from one element to its neighbour, within a catchment, across two
// catchments or across tiles), so the tiles agree with the one flood of
// the whole field, which is unique.
//
// The tile is flooded twice rather than kept between the two steps (the
// paper's "evict" strategy): the scheduler then never holds more than the
// tiles it is working on.
#include "hydro/tiled_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <queue>
#include <unordered_map>
#include <utility>

#include "grid/finite.h"
#include "hydro/priority_flood.h"

namespace {

// Labels of the flood: 0 none yet, 1 the ocean, 2 + p perimeter element p.
constexpr uint32_t OCEAN_LABEL = 1, FIRST_PERIMETER_LABEL = 2;

bool on_perimeter(int x, int y, int w, int h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; }

// The tile copied out of its frame into z and flooded, with the labels of
// its catchments; *perimeter receives the number of perimeter elements.
int flood_tile(const float* framed, int w, int h, std::vector<float>& z, std::vector<uint32_t>& label,
               size_t* perimeter) {
    const size_t W = size_t(w) + 2, n = size_t(w) * size_t(h);
    z.resize(n);
    label.assign(n, 0);
    uint32_t p = 0;
    for (int y = 0; y < h; y++) {
        const float* row = framed + (size_t(y) + 1) * W + 1;
        for (int x = 0; x < w; x++) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            z[i] = row[x];
            const bool edge = on_perimeter(x, y, w, h);
            const uint32_t own = edge ? FIRST_PERIMETER_LABEL + p++ : 0;
            if (!finite_value(row[x])) continue;
            bool outlet = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    outlet |= !finite_value(row[ptrdiff_t(x) + ptrdiff_t(dy) * ptrdiff_t(W) + dx]);
            label[i] = outlet ? OCEAN_LABEL : own;
        }
    }
    *perimeter = p;
    return priority_flood_labelled(z.data(), w, h, label.data());
}

int32_t graph_label(uint32_t l) { return l == OCEAN_LABEL ? TILE_OCEAN : int32_t(l - FIRST_PERIMETER_LABEL); }

}  // namespace

int tile_fill_graph(const float* framed, int w, int h, tile_graph& g) {
    if (w <= 0 || h <= 0) return 0;
    try {
        std::vector<float> z;
        std::vector<uint32_t> label;
        size_t perimeter;
        if (int status = flood_tile(framed, w, h, z, label, &perimeter)) return status;
        g.label.resize(perimeter);
        g.z.resize(perimeter);
        const size_t W = size_t(w) + 2;
        size_t p = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                if (!on_perimeter(x, y, w, h)) continue;
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                g.z[p] = framed[(size_t(y) + 1) * W + size_t(x) + 1];
                g.label[p] = finite_value(g.z[p]) ? graph_label(label[i]) : TILE_NODATA;
                p++;
            }
        // The lowest spill between every two catchments that touch, looking
        // from each element at the four neighbours after it in row order.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const float v = framed[(size_t(y) + 1) * W + size_t(x) + 1];
                if (!finite_value(v)) continue;
                if (!g.numbers || v < g.least) g.least = v;
                if (!g.numbers || v > g.greatest) g.greatest = v;
                g.numbers = true;
            }
        std::unordered_map<uint64_t, float> spill;
        auto touch = [&](size_t i, size_t j) {
            const uint32_t li = label[i], lj = label[j];
            if (li == lj || !li || !lj) return;
            const uint64_t key = uint64_t(std::min(li, lj)) << 32 | std::max(li, lj);
            const float s = std::max(z[i], z[j]);
            auto [it, fresh] = spill.emplace(key, s);
            if (!fresh && s < it->second) it->second = s;
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (!label[i]) continue;
                if (x + 1 < w) touch(i, i + 1);
                if (y + 1 < h) {
                    const size_t below = i + size_t(w);
                    if (x > 0) touch(i, below - 1);
                    touch(i, below);
                    if (x + 1 < w) touch(i, below + 1);
                }
            }
        std::vector<std::pair<uint64_t, float>> edges(spill.begin(), spill.end());
        std::sort(edges.begin(), edges.end());
        g.a.resize(edges.size());
        g.b.resize(edges.size());
        g.height.resize(edges.size());
        for (size_t k = 0; k < edges.size(); k++) {
            g.a[k] = graph_label(uint32_t(edges[k].first >> 32));
            g.b[k] = graph_label(uint32_t(edges[k].first));
            g.height[k] = edges[k].second;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int tile_fill_finish(const float* framed, int w, int h, const float* levels, float* out) {
    if (w <= 0 || h <= 0) return 0;
    try {
        std::vector<float> z;
        std::vector<uint32_t> label;
        size_t perimeter;
        if (int status = flood_tile(framed, w, h, z, label, &perimeter)) return status;
        const size_t n = size_t(w) * size_t(h);
        for (size_t i = 0; i < n; i++) {
            const uint32_t l = label[i];
            out[i] = l >= FIRST_PERIMETER_LABEL ? std::max(z[i], levels[l - FIRST_PERIMETER_LABEL]) : z[i];
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

int tile_spill_levels(size_t nodes, const int64_t* a, const int64_t* b, const float* height, size_t edges,
                      float* level) {
    if (nodes >= size_t(std::numeric_limits<uint32_t>::max())) return 2;
    try {
        // The edges of every node, both ways (compressed rows).
        std::vector<size_t> first(nodes + 2, 0);
        for (size_t k = 0; k < edges; k++) first[size_t(a[k]) + 1]++, first[size_t(b[k]) + 1]++;
        for (size_t v = 0; v <= nodes; v++) first[v + 1] += first[v];
        std::vector<std::pair<uint32_t, float>> to(2 * edges);
        std::vector<size_t> fill(first.begin(), first.end() - 1);
        for (size_t k = 0; k < edges; k++) {
            to[fill[size_t(a[k])]++] = {uint32_t(b[k]), height[k]};
            to[fill[size_t(b[k])]++] = {uint32_t(a[k]), height[k]};
        }
        // A priority flood from the ocean: a node's level is the higher of
        // its edge's spill and the level it was reached from.
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> best(nodes + 1, inf);
        std::vector<uint8_t> done(nodes + 1, 0);
        using entry = std::pair<float, uint32_t>;
        std::priority_queue<entry, std::vector<entry>, std::greater<entry>> open;
        best[nodes] = -inf;
        open.push({-inf, uint32_t(nodes)});
        while (!open.empty()) {
            const auto [l, v] = open.top();
            open.pop();
            if (done[v]) continue;
            done[v] = 1;
            for (size_t k = first[v]; k < first[v + 1]; k++) {
                const uint32_t u = to[k].first;
                const float s = std::max(l, to[k].second);
                if (!done[u] && s < best[u]) {
                    best[u] = s;
                    open.push({s, u});
                }
            }
        }
        std::copy(best.begin(), best.begin() + ptrdiff_t(nodes), level);
        return 0;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}
