// load and save: the file type is the last four characters of the name, or
// the last five for ".tiff".
#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/words.h"
#include "fileio/fileio.h"
#include "fileio/gdal_io.h"
#include "fileio/geotiff.h"
#include "store/hf.h"

#include <string>
#include <vector>

int read_file(const char* path, hf_entry& e, int (*read)(FILE*, const char*, hf_entry&),
              void (*refuse)(const char* path)) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        refuse(path);
        return 1;
    }
    int r;
    try {
        r = read(f, path, e);
    } catch (...) {  // out of memory in the reader: the interpreter reports it
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return r;
}

namespace {

using reader_fn = int (*)(const char*, hf_entry&);

int write_octave_topo(const hf_entry& e, const char* path) { return write_octave(e, path, "topo"); }
int write_mat_topo(const hf_entry& e, const char* path) { return write_mat(e, path, "topo"); }

using mesh_fn = int (*)(const hf_entry&, const char*, double);

// How save writes a type: a writer takes the entry and the path; a mesh
// writer also the height scale, and its announcement the number of
// triangles. Types marked any_range keep every value as it is; the others
// take 0..1 only. A type without an announcement is not written.
struct save_type {
    int (*write)(const hf_entry&, const char*) = nullptr;
    const char* announce = nullptr;
    mesh_fn mesh = nullptr;
    int closed = 0;  // mesh with skirt and base
    bool any_range = false;
    bool keeps_nan = false;  // NaN is written as such or as the nodata value
};

// Every file type by its ending, compared exactly: the reader load takes for
// it (null: the reader that decides by the file's first bytes, which also
// takes the endings no row has), whether load knows the ending, whether gls
// lists it (case ignored), and how save writes it.
struct file_type {
    const char* ext;
    reader_fn read;
    bool loads;
    bool listed;
    save_type save;
};

const file_type file_types[] = {
    {".pgm", nullptr, true, true, {write_pgm_ascii, "Writing PGM ascii...\n"}},
    {".pg8", nullptr, true, false, {write_pgm_binary, "Writing PGM binary...\n"}},
    {".oct", nullptr, true, true, {write_octave_topo, "Writing Octave file...\n", nullptr, 0, false, true}},
    {".mat", nullptr, true, true, {write_mat_topo, "Writing Matlab file...\n", nullptr, 0, false, true}},
    {".gif", nullptr, true, true, {write_gif, "Writing GIF file...\n"}},
    {".pot", read_pot, true, true, {write_pot, "Writing POT file...\n"}},
    {".tga", read_tga, true, true, {write_tga, "Writing TGA file...\n"}},
    {".png", read_png, true, true, {write_png, "Writing PNG file...\n"}},
    {".raw", nullptr, false, false, {write_raw, "Writing RAW file (%ld triangles)...\n"}},
    {".tif", read_tiff, true, true, {write_tiff, "Writing TIFF file...\n", nullptr, 0, true, true}},
    {".tiff", read_tiff, true, true, {write_tiff, "Writing TIFF file...\n", nullptr, 0, true, true}},
    {".r16", read_r16, true, true, {write_r16, "Writing R16 file...\n"}},
    {".obj", nullptr, false, false, {nullptr, "Writing OBJ file (%lld triangles)...\n", write_obj, 0, true}},
    {".stl", nullptr, false, false, {nullptr, "Writing STL file (%lld triangles)...\n", write_stl, 1, true}},
    {".asc", read_asc, true, true, {write_asc, "Writing ASCII grid...\n", nullptr, 0, true, true}},
    {".hgt", read_hgt, true, true, {}},
};

// The last four characters of a path ("" when it is shorter).
const char* extension(const char* path) {
    size_t n = std::strlen(path);
    return n >= 4 ? path + n - 4 : "";
}

// True when the path ends in `ext`, compared exactly.
bool ends_with(const char* path, const char* ext) {
    size_t n = std::strlen(path), k = std::strlen(ext);
    return n >= k && std::strcmp(path + n - k, ext) == 0;
}

const save_type* save_type_of(const char* path) {
    for (const file_type& t : file_types)
        if (t.save.announce && ends_with(path, t.ext)) return &t.save;
    return nullptr;
}

// The mesh height scale: 1 when not given, else a finite positive number.
// 0, or 1 after the message.
int mesh_scale(const char* word, double* scale) {
    *scale = 1.0;
    if (!word) return 0;
    if (scan_double(word, scale) && std::isfinite(*scale) && *scale > 0) return 0;
    out("Error: the mesh height scale must be a positive number, not %s.\n", word);
    return 1;
}

}  // namespace

namespace {

// The words after a file name to load: a band number and an overview
// level "O<k>". 0, or 1 after the message.
int load_words(const std::vector<const char*>& words, gdal_load_options* o) {
    for (const char* w : words) {
        double v;
        bool level = w[0] == 'O' || w[0] == 'o';
        if (scan_double(level ? w + 1 : w, &v) && v == std::floor(v) && v >= (level ? 0 : 1) && v <= 1e6) {
            (level ? o->overview : o->band) = int(v);
            continue;
        }
        out("Error: load: %s is neither a band number (1, 2...) nor an overview level (O1, O2...).\n", w);
        return 1;
    }
    return 0;
}

// Whether the file starts with the bytes of a grey map or GIF the sniffing
// reader takes ("P5", "P2", "GI").
bool sniffed_magic(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char m[2] = {};
    size_t n = std::fread(m, 1, 2, f);
    std::fclose(f);
    return n == 2 && ((m[0] == 'P' && (m[1] == '5' || m[1] == '2')) || (m[0] == 'G' && m[1] == 'I'));
}

}  // namespace

// Reads `path` with the reader its extension selects and pushes the new entry,
// named by the path's first 14 characters. A band number or overview level,
// a multi-band TIFF and the endings GDAL writes go to GDAL; a file of an
// unknown ending that is no grey map or GIF is offered to GDAL before the
// sniffing reader.
// Messages: "Warning: %s has a missing or unknown file extension\n" (stderr),
// "Unable to load file %s.\n", "read in %s: [%d x %d] range %1.2f .. %1.2f"
// with " (complex)" for a complex field.
int hf_load(const char* path, const std::vector<const char*>& words) {
    gdal_load_options opts;
    if (load_words(words, &opts)) return 1;
    reader_fn read = read_sniffed;
    bool known = false;
    for (const file_type& t : file_types)
        if (t.loads && ends_with(path, t.ext)) {
            known = true;
            if (t.read) read = t.read;
        }
    bool tiff = read == read_tiff;
    // Band 1 at full size of a file a reader here claims stays with that reader.
    bool beyond_first = opts.band > 1 || opts.overview > 0;
    bool through_gdal = beyond_first || (tiff && tiff_band_count(path) > 1) || (!known && gdal_driver_for(path));
    if (!known && !through_gdal) err("Warning: %s has a missing or unknown file extension\n", path);

    hf_entry e;
    int r = 1;
    if (known && !tiff && beyond_first) {  // the formats read here hold one band, no overviews
        if (opts.band > 1) out("Error: %s has 1 band: there is no band %d.\n", path, opts.band);
        else out("Error: %s has 0 overview levels: there is no level O%d.\n", path, opts.overview);
    } else if (through_gdal) {
        r = read_gdal(path, e, opts);
    } else if (!known && !sniffed_magic(path)) {
        r = read_gdal(path, e, opts, true);
        if (r == 2) r = read(path, e);
    } else {
        r = read(path, e);
    }
    if (r) {
        if (interrupted()) return 1;  // stopped, not failed: nothing to report
        out("Unable to load file %s.\n", path);
        return 1;
    }
    e.set_name(path);
    hf_push(std::move(e));
    hf_update_range();
    const hf_entry& top = stack_top();
    out("read in %s: [%d x %d] ", path, top.xsize, top.ysize);
    out("range %1.2f .. %1.2f", double(top.min), double(top.max));
    if (top.complex) out(" (complex)");
    out("\n");
    return 0;
}

namespace {

// The words after a file name to save through GDAL: an output type, COG,
// creation options KEY=VALUE. 0, or 1 after the message.
int save_words(const std::vector<const char*>& words, gdal_save_options* o) {
    for (const char* w : words) {
        if (gdal_type_word(w)) {
            o->type = w;
        } else if (strcasecmp(w, "COG") == 0) {
            o->driver = "COG";
        } else if (std::strchr(w, '=') && w[0] != '=') {
            o->creation.push_back(w);
        } else {
            out("Error: save: %s is neither an output type (Byte, Int16, UInt16, Int32, UInt32, Float32, Float64), "
                "COG nor a creation option KEY=VALUE.\n",
                w);
            return 1;
        }
    }
    return 0;
}

// A reference system our GeoTIFF keys cannot name (no EPSG code, no keys of
// the file's own): GDAL writes the keys for it.
bool needs_gdal_geokeys(const hf_entry& e) {
    const hf_geo* g = e.geo.get();
    return g && !g->crs_wkt.empty() && !g->epsg && g->geokeys.empty();
}

// Puts a geography on an entry for the length of a save, then back.
struct geo_for_save {
    hf_entry& e;
    hf_geo_ptr old;
    geo_for_save(hf_entry& entry, hf_geo_ptr g) : e(entry), old(entry.geo) {
        if (g) e.geo = std::move(g);
    }
    ~geo_for_save() { e.geo = old; }
    geo_for_save(const geo_for_save&) = delete;
    geo_for_save& operator=(const geo_for_save&) = delete;
};

}  // namespace

int hf_save(const char* path, const char* zscale) {
    std::vector<const char*> words;
    if (zscale) words.push_back(zscale);
    return hf_save(path, words);
}

// Writes X to `path` by its extension; the stack is not changed. Values
// outside 0..1 may only go to ".mat", ".oct", ".tif", ".tiff", ".obj" and
// ".stl"; complex fields only to ".mat". The meshes take the height scale
// `zscale` (default 1); "Error: the mesh height scale must be a positive
// number, not %s.\n" refuses any other.
int hf_save(const char* path, const std::vector<const char*>& words) {
    hf_entry& top = stack_top();
    const hf_entry& e = top;
    const char* ext = extension(path);
    const save_type* type = save_type_of(path);
    const char* zscale = words.empty() ? nullptr : words[0];
    // GDAL writes the formats of its own endings, and GeoTIFF with an
    // output type, options or a reference system without keys of ours.
    const char* driver = gdal_driver_for(path);
    bool tiff = type && type->write == write_tiff;
    bool through_gdal = driver && (!type || (tiff && (!words.empty() || (needs_gdal_geokeys(e) && gdal_available()))));
    gdal_save_options gopts;
    if (through_gdal) {
        if (save_words(words, &gopts)) return 1;
        if (tiff && gopts.creation.empty() && gopts.driver.empty())
            gopts.creation = {"COMPRESS=DEFLATE", gopts.type.empty() || gdal_type_word_is_float(gopts.type.c_str())
                                                      ? "PREDICTOR=3"
                                                      : "PREDICTOR=2"};
        out("Writing %s: [%d x %d]\n", path, e.xsize, e.ysize);
        if (e.complex) {
            out("Error: can only save complex matrix as .MAT\n");
            return 1;
        }
        out("Writing %s file through GDAL...\n", gopts.driver.empty() ? driver : gopts.driver.c_str());
        flush_out();
        bool float_output = gopts.type.empty() || gdal_type_word_is_float(gopts.type.c_str());
        double lo = -FLT_MAX, hi = FLT_MAX;
        gdal_type_range(gopts.type.empty() ? "Float32" : gopts.type.c_str(), &lo, &hi);
        geo_for_save keep(top, nodata_for_output(e, path, float_output, lo, hi));
        return write_gdal(e, path, gopts);
    }
    if (e.min < 0 || e.max > 1) {
        if (std::strlen(path) < 5) {
            out("File type not recognized.\n");
            return 1;
        }
        if (!prefix_equal(ext, ".MAT") && !prefix_equal(ext, ".OCT") && !(type && type->any_range)) {
            out("Error: out of range. Use NORM to bring data into 0..1 range\n");
            out("or save in MAT or OCT formats to preserve full range.\n");
            return 1;
        }
    }
    out("Writing %s: [%d x %d]\n", path, e.xsize, e.ysize);
    if (!type) {
        err("Error: %s has a missing or unknown file extension %s\n", path, ext);
        return 1;
    }
    if (e.complex && type->write != write_mat_topo) {
        out("Error: can only save complex matrix as .MAT\n");
        return 1;
    }
    double scale = 1.0;
    if (type->mesh && mesh_scale(zscale, &scale)) return 1;
    if (type->write == write_raw) out(type->announce, 2L * long(e.xsize - 1) * long(e.ysize - 1));
    else if (type->mesh) out(type->announce, mesh_triangles(e.xsize, e.ysize, type->closed));
    else out("%s", type->announce);
    flush_out();
    // A format without nodata gets 0 where the field has none.
    hf_entry filled;
    size_t nan = type->keeps_nan || e.complex ? 0 : count_nan(e);
    if (nan) {
        if (hf_copy(filled, e)) return 1;
        float* p = filled.re();
        for (size_t i = 0, n = filled.count(); i < n; i++)
            if (std::isnan(p[i])) p[i] = 0;
        out("Note: %s has no nodata value: %zu NaN elements written as 0.\n", path, nan);
    }
    const hf_entry& w = nan ? filled : e;
    if (type->mesh) return type->mesh(w, path, scale);
    // A finite value equal to the nodata value would read back as nodata.
    hf_geo_ptr nodata;
    if (tiff) nodata = nodata_for_output(e, path, true, -FLT_MAX, FLT_MAX);
    if (type->write == write_asc) {
        nodata = nodata_for_output(e, path, false, -FLT_MAX, FLT_MAX);
        // The .prj needs the WKT of a CRS that came as GeoTIFF keys only.
        const hf_geo_ptr& g = nodata ? nodata : e.geo;
        if (g && g->crs_wkt.empty() && !g->geokeys.empty()) {
            std::string wkt = gdal_wkt_of_geokeys(*g);
            if (!wkt.empty()) {
                auto with_wkt = std::make_shared<hf_geo>(*g);
                with_wkt->crs_wkt = wkt;
                nodata = with_wkt;
            }
        }
    }
    geo_for_save keep(top, nodata);
    return type->write(w, path);
}

int is_hf_filename(const char* name) {
    size_t n = std::strlen(name);
    for (const file_type& t : file_types) {
        size_t k = std::strlen(t.ext);
        if (t.listed && n > k && prefix_equal(name + n - k, t.ext)) return 1;
    }
    return 0;
}
