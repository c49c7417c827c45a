// The geography a field may carry: where its grid lies on the earth, in which
// reference system, which value its source used for "no data" and the unit of
// its heights. Fields made by the generators carry none; a loaded DEM keeps
// what its file said, and the operations that keep or change the grid keep or
// change it accordingly.
#pragma once

#include <memory>
#include <string>

struct hf_geo {
    // The affine transform from element (column, row) corners to map
    // coordinates, in GDAL's order: X = gt[0] + col*gt[1] + row*gt[2],
    // Y = gt[3] + col*gt[4] + row*gt[5]. North-up rasters have gt[5] < 0.
    bool has_transform = false;
    double gt[6] = {0, 1, 0, 0, 0, 1};
    std::string crs_wkt;    // the reference system as WKT; empty when unknown
    int epsg = 0;           // its EPSG code, 0 when it has none
    bool geographic = false;  // the CRS is in degrees (latitude/longitude)
    bool has_nodata = false;  // the file named a nodata value
    double nodata = 0;        // that value; inside the program such elements are NaN
    std::string unit;         // the height unit the file names ("metre"...), or empty

    bool empty() const { return !has_transform && crs_wkt.empty() && !epsg && !has_nodata && unit.empty(); }
};

// Fields share their geography (it never changes in place): copying a field
// copies the pointer. A null pointer is a field without geography.
using hf_geo_ptr = std::shared_ptr<const hf_geo>;
