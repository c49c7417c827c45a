// D8 flow accumulation of a field too large for one machine, one tile at a
// time: the steps a scheduler runs on each tile and the small graph between
// them (see tiled_flow.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a tile of w x h elements tells the graph, for each of its perimeter
// elements (numbered 0 .. P-1 in row order, as the tiled fill numbers them):
// `local`, the number of the tile's elements that drain through it (itself
// included); `next`, the perimeter element its water reaches next inside the
// tile (-1 when none: it leaves the tile at once, or ends in a sink or
// outlet inside); `out`, the step k = 1..8 by which it drains straight into
// a neighbouring tile (0 when it does not). And the least and greatest
// finite height of the tile (`numbers` says whether it has any).
//
// `cut` lists the tile's elements (row order) of every set of elements of
// one height (8-connected) that continues across the tile's edge, whose
// flats only the whole set can route; `cut_noflow` says for each whether it
// has no way down (finite, its eight neighbours finite and none lower).
struct tile_links {
    std::vector<uint32_t> local;
    std::vector<int32_t> next;
    std::vector<uint8_t> out;
    bool numbers = false;
    float least = 0, greatest = 0;
    std::vector<uint32_t> cut;
    std::vector<uint8_t> cut_noflow;
};

// The directions of some of a tile's elements given from outside (the
// routes across flats the tile's edge cuts): element (row order) and byte.
struct tile_routes {
    const uint32_t* element = nullptr;
    const uint8_t* dir = nullptr;
    size_t n = 0;
};

// The tile of w x h elements is given with a frame of one element, the
// neighbouring tiles' elements or NaN beyond the field: (w + 2) x (h + 2)
// floats in row order; dx and dy the distances between columns and rows;
// `routes` replace the tile's own directions of the elements they name.
// 0, 1 on an interrupt, 2 when memory ran out, 3 when a route names an
// element outside the tile or a step beyond 8.
int tile_flow_links(const float* framed, int w, int h, double dx, double dy, const tile_routes& routes, tile_links& t);

// The accumulation of the tile into out (w x h): `weight` times the number
// of elements that drain through each, counting at every perimeter element
// `inflow` more (P of them: what comes in from other tiles, as
// tile_flow_inflows found it); NaN where the tile is not finite. 0, 1, 2 or
// 3 as above.
int tile_flow_finish(const float* framed, int w, int h, double dx, double dy, const tile_routes& routes,
                     const uint32_t* inflow, double weight, float* out);

// What flows into every node of the graph of all tiles' perimeter elements
// from other tiles: node v has `local[v]` of its own tile and passes on to
// node to[v] (-1 none) either what came into it from other tiles, with what
// its own tile's perimeter elements upstream passed to it (whole[v] 0: the
// next perimeter element of the same tile), or that and local[v] (whole[v]
// 1: into another tile). inflow has `nodes` counts. Counts are added modulo
// 2^32, as the program's are. 0, 2 when memory ran out, 3 when the links
// make a cycle (no flow directions make one).
int tile_flow_inflows(size_t nodes, const uint32_t* local, const int64_t* to, const uint8_t* whole, uint32_t* inflow);
