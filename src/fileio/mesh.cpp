// Triangle meshes of the field for 3D programs and printers: Wavefront OBJ
// with per-vertex normals, and binary STL closed into a solid.
//
// The grid point of column x and row r is the vertex (x, H-1-r, z) with
// z = height * scale: x and y count cells, and the field seen from above
// (z up, x to the right, y away from the viewer) looks as the image display
// draws it, row 0 at the far edge. Each cell gives two triangles split along
// the diagonal from its (x, r) corner to its (x+1, r+1) corner, wound
// counter-clockwise seen from above, so that the top faces up.
//
// The STL solid adds a skirt, one vertical wall on each side of the field
// from the surface down to a flat base one cell below the lowest point, and
// the base itself, a fan of triangles around its centre that meets the
// skirt's lower edge point for point. Every edge then belongs to exactly two
// triangles that run along it in opposite directions: a closed manifold,
// outward normals everywhere.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/fileio.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

struct vec3 {
    float x, y, z;
};

// The surface vertex of column x, row r.
struct surface {
    const hf_entry& e;
    double scale;
    float z(int x, int r) const { return float(double(e.at(x, r)) * scale); }
    vec3 at(int x, int r) const { return {float(x), float(e.ysize - 1 - r), z(x, r)}; }
};

// Text gathered in a string, numbers formatted without the stdio locale
// machinery (a 4096 x 4096 field makes an OBJ file of 2.7 GB).
class text {
public:
    explicit text(std::string& buf) : buf_(buf) {}
    void put(const char* s) { buf_.append(s); }
    void put(char c) { buf_.push_back(c); }
    void put(long long v) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    // The shortest text that reads back as the same float.
    void put(float v) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    // Five significant digits (normals).
    void put_short(float v) {
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 5);
        buf_.append(tmp, r.ptr);
    }

private:
    std::string& buf_;
};

bool write_all(FILE* f, const std::string& b) { return std::fwrite(b.data(), 1, b.size(), f) == b.size(); }

// Writes the output of rows 0 .. rows-1 in order, the rows formatted in
// pieces of a few rows on worker threads: fill(r0, r1, out) appends the
// bytes of rows r0 .. r1-1 to out. Every piece is made by one thread from
// its own rows, so the file does not depend on the number of threads. 0, 1
// on a write error, 2 when interrupted (tested between batches of pieces).
template <class Fill>
int write_rows(FILE* f, int rows, int rows_per_piece, const Fill& fill) {
    // A piece a thread, at most 16 in flight (a megabyte each).
    const int workers = std::max(1, std::min(thread_count(), 16));
    std::vector<std::string> pieces(static_cast<size_t>(workers));
    for (int first = 0; first < rows; first += workers * rows_per_piece) {
        if (interrupted()) return 2;
        for (std::string& piece : pieces) piece.clear();
        parallel_for_all(0, workers, 1, [&](long lo, long hi) {
            for (long k = lo; k < hi; k++) {
                int r0 = first + int(k) * rows_per_piece, r1 = std::min(rows, r0 + rows_per_piece);
                if (r0 < r1) fill(r0, r1, pieces[size_t(k)]);
            }
        });
        for (const std::string& piece : pieces)
            if (!write_all(f, piece)) return 1;
    }
    return 0;
}

// Rows a piece: about a megabyte of output.
int piece_rows(int width, int bytes_per_point) {
    long long row_bytes = std::max(1LL, (long long)width * bytes_per_point);
    return int(std::max(1LL, (1LL << 20) / row_bytes));
}

// Unit normal of the surface at a grid point from the slopes between its
// neighbours (one-sided at the edges): (-dz/dx, -dz/dy, 1), normalised.
vec3 vertex_normal(const surface& s, int x, int r) {
    int w = s.e.xsize, h = s.e.ysize;
    int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
    int ru = std::max(r - 1, 0), rd = std::min(r + 1, h - 1);
    double dzdx = xr > xl ? (double(s.z(xr, r)) - s.z(xl, r)) / (xr - xl) : 0.0;
    // y grows as the row number falls.
    double dzdy = rd > ru ? (double(s.z(x, ru)) - s.z(x, rd)) / (rd - ru) : 0.0;
    double len = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
    return {float(-dzdx / len), float(-dzdy / len), float(1.0 / len)};
}

// ---- OBJ ----

// 0, 1 on a write error, 2 when interrupted.
int obj_body(FILE* f, const hf_entry& e, double scale) {
    surface s{e, scale};
    int w = e.xsize, h = e.ysize;
    std::string head;
    text o(head);
    o.put("# Altorra height field ");
    o.put(e.name);
    o.put(": ");
    o.put((long long)w);
    o.put(" x ");
    o.put((long long)h);
    o.put(" points, x and y in cells, z = height x ");
    o.put(float(scale));
    o.put("\no ");
    o.put(e.name[0] ? e.name : "field");
    o.put('\n');
    if (!write_all(f, head)) return 1;
    auto vertices = [&](int r0, int r1, std::string& buf) {
        text t(buf);
        for (int r = r0; r < r1; r++)
            for (int x = 0; x < w; x++) {
                t.put("v ");
                t.put((long long)x);
                t.put(' ');
                t.put((long long)(h - 1 - r));
                t.put(' ');
                t.put(s.z(x, r));
                t.put('\n');
            }
    };
    auto normals = [&](int r0, int r1, std::string& buf) {
        text t(buf);
        for (int r = r0; r < r1; r++)
            for (int x = 0; x < w; x++) {
                vec3 n = vertex_normal(s, x, r);
                t.put("vn ");
                t.put_short(n.x);
                t.put(' ');
                t.put_short(n.y);
                t.put(' ');
                t.put_short(n.z);
                t.put('\n');
            }
    };
    auto faces = [&](int r0, int r1, std::string& buf) {
        text t(buf);
        auto corner = [&](long long i) {
            t.put(' ');
            t.put(i);
            t.put("//");
            t.put(i);
        };
        for (int r = r0; r < r1; r++)
            for (int x = 0; x + 1 < w; x++) {
                // OBJ counts vertices from 1.
                long long a = (long long)r * w + x + 1, b = a + 1, d = a + w, c = d + 1;
                t.put('f');
                corner(a), corner(c), corner(b);
                t.put("\nf");
                corner(a), corner(d), corner(c);
                t.put('\n');
            }
    };
    int r = write_rows(f, h, piece_rows(w, 24), vertices);
    if (r == 0) r = write_rows(f, h, piece_rows(w, 30), normals);
    if (r == 0) r = write_rows(f, h - 1, piece_rows(w, 80), faces);
    return r;
}

// ---- STL ----

const size_t stl_record = 50;  // normal, three corners, attribute word

void put_f32(unsigned char* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    p[0] = (unsigned char)bits;
    p[1] = (unsigned char)(bits >> 8);
    p[2] = (unsigned char)(bits >> 16);
    p[3] = (unsigned char)(bits >> 24);
}

// Appends one facet record to `out`, its normal from its corners.
void put_facet(std::string& out, vec3 a, vec3 b, vec3 c) {
    double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0) nx /= len, ny /= len, nz /= len;
    size_t at = out.size();
    out.resize(at + stl_record);
    unsigned char* p = reinterpret_cast<unsigned char*>(&out[at]);
    const float v[12] = {float(nx), float(ny), float(nz), a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
    for (int i = 0; i < 12; i++) put_f32(p + 4 * i, v[i]);
    p[48] = p[49] = 0;
}

// The boundary of the surface as a loop of grid points (column, row),
// counter-clockwise seen from above: the near edge (last row) left to right,
// the right edge, the far edge (row 0) right to left, the left edge.
std::vector<std::pair<int, int>> boundary_loop(int w, int h) {
    std::vector<std::pair<int, int>> loop;
    for (int x = 0; x < w - 1; x++) loop.push_back({x, h - 1});
    for (int r = h - 1; r > 0; r--) loop.push_back({w - 1, r});
    for (int x = w - 1; x > 0; x--) loop.push_back({x, 0});
    for (int r = 0; r < h - 1; r++) loop.push_back({0, r});
    return loop;
}

// 0, 1 on a write error, 2 when interrupted.
int stl_body(FILE* f, const hf_entry& e, double scale, uint32_t count) {
    surface s{e, scale};
    int w = e.xsize, h = e.ysize;
    unsigned char head[84] = {};
    // The header must not begin with "solid", or readers take the file for
    // the text form.
    std::snprintf(reinterpret_cast<char*>(head), 80, "Altorra height field %s, %d x %d", e.name, w, h);
    head[80] = (unsigned char)count;
    head[81] = (unsigned char)(count >> 8);
    head[82] = (unsigned char)(count >> 16);
    head[83] = (unsigned char)(count >> 24);
    if (std::fwrite(head, 1, sizeof head, f) != sizeof head) return 1;

    auto cells = [&](int r0, int r1, std::string& out) {
        for (int r = r0; r < r1; r++)
            for (int x = 0; x + 1 < w; x++) {
                vec3 a = s.at(x, r), b = s.at(x + 1, r), d = s.at(x, r + 1), c = s.at(x + 1, r + 1);
                put_facet(out, a, c, b);
                put_facet(out, a, d, c);
            }
    };
    int result = write_rows(f, h - 1, piece_rows(w, 2 * int(stl_record)), cells);
    if (result) return result;
    std::string out;

    // One cell below the lowest point (further for heights so large that one
    // cell is lost in their rounding).
    double low = double(e.min) * scale;
    float base = float(low - std::max(1.0, std::fabs(low) * 1e-3));
    vec3 centre = {float(w - 1) / 2, float(h - 1) / 2, base};
    std::vector<std::pair<int, int>> loop = boundary_loop(w, h);
    out.clear();
    for (size_t i = 0; i < loop.size(); i++) {
        if (i % 4096 == 0 && interrupted()) return 2;
        auto [ax, ar] = loop[i];
        auto [bx, br] = loop[(i + 1) % loop.size()];
        vec3 at = s.at(ax, ar), bt = s.at(bx, br);
        vec3 ab = {at.x, at.y, base}, bb = {bt.x, bt.y, base};
        put_facet(out, at, ab, bb);  // the wall below the edge, facing out
        put_facet(out, at, bb, bt);
        put_facet(out, centre, bb, ab);  // the base, facing down
        if (out.size() >= (1u << 20)) {
            if (!write_all(f, out)) return 1;
            out.clear();
        }
    }
    return write_all(f, out) ? 0 : 1;
}

// Shared start and end of both writers: the size check, the file, the body.
int write_mesh(const hf_entry& e, const char* path, const char* kind,
               int (*body)(FILE*, const hf_entry&, double, uint32_t), double scale, uint32_t count) {
    if (e.xsize < 2 || e.ysize < 2) {
        out("Error: a mesh needs a field of at least 2 x 2 points.\n");
        return 1;
    }
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening %s file %s", kind, path);
        return 1;
    }
    int r = body(f, e, scale, count);
    if (r == 2) return 1;
    if (r == 0 && file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}

int obj_body_counted(FILE* f, const hf_entry& e, double scale, uint32_t) { return obj_body(f, e, scale); }

}  // namespace

long long mesh_triangles(int xsize, int ysize, int closed) {
    if (xsize < 2 || ysize < 2) return 0;
    long long w = xsize - 1, h = ysize - 1;
    return 2 * w * h + (closed ? 3 * (2 * w + 2 * h) : 0);
}

// Messages: "Error: a mesh needs a field of at least 2 x 2 points.\n",
// "Trouble opening OBJ file %s\n" (standard error), "Error writing file
// <path>" (system-error report). An interrupted save prints nothing.
int write_obj(const hf_entry& e, const char* path, double zscale) {
    return write_mesh(e, path, "OBJ", obj_body_counted, zscale, 0);
}

// As write_obj, and "Error: %s would hold more triangles than an STL file
// can count.\n".
int write_stl(const hf_entry& e, const char* path, double zscale) {
    long long n = mesh_triangles(e.xsize, e.ysize, 1);
    if (n > (long long)UINT32_MAX) {
        out("Error: %s would hold more triangles than an STL file can count.\n", path);
        return 1;
    }
    return write_mesh(e, path, "STL", stl_body, zscale, uint32_t(n));
}
