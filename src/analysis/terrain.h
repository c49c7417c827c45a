// Terrain products of GIS tools on the top field: slope, aspect, the terrain
// ruggedness index, the topographic position index and roughness, each from
// the 3 x 3 window of every element, and the cell spacing that the field's
// georeference gives them (and relief).
#pragma once

#include "core/words.h"
#include "store/hf.h"

// The ground distance between neighbouring elements in height units:
// `east` from one column to the next (rightwards), `north` from one row to
// the row above it. Negative when the grid runs the other way (a positive
// pixel height: rows go north).
struct cell_spacing {
    double east = 1, north = 1;
};

// The spacing e's geotransform gives: gt[1] across and -gt[5] up, and for a
// geographic CRS (degrees) 111120 metres per degree, as the heights of a
// geographic DEM are metres. The rotation terms are not looked at (nor are
// they by gdaldem). False (and *s untouched) when e has no geotransform, or
// one with a zero pixel size.
bool geo_cell_spacing(const hf_entry& e, cell_spacing* s);

// The spacing of a geographic grid row by row: on the ellipsoid (WGS 84)
// the east spacing of a row shrinks with the cosine of its latitude, and a
// degree of latitude is not the same length everywhere either.
struct latitude_rows {
    bool on = false;
    double lat0 = 0;  // latitude of the centre of row 0, degrees
    double dlat = 0;  // degrees from one row to the next (negative: rows go south)
    double dlon = 0;  // degrees from one column to the next
};

// The rows of e's grid when it is geographic, north-up and not rotated.
latitude_rows geo_latitude_rows(const hf_entry& e);
// The spacing of row y (in the sense of cell_spacing, metres) of such a grid.
cell_spacing latitude_row_spacing(const latitude_rows& r, long y);

// One product with its options, read from the command's words.
struct terrain_job {
    int product = 0;
    cell_spacing spacing;
    latitude_rows rows;  // when on, the spacing of each row (C turns it off)
};

// Reads the command named `product` (the command's name: "slope", "aspect",
// "tri", "tpi" or "roughness") and its words
// into *j, whose spacing holds the field's own beforehand (Cc replaces it):
// 0, or 1 after the command's message.
int terrain_parse(const char* product, const command& c, terrain_job* j);

// The unit of product `product` (terrain_job's) of a field of geography
// `source`: "degree" for slope in degrees and aspect, "percent", and the
// source's height unit for tri, tpi and roughness.
const char* terrain_unit(int product, const hf_geo_ptr& source);

// The product of the w x h plane s into t (t != s) under the edge rule
// `wrap`: 0, or 1 when an interrupt stopped it part way.
int terrain_plane(const terrain_job& j, const float* s, float* t, int w, int h, bool wrap);
