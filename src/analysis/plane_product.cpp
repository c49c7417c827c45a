// The tile test on the top field, and the generic body of the neighbourhood
// commands, which runs under the edge rule the tile test decides.
#include <utility>

#include "analysis/analysis.h"
#include "store/hf.h"

// hf_tilable_top(report)
// The tile test on X: 1 tileable, 0 not, 2 (with "Oops: stack empty.\n") when
// the stack is empty.
int hf_tilable_top(int report) {
    if (stack_empty()) return 2;
    return hf_tilable(stack_top(), report);
}

int hf_plane_product(const char* name, bool complex, hf_geo_ptr geo, const plane_fn& run) {
    const hf_entry& src = stack_top();
    bool wrap = hf_tilable(src, 0) == 1;
    hf_entry r;
    int w = src.xsize, h = src.ysize;
    if (hf_alloc_result(r, w, h, name, complex)) return 1;
    if (geo) r.geo = std::move(geo);
    if (run(src.re(), r.re(), w, h, wrap)) return 1;
    hf_replace_top(std::move(r));
    return hf_update_range();
}
