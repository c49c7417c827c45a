// GeoTIFF: the georeference (ModelTiepoint and ModelPixelScale, or
// ModelTransformation), the GeoKeys of the reference system, and GDAL's
// nodata and unit tags, read into a field's geography and written from it.
// libgeotiff defines the tags and the keys; the few keys read here are
// taken from the key directory itself (libgeotiff's key interface would
// bring PROJ into every start of the program).
#include <geotiff/geokeys.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileio/geotiff.h"

namespace {

TIFFExtendProc next_extender = nullptr;

// GDAL's own tags, which libtiff does not know by itself.
void gdal_tags(TIFF* t) {
    static const TIFFFieldInfo info[] = {
        {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(t, info, sizeof info / sizeof info[0]);
    if (next_extender) next_extender(t);
}

// A key of SHORT value stored in the directory itself (location 0); the
// directory is 4 shorts of header and 4 a key.
bool key_short(const std::vector<unsigned short>& dir, int key, unsigned short* v) {
    for (size_t k = 4; k + 3 < dir.size(); k += 4)
        if (dir[k] == key) {
            if (dir[k + 1] != 0 || dir[k + 2] != 1) return false;
            *v = dir[k + 3];
            return true;
        }
    return false;
}

// A double array tag of at least `need` values; null when absent or short.
const double* double_tag(TIFF* t, ttag_t tag, int need) {
    uint16_t n = 0;
    double* v = nullptr;
    if (!TIFFGetField(t, tag, &n, &v) || !v || n < need) return nullptr;
    return v;
}

// The text of the band item of GDAL's metadata with role `role`
// (<Item name="UNITTYPE" sample="0" role="unittype">m</Item>), XML entities
// undone; "" when there is none.
std::string metadata_item(const char* xml, const char* role) {
    std::string key = std::string("role=\"") + role + "\"";
    const char* r = std::strstr(xml, key.c_str());
    if (!r) return "";
    const char* b = std::strchr(r, '>');
    const char* e = b ? std::strchr(b, '<') : nullptr;
    if (!e) return "";
    std::string raw(b + 1, e), text;
    static const struct {
        const char* entity;
        char c;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (size_t i = 0; i < raw.size(); i++) {
        bool done = false;
        for (const auto& en : entities)
            if (raw.compare(i, std::strlen(en.entity), en.entity) == 0) {
                text += en.c;
                i += std::strlen(en.entity) - 1;
                done = true;
                break;
            }
        if (!done) text += raw[i];
    }
    return text;
}

std::string xml_text(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else r += c;
    }
    return r;
}

// A number of the metadata, or `def`.
double metadata_number(const char* xml, const char* role, double def) {
    std::string t = metadata_item(xml, role);
    char* end = nullptr;
    double v = t.empty() ? def : std::strtod(t.c_str(), &end);
    return t.empty() || end == t.c_str() || !std::isfinite(v) ? def : v;
}

const char* vertical_unit_name(unsigned short code) {
    switch (code) {
    case 9001: return "metre";
    case 9002: return "foot";
    case 9003: return "US survey foot";
    default: return nullptr;
    }
}

}  // namespace

void geotiff_register_tags() {
    static bool done = [] {
        XTIFFInitialize();
        next_extender = TIFFSetTagExtender(gdal_tags);
        return true;
    }();
    (void)done;
}

hf_geo_ptr geotiff_read(TIFF* t) {
    auto g = std::make_shared<hf_geo>();
    bool point = false;
    // The reference system: the keys as they are, and what they say.
    uint16_t nkeys = 0;
    uint16_t* keys = nullptr;
    if (TIFFGetField(t, TIFFTAG_GEOKEYDIRECTORY, &nkeys, &keys) && keys && nkeys >= 4 &&
        size_t(nkeys) >= 4 + 4 * size_t(keys[3])) {
        g->geokeys.assign(keys, keys + nkeys);
        uint16_t nd = 0;
        double* d = nullptr;
        if (TIFFGetField(t, TIFFTAG_GEODOUBLEPARAMS, &nd, &d) && d) g->geokey_doubles.assign(d, d + nd);
        char* a = nullptr;
        if (TIFFGetField(t, TIFFTAG_GEOASCIIPARAMS, &a) && a) g->geokey_ascii = a;
        const std::vector<unsigned short>& dir = g->geokeys;
        unsigned short model = 0, code = 0, raster = 0, vunit = 0;
        key_short(dir, GTModelTypeGeoKey, &model);
        if (key_short(dir, GTRasterTypeGeoKey, &raster)) point = raster == RasterPixelIsPoint;
        if (model == ModelTypeProjected && key_short(dir, ProjectedCSTypeGeoKey, &code) && code != KvUserDefined)
            crs_from_epsg(code, *g);
        else if (model == ModelTypeGeographic && key_short(dir, GeographicTypeGeoKey, &code) && code != KvUserDefined)
            crs_from_epsg(code, *g);
        if (model == ModelTypeGeographic) g->geographic = true;
        if (key_short(dir, VerticalUnitsGeoKey, &vunit) && vertical_unit_name(vunit))
            g->unit = vertical_unit_name(vunit);
    }
    // The georeference: a full affine matrix, or one tie point and the scale.
    if (const double* m = double_tag(t, TIFFTAG_GEOTRANSMATRIX, 16)) {
        double v[6] = {m[3], m[0], m[1], m[7], m[4], m[5]};
        std::memcpy(g->gt, v, sizeof v);
        g->has_transform = true;
    } else if (const double* tp = double_tag(t, TIFFTAG_GEOTIEPOINTS, 6)) {
        const double* sc = double_tag(t, TIFFTAG_GEOPIXELSCALE, 2);
        if (sc) {
            double v[6] = {tp[3] - tp[0] * sc[0], sc[0], 0, tp[4] + tp[1] * sc[1], 0, -sc[1]};
            std::memcpy(g->gt, v, sizeof v);
            g->has_transform = true;
        }
    }
    // A tie point of the element's centre: the transform is of its corner.
    if (point && g->has_transform) {
        g->gt[0] -= 0.5 * g->gt[1] + 0.5 * g->gt[2];
        g->gt[3] -= 0.5 * g->gt[4] + 0.5 * g->gt[5];
    }
    char* nodata = nullptr;
    if (TIFFGetField(t, TIFFTAG_GDAL_NODATA, &nodata) && nodata) {
        char* end = nullptr;
        double v = std::strtod(nodata, &end);
        if (end != nodata) {
            g->has_nodata = true;
            g->nodata = v;
        }
    }
    char* meta = nullptr;
    if (TIFFGetField(t, TIFFTAG_GDAL_METADATA, &meta) && meta) {
        std::string u = metadata_item(meta, "unittype");
        if (!u.empty()) g->unit = u;
        g->description = metadata_item(meta, "description");
        g->scale = metadata_number(meta, "scale", 1);
        if (g->scale == 0) g->scale = 1;
        g->offset = metadata_number(meta, "offset", 0);
    }
    if (g->empty() && g->geokeys.empty() && g->description.empty() && g->scale == 1 && g->offset == 0) return nullptr;
    return g;
}

int geotiff_write(TIFF* t, const hf_geo* g, bool nan_nodata) {
    bool point = false;
    if (g && !g->geokeys.empty()) {
        // The file's own keys, as they came.
        if (!TIFFSetField(t, TIFFTAG_GEOKEYDIRECTORY, int(g->geokeys.size()), g->geokeys.data())) return 1;
        if (!g->geokey_doubles.empty() &&
            !TIFFSetField(t, TIFFTAG_GEODOUBLEPARAMS, int(g->geokey_doubles.size()), g->geokey_doubles.data()))
            return 1;
        if (!g->geokey_ascii.empty() && !TIFFSetField(t, TIFFTAG_GEOASCIIPARAMS, g->geokey_ascii.c_str())) return 1;
        unsigned short raster = 0;
        point = key_short(g->geokeys, GTRasterTypeGeoKey, &raster) && raster == RasterPixelIsPoint;
    } else if (g && (g->epsg || g->has_transform)) {
        // Version 1.1.0, then the keys in ascending order, each in place.
        std::vector<unsigned short> dir = {1, 1, 0, 0};
        auto key = [&dir](int id, int value) {
            dir.insert(dir.end(), {(unsigned short)id, 0, 1, (unsigned short)value});
            dir[3]++;
        };
        bool code = g->epsg > 0 && g->epsg < KvUserDefined;
        if (code) key(GTModelTypeGeoKey, g->geographic ? ModelTypeGeographic : ModelTypeProjected);
        key(GTRasterTypeGeoKey, RasterPixelIsArea);
        if (code) key(g->geographic ? GeographicTypeGeoKey : ProjectedCSTypeGeoKey, g->epsg);
        if (!TIFFSetField(t, TIFFTAG_GEOKEYDIRECTORY, int(dir.size()), dir.data())) return 1;
    }
    if (g && g->has_transform) {
        double v[6];
        std::memcpy(v, g->gt, sizeof v);
        if (point) {
            v[0] += 0.5 * v[1] + 0.5 * v[2];
            v[3] += 0.5 * v[4] + 0.5 * v[5];
        }
        if (v[2] == 0 && v[4] == 0 && v[5] < 0) {
            double tie[6] = {0, 0, 0, v[0], v[3], 0};
            double scale[3] = {v[1], -v[5], 0};
            if (!TIFFSetField(t, TIFFTAG_GEOTIEPOINTS, 6, tie) || !TIFFSetField(t, TIFFTAG_GEOPIXELSCALE, 3, scale))
                return 1;
        } else {
            double m[16] = {v[1], v[2], 0, v[0], v[4], v[5], 0, v[3], 0, 0, 0, 0, 0, 0, 0, 1};
            if (!TIFFSetField(t, TIFFTAG_GEOTRANSMATRIX, 16, m)) return 1;
        }
    }
    if ((g && g->has_nodata) || nan_nodata) {
        std::string text = nodata_text(g && g->has_nodata ? g->nodata : NAN);
        if (!TIFFSetField(t, TIFFTAG_GDAL_NODATA, text.c_str())) return 1;
    }
    // The samples written here are the heights themselves: no scale.
    if (g && (!g->unit.empty() || !g->description.empty())) {
        std::string xml = "<GDALMetadata>\n";
        if (!g->unit.empty())
            xml += "  <Item name=\"UNITTYPE\" sample=\"0\" role=\"unittype\">" + xml_text(g->unit) + "</Item>\n";
        if (!g->description.empty())
            xml += "  <Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">" + xml_text(g->description) +
                   "</Item>\n";
        xml += "</GDALMetadata>\n";
        if (!TIFFSetField(t, TIFFTAG_GDAL_METADATA, xml.c_str())) return 1;
    }
    return 0;
}
