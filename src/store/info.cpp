// info: everything known of X, its values and its geography.
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/msg.h"
#include "store/hf.h"
#include "store/stack_cmds.h"

namespace {

// The real plane's finite range and its NaN and infinite elements.
struct value_census {
    size_t nan = 0, inf = 0, finite = 0;
    double lo = 0, hi = 0;
};

value_census take_census(const hf_entry& e) {
    value_census c;
    const float* p = e.re();
    for (size_t i = 0, n = e.count(); i < n; i++) {
        float v = p[i];
        if (std::isnan(v)) {
            c.nan++;
        } else if (std::isinf(v)) {
            c.inf++;
        } else {
            if (c.finite == 0 || v < c.lo) c.lo = v;
            if (c.finite == 0 || v > c.hi) c.hi = v;
            c.finite++;
        }
    }
    return c;
}

// Whether a GeoTIFF key directory (4 shorts of header, 4 a key) names a
// model type (key 1024): a reference system of some kind.
bool names_model(const std::vector<unsigned short>& keys) {
    for (size_t k = 4; k + 3 < keys.size(); k += 4)
        if (keys[k] == 1024) return true;
    return false;
}

void print_geography(const hf_geo& g) {
    if (g.has_transform) {
        const double* t = g.gt;
        out("geotransform: %.17g %.17g %.17g %.17g %.17g %.17g\n", t[0], t[1], t[2], t[3], t[4], t[5]);
        out("origin: %.17g, %.17g  pixel size: %.17g x %.17g", t[0], t[3], t[1], t[5]);
        if (t[2] != 0 || t[4] != 0) out("  rotation: %.17g, %.17g", t[2], t[4]);
        out("\n");
    } else {
        out("geotransform: none\n");
    }
    if (g.epsg) out("CRS: EPSG:%d (%s)\n", g.epsg, g.geographic ? "geographic" : "projected");
    else if (!g.crs_wkt.empty()) out("CRS: %s\n", g.geographic ? "geographic" : "projected");
    else if (names_model(g.geokeys)) out("CRS: the file's own GeoTIFF keys, without EPSG code\n");
    else out("CRS: none\n");
    if (!g.crs_wkt.empty()) out("WKT: %s\n", g.crs_wkt.c_str());
    if (g.has_nodata) out("nodata: %.17g\n", g.nodata);
    else out("nodata: none\n");
    if (!g.unit.empty()) out("unit: %s\n", g.unit.c_str());
    if (!g.description.empty()) out("description: %s\n", g.description.c_str());
    if (g.scale != 1 || g.offset != 0) out("file values: height = value x %.17g + %.17g\n", g.scale, g.offset);
}

}  // namespace

// Messages: "%s: [%d x %d]" (" complex"), "values: %zu finite, %zu NaN,
// %zu infinite", "range: %.9g .. %.9g" (of the finite values), then the
// geography or "geography: none".
int hf_info() {
    const hf_entry& e = stack_top();
    out("%s: [%d x %d]%s\n", e.name, e.xsize, e.ysize, e.complex ? " complex" : "");
    value_census c = take_census(e);
    out("values: %zu finite, %zu NaN, %zu infinite\n", c.finite, c.nan, c.inf);
    if (c.finite) out("range: %.9g .. %.9g\n", c.lo, c.hi);
    else out("range: none\n");
    if (e.geo) print_geography(*e.geo);
    else out("geography: none\n");
    return 0;
}
