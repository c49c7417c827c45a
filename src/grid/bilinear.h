// The bilinear sampler: the patch through the four corners of a cell, blended
// along the first direction in each of its two rows, then between the rows.
// Every caller that samples a grid bilinearly computes it in this one order of
// terms, so that the same corners and fractions give the same bits wherever
// they are sampled.
#pragma once

#include <algorithm>
#include <cstddef>

// The patch at fraction u along a0 -> a1 (and b0 -> b1) and v from the row of
// a to the row of b.
template <class T>
inline double bilinear_patch(T a0, T a1, T b0, T b1, double u, double v) {
    return (a0 * (1 - u) + a1 * u) * (1 - v) + (b0 * (1 - u) + b1 * u) * v;
}

// The grid of nx x ny values (rows of nx, at least 2 x 2) at (x, y), the
// position clamped to the grid.
inline double bilinear_clamped(const float* g, int nx, int ny, double x, double y) {
    x = std::min(std::max(x, 0.0), double(nx - 1));
    y = std::min(std::max(y, 0.0), double(ny - 1));
    int cx = std::min(int(x), nx - 2), cy = std::min(int(y), ny - 2);
    const float* a = g + size_t(cy) * size_t(nx) + size_t(cx);
    const float* b = a + nx;
    return bilinear_patch(a[0], a[1], b[0], b[1], x - cx, y - cy);
}
