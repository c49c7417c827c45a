// Rays against a height field: element (i, j) stands at (i, j) with its
// height as z, the cells between four elements are bilinear patches. A
// pyramid of block maxima lets a ray skip every block it passes above, and a
// ray that reaches a cell meets its patch exactly (a quadratic in the ray's
// parameter), so the first hit is exact and costs a few steps per scale.
// Not-a-number elements are holes: a cell with one has no surface, or, when
// the pyramid is given a floor, a level one at the floor's height (the
// bottom of a cut, with walls where the ray meets a cell's side below its
// surface).
#pragma once

#include <limits>
#include <vector>

struct height_pyramid {
    const float* h = nullptr;  // the elements, row after row
    int nx = 0, ny = 0;        // elements; the cells are (nx - 1) x (ny - 1)
    // Level k: the maxima of blocks of 2^k x 2^k cells, w[k] x hgt[k] of them.
    std::vector<std::vector<float>> max;
    std::vector<int> w, hgt;
    float top = 0;    // the highest element; -infinity when there is none
    float floor = 0;  // the level of the holes' cells; -infinity: no surface
};

// Builds the pyramid of the nx x ny elements h (kept by pointer; at least
// 2 x 2) on every core, the holes' cells at `floor` (-infinity: none). False
// when the memory could not be had.
bool build_height_pyramid(const float* h, int nx, int ny, height_pyramid& p,
                          float floor = -std::numeric_limits<float>::infinity());

// The first t in [t0, t1] where the ray o + t d meets the surface coming from
// above; false when it does not. d's x and y are in elements, z in heights.
bool height_ray_hit(const height_pyramid& p, const double o[3], const double d[3], double t0, double t1, double* t);

// The height at (x, y) on the patches (clamped to the field); NaN in a hole.
double height_at(const height_pyramid& p, double x, double y);

// The cell index of coordinate x on a ray going in direction dx: on a cell
// boundary the cell ahead of the ray; within 0 .. cells - 1.
int height_cell_ahead(double x, double dx, int cells);

// Whether cell (cx, cy) is a hole (one of its corners is not a number).
bool height_cell_hole(const height_pyramid& p, int cx, int cy);

// The height at (x, y) on the patch of cell (cx, cy), (x, y) within it or on
// its sides; NaN for a hole's cell.
double height_in_cell(const height_pyramid& p, int cx, int cy, double x, double y);
