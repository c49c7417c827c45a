// The one neighbourhood engine of every operation that reads the neighbours of
// each element (smooth, nsmooth, diff, dif2, lslope, lcurve, the fill passes
// and the flow directions).
//
// A kernel sees one row through a row_view: the row itself and the rows above
// and below it, chosen once per row by the shared edge rule, and for each
// column x the columns xl and xr of its left and right neighbours. Only the
// first and the last column go through the edge rule; the interior passes
// x - 1 and x + 1 as they are, so the inner loop has no edge test at all and
// the compiler sees plain neighbouring loads. The corners follow from the two
// choices: the upper-left neighbour is up[xl], and so on.
#pragma once

#include <cstddef>

#include "analysis/edge.h"
#include "core/parallel.h"

struct row_view {
    const float* up;    // the row above, under the edge rule
    const float* mid;   // the row itself
    const float* down;  // the row below, under the edge rule
    int y;              // the row's index
};

// Row y of the w x h field s, with its neighbour rows under the edge rule.
inline row_view view_row(const float* s, int w, int h, int y, bool wrap) {
    return {s + size_t(edge_index(y - 1, h, wrap)) * size_t(w), s + size_t(y) * size_t(w),
            s + size_t(edge_index(y + 1, h, wrap)) * size_t(w), y};
}

// Calls k(row, x, xl, xr) for every column of rows y0 .. y1 - 1, in row order.
template <class Kernel>
inline void neighbour_rows(const float* s, int w, int h, bool wrap, long y0, long y1, Kernel& k) {
    for (long yy = y0; yy < y1; yy++) {
        const row_view r = view_row(s, w, h, int(yy), wrap);
        k(r, 0, edge_index(-1, w, wrap), edge_index(1, w, wrap));
        for (int x = 1; x < w - 1; x++) k(r, x, x - 1, x + 1);
        if (w > 1) k(r, w - 1, w - 2, edge_index(w, w, wrap));
    }
}

// The whole field, rows shared out over the threads (core/parallel.h). Each
// call of the kernel must write only what belongs to its own element. 0, or 1
// when an interrupt stopped the pass part way.
template <class Kernel>
inline int neighbour_pass(const float* s, int w, int h, bool wrap, Kernel k) {
    return parallel_for(0, h, 1, [&](long y0, long y1) {
        Kernel mine = k;
        neighbour_rows(s, w, h, wrap, y0, y1, mine);
    });
}

// The same for kernels that return 1 for the elements they count (pits,
// changed elements) and 0 otherwise; the count goes to *total.
template <class Kernel>
inline int neighbour_count(const float* s, int w, int h, bool wrap, Kernel k, long* total) {
    return parallel_count(0, h, 1, [&](long y0, long y1) {
        long n = 0;
        auto counting = [&](const row_view& r, int x, int xl, int xr) { n += k(r, x, xl, xr); };
        neighbour_rows(s, w, h, wrap, y0, y1, counting);
        return n;
    }, total);
}
