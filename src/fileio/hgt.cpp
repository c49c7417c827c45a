// SRTM elevation tiles: big-endian signed 16-bit heights in metres, 1201 x
// 1201 (3 arc seconds) or 3601 x 3601 (1 arc second) samples, the north row
// first, no header. The name places the tile: N36W084.hgt has its south-west
// sample centred on 36 N, 84 W, and the samples of its edges are shared with
// the neighbouring tiles. The void value -32768 loads as NaN.
#include <geotiff/geokeys.h>
#include <geotiff/geovalues.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/fileio.h"
#include "fileio/geotiff.h"
#include "fileio/reader_limits.h"
#include "store/hf.h"

namespace {

const int sides[] = {1201, 3601};
const int void_value = -32768;

// The tile's south-west corner from a name such as N36W084.hgt (any
// directory before it, letters in either case); false for other names.
bool tile_origin(const char* path, int* lat, int* lon) {
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (std::strlen(base) != 11 || (std::strcmp(base + 7, ".hgt") != 0 && std::strcmp(base + 7, ".HGT") != 0))
        return false;
    char ns = char(std::toupper((unsigned char)base[0])), ew = char(std::toupper((unsigned char)base[3]));
    if ((ns != 'N' && ns != 'S') || (ew != 'E' && ew != 'W')) return false;
    for (int i : {1, 2, 4, 5, 6})
        if (!std::isdigit((unsigned char)base[i])) return false;
    int la = (base[1] - '0') * 10 + (base[2] - '0');
    int lo = (base[4] - '0') * 100 + (base[5] - '0') * 10 + (base[6] - '0');
    if (la > 90 || lo > 180) return false;
    *lat = ns == 'N' ? la : -la;
    *lon = ew == 'E' ? lo : -lo;
    return true;
}

hf_geo_ptr tile_geo(const char* path, int side) {
    auto g = std::make_shared<hf_geo>();
    int lat = 0, lon = 0;
    if (tile_origin(path, &lat, &lon)) {
        // The samples are centred on the grid of whole arc seconds: the
        // transform's corner is half a sample north-west of the first.
        double step = 1.0 / (side - 1);
        double t[6] = {lon - step / 2, step, 0, lat + 1 + step / 2, 0, -step};
        std::memcpy(g->gt, t, sizeof t);
        g->has_transform = true;
        crs_from_epsg(4326, *g);
        g->geographic = true;
        // As GeoTIFF keys: WGS 84, samples at the grid's points.
        g->geokeys = {1,
                      1,
                      0,
                      3,
                      GTModelTypeGeoKey,
                      0,
                      1,
                      ModelTypeGeographic,
                      GTRasterTypeGeoKey,
                      0,
                      1,
                      RasterPixelIsPoint,
                      GeographicTypeGeoKey,
                      0,
                      1,
                      4326};
    }
    g->has_nodata = true;
    g->nodata = void_value;
    g->unit = "m";  // as GIS tools name SRTM's metres
    return g;
}

}  // namespace

// Messages: "Error opening SRTM file %s: reason.\n", "Error: %s is not an SRTM tile
// (1201 x 1201 or 3601 x 3601 16-bit samples).\n", "Error reading SRTM file
// %s.\n".
int read_hgt_stream(FILE* f, const char* path, hf_entry& e) {
    // At most the larger tile: a longer file is none.
    const size_t most = size_t(sides[1]) * size_t(sides[1]) * 2;
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    bool longer = false;
    for (size_t n; !longer && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        longer = bytes.size() + n > most;
        if (!longer) bytes.insert(bytes.end(), buf, buf + n);
    }
    if (std::ferror(f)) {
        out("Error reading SRTM file %s.\n", path);
        return 1;
    }
    size_t have = longer ? most + 1 : bytes.size();
    int side = 0;
    for (int s : sides)
        if (have == size_t(s) * size_t(s) * 2) side = s;
    if (!side) {
        out("Error: %s is not an SRTM tile (1201 x 1201 or 3601 x 3601 16-bit samples).\n", path);
        return 1;
    }
    if (interrupted()) return 1;
    hf_entry fresh;
    if (check_claimed_size(side, side, 1) || hf_alloc_real(fresh, side, side, "hgt")) return 1;
    float* p = fresh.re();
    const unsigned char* b = bytes.data();
    parallel_for_all(0, long(fresh.count()), 65536, [=](long i0, long i1) {
        for (long i = i0; i < i1; i++) {
            int v = int16_t(uint16_t(b[2 * i] << 8 | b[2 * i + 1]));
            p[i] = v == void_value ? NAN : float(v);
        }
    });
    fresh.geo = tile_geo(path, side);
    e = std::move(fresh);
    return 0;
}

int read_hgt(const char* path, hf_entry& e) {
    return read_file(path, e, read_hgt_stream,
                     [](const char* p) { out("Error opening SRTM file %s: %s.\n", p, std::strerror(errno)); });
}
