// The tiled depression fill against the fill of the whole field: small random
// fields (flats, ties, nodata) cut into random tiles, each tile flooded alone,
// the spill graph between the tiles put together here as a scheduler would,
// and the tiles finished with its levels; and the labelled flood's catchments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "hydro/priority_flood.h"
#include "hydro/tiled_fill.h"

namespace {

const float nan_value = std::numeric_limits<float>::quiet_NaN();

struct field {
    int w, h;
    std::vector<float> z;
    // The height at (x, y), nodata beyond the field.
    float at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? nan_value : z[size_t(y * w + x)]; }
};

// Heights take only 2 to 9 levels, 0.25 apart, so flats and ties are common. Two fields in three
// have no nodata; the others lose about one element in 5 to 24.
field random_field(std::mt19937& rng) {
    field f;
    f.w = 2 + int(rng() % 30);
    f.h = 2 + int(rng() % 30);
    const int levels = 2 + int(rng() % 8);
    const unsigned holes = rng() % 3 ? 0 : 5 + rng() % 20;
    for (int i = 0; i < f.w * f.h; i++)
        f.z.push_back(holes && rng() % holes == 0 ? nan_value : float(rng() % unsigned(levels)) * 0.25f);
    return f;
}

// Cuts 0 .. n into one to five pieces.
std::vector<int> cuts(std::mt19937& rng, int n) {
    // Both ends are in the list, so no piece is empty. Below n = 8 the divisor is 1 and each
    // position is cut until the list holds five entries: n = 7 gives 0 1 2 3 4 7, with tiles one
    // element wide.
    std::vector<int> at{0};
    for (int c = 1; c < n; c++)
        if (rng() % unsigned(std::max(1, n / 4)) == 0 && at.size() < 5) at.push_back(c);
    at.push_back(n);
    return at;
}

// Runs three stages in order: a graph for each tile, one level solve over the joined graphs, then
// a finish for each tile with its own levels. It returns a value, so failures use EXPECT: ASSERT
// needs a void function.
std::vector<float> tiled_fill(const field& f, const std::vector<int>& xs, const std::vector<int>& ys) {
    // Each tile's frame, graph and the global node of each perimeter element.
    struct tile {
        int x0, y0, w, h;
        std::vector<float> framed;
        tile_graph g;
        size_t first;
    };
    std::vector<tile> tiles;
    std::vector<int64_t> node_of(f.z.size(), -1);  // perimeter element -> node
    size_t nodes = 0;
    for (size_t j = 0; j + 1 < ys.size(); j++)
        for (size_t i = 0; i + 1 < xs.size(); i++) {
            tile t{xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j], {}, {}, nodes};
            // The frame is (w + 2) x (h + 2), row by row: the tile plus one ring of its
            // neighbours' heights, nodata where the ring leaves the field.
            for (int y = -1; y <= t.h; y++)
                for (int x = -1; x <= t.w; x++) t.framed.push_back(f.at(t.x0 + x, t.y0 + y));
            EXPECT_EQ(tile_fill_graph(t.framed.data(), t.w, t.h, t.g), 0);
            tiles.push_back(std::move(t));
            nodes += tiles.back().g.label.size();
        }
    // One past the last tile node. The ocean can be the end of a link but has no entry in level,
    // which holds only nodes values.
    const int64_t ocean = int64_t(nodes);
    std::vector<int64_t> a, b;
    std::vector<float> height;
    for (const tile& t : tiles) {
        size_t p = 0;
        for (int y = 0; y < t.h; y++)
            for (int x = 0; x < t.w; x++) {
                // Labels cover only the perimeter, in row order. In a 4 x 3 tile p is 0 to 3 along
                // the top, 4 and 5 at the ends of the middle row, and 6 to 9 along the bottom.
                if (x && y && x < t.w - 1 && y < t.h - 1) continue;
                const int32_t l = t.g.label[p];
                // Label 2 in a tile with first = 7 is node 9. Nodata keeps -1, so the links below
                // skip it.
                node_of[size_t((t.y0 + y) * f.w + t.x0 + x)] = l == TILE_OCEAN    ? ocean
                                                               : l == TILE_NODATA ? -1
                                                                                  : int64_t(t.first) + l;
                p++;
            }
        EXPECT_EQ(p, t.g.label.size());
        for (size_t k = 0; k < t.g.a.size(); k++) {
            a.push_back(t.g.a[k] == TILE_OCEAN ? ocean : int64_t(t.first) + t.g.a[k]);
            b.push_back(t.g.b[k] == TILE_OCEAN ? ocean : int64_t(t.first) + t.g.b[k]);
            height.push_back(t.g.height[k]);
        }
    }
    // Across tile edges: every two neighbouring perimeter elements of
    // different tiles.
    auto tile_of = [&](const std::vector<int>& c, int v) {
        // Finds c[k] <= v < c[k + 1], so v must lie below the last cut. With cuts 0 3 8, v = 3 is
        // in tile 1.
        size_t k = 0;
        while (c[k + 1] <= v) k++;
        return k;
    };
    // Diagonals count, so tiles that touch only at a corner are linked too. Each pair is met from
    // both sides and goes in twice, as (u, v) and (v, u).
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= f.w || ny >= f.h) continue;
                    if (tile_of(xs, x) == tile_of(xs, nx) && tile_of(ys, y) == tile_of(ys, ny)) continue;
                    const int64_t u = node_of[size_t(y * f.w + x)], v = node_of[size_t(ny * f.w + nx)];
                    if (u < 0 || v < 0) continue;
                    a.push_back(u);
                    b.push_back(v);
                    // Water crossing between the two must reach the higher one: 0.25 beside 0.75
                    // links at 0.75.
                    height.push_back(std::max(f.at(x, y), f.at(nx, ny)));
                }
    std::vector<float> level(nodes), out(f.z.size());
    EXPECT_EQ(tile_spill_levels(nodes, a.data(), b.data(), height.data(), a.size(), level.data()), 0);
    for (const tile& t : tiles) {
        std::vector<float> part(size_t(t.w) * size_t(t.h));
        // Nodes were numbered tile by tile, so level + first is this tile's run of levels, indexed
        // by its own labels.
        EXPECT_EQ(tile_fill_finish(t.framed.data(), t.w, t.h, level.data() + t.first, part.data()), 0);
        for (int y = 0; y < t.h; y++)
            for (int x = 0; x < t.w; x++) out[size_t((t.y0 + y) * f.w + t.x0 + x)] = part[size_t(y * t.w + x)];
    }
    return out;
}

TEST(TiledFill, TheTilesTogetherAreTheFillOfTheWholeField) {
    std::mt19937 rng(31);
    for (int run = 0; run < 300; run++) {
        const field f = random_field(rng);
        std::vector<float> want = f.z;
        ASSERT_EQ(priority_flood(want.data(), f.w, f.h, false), 0);
        const std::vector<int> xs = cuts(rng, f.w), ys = cuts(rng, f.h);
        const std::vector<float> got = tiled_fill(f, xs, ys);
        for (size_t i = 0; i < got.size(); i++) {
            if (std::isnan(want[i])) {
                ASSERT_TRUE(std::isnan(got[i])) << "run " << run << " element " << i;
                continue;
            }
            ASSERT_EQ(got[i], want[i]) << "run " << run << " element " << i << " of " << f.w << " x " << f.h << " in "
                                       << xs.size() - 1 << " x " << ys.size() - 1 << " tiles";
        }
    }
}

// Outlets of the caller's choosing, each with its label: every element is
// reached, never lowered, and its catchment holds a path to its outlet that
// never rises above the element's level.
TEST(TiledFill, TheLabelledFloodPartsTheFieldIntoCatchments) {
    std::mt19937 rng(5);
    for (int run = 0; run < 200; run++) {
        field f = random_field(rng);
        for (float& v : f.z)
            if (!std::isfinite(v)) v = 0.5f;  // every element reachable from the border
        const size_t n = f.z.size();
        std::vector<uint32_t> label(n, 0);
        uint32_t next = 1;
        // About a third of the border elements become outlets, each with a label of its own; 0
        // marks the rest.
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++)
                if ((x == 0 || y == 0 || x == f.w - 1 || y == f.h - 1) && std::isfinite(f.at(x, y)) && rng() % 3 == 0)
                    label[size_t(y * f.w + x)] = next++;
        if (next == 1) continue;
        // The flood overwrites label with catchments, so the outlets are kept for the search
        // below.
        const std::vector<uint32_t> outlet = label;
        std::vector<float> z = f.z;
        ASSERT_EQ(priority_flood_labelled(z.data(), f.w, f.h, label.data()), 0);
        for (size_t c = 0; c < n; c++) {
            if (!std::isfinite(f.z[c])) continue;
            ASSERT_NE(label[c], 0u) << "run " << run;
            ASSERT_GE(z[c], f.z[c]);
            // From the outlet, through the catchment, no higher than z[c].
            std::vector<uint8_t> seen(n, 0);
            std::vector<size_t> todo;
            // Labels are unique, so this finds at most one start, and none if the outlet's level
            // is above z[c]; the check then fails.
            for (size_t i = 0; i < n; i++)
                if (outlet[i] == label[c] && z[i] <= z[c]) todo.push_back(i), seen[i] = 1;
            bool reached = false;
            while (!todo.empty() && !reached) {
                size_t i = todo.back();
                todo.pop_back();
                reached = i == c;
                int x = int(i) % f.w, y = int(i) / f.w;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= f.w || ny >= f.h) continue;
                        size_t j = size_t(ny * f.w + nx);
                        // Original heights are compared with the filled level, so the path may
                        // cross a pit that the flood raised but not a ridge above z[c].
                        if (seen[j] || label[j] != label[c] || !(f.z[j] <= z[c])) continue;
                        seen[j] = 1;
                        todo.push_back(j);
                    }
            }
            ASSERT_TRUE(reached) << "run " << run << " element " << c;
        }
    }
}

}  // namespace
