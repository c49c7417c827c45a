// The geography of files: GeoTIFF keys and tags, reference systems by EPSG
// code or WKT, and nodata values turned into NaN and back.
#pragma once

#include <cstddef>
#include <string>

#include <tiffio.h>

#include "store/geo.h"

struct hf_entry;

// Registers the GeoTIFF and GDAL tags with libtiff; call before opening.
void geotiff_register_tags();
// The geography of the current directory of `t`; null when it names none.
hf_geo_ptr geotiff_read(TIFF* t);
// Sets the tags that describe `g` on a TIFF being written; `nan_nodata`
// names NaN as nodata when `g` names no other value. 0, or 1 when libtiff
// refused a tag.
int geotiff_write(TIFF* t, const hf_geo* g, bool nan_nodata);

// A reference system given as "EPSG:<code>", WKT or anything else PROJ
// understands: fills crs_wkt, epsg and geographic of `g`. 0, or 1 when the
// text names no reference system.
int crs_from_text(const std::string& text, hf_geo& g);
// Fills crs_wkt and geographic for an EPSG code (crs_wkt stays empty when the
// database does not know it).
void crs_from_epsg(int epsg, hf_geo& g);

// Elements of the real plane equal to `nodata` become NaN; their number.
size_t nodata_to_nan(hf_entry& e, double nodata);
// The stored values of the real plane to heights: v * scale + offset
// (nothing for scale 1 and offset 0; NaN stays NaN).
void apply_scale_offset(hf_entry& e, double scale, double offset);
// Number of NaN elements of the real plane.
size_t count_nan(const hf_entry& e);
// Number of finite elements of the real plane that are written as `v`: equal
// to it, or, for integer output (`rounded`), rounding to it.
size_t count_written_as(const hf_entry& e, double v, bool rounded);
// The nodata value a file of `e` may keep: when finite elements would be
// written as the field's nodata value (and read back as nodata), another one
// that occurs nowhere in the field: NaN for floating-point output
// (`float_output`), else -9999, else `lowest` (the output type's smallest
// value; `highest` when that is the clashing value), after a note naming
// the change. Null when the field's own
// geography serves as it is.
hf_geo_ptr nodata_for_output(const hf_entry& e, const char* path, bool float_output, double lowest, double highest);
// The text of a nodata value as GDAL writes it ("nan", "-9999", "0.5").
std::string nodata_text(double v);
