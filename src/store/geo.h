// The geography a field may carry: where its grid lies on the earth, in which
// reference system, which value its source used for "no data" and the unit of
// its heights. Fields made by the generators carry none; a loaded DEM keeps
// what its file said, and the operations that keep or change the grid keep or
// change it accordingly.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct hf_geo {
    // The affine transform from element (column, row) corners to map
    // coordinates, in GDAL's order: X = gt[0] + col*gt[1] + row*gt[2],
    // Y = gt[3] + col*gt[4] + row*gt[5]. North-up rasters have gt[5] < 0.
    bool has_transform = false;
    double gt[6] = {0, 1, 0, 0, 0, 1};
    std::string crs_wkt;      // the reference system as WKT; empty when unknown
    int epsg = 0;             // its EPSG code, 0 when it has none
    bool geographic = false;  // the CRS is in degrees (latitude/longitude)
    bool has_nodata = false;  // the file named a nodata value
    double nodata = 0;        // that value; inside the program such elements are NaN
    std::string unit;         // the height unit the file names ("metre"...), or empty
    std::string description;  // the band's description in the file, or empty
    // The file's stored values were value * scale + offset: the field holds
    // the heights, an integer file is written back with the same scale.
    double scale = 1, offset = 0;
    // The GeoTIFF keys the CRS came with (the GeoKeyDirectory, its double and
    // ASCII parameters), written back as they were while the CRS is the
    // file's own; empty for a CRS from elsewhere.
    std::vector<unsigned short> geokeys;
    std::vector<double> geokey_doubles;
    std::string geokey_ascii;

    bool empty() const { return !has_transform && crs_wkt.empty() && !epsg && !has_nodata && unit.empty(); }
};

// Fields share their geography (it never changes in place): copying a field
// copies the pointer. A null pointer is a field without geography.
using hf_geo_ptr = std::shared_ptr<const hf_geo>;

// The marker an operation leaves in a result's geo to say that it has none,
// where hf_replace_top would otherwise hand on the geography of the X it
// replaces (see hf.h); the store turns it into a null pointer.
const hf_geo_ptr& geo_dropped();

// The geography of a grid resampled from the grid of `g`: the corner of new
// element (i, j) lies at the old grid's element coordinates
// (u, v) = (a + b*i + c*j, d + e*i + f*j). The CRS, nodata and unit stay; a
// field without transform keeps none. Null for a null `g`.
hf_geo_ptr geo_resampled(const hf_geo_ptr& g, double a, double b, double c, double d, double e, double f);
// The same grid with the element (x0, y0) as its first.
inline hf_geo_ptr geo_shifted(const hf_geo_ptr& g, double x0, double y0) {
    return geo_resampled(g, x0, 1, 0, y0, 0, 1);
}

// The geography of a product computed from a field of geography `g` (slope,
// aspect, a normalised copy...): the same grid and CRS, the product's own
// height unit (`unit`: "degree", "percent", the source's unit for products in
// height units, "" for none) and its own nodata, NaN, instead of the
// source's. The GeoTIFF key of the source's vertical unit is dropped with
// it, and so are the source band's description, scale and offset. Null for a null `g`; the dropped marker stays the marker.
hf_geo_ptr geo_product(const hf_geo_ptr& g, const char* unit);
// The unit of the heights of a field of geography `g` ("" when unknown).
inline const char* geo_height_unit(const hf_geo_ptr& g) { return g ? g->unit.c_str() : ""; }
