// Esri ASCII grids: a header of keywords and values (ncols, nrows,
// xllcorner or xllcenter, yllcorner or yllcenter, cellsize or dx and dy,
// NODATA_value), then nrows rows of ncols numbers, the north row first. The
// reference system, when there is one, is the WKT of a .prj file beside it.
#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "core/interrupt.h"
#include "core/msg.h"
#include "fileio/fileio.h"
#include "fileio/geotiff.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

// The rest of the stream, at most `limit` bytes; false when there is more
// or it cannot be read.
bool read_rest(FILE* f, size_t limit, std::string& text) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        if (text.size() + n > limit) return false;
        // Text and field together must fit in memory: asked every 64 MiB.
        if ((text.size() + n) >> 26 != text.size() >> 26 && !hf_fits_memory(3ull * (text.size() + n))) return false;
        text.append(buf, n);
    }
    return !std::ferror(f);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over the text: words and numbers separated by white space.
struct scanner {
    const char* p;
    const char* end;
    void skip() {
        while (p < end && is_space(*p)) p++;
    }
    // The next word, without moving past it.
    std::string peek() {
        skip();
        const char* q = p;
        while (q < end && !is_space(*q)) q++;
        return std::string(p, q);
    }
    void next_word() {
        skip();
        while (p < end && !is_space(*p)) p++;
    }
    bool number(double* v) {
        skip();
        if (p < end && *p == '+') p++;  // from_chars takes no plus sign
        auto r = std::from_chars(p, end, *v);
        if (r.ec != std::errc() || (r.ptr < end && !is_space(*r.ptr))) return false;
        p = r.ptr;
        return true;
    }
};

struct asc_header {
    double ncols = -1, nrows = -1, x = NAN, y = NAN, dx = NAN, dy = NAN, nodata = NAN;
    bool x_centre = false, y_centre = false, has_nodata = false;
};

// Reads the header's keyword lines. 0, or 1 when it is not a grid's header.
int read_header(scanner& s, asc_header& h) {
    for (;;) {
        std::string key = s.peek();
        double* slot = nullptr;
        auto is = [&key](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
        if (is("ncols")) slot = &h.ncols;
        else if (is("nrows")) slot = &h.nrows;
        else if (is("xllcorner")) slot = &h.x;
        else if (is("xllcenter")) slot = &h.x, h.x_centre = true;
        else if (is("yllcorner")) slot = &h.y;
        else if (is("yllcenter")) slot = &h.y, h.y_centre = true;
        else if (is("cellsize")) {
            s.next_word();
            if (!s.number(&h.dx)) return 1;
            h.dy = h.dx;
            continue;
        } else if (is("dx")) slot = &h.dx;
        else if (is("dy")) slot = &h.dy;
        else if (is("nodata_value")) slot = &h.nodata, h.has_nodata = true;
        else break;
        s.next_word();
        if (!s.number(slot)) return 1;
    }
    bool sizes = h.ncols >= 1 && h.nrows >= 1 && h.ncols <= 2147483647.0 && h.nrows <= 2147483647.0 &&
                 h.ncols == std::floor(h.ncols) && h.nrows == std::floor(h.nrows);
    bool place =
        std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.dx) && std::isfinite(h.dy) && h.dx > 0 && h.dy > 0;
    return sizes && place ? 0 : 1;
}

// The .prj beside the grid: its path.
std::string prj_path(const char* path) {
    std::string p = path;
    size_t slash = p.rfind('/'), dot = p.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.erase(dot);
    return p + ".prj";
}

// The CRS of the .prj beside the grid, when there is one PROJ reads.
void read_prj(const char* path, hf_geo& g) {
    FILE* f = std::fopen(prj_path(path).c_str(), "rb");
    if (!f) return;
    std::string text;
    bool ok = read_rest(f, 1 << 20, text);
    std::fclose(f);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    if (ok) crs_from_text(text, g);
}

}  // namespace

// Messages: "Error opening ASCII grid %s: reason.\n", "Error: %s is not an ASCII
// grid (its header).\n", "Error: %s holds fewer than %d x %d numbers.\n",
// the size and memory refusals.
int read_asc_stream(FILE* f, const char* path, hf_entry& e) {
    std::string text;
    if (!read_rest(f, size_t(1) << 40, text)) {
        out("Error reading ASCII grid %s.\n", path);
        return 1;
    }
    scanner s{text.data(), text.data() + text.size()};
    asc_header h;
    if (read_header(s, h)) {
        out("Error: %s is not an ASCII grid (its header).\n", path);
        return 1;
    }
    int w = int(h.ncols), ht = int(h.nrows);
    // Every number takes two bytes at least: a header claiming more is not
    // believed before anything is allocated.
    if (double(w) * double(ht) * 2 > double(text.size()) + 1) {
        out("Error: %s holds fewer than %d x %d numbers.\n", path, w, ht);
        return 1;
    }
    if (check_claimed_size(w, ht, 1)) return 1;
    hf_entry fresh;
    if (hf_alloc_real(fresh, w, ht, "asc")) return 1;
    float* p = fresh.re();
    for (size_t i = 0, n = fresh.count(); i < n; i++) {
        if (i % 65536 == 0 && interrupted()) return 1;
        double v;
        if (!s.number(&v)) {
            out("Error: %s holds fewer than %d x %d numbers.\n", path, w, ht);
            return 1;
        }
        p[i] = h.has_nodata && v == h.nodata ? NAN : float(v);
    }
    auto g = std::make_shared<hf_geo>();
    double x0 = h.x_centre ? h.x - h.dx / 2 : h.x;
    double y0 = h.y_centre ? h.y - h.dy / 2 : h.y;
    double t[6] = {x0, h.dx, 0, y0 + ht * h.dy, 0, -h.dy};
    std::memcpy(g->gt, t, sizeof t);
    g->has_transform = true;
    g->has_nodata = h.has_nodata;
    g->nodata = h.has_nodata ? h.nodata : 0;
    read_prj(path, *g);
    fresh.geo = g;
    e = std::move(fresh);
    return 0;
}

int read_asc(const char* path, hf_entry& e) {
    return read_file(path, e, read_asc_stream,
                     [](const char* p) { out("Error opening ASCII grid %s: %s.\n", p, std::strerror(errno)); });
}

namespace {

// The shortest text of v that reads back as the same float.
size_t float_text(float v, char* buf, size_t size) {
    auto r = std::to_chars(buf, buf + size, v);
    return size_t(r.ptr - buf);
}

int write_prj(const char* path, const std::string& wkt) {
    std::string prj = prj_path(path);
    save_file file;
    FILE* f = file.open(prj.c_str());
    if (!f) {
        write_failed(prj.c_str());
        return 1;
    }
    std::fputs(wkt.c_str(), f);
    if (file.commit() == 0) return 0;
    write_failed(prj.c_str());
    return 1;
}

}  // namespace

// The lower left corner and the cell size from the field's georeference
// (rows are written from the north: a field stored south row first is
// turned over); a rotated grid, which the format cannot hold, and a field
// without georeference are written with corner 0, 0 and cell size 1. NaN is
// written as the field's nodata value, or -9999. Messages: "Trouble opening
// ASCII grid %s\n" (standard error), "Note: %s cannot hold a rotated grid:
// written without its georeference.\n", "Error writing file <path>".
int write_asc(const hf_entry& e, const char* path) {
    const hf_geo* g = e.geo.get();
    bool placed = g && g->has_transform && g->gt[2] == 0 && g->gt[4] == 0 && g->gt[1] > 0 && g->gt[5] != 0;
    if (g && g->has_transform && !placed)
        out("Note: %s cannot hold a rotated grid: written without its georeference.\n", path);
    bool south_first = placed && g->gt[5] > 0;
    double dx = placed ? g->gt[1] : 1, dy = placed ? std::fabs(g->gt[5]) : 1;
    double x0 = placed ? g->gt[0] : 0;
    double y0 = !placed ? 0 : south_first ? g->gt[3] : g->gt[3] + g->gt[5] * e.ysize;
    bool has_nan = count_nan(e) > 0;
    bool keep_nodata = g && g->has_nodata && !std::isnan(g->nodata);
    double nodata = keep_nodata ? g->nodata : -9999;
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening ASCII grid %s", path);
        return 1;
    }
    std::fprintf(f, "ncols        %d\nnrows        %d\n", e.xsize, e.ysize);
    std::fprintf(f, "xllcorner    %.17g\nyllcorner    %.17g\n", x0, y0);
    if (dx == dy) std::fprintf(f, "cellsize     %.17g\n", dx);
    else std::fprintf(f, "dx           %.17g\ndy           %.17g\n", dx, dy);
    if (keep_nodata || has_nan) std::fprintf(f, "NODATA_value %s\n", nodata_text(nodata).c_str());
    const std::string nod = nodata_text(nodata);
    std::string line;
    char buf[32];
    for (int r = 0; r < e.ysize; r++) {
        if (interrupted()) return 1;
        int y = south_first ? e.ysize - 1 - r : r;
        const float* row = e.re() + size_t(y) * size_t(e.xsize);
        line.clear();
        for (int x = 0; x < e.xsize; x++) {
            if (x) line += ' ';
            if (std::isnan(row[x])) line += nod;
            else line.append(buf, float_text(row[x], buf, sizeof buf));
        }
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) break;
    }
    if (file.commit() != 0) {
        write_failed(path);
        return 1;
    }
    if (g && !g->crs_wkt.empty()) return write_prj(path, g->crs_wkt);
    return 0;
}
