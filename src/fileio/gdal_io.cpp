// Raster files through GDAL. The library (and the some hundred libraries its
// drivers bring) is opened with dlopen the first time a file needs it; its
// functions are called through the table below, declared from GDAL's own
// headers. Every GDAL call runs under an error handler that keeps GDAL's
// last complaint, so that a refusal reports GDAL's reason in our message.
#include "fileio/gdal_io.h"

#include <dlfcn.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "fileio/fileio.h"
#include "fileio/geotiff.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

// Reads rasters that GDAL can open into height fields, and writes fields and pictures back out as
// georeferenced files. gdal() fills this table once and the GDAL calls go through it, so a public
// function must see gdal() return non-null before it creates a gdal_errors or a dataset. read_gdal
// picks a raster, band and overview level, reads floats in row blocks, undoes nodata and scaling,
// and hands over the entry as its last step. write_gdal goes the other way: it checks driver,
// type, options and range, builds an in-memory dataset, has the driver copy it to a temporary name
// beside the target, and renames that. write_picture_geotiff ends in the same way, while
// write_picture_place writes small text files beside a picture and can do without GDAL.
struct gdal_api {
    decltype(&::GDALAllRegister) AllRegister;
    decltype(&::GDALOpenEx) OpenEx;
    decltype(&::GDALClose) Close;
    decltype(&::GDALGetRasterXSize) GetRasterXSize;
    decltype(&::GDALGetRasterYSize) GetRasterYSize;
    decltype(&::GDALGetRasterCount) GetRasterCount;
    decltype(&::GDALGetRasterBand) GetRasterBand;
    decltype(&::GDALGetRasterBandXSize) GetRasterBandXSize;
    decltype(&::GDALGetRasterBandYSize) GetRasterBandYSize;
    decltype(&::GDALRasterIO) RasterIO;
    decltype(&::GDALGetGeoTransform) GetGeoTransform;
    decltype(&::GDALGetProjectionRef) GetProjectionRef;
    decltype(&::GDALGetRasterNoDataValue) GetRasterNoDataValue;
    decltype(&::GDALGetRasterScale) GetRasterScale;
    decltype(&::GDALGetRasterOffset) GetRasterOffset;
    decltype(&::GDALGetRasterUnitType) GetRasterUnitType;
    decltype(&::GDALGetDescription) GetDescription;
    decltype(&::GDALGetOverviewCount) GetOverviewCount;
    decltype(&::GDALGetOverview) GetOverview;
    decltype(&::GDALGetDriverByName) GetDriverByName;
    decltype(&::GDALGetMetadataItem) GetMetadataItem;
    decltype(&::GDALGetMetadata) GetMetadata;
    decltype(&::GDALCreate) Create;
    decltype(&::GDALAddBand) AddBand;
    decltype(&::GDALCreateCopy) CreateCopy;
    decltype(&::GDALSetGeoTransform) SetGeoTransform;
    decltype(&::GDALSetSpatialRef) SetSpatialRef;
    decltype(&::GDALSetRasterNoDataValue) SetRasterNoDataValue;
    decltype(&::GDALSetRasterScale) SetRasterScale;
    decltype(&::GDALSetRasterOffset) SetRasterOffset;
    decltype(&::GDALSetRasterUnitType) SetRasterUnitType;
    decltype(&::GDALSetDescription) SetDescription;
    decltype(&::GDALValidateCreationOptions) ValidateCreationOptions;
    decltype(&::OSRNewSpatialReference) NewSpatialReference;
    decltype(&::OSRSetFromUserInput) SetFromUserInput;
    decltype(&::OSRSetAxisMappingStrategy) SetAxisMappingStrategy;
    decltype(&::OSRDestroySpatialReference) DestroySpatialReference;
    decltype(&::CPLPushErrorHandlerEx) PushErrorHandlerEx;
    decltype(&::CPLPopErrorHandler) PopErrorHandler;
    decltype(&::CPLGetErrorHandlerUserData) GetErrorHandlerUserData;
};

// Null when the library cannot be opened or lacks one of the functions. The static initialiser
// runs once, even with several threads arriving together, and its result is kept, so a failure is
// not tried again within the same process.
const gdal_api* gdal() {
    static const gdal_api* api = []() -> const gdal_api* {
        // The numbered names come first because the plain libgdal.so is normally just the
        // development link, which a machine with only the runtime package does not have.
        static const char* const names[] = {"libgdal.so.32", "libgdal.so.33", "libgdal.so.34",
                                            "libgdal.so.35", "libgdal.so.36", "libgdal.so"};
        void* lib = nullptr;
        for (const char* n : names)
            if ((lib = dlopen(n, RTLD_NOW | RTLD_GLOBAL)) != nullptr) break;
        if (!lib) return nullptr;
        // Static, because the pointer returned below is used for the rest of the run. For the same
        // reason the library is not closed again.
        static gdal_api a;
        bool ok = true;
        // Looks up one symbol and casts it to the type of the field. One missing symbol clears
        // `ok` for good, so a half-filled table is not handed out.
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
// The field and the symbol name are given separately and the compiler cannot compare them: a wrong
// string would still compile and call another function through the wrong type. A new field of the
// struct needs its line here too, or it stays null without clearing `ok`.
#define GDAL_FN(field, name) get(a.field, name)
        GDAL_FN(AllRegister, "GDALAllRegister");
        GDAL_FN(OpenEx, "GDALOpenEx");
        GDAL_FN(Close, "GDALClose");
        GDAL_FN(GetRasterXSize, "GDALGetRasterXSize");
        GDAL_FN(GetRasterYSize, "GDALGetRasterYSize");
        GDAL_FN(GetRasterCount, "GDALGetRasterCount");
        GDAL_FN(GetRasterBand, "GDALGetRasterBand");
        GDAL_FN(GetRasterBandXSize, "GDALGetRasterBandXSize");
        GDAL_FN(GetRasterBandYSize, "GDALGetRasterBandYSize");
        GDAL_FN(RasterIO, "GDALRasterIO");
        GDAL_FN(GetGeoTransform, "GDALGetGeoTransform");
        GDAL_FN(GetProjectionRef, "GDALGetProjectionRef");
        GDAL_FN(GetRasterNoDataValue, "GDALGetRasterNoDataValue");
        GDAL_FN(GetRasterScale, "GDALGetRasterScale");
        GDAL_FN(GetRasterOffset, "GDALGetRasterOffset");
        GDAL_FN(GetRasterUnitType, "GDALGetRasterUnitType");
        GDAL_FN(GetDescription, "GDALGetDescription");
        GDAL_FN(GetOverviewCount, "GDALGetOverviewCount");
        GDAL_FN(GetOverview, "GDALGetOverview");
        GDAL_FN(GetDriverByName, "GDALGetDriverByName");
        GDAL_FN(GetMetadataItem, "GDALGetMetadataItem");
        GDAL_FN(GetMetadata, "GDALGetMetadata");
        GDAL_FN(Create, "GDALCreate");
        GDAL_FN(AddBand, "GDALAddBand");
        GDAL_FN(CreateCopy, "GDALCreateCopy");
        GDAL_FN(SetGeoTransform, "GDALSetGeoTransform");
        GDAL_FN(SetSpatialRef, "GDALSetSpatialRef");
        GDAL_FN(SetRasterNoDataValue, "GDALSetRasterNoDataValue");
        GDAL_FN(SetRasterScale, "GDALSetRasterScale");
        GDAL_FN(SetRasterOffset, "GDALSetRasterOffset");
        GDAL_FN(SetRasterUnitType, "GDALSetRasterUnitType");
        GDAL_FN(SetDescription, "GDALSetDescription");
        GDAL_FN(ValidateCreationOptions, "GDALValidateCreationOptions");
        GDAL_FN(NewSpatialReference, "OSRNewSpatialReference");
        GDAL_FN(SetFromUserInput, "OSRSetFromUserInput");
        GDAL_FN(SetAxisMappingStrategy, "OSRSetAxisMappingStrategy");
        GDAL_FN(DestroySpatialReference, "OSRDestroySpatialReference");
        GDAL_FN(PushErrorHandlerEx, "CPLPushErrorHandlerEx");
        GDAL_FN(PopErrorHandler, "CPLPopErrorHandler");
        GDAL_FN(GetErrorHandlerUserData, "CPLGetErrorHandlerUserData");
#undef GDAL_FN
        if (!ok) return nullptr;
        // Drivers must be registered before the first open or driver lookup, or GDAL would find
        // none.
        a.AllRegister();
        return &a;
    }();
    return api;
}

// A format string that takes the file name as its single argument.
const char* const missing_gdal =
    "Error: %s needs GDAL, and libgdal could not be loaded: install the Debian package libgdal32 "
    "(libgdal-dev brings it).\n";

// GDAL's complaints while it lives: the last failure (or warning) text.
struct gdal_errors {
    std::string last;
    // Needs a loaded GDAL, so callers test gdal() first. The handler stack belongs to the calling
    // thread: the object has to be created and destroyed on the same thread, and nested ones in
    // reverse order.
    gdal_errors() { gdal()->PushErrorHandlerEx(handler, this); }
    ~gdal_errors() { gdal()->PopErrorHandler(); }
    // GDAL holds the address of this object as the handler's user data, so a copy would not be the
    // one that receives the messages.
    gdal_errors(const gdal_errors&) = delete;
    gdal_errors& operator=(const gdal_errors&) = delete;

    // Called by GDAL, which passes no user pointer; the object is fetched back from the handler
    // stack. Debug messages rank below CE_Warning and are dropped. A later message replaces an
    // earlier one.
    static void CPL_STDCALL handler(CPLErr cls, CPLErrorNum, const char* msg) {
        auto* self = static_cast<gdal_errors*>(gdal()->GetErrorHandlerUserData());
        if (self && cls >= CE_Warning && msg) self->last = msg;
    }
    // The pointer goes stale when the next message arrives, so it is to be printed at once.
    const char* reason() const { return last.empty() ? "GDAL gave no reason" : last.c_str(); }
};

// Closing is also what flushes a dataset being written, so the writers reset their pointer before
// they rename the file. Functions declare their gdal_errors before the dataset pointers, and the
// handler is therefore still in place when these close.
struct dataset_closer {
    void operator()(void* d) const {
        if (d) gdal()->Close(d);
    }
};
using dataset_ptr = std::unique_ptr<void, dataset_closer>;

// Progress callback for CreateCopy. FALSE makes GDAL give up and return null, which is why callers
// look at interrupted() before they print a reason: an interrupt is not reported as an error.
int CPL_STDCALL keep_going(double, const char*, void*) { return interrupted() ? FALSE : TRUE; }

struct output_type {
    const char* name;
    GDALDataType type;
    // Smallest and largest storable value. Doubles hold the limits of the 32-bit integer types
    // exactly, so the comparisons with them are exact as well.
    double lo, hi;
    bool integer;
};

// The names are spelled as GDAL spells them, since write_gdal looks for them in a driver's list of
// types.
const output_type output_types[] = {
    {"Byte", GDT_Byte, 0, 255, true},
    {"Int16", GDT_Int16, -32768, 32767, true},
    {"UInt16", GDT_UInt16, 0, 65535, true},
    {"Int32", GDT_Int32, -2147483648.0, 2147483647.0, true},
    {"UInt32", GDT_UInt32, 0, 4294967295.0, true},
    {"Float32", GDT_Float32, -FLT_MAX, FLT_MAX, false},
    {"Float64", GDT_Float64, -DBL_MAX, DBL_MAX, false},
};

// Upper and lower case are equal here, so "int16" finds Int16; code that needs GDAL's spelling
// takes it from the result's `name`. Null for an unknown word, the empty one included.
const output_type* output_type_named(const std::string& name) {
    for (const output_type& t : output_types)
        if (strcasecmp(t.name, name.c_str()) == 0) return &t;
    return nullptr;
}

// The file name with its last ending replaced by `ext`.
std::string with_ending(const std::string& path, const char* ext) {
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "maps.v2/dem" with ".tif" becomes
    // "maps.v2/dem.tif", not "maps.tif". A name without an ending has `ext` appended.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

bool file_exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A name beside `path` for writing it under ("<dir>/.<name>.<pid>.tmp<ending>"),
// with the same ending, as some drivers look at it.
std::string temp_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    std::string ending = dot == std::string::npos ? "" : base.substr(dot);
    // Staying in the target's directory keeps the later rename within one file system, where it
    // replaces the target in one step. With process number 42, "/d/dem.tif" gives
    // "/d/.dem.tif.42.tmp.tif". The cut at 200 bytes leaves room for the additions within the
    // usual limit of 255 for a file name.
    return dir + "." + base.substr(0, 200) + "." + std::to_string(long(getpid())) + ".tmp" + ending;
}

// Removes a temporary file and the metadata GDAL may have put beside it.
void remove_temp(const std::string& tmp) {
    // Failures are ignored, as either file may well not exist. The calls can change errno, so a
    // caller that still needs it saves it first.
    unlink(tmp.c_str());
    unlink((tmp + ".aux.xml").c_str());
}

// Moves the finished temporary file (and its .aux.xml) onto the target; a
// stale .aux.xml of the target goes, as it would describe another file.
int put_in_place(const std::string& tmp, const char* path) {
    // The temporary file must already be closed, or data not yet flushed would be missing from it.
    // Until this rename succeeds the old target is untouched.
    if (std::rename(tmp.c_str(), path) != 0) {
        int e = errno;
        remove_temp(tmp);
        // Puts back the error of the rename, which the clean-up may have overwritten, before
        // write_failed reports.
        errno = e;
        write_failed(path);
        return 1;
    }
    std::string aux = std::string(path) + ".aux.xml";
    if (file_exists(tmp + ".aux.xml")) std::rename((tmp + ".aux.xml").c_str(), aux.c_str());
    else unlink(aux.c_str());
    return 0;
}

// A spatial reference from any text GDAL understands (WKT, PROJJSON,
// "EPSG:n"), axes in the order the georeference uses; null on failure.
OGRSpatialReferenceH srs_from_text(const std::string& text) {
    OGRSpatialReferenceH s = gdal()->NewSpatialReference(nullptr);
    if (!s) return nullptr;
    if (gdal()->SetFromUserInput(s, text.c_str()) != OGRERR_NONE) {
        gdal()->DestroySpatialReference(s);
        return nullptr;
    }
    // Without this, GDAL follows the axis order of the CRS definition, which for EPSG:4326 is
    // latitude first, while a geotransform gives x (longitude) first.
    gdal()->SetAxisMappingStrategy(s, OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

// The WKT GDAL reads from the GeoTIFF keys of `g` (a CRS that came as keys
// of a file's own, without EPSG code): the keys go into a one-element
// GeoTIFF of our own writer, which GDAL then reads. Empty when it cannot.
std::string wkt_of_geokeys(const hf_geo& g) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/.altorra-crs.XXXXXX";
    // mkstemp needs the six X at the very end and writes the chosen name into `path`, so the file
    // has no .tif ending and GDAL recognises it by content. The descriptor is closed at once
    // because the name is all that is wanted.
    int fd = mkstemp(&path[0]);
    if (fd < 0) return "";
    close(fd);
    hf_entry one;
    std::string wkt;
    if (hf_alloc_real(one, 1, 1, "crs") == 0) {
        // Works on a copy, so that switching off nodata does not alter the caller's georeference.
        auto keys = std::make_shared<hf_geo>(g);
        keys->has_nodata = false;
        one.geo = keys;
        if (write_tiff(one, path.c_str()) == 0) {
            // The text belongs to the dataset, so it is copied to `wkt` before `ds` closes at the
            // end of this block. The file is unlinked after that, on failure too.
            dataset_ptr ds(gdal()->OpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
            const char* w = ds ? gdal()->GetProjectionRef(ds.get()) : nullptr;
            if (w) wkt = w;
        }
    }
    unlink(path.c_str());
    return wkt;
}

// The CRS of `g` as text GDAL takes: its WKT, or the one its keys give.
std::string crs_text(const hf_geo& g) {
    // The stored WKT comes first, as it spares the round trip through a temporary file. Empty when
    // there is neither WKT nor keys, or GDAL makes nothing of the keys.
    if (!g.crs_wkt.empty()) return g.crs_wkt;
    if (!g.geokeys.empty()) return wkt_of_geokeys(g);
    return "";
}

// Gives dataset `ds` the reference system of `g`, when it has one.
void set_crs(GDALDatasetH ds, const hf_geo* g) {
    if (!g) return;
    std::string text = crs_text(*g);
    if (text.empty()) return;
    // A text GDAL rejects is passed over: the dataset simply stays without a CRS and the save goes
    // on.
    if (OGRSpatialReferenceH srs = srs_from_text(text)) {
        gdal()->SetSpatialRef(ds, srs);
        gdal()->DestroySpatialReference(srs);
    }
}

}  // namespace

// The first call loads the library, which can take a moment; later ones just read the kept result.
bool gdal_available() { return gdal() != nullptr; }

// Empty when GDAL is missing or there are no keys, so callers need not test for either.
std::string gdal_wkt_of_geokeys(const hf_geo& g) { return gdal() && !g.geokeys.empty() ? wkt_of_geokeys(g) : ""; }

// Looks in our own table and so works without loading GDAL.
bool gdal_type_word(const char* word) { return output_type_named(word) != nullptr; }

// False for an unknown word as well as for an integer type.
bool gdal_type_word_is_float(const char* word) {
    const output_type* t = output_type_named(word);
    return t && !t->integer;
}

// An unknown word leaves *lo and *hi as they were, so the caller should set them beforehand or
// check the word.
void gdal_type_range(const char* word, double* lo, double* hi) {
    if (const output_type* t = output_type_named(word)) *lo = t->lo, *hi = t->hi;
}

// Goes by the ending alone and returns null when none matches. A name from this table does not
// mean that the installed GDAL has the driver; write_gdal looks that up itself.
const char* gdal_driver_for(const char* path) {
    static const struct {
        const char* ext;
        const char* driver;
    } drivers[] = {
        {".img", "HFA"},   {".nc", "netCDF"},  {".vrt", "VRT"},  {".jp2", "JP2OpenJPEG"}, {".gpkg", "GPKG"},
        {".tif", "GTiff"}, {".tiff", "GTiff"}, {".bil", "EHdr"}, {".rst", "RST"},         {".sdat", "SAGA"},
        {".ers", "ERS"},   {".grd", "GS7BG"},  {".kea", "KEA"},  {".bt", "BT"},
    };
    for (const auto& d : drivers)
        if (ends_with_ci(path, d.ext)) return d.driver;
    return nullptr;
}

int tiff_band_count(const char* path) {
    // libtiff's handlers are global to the process. They are silenced here because a file that is
    // no TIFF is an ordinary answer (0), and must be put back on the way out.
    TIFFErrorHandler old_err = TIFFSetErrorHandler(nullptr), old_warn = TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path, "rm");
    int n = 0;
    if (t) {
        uint16_t spp = 1;
        // The defaulted form gives 1 when the tag is absent. It is the count of the first
        // directory, the one TIFFOpen leaves current.
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        n = spp;
        TIFFClose(t);
    }
    TIFFSetErrorHandler(old_err);
    TIFFSetWarningHandler(old_warn);
    return n;
}

// Messages: "Error: %s: %s\n" (GDAL's reason), "Error: %s has %d band(s):
// there is no band %d.\n", "Error: %s has %d overview level(s): there is no
// level O%d.\n", "Note: %s has %d bands: band 1 is loaded (load %s N loads
// band N).\n".
int read_gdal(const char* path, hf_entry& e, const gdal_load_options& o, bool quiet_unknown) {
    if (!gdal()) {
        if (quiet_unknown) return 2;
        out(missing_gdal, path);
        return 1;
    }
    gdal_errors errors;
    // Without the verbose flag an unrecognised file fails without any message from GDAL, which
    // suits the quiet case; with it, errors.reason() has something to tell.
    const unsigned flags = GDAL_OF_RASTER | GDAL_OF_READONLY | (quiet_unknown ? 0 : GDAL_OF_VERBOSE_ERROR);
    dataset_ptr ds(gdal()->OpenEx(path, flags, nullptr, nullptr, nullptr));
    if (!ds) {
        if (quiet_unknown) return 2;
        out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    int bands = gdal()->GetRasterCount(ds.get());
    // A container of several rasters (netCDF variables, for one): the band
    // number picks one of them.
    bool container = false;
    if (!bands) {
        std::vector<std::string> subs;
        char** md = gdal()->GetMetadata(ds.get(), "SUBDATASETS");
        for (char** m = md; m && *m; m++) {
            const char* eq = std::strchr(*m, '=');
            // The list holds pairs such as SUBDATASET_1_NAME=... and SUBDATASET_1_DESC=..., and
            // just the names can be opened. The length test keeps eq - 5 inside the string. The
            // strings are copied because the list goes when `ds` is replaced below.
            if (eq && eq - *m > 5 && std::strncmp(eq - 5, "_NAME", 5) == 0) subs.emplace_back(eq + 1);
        }
        if (!subs.empty()) {
            // Band 0 stands for no number given and picks the first raster.
            int k = o.band ? o.band : 1;
            if (k > int(subs.size())) {
                out("Error: %s holds %zu rasters: there is no raster %d.\n", path, subs.size(), k);
                return 1;
            }
            std::string name = subs[size_t(k) - 1];
            ds.reset(gdal()->OpenEx(name.c_str(), flags, nullptr, nullptr, nullptr));
            if (!ds) {
                out("Error: %s: %s\n", name.c_str(), errors.reason());
                return 1;
            }
            if (subs.size() > 1 && !o.band)
                out("Note: %s holds %zu rasters: %s is loaded (load %s N loads raster N).\n", path, subs.size(),
                    name.c_str(), path);
            bands = gdal()->GetRasterCount(ds.get());
            container = true;
        }
    }
    if (bands < 1) {
        out("Error: %s holds no raster band.\n", path);
        return 1;
    }
    // For a container the number has already been spent on choosing the raster, so band 1 of that
    // raster is read.
    int b = o.band && !container ? o.band : 1;
    if (b < 1 || b > bands) {
        out("Error: %s has %d band%s: there is no band %d.\n", path, bands, bands == 1 ? "" : "s", b);
        return 1;
    }
    GDALRasterBandH full = gdal()->GetRasterBand(ds.get(), b);
    GDALRasterBandH band = full;
    // 0 is full resolution; levels count from 1 for the user and from 0 in GDAL, so O1 is overview
    // 0.
    if (o.overview) {
        int levels = gdal()->GetOverviewCount(full);
        if (o.overview < 0 || o.overview > levels) {
            out("Error: %s has %d overview level%s: there is no level O%d.\n", path, levels, levels == 1 ? "" : "s",
                o.overview);
            return 1;
        }
        band = gdal()->GetOverview(full, o.overview - 1);
    }
    const int w = gdal()->GetRasterBandXSize(band), h = gdal()->GetRasterBandYSize(band);
    // The full band's size is needed further down to stretch the geotransform when an overview was
    // read.
    const int fw = gdal()->GetRasterBandXSize(full), fh = gdal()->GetRasterBandYSize(full);
    // Checked before the allocation, as the size is merely what the file claims.
    if (check_claimed_size(w, h, 1)) return 1;
    // Filled on the side and moved into `e` at the very end, so that the returns on error in
    // between leave the caller's entry as it was.
    hf_entry fresh;
    if (hf_alloc_result(fresh, w, h, "gdal")) return 1;
    // Row blocks of about four million elements, the interrupt looked at
    // between them.
    const int rows = std::max(1, int((1L << 22) / long(w)));
    for (int y = 0; y < h; y += rows) {
        if (interrupted()) return 1;
        int n = std::min(rows, h - y);
        // GDAL converts from the file's type to float while reading, so integers beyond 2^24 come
        // out rounded to the nearest float.
        if (gdal()->RasterIO(band, GF_Read, 0, y, w, n, fresh.re() + size_t(y) * size_t(w), w, n, GDT_Float32, 0, 0) !=
            CE_None) {
            out("Error: %s: %s\n", path, errors.reason());
            return 1;
        }
    }
    auto g = std::make_shared<hf_geo>();
    double gt[6];
    // GDAL can fill in a default transform even when the file has none, so the numbers count only
    // if the call succeeds.
    if (gdal()->GetGeoTransform(ds.get(), gt) == CE_None) {
        std::memcpy(g->gt, gt, sizeof gt);
        g->has_transform = true;
        if (w != fw || h != fh) {  // an overview covers the same ground with fewer elements
            double sx = double(fw) / w, sy = double(fh) / h;
            // Elements 1 and 4 are the step per column, 2 and 5 the step per row; 0 and 3 are the
            // outer corner, which stays put. A band 1000 wide with 30 m elements, read through an
            // overview 500 wide, has sx = 2 and thus 60 m elements.
            g->gt[1] *= sx, g->gt[4] *= sx;
            g->gt[2] *= sy, g->gt[5] *= sy;
        }
    }
    const char* wkt = gdal()->GetProjectionRef(ds.get());
    // The text is kept only when crs_from_text accepts it; otherwise the entry has no WKT.
    if (wkt && *wkt && crs_from_text(wkt, *g)) g->crs_wkt = wkt;
    int has = 0;
    double nodata = gdal()->GetRasterNoDataValue(full, &has);
    g->has_nodata = has != 0;
    g->nodata = has ? nodata : 0;
    int has_scale = 0, has_offset = 0;
    double scale = gdal()->GetRasterScale(full, &has_scale), offset = gdal()->GetRasterOffset(full, &has_offset);
    // A scale of 0 or a non-finite one is replaced by 1, because saving to an integer type divides
    // by it.
    g->scale = has_scale && scale != 0 && std::isfinite(scale) ? scale : 1;
    g->offset = has_offset && std::isfinite(offset) ? offset : 0;
    if (const char* u = gdal()->GetRasterUnitType(full)) g->unit = u;
    if (const char* d = gdal()->GetDescription(full)) g->description = d;
    // Nodata (a value of the file's own) to NaN, the rest to heights.
    if (g->has_nodata) nodata_to_nan(fresh, g->nodata);
    // Has to follow the nodata step: nodata is given in stored units, and after scaling the
    // elements would no longer equal it. A stored -9999 with scale 0.1 would have become about
    // -999.9.
    apply_scale_offset(fresh, g->scale, g->offset);
    // Attached only when there is something to tell. The description is tested on its own beside
    // empty().
    if (!g->empty() || !g->description.empty()) fresh.geo = g;
    if (bands > 1 && !o.band && !container)
        out("Note: %s has %d bands: band 1 is loaded (load %s N loads band N).\n", path, bands, path);
    e = std::move(fresh);
    return 0;
}

namespace {

// The values of one row block as the file stores them: the heights less the
// offset over the scale, rounded for an integer type, NaN as `nodata`.
void stored_values(const float* src, double* dst, size_t n, const output_type& t, double scale, double offset,
                   double nodata) {
    for (size_t i = 0; i < n; i++) {
        double v = src[i];
        if (std::isnan(v)) {
            dst[i] = nodata;
            continue;
        }
        v = (v - offset) / scale;
        dst[i] = t.integer ? std::nearbyint(v) : v;
    }
}

// Elements that an integer type cannot hold once rounded (NaN aside).
size_t out_of_range(const hf_entry& e, const output_type& t, double scale, double offset) {
    const float* p = e.re();
    std::atomic<size_t> total(0);
    // Each piece counts into its own `n` and adds to the shared total once, so the threads do not
    // contend for the atomic at each element.
    parallel_for_all(0, long(e.count()), 65536, [&](long lo, long hi) {
        size_t n = 0;
        for (long i = lo; i < hi; i++) {
            if (std::isnan(p[i])) continue;
            double v = (double(p[i]) - offset) / scale;
            if (t.integer) v = std::nearbyint(v);
            // Tested after the same rounding as in stored_values, so the two must stay in step:
            // for Int16, 32767.4 passes as 32767, while 32767.5 becomes 32768 and is counted.
            // Infinite heights are counted too.
            n += !(v >= t.lo && v <= t.hi);
        }
        total += n;
    });
    return total;
}

// The in-memory dataset holding e as the file will store it.
dataset_ptr memory_copy(const hf_entry& e, const output_type& t, double scale, double offset, double nodata) {
    GDALDriverH mem = gdal()->GetDriverByName("MEM");
    if (!mem) return nullptr;
    dataset_ptr ds(gdal()->Create(mem, "", e.xsize, e.ysize, 1, t.type, nullptr));
    if (!ds) return nullptr;
    GDALRasterBandH band = gdal()->GetRasterBand(ds.get(), 1);
    const int w = e.xsize;
    // About a million doubles per block, so the buffer is some 8 MB however tall the field is,
    // unless a single row is longer than that.
    const int rows = std::max(1, int((1L << 20) / long(w)));
    std::unique_ptr<double[]> buf(new double[size_t(rows) * size_t(w)]);
    for (int y = 0; y < e.ysize; y += rows) {
        if (interrupted()) return nullptr;
        int n = std::min(rows, e.ysize - y);
        stored_values(e.re() + size_t(y) * size_t(w), buf.get(), size_t(n) * size_t(w), t, scale, offset, nodata);
        // The buffer holds doubles and GDAL converts them to t.type. For an integer type they are
        // already whole and in range, so this changes nothing more.
        if (gdal()->RasterIO(band, GF_Write, 0, y, w, n, buf.get(), w, n, GDT_Float64, 0, 0) != CE_None) return nullptr;
    }
    return ds;
}

}  // namespace

// Messages: "Error: %s: %s\n" (GDAL's reason), "Error: GDAL has no %s driver
// to write %s.\n", "Error: %zu values of the field lie outside the range of
// %s (%.17g .. %.17g) once rounded: %s is not written.\n", "Note: %s:
// heights rounded to the nearest integer (halves to even) and stored as %s,
// %.17g .. %.17g.\n".
int write_gdal(const hf_entry& e, const char* path, const gdal_save_options& o) {
    if (!gdal()) {
        out(missing_gdal, path);
        return 1;
    }
    gdal_errors errors;
    // A driver named by the caller takes precedence over the file's ending.
    std::string driver_name = o.driver.empty() ? (gdal_driver_for(path) ? gdal_driver_for(path) : "") : o.driver;
    GDALDriverH driver = driver_name.empty() ? nullptr : gdal()->GetDriverByName(driver_name.c_str());
    if (!driver) {
        out("Error: GDAL has no %s driver to write %s.\n", driver_name.empty() ? "suitable" : driver_name.c_str(),
            path);
        return 1;
    }
    // Float32 is the default because it is the type in which the field itself is held.
    const output_type* t = output_type_named(o.type.empty() ? "Float32" : o.type);
    if (!t) {
        out("Error: %s is not an output type.\n", o.type.c_str());
        return 1;
    }
    // A type the driver cannot create is refused with the types it can.
    const char* types = gdal()->GetMetadataItem(driver, GDAL_DMD_CREATIONDATATYPES, nullptr);
    // A VRT holds no data of its own: the GeoTIFF behind it has to take the type, so the VRT
    // driver's list says nothing useful.
    if (types && driver_name != "VRT") {
        std::string list = std::string(" ") + types + " ";
        // Spaces on both sides make the match one of whole words; otherwise a driver that offers
        // just UInt16 would seem to offer Int16.
        if (list.find(std::string(" ") + t->name + " ") == std::string::npos) {
            out("Error: GDAL's %s driver cannot write %s: give one of its types (%s), as in save %s %s.\n",
                driver_name.c_str(), t->name, types, path,
                list.find(" Int16 ") != std::string::npos ? "Int16" : "Byte");
            return 1;
        }
    }
    // Creation options: the driver's own list decides what it takes.
    // JPEG 2000 is lossless unless options say otherwise: heights are data.
    std::vector<std::string> creation = o.creation;
    if (creation.empty() && driver_name == "JP2OpenJPEG") creation = {"REVERSIBLE=YES", "QUALITY=100"};
    // The pointers lead into the strings of `creation`, which must therefore stay unchanged until
    // the copy is made. GDAL expects a null at the end of the list.
    std::vector<const char*> options;
    for (const std::string& c : creation) options.push_back(c.c_str());
    options.push_back(nullptr);
    if (creation.size() && !gdal()->ValidateCreationOptions(driver, options.data())) {
        out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    const hf_geo* g = e.geo.get();
    // Integer files keep the scale and offset their heights came with.
    double scale = t->integer && g ? g->scale : 1, offset = t->integer && g ? g->offset : 0;
    if (t->integer) {
        // Done before anything is put on disk, so a refusal leaves the old file and no temporary
        // one.
        size_t bad = out_of_range(e, *t, scale, offset);
        if (bad) {
            out("Error: %zu values of the field lie outside the range of %s (%.17g .. %.17g) once rounded: %s is "
                "not written.\n",
                bad, t->name, t->lo, t->hi, path);
            return 1;
        }
        out("Note: %s: heights rounded to the nearest integer (halves to even) and stored as %s, %.17g .. %.17g.\n",
            path, t->name, t->lo, t->hi);
    }
    // Nodata: the field's own value where the type holds it, else NaN for
    // a floating-point type and -9999 or the type's lowest for an integer one.
    bool has_nan = count_nan(e) > 0;
    bool named = g && g->has_nodata;
    double nodata = named ? g->nodata : NAN;
    // The comparisons are false for NaN, so a field without a nodata value of its own takes this
    // path too, as does one with 1.5. Int16 and Int32 then get -9999; Byte, UInt16 and UInt32
    // cannot hold that and get their lowest, 0.
    if (t->integer && !(nodata >= t->lo && nodata <= t->hi && nodata == std::nearbyint(nodata)))
        nodata = -9999 >= t->lo && -9999 <= t->hi ? -9999 : t->lo;
    dataset_ptr mem = memory_copy(e, *t, scale, offset, nodata);
    if (!mem) {
        if (!interrupted()) out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    GDALRasterBandH band = gdal()->GetRasterBand(mem.get(), 1);
    if (g && g->has_transform) {
        double gt[6];
        std::memcpy(gt, g->gt, sizeof gt);
        gdal()->SetGeoTransform(mem.get(), gt);
    }
    set_crs(mem.get(), g);
    // A field with neither a nodata value nor NaN gets no nodata tag, so that none of its values
    // is declared missing.
    if (named || has_nan) gdal()->SetRasterNoDataValue(band, nodata);
    if (scale != 1) gdal()->SetRasterScale(band, scale);
    if (offset != 0) gdal()->SetRasterOffset(band, offset);
    if (g && !g->unit.empty()) gdal()->SetRasterUnitType(band, g->unit.c_str());
    if (g && !g->description.empty()) gdal()->SetDescription(band, g->description.c_str());

    // A VRT points at a GeoTIFF of the same name, written first.
    dataset_ptr source = std::move(mem);
    if (driver_name == "VRT") {
        std::string data = with_ending(path, ".tif");
        out("Writing %s (the data of %s)...\n", data.c_str(), path);
        gdal_save_options tif;
        tif.type = t->name;
        tif.driver = "GTiff";
        // Predictor 2 takes differences of neighbouring integers and 3 is its counterpart for
        // floating point; either helps deflate on smooth terrain.
        tif.creation = {"COMPRESS=DEFLATE", "PREDICTOR=" + std::string(t->integer ? "2" : "3")};
        tif.creation.insert(tif.creation.end(), o.creation.begin(), o.creation.end());
        std::vector<const char*> topt;
        for (const std::string& c : tif.creation) topt.push_back(c.c_str());
        topt.push_back(nullptr);
        std::string tmp = temp_name(data);
        GDALDriverH gtiff = gdal()->GetDriverByName("GTiff");
        dataset_ptr written(gtiff ? gdal()->CreateCopy(gtiff, tmp.c_str(), source.get(), FALSE,
                                                       const_cast<char**>(topt.data()), keep_going, nullptr)
                                  : nullptr);
        if (!written) {
            remove_temp(tmp);
            if (!interrupted()) out("Error: %s: %s\n", data.c_str(), errors.reason());
            return 1;
        }
        // The GeoTIFF has to be closed, and so complete, before it is renamed.
        written.reset();
        if (put_in_place(tmp, data.c_str())) return 1;
        // Opened again under its final name, because the VRT records the name of its source and
        // the temporary one no longer exists. This also frees the in-memory copy.
        source.reset(gdal()->OpenEx(data.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!source) {
            out("Error: %s: %s\n", data.c_str(), errors.reason());
            return 1;
        }
        // The creation options went to the GeoTIFF above, so the VRT driver gets an empty list.
        options = {nullptr};
    }
    std::string tmp = temp_name(path);
    // FALSE asks for a non-strict copy: a driver that cannot keep some property may go on with a
    // warning instead of failing.
    dataset_ptr written(gdal()->CreateCopy(driver, tmp.c_str(), source.get(), FALSE, const_cast<char**>(options.data()),
                                           keep_going, nullptr));
    if (!written) {
        remove_temp(tmp);
        if (!interrupted()) out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    written.reset();  // closing finishes the file
    return put_in_place(tmp, path);
}

namespace {

// Replaces the special characters in a single pass, so the ampersand of an inserted "&lt;" is not
// escaped again. Other bytes, including those of UTF-8 text, pass through unchanged.
std::string xml_escaped(const std::string& s) {
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default: r += c;
        }
    }
    return r;
}

// The world file's name: the ending's first and last letters and "w"
// (".png" -> ".pgw").
std::string world_file_name(const std::string& picture) {
    size_t dot = picture.rfind('.'), slash = picture.rfind('/');
    // The rule needs at least two characters after the dot. "a.x" has one and becomes "a.x.wld",
    // as does a name with no ending of its own.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || picture.size() - dot < 3)
        return picture + ".wld";
    std::string ext = picture.substr(dot);
    return picture.substr(0, dot) + "." + ext[1] + ext.back() + "w";
}

// Goes through save_file, so the target counts as replaced only once commit() has returned 0.
int write_text_file(const std::string& path, const std::string& text) {
    save_file file;
    FILE* f = file.open(path.c_str());
    if (!f) {
        sys_errorf("Trouble opening %s", path.c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    if (file.commit() == 0) return 0;
    write_failed(path.c_str());
    return 1;
}

}  // namespace

int write_picture_place(const char* picture, const hf_geo* g) {
    // Without a transform there is no place to record: neither file is written, a CRS alone is
    // passed over, and this counts as success.
    if (!g || !g->has_transform) return 0;
    const double* t = g->gt;
    char buf[256];
    // A world file lists the column step, the two rotation terms and the row step, then the centre
    // of the first element, whereas the geotransform starts at its outer corner; hence the half
    // steps. The transform {100, 10, 0, 200, 0, -10} gives 10, 0, 0, -10, 105, 195. %.17g keeps
    // doubles exact, and six of them stay well below the buffer's 256 bytes.
    std::snprintf(buf, sizeof buf, "%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n", t[1], t[4], t[2], t[5],
                  t[0] + 0.5 * t[1] + 0.5 * t[2], t[3] + 0.5 * t[4] + 0.5 * t[5]);
    if (write_text_file(world_file_name(picture), buf)) return 1;
    std::string aux = "<PAMDataset>\n";
    // Turning keys into WKT takes GDAL; without it a CRS can be written only if its WKT is already
    // there.
    std::string crs = gdal() ? crs_text(*g) : g->crs_wkt;
    if (!crs.empty()) aux += "  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + xml_escaped(crs) + "</SRS>\n";
    std::snprintf(buf, sizeof buf, "  <GeoTransform>%.17g, %.17g, %.17g, %.17g, %.17g, %.17g</GeoTransform>\n", t[0],
                  t[1], t[2], t[3], t[4], t[5]);
    aux += buf;
    aux += "</PAMDataset>\n";
    return write_text_file(std::string(picture) + ".aux.xml", aux);
}

// `row` fills width x channels interleaved bytes for line y and returns nonzero to abandon the
// picture. It is called from several threads at once and in no fixed order, so it must not rely on
// the line before or on unguarded shared state in `context`.
int write_picture_geotiff(const char* path, int width, int height, int channels,
                          int (*row)(void* context, int y, unsigned char* bytes), void* context, const hf_geo* g) {
    if (!gdal()) {
        out(missing_gdal, path);
        return 1;
    }
    gdal_errors errors;
    // Widened before the multiplication, as the product could overflow an int.
    const size_t line = size_t(width) * size_t(channels);
    if (!hf_fits_memory((unsigned long long)line * (unsigned long long)height)) {
        out("Memory allocation error\n");
        return 1;
    }
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow) unsigned char[line * size_t(height)]);
    if (!pixels) {
        out("Memory allocation error\n");
        return 1;
    }
    // Set by the first row that fails and read by all threads, which then stop at their next row.
    // No message is printed for this here.
    std::atomic<bool> abandoned(false);
    unsigned char* px = pixels.get();
    if (parallel_for(0, height, 16,
                     [&](long y0, long y1) {
                         for (long y = y0; y < y1 && !abandoned; y++)
                             if (row(context, int(y), px + size_t(y) * line)) abandoned = true;
                     }) ||
        abandoned)
        return 1;
    GDALDriverH mem_driver = gdal()->GetDriverByName("MEM"), gtiff = gdal()->GetDriverByName("GTiff");
    dataset_ptr mem(mem_driver ? gdal()->Create(mem_driver, "", width, height, channels, GDT_Byte, nullptr) : nullptr);
    bool ok = mem && gtiff;
    // Splits the interleaved pixels into bands by strides. For an RGB picture 100 wide, `line` is
    // 300: green starts at px + 1, steps 3 bytes per pixel and 300 per row.
    for (int b = 0; ok && b < channels; b++)
        ok = gdal()->RasterIO(gdal()->GetRasterBand(mem.get(), b + 1), GF_Write, 0, 0, width, height, px + b, width,
                              height, GDT_Byte, channels, GSpacing(line)) == CE_None;
    if (!ok) {
        out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    // The in-memory dataset has its own copy of the pixels by now, so ours are freed before
    // compression starts.
    pixels.reset();
    if (g && g->has_transform) {
        double gt[6];
        std::memcpy(gt, g->gt, sizeof gt);
        gdal()->SetGeoTransform(mem.get(), gt);
    }
    set_crs(mem.get(), g);
    // Grey or RGB, the last band an alpha when there are two or four.
    const char* options[] = {"COMPRESS=DEFLATE", channels >= 3 ? "PHOTOMETRIC=RGB" : "PHOTOMETRIC=MINISBLACK",
                             channels == 2 || channels == 4 ? "ALPHA=YES" : nullptr, nullptr};
    std::string tmp = temp_name(path);
    dataset_ptr written(
        gdal()->CreateCopy(gtiff, tmp.c_str(), mem.get(), FALSE, const_cast<char**>(options), keep_going, nullptr));
    if (!written) {
        remove_temp(tmp);
        if (!interrupted()) out("Error: %s: %s\n", path, errors.reason());
        return 1;
    }
    // Closes the file so that it is complete before the rename.
    written.reset();
    return put_in_place(tmp, path);
}
