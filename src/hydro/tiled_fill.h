// Depression filling of a field too large for one machine, one tile at a
// time: the steps a scheduler runs on each tile and the small graph between
// them (see tiled_fill.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A tile's perimeter elements are numbered 0 .. P-1 in row order (the whole
// first and last rows, the first and last element of every other row). Its
// spill graph: each perimeter element's label (its own number, OCEAN when
// water leaves the field there, NODATA when it is not a number) and height,
// and the lowest spill height between every two catchments of the tile that
// touch (a[k], b[k], height[k]; a catchment is named by its perimeter
// element's number, or OCEAN for the field's own outlets in the tile). And
// the least and greatest number of the tile (`numbers` says whether it has
// any), so that a field without numbers or a constant one can be refused as
// the program refuses it.
constexpr int32_t TILE_OCEAN = -1, TILE_NODATA = -2;
struct tile_graph {
    std::vector<int32_t> label;
    std::vector<float> z;
    std::vector<int32_t> a, b;
    std::vector<float> height;
    bool numbers = false;
    float least = 0, greatest = 0;
};

// The tile of w x h elements is given with a frame of one element, the
// neighbouring tiles' elements or nodata beyond the field: (w + 2) x (h + 2)
// floats in row order. 0, 1 on an interrupt, 2 when memory ran out.
int tile_fill_graph(const float* framed, int w, int h, tile_graph& g);

// The filled tile into out (w x h): the tile filled alone towards its
// perimeter, then each catchment raised to at least the level of its
// perimeter element (levels, P of them, as tile_spill_levels found them).
// 0, 1 or 2 as above.
int tile_fill_finish(const float* framed, int w, int h, const float* levels, float* out);

// The level of every node of the spill graph of all tiles: the lowest height
// at which water from the node reaches the ocean (node `nodes`), over edges
// a[k] - b[k] of spill height height[k] (+infinity for a node that cannot
// reach it). level has `nodes` floats. 0, or 2 when memory ran out.
int tile_spill_levels(size_t nodes, const int64_t* a, const int64_t* b, const float* height, size_t edges,
                      float* level);
