#include "store/geo.h"

#include <limits>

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

namespace {

// Removes a key whose value is held in the directory itself (location 0)
// from a GeoKey directory: a header of four shorts, then four per key.
void drop_inline_key(std::vector<unsigned short>& dir, unsigned short key) {
    if (dir.size() < 4) return;
    for (size_t k = 4; k + 3 < dir.size(); k += 4)
        if (dir[k] == key && dir[k + 1] == 0) {
            dir.erase(dir.begin() + long(k), dir.begin() + long(k) + 4);
            dir[3]--;
            return;
        }
}

}  // namespace

hf_geo_ptr geo_product(const hf_geo_ptr& g, const char* unit) {
    if (!g || g == geo_dropped()) return g;
    auto r = std::make_shared<hf_geo>(*g);
    r->unit = unit ? unit : "";
    r->description.clear();  // the source band's, not the product's
    r->scale = 1;            // the product's values are not the file's stored ones
    r->offset = 0;
    r->has_nodata = true;
    r->nodata = std::numeric_limits<double>::quiet_NaN();
    const unsigned short vertical_units_key = 4099;
    drop_inline_key(r->geokeys, vertical_units_key);
    return r;
}
