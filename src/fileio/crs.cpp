// Reference systems through PROJ: the WKT and the kind of an EPSG code, the
// code of a WKT. PROJ (and the network and database libraries it brings) is
// loaded on first use, so that a run that never asks for a reference system
// does not pay for loading it at start-up.
#include <dlfcn.h>
#include <proj.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/geotiff.h"
#include "store/hf.h"

namespace {

// The PROJ functions used here, from the library once it is loaded.
struct proj_api {
    decltype(&::proj_context_create) context_create;
    decltype(&::proj_log_level) log_level;
    decltype(&::proj_create) create;
    decltype(&::proj_create_from_database) create_from_database;
    decltype(&::proj_destroy) destroy;
    decltype(&::proj_get_type) get_type;
    decltype(&::proj_get_id_auth_name) get_id_auth_name;
    decltype(&::proj_get_id_code) get_id_code;
    decltype(&::proj_identify) identify;
    decltype(&::proj_list_get_count) list_get_count;
    decltype(&::proj_list_get) list_get;
    decltype(&::proj_list_destroy) list_destroy;
    decltype(&::proj_int_list_destroy) int_list_destroy;
    decltype(&::proj_as_wkt) as_wkt;
};

// Null when PROJ cannot be loaded: reference systems are then known by their
// EPSG code and the file's own keys only.
const proj_api* proj() {
    static const proj_api* api = []() -> const proj_api* {
        static const char* const names[] = {
#ifdef ALTORRA_PROJ_LIBRARY
            ALTORRA_PROJ_LIBRARY,
#endif
            "libproj.so.25", "libproj.so"};
        void* lib = nullptr;
        for (const char* n : names)
            if ((lib = dlopen(n, RTLD_NOW | RTLD_GLOBAL)) != nullptr) break;
        if (!lib) return nullptr;
        static proj_api a;
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
        get(a.context_create, "proj_context_create");
        get(a.log_level, "proj_log_level");
        get(a.create, "proj_create");
        get(a.create_from_database, "proj_create_from_database");
        get(a.destroy, "proj_destroy");
        get(a.get_type, "proj_get_type");
        get(a.get_id_auth_name, "proj_get_id_auth_name");
        get(a.get_id_code, "proj_get_id_code");
        get(a.identify, "proj_identify");
        get(a.list_get_count, "proj_list_get_count");
        get(a.list_get, "proj_list_get");
        get(a.list_destroy, "proj_list_destroy");
        get(a.int_list_destroy, "proj_int_list_destroy");
        get(a.as_wkt, "proj_as_wkt");
        return ok ? &a : nullptr;
    }();
    return api;
}

// One context for the process, silent: a text that is not a reference
// system is the caller's to report.
PJ_CONTEXT* context() {
    static PJ_CONTEXT* ctx = []() -> PJ_CONTEXT* {
        if (!proj()) return nullptr;
        PJ_CONTEXT* c = proj()->context_create();
        if (c) proj()->log_level(c, PJ_LOG_NONE);
        return c;
    }();
    return ctx;
}

struct pj_closer {
    void operator()(PJ* p) const { proj()->destroy(p); }
};

bool is_crs(PJ* p) {
    switch (proj()->get_type(p)) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_COMPOUND_CRS:
    case PJ_TYPE_GEODETIC_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_BOUND_CRS:
    case PJ_TYPE_OTHER_CRS: return true;
    default: return false;
    }
}

bool is_geographic(PJ* p) {
    PJ_TYPE t = proj()->get_type(p);
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

// The EPSG code PROJ finds for the CRS: its own identifier, or the one
// candidate it is sure of (a WKT without AUTHORITY, as .prj files hold).
int epsg_of(PJ* p) {
    const char* auth = proj()->get_id_auth_name(p, 0);
    const char* code = proj()->get_id_code(p, 0);
    if (auth && code && std::strcmp(auth, "EPSG") == 0) return std::atoi(code);
    int* confidence = nullptr;
    PJ_OBJ_LIST* list = proj()->identify(context(), p, "EPSG", nullptr, &confidence);
    int found = 0;
    if (list) {
        if (proj()->list_get_count(list) >= 1 && confidence && confidence[0] >= 90) {
            PJ* best = proj()->list_get(context(), list, 0);
            const char* c = best ? proj()->get_id_code(best, 0) : nullptr;
            if (c) found = std::atoi(c);
            proj()->destroy(best);
        }
        proj()->list_destroy(list);
    }
    proj()->int_list_destroy(confidence);
    return found;
}

std::string wkt_of(PJ* p) {
    const char* options[] = {"MULTILINE=NO", nullptr};
    const char* w = proj()->as_wkt(context(), p, PJ_WKT1_GDAL, options);
    if (!w) w = proj()->as_wkt(context(), p, PJ_WKT2_2019, options);
    return w ? w : "";
}

}  // namespace

void crs_from_epsg(int epsg, hf_geo& g) {
    g.epsg = epsg;
    if (!context() || epsg <= 0) return;
    char code[16];
    std::snprintf(code, sizeof code, "%d", epsg);
    std::unique_ptr<PJ, pj_closer> p(
        proj()->create_from_database(context(), "EPSG", code, PJ_CATEGORY_CRS, 0, nullptr));
    if (!p) return;
    g.crs_wkt = wkt_of(p.get());
    g.geographic = is_geographic(p.get());
}

int crs_from_text(const std::string& text, hf_geo& g) {
    if (!context() || text.empty()) return 1;
    std::unique_ptr<PJ, pj_closer> p(proj()->create(context(), text.c_str()));
    if (!p || !is_crs(p.get())) return 1;
    g.epsg = epsg_of(p.get());
    g.geographic = is_geographic(p.get());
    // A WKT of the user's own (a .prj) is kept as it was given; a code or
    // PROJJSON (which .prj files and GeoTIFF keys cannot hold) becomes WKT.
    size_t first = text.find_first_not_of(" \t\r\n");
    bool wkt = text.find('[') != std::string::npos && first != std::string::npos && text[first] != '{';
    g.crs_wkt = wkt ? text : wkt_of(p.get());
    return 0;
}

size_t nodata_to_nan(hf_entry& e, double nodata) {
    if (std::isnan(nodata)) return 0;
    const float v = float(nodata);
    float* p = e.re();
    std::atomic<size_t> total(0);
    parallel_for_all(0, long(e.count()), 65536, [&](long lo, long hi) {
        size_t n = 0;
        for (long i = lo; i < hi; i++)
            if (p[i] == v) {
                p[i] = NAN;
                n++;
            }
        total += n;
    });
    return total;
}

void apply_scale_offset(hf_entry& e, double scale, double offset) {
    if (scale == 1 && offset == 0) return;
    float* p = e.re();
    parallel_for_all(0, long(e.count()), 65536, [=](long lo, long hi) {
        for (long i = lo; i < hi; i++) p[i] = float(double(p[i]) * scale + offset);
    });
}

size_t count_nan(const hf_entry& e) {
    const float* p = e.re();
    std::atomic<size_t> total(0);
    parallel_for_all(0, long(e.count()), 65536, [&](long lo, long hi) {
        size_t n = 0;
        for (long i = lo; i < hi; i++) n += std::isnan(p[i]);
        total += n;
    });
    return total;
}

size_t count_written_as(const hf_entry& e, double v, bool rounded) {
    if (!std::isfinite(v)) return 0;
    const float* p = e.re();
    const float fv = float(v);
    std::atomic<size_t> total(0);
    parallel_for_all(0, long(e.count()), 65536, [&](long lo, long hi) {
        size_t n = 0;
        if (rounded)
            for (long i = lo; i < hi; i++) n += std::nearbyint(double(p[i])) == v;
        else
            for (long i = lo; i < hi; i++) n += p[i] == fv;
        total += n;
    });
    return total;
}

hf_geo_ptr nodata_for_output(const hf_entry& e, const char* path, bool float_output, double lowest, double highest) {
    const hf_geo* g = e.geo.get();
    if (!g || !g->has_nodata || !std::isfinite(g->nodata) || e.complex) return nullptr;
    const bool rounded = !float_output;
    size_t clash = count_written_as(e, g->nodata, rounded);
    if (!clash) return nullptr;
    double chosen = NAN;
    if (!float_output) {
        // The lowest, or the highest when the lowest is the clashing value
        // itself (0 of an unsigned type).
        chosen = lowest != g->nodata ? lowest : highest;
        if (-9999 >= lowest && -9999 <= highest && -9999 != g->nodata && !count_written_as(e, -9999, rounded))
            chosen = -9999;
    }
    auto r = std::make_shared<hf_geo>(*g);
    r->nodata = chosen;
    out("Note: %s: %zu elements equal the nodata value %s: nodata is written as %s.\n", path, clash,
        nodata_text(g->nodata).c_str(), nodata_text(chosen).c_str());
    if (!std::isnan(chosen) && count_written_as(e, chosen, rounded))
        out("Warning: %s: the nodata value %s occurs in the field too.\n", path, nodata_text(chosen).c_str());
    return r;
}

std::string nodata_text(double v) {
    if (std::isnan(v)) return "nan";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // The shortest text that reads back as the same double.
    for (int digits = 1; digits <= 17; digits++) {
        char t[40];
        std::snprintf(t, sizeof t, "%.*g", digits, v);
        if (std::strtod(t, nullptr) == v) return t;
    }
    return buf;
}
