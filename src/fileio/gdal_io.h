// Raster files through GDAL, for the formats that have no reader or writer
// of their own here (ERDAS IMG, netCDF, VRT, JPEG 2000, GeoPackage...), and
// for what the own GeoTIFF code does not do (bands, overviews, output types,
// creation options, Cloud Optimized GeoTIFF). libgdal is loaded on first
// use, so that a run which never needs it does not pay for loading it.
#pragma once

#include <string>
#include <vector>

struct hf_entry;
struct hf_geo;

// Whether libgdal could be loaded; the first call loads it.
bool gdal_available();

// What `load FILE [N] [Ok]` asks of a file: band N (0: the first, with a
// note when the file has more), overview level k (0: full resolution).
struct gdal_load_options {
    int band = 0;
    int overview = 0;
};

// Reads band and overview of `path` through GDAL: the heights with scale
// and offset applied, nodata as NaN, the georeference, CRS, unit and band
// description. 0, or 1 after a message (GDAL's reason for a file it cannot
// read). With `quiet_unknown`, a file no GDAL driver recognises returns 2
// with nothing printed (the caller has another reader to try).
int read_gdal(const char* path, hf_entry& e, const gdal_load_options& o, bool quiet_unknown = false);

// What `save FILE [type] [COG] [KEY=VALUE...]` asks: the output type
// ("Float32" when empty), the driver (by the file's ending when empty) and
// GDAL creation options.
struct gdal_save_options {
    std::string type;
    std::string driver;
    std::vector<std::string> creation;
};

// The GDAL driver that writes files ending like `path` (".img" HFA, ".nc"
// netCDF, ".vrt" VRT, ".jp2" JP2OpenJPEG, ".gpkg" GPKG, ".tif" GTiff...);
// null when none does.
const char* gdal_driver_for(const char* path);
// Whether `word` names an output type GDAL writes: Byte, Int16, UInt16,
// Int32, UInt32, Float32, Float64.
bool gdal_type_word(const char* word);
// Whether that type is a floating-point one; its range of values.
bool gdal_type_word_is_float(const char* word);
void gdal_type_range(const char* word, double* lo, double* hi);

// Writes `e` through GDAL; the file (and a .aux.xml beside it) replaces its
// target only once it is written completely. A VRT gets its data in a
// GeoTIFF of the same name beside it. 0, or 1 after a message.
int write_gdal(const hf_entry& e, const char* path, const gdal_save_options& o);

// The WKT of a CRS known only by GeoTIFF keys (no EPSG code) as GDAL reads
// those keys; "" when GDAL is missing or cannot tell.
std::string gdal_wkt_of_geokeys(const hf_geo& g);

// Number of bands (samples a pixel) of the first image of a TIFF file; 0
// when it cannot be told.
int tiff_band_count(const char* path);

// Pictures that keep the place of the field they show (relief of a DEM):
// beside a PNG, its world file (".pgw": the pixel size, rotation and the
// centre of the upper left pixel) and a ".aux.xml" holding the CRS, from
// the geography `g` of a field whose grid the picture's pixels are. Nothing
// for a field without georeference. 0, or 1 after the message.
int write_picture_place(const char* picture, const hf_geo* g);
// A georeferenced picture as a GeoTIFF of `channels` (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA) bytes a pixel through GDAL, rows from `row(context,
// y, bytes)` (0, or 1 to abandon), any row on any thread. 0, or 1 after the
// message.
int write_picture_geotiff(const char* path, int width, int height, int channels,
                          int (*row)(void* context, int y, unsigned char* bytes), void* context, const hf_geo* g);
