// The tile test of a stored field: its real plane, its range and whether its
// georeference places it on the earth.
#include "grid/tile.h"
#include "store/hf.h"

namespace {

// A field placed on the earth is a piece of a larger terrain, never a tile.
bool georeferenced(const hf_entry& e) {
    return e.geo && (e.geo->has_transform || !e.geo->crs_wkt.empty() || e.geo->epsg);
}

}  // namespace

int hf_tilable(const hf_entry& e, int report) {
    if (e.empty() || e.count() == 0) return 1;
    return plane_tilable(tile_plane{e.re(), e.xsize, e.ysize, e.min, e.max, georeferenced(e)}, report);
}
