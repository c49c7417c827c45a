// joinx / joiny: the two top fields side by side or one above the other.
#include <algorithm>
#include <utility>

#include "core/msg.h"
#include "core/parallel.h"
#include "geometry/geometry.h"
#include "store/hf.h"
#include "store/stack_cmds.h"

// join: A (X) and B (Y) pasted into one field, A at the left (joinx) or on
// top (joiny); uncovered parts are 0. Both inputs are replaced by the result.
int join(int horizontal) {
    const hf_entry& a = stack_slot(0);
    const hf_entry& b = stack_slot(1);
    if (a.complex || (!b.empty() && b.complex)) {
        out("join error: matrix complex.\n");
        return 1;
    }
    if (b.empty()) {
        out("join error: two heightfields are required\n");
        return 1;
    }
    int64_t w = horizontal ? int64_t(a.xsize) + b.xsize : std::max(a.xsize, b.xsize);
    int64_t h = horizontal ? std::max(a.ysize, b.ysize) : int64_t(a.ysize) + b.ysize;
    hf_entry r;
    if (w > INT32_MAX || h > INT32_MAX) {
        out("Error: out of memory.\n");
        return 1;
    }
    if (hf_alloc_result(r, int(w), int(h), horizontal ? "joinx" : "joiny")) return 1;
    int bx = horizontal ? a.xsize : 0, by = horizontal ? 0 : a.ysize;
    // A lies at the result's origin on its own grid; without geography of
    // its own the result extends B's grid.
    r.geo = a.geo ? a.geo : geo_shifted(b.geo, -bx, -by);
    if (!r.geo) r.geo = geo_dropped();
    if (parallel_for(0, a.ysize, 1,
                     [&](long y0, long y1) {
                         for (int y = int(y0); y < y1; y++)
                             std::copy_n(a.re() + size_t(y) * a.xsize, a.xsize, &r.at(0, y));
                     }) ||
        parallel_for(0, b.ysize, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++) std::copy_n(b.re() + size_t(y) * b.xsize, b.xsize, &r.at(bx, by + y));
        }))
        return 1;
    hf_pop();
    hf_replace_top(std::move(r));
    return hf_update_range();
}
