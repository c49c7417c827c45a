/*
 * Composes affine transforms for resampled grids, and holds the one marker object that callers
 * recognise by its address, not its contents.
 */
#include "store/geo.h"

const hf_geo_ptr& geo_dropped() {
    static const hf_geo_ptr marker = std::make_shared<const hf_geo>();
    return marker;
}

hf_geo_ptr geo_resampled(const hf_geo_ptr& g, double a, double b, double c, double d, double e, double f) {
    if (!g || g == geo_dropped()) return g;
    if (!g->has_transform) return g;
    auto r = std::make_shared<hf_geo>(*g);
    const double* t = g->gt;
    // Puts (u, v) into the old transform: t = {100, 10, 0, ...} with a = 2, b = 3 gives origin
    // 120, step 30.
    r->gt[0] = t[0] + t[1] * a + t[2] * d;
    r->gt[1] = t[1] * b + t[2] * e;
    r->gt[2] = t[1] * c + t[2] * f;
    r->gt[3] = t[3] + t[4] * a + t[5] * d;
    r->gt[4] = t[4] * b + t[5] * e;
    r->gt[5] = t[4] * c + t[5] * f;
    return r;
}
