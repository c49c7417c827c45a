// Level-4 MAT files: a 20-byte header of little-endian 32-bit integers (type,
// rows, columns, imaginary flag, name length), the name, then the real plane
// and, for complex matrices, the imaginary plane, each column by column.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/bulk_read.h"
#include "fileio/fileio.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

int32_t get_le32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

float get_float(const unsigned char* p) {
    uint32_t u = uint32_t(get_le32(p));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

double get_double(const unsigned char* p) {
    uint64_t u = uint64_t(uint32_t(get_le32(p))) | uint64_t(uint32_t(get_le32(p + 4))) << 32;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// A failure the system reports: "<what> <path>: <reason>".
int fail(const char* what, const char* path) {
    sys_errorf("%s %s", what, path);
    return 1;
}

// A file that is damaged or ends too soon: "<what> <path>: <why>."; a read
// error of the system is reported as such.
int refuse(FILE* f, const char* what, const char* path, const char* why) {
    if (f && std::ferror(f)) return fail(what, path);
    err("%s %s: %s.\n", what, path, why);
    return 1;
}

// Bytes left after the current position in a stream that can seek (a file,
// a memory stream); -1 when that cannot be known (a pipe, for instance).
long long bytes_left(FILE* f) {
    long pos = std::ftell(f);
    if (pos < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        std::clearerr(f);
        return -1;
    }
    long end = std::ftell(f);
    if (std::fseek(f, pos, SEEK_SET) != 0 || end < pos) return -1;
    return (long long)end - pos;
}

// Converts a `w` x `h` (at most 16 x 16) tile of the column-major file values
// at `in` (columns `col_bytes` apart) into the rows of dst (`stride` floats
// apart): each column's values read in one run into a small square, then each
// row written in one run, so that every cache line is touched once (rows and
// columns a power of two apart would otherwise fight over the same cache
// sets).
template <size_t W>
void transpose_tile(const unsigned char* in, size_t col_bytes, float* dst, size_t stride, size_t w, size_t h) {
    float square[16][16];
    for (size_t x = 0; x < w; x++) {
        const unsigned char* col = in + x * col_bytes;
        for (size_t y = 0; y < h; y++) square[y][x] = W == 4 ? get_float(col + y * W) : float(get_double(col + y * W));
    }
    for (size_t y = 0; y < h; y++) std::memcpy(dst + y * stride, square[y], w * sizeof(float));
}

// One plane of `rows` x `cols` values of `width` bytes, column by column, into
// the row-major array `dst`: the plane's bytes in one large read, then
// transposed on every core in bands of 16 rows, tile by tile.
bool read_plane(FILE* f, float* dst, int rows, int cols, int width) {
    const size_t R = size_t(rows), C = size_t(cols), W = size_t(width), side = 16;
    float_array raw = bulk_buffer(R * C * W);
    if (!raw || read_bulk(f, raw.get(), R * C * W) != R * C * W) return false;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(raw.get());
    const size_t bands = (R + side - 1) / side;
    return parallel_for(0, long(bands), 1, [&](long lo, long hi) {
               for (size_t b = size_t(lo); b < size_t(hi); b++) {
                   size_t y0 = b * side, h = std::min(side, R - y0);
                   for (size_t x0 = 0; x0 < C; x0 += side) {
                       size_t w = std::min(side, C - x0);
                       const unsigned char* at = in + x0 * R * W + y0 * W;
                       if (W == 4) transpose_tile<4>(at, R * W, dst + y0 * C + x0, C, w, h);
                       else transpose_tile<8>(at, R * W, dst + y0 * C + x0, C, w, h);
                   }
               }
           }) == 0;
}

}  // namespace

// Reads one matrix; every refusal is a system-error report: "Problem reading
// matlab file header.\n" (short header, negative name length), "Unsupported
// file format type\n" (not little-endian full numeric, single or double),
// "Trouble reading data from file.\n" (fewer bytes than the name and the
// values announced, checked before the matrix is allocated where the stream
// can tell its length).
int read_mat_stream(FILE* f, const char* path, hf_entry& e) {
    unsigned char h[20];
    errno = 0;
    if (std::fread(h, 1, 20, f) != 20)
        return refuse(f, "Problem reading matlab file header of", path, "the file ends too soon");
    int32_t type = get_le32(h), mrows = get_le32(h + 4), ncols = get_le32(h + 8);
    int32_t imagf = get_le32(h + 12), namlen = get_le32(h + 16);
    int m = (type % 10000) / 1000, p = (type % 100) / 10, t = type % 10;
    if (m != 0 || (p != 0 && p != 1) || t != 0)
        return refuse(nullptr, "Unsupported file format type in", path, "not a little-endian full matrix of floats");
    int planes = imagf ? 2 : 1, width = p == 1 ? 4 : 8;

    // The name is skipped like any other bytes: a name running past the end
    // of the file leaves no values to read.
    long long left = bytes_left(f);
    if (namlen < 0) return refuse(nullptr, "Problem reading matlab file header of", path, "a negative name length");
    if (check_claimed_size(ncols, mrows, planes)) return 1;
    // A file too short for the name and the values it announces is refused
    // before the matrix is allocated.
    if (left >= 0) {
        unsigned long long need =
            (unsigned long long)ncols * (unsigned long long)mrows * unsigned(planes) * unsigned(width);
        if ((unsigned long long)left < (unsigned long long)namlen + need)
            return refuse(nullptr, "Trouble reading data from file", path, "the file ends too soon");
    }
    if (std::fseek(f, namlen, SEEK_CUR) != 0) return fail("Problem reading matlab file header of", path);
    hf_entry fresh;
    if ((imagf ? hf_alloc_complex : hf_alloc_real)(fresh, ncols, mrows, "mat")) return 1;
    errno = 0;
    if (!read_plane(f, fresh.re(), mrows, ncols, width) || (imagf && !read_plane(f, fresh.im(), mrows, ncols, width)))
        return interrupted() ? 1 : refuse(f, "Trouble reading data from file", path, "the file ends too soon");
    e = std::move(fresh);
    return 0;
}

int read_mat(const char* path, hf_entry& e) {
    return read_file(path, e, read_mat_stream, [](const char* p) { fail("Could not open file", p); });
}

namespace {

// One plane, column by column, as little-endian 4-byte floats; false when
// an interrupt stopped it.
bool write_plane(FILE* f, const float* src, int rows, int cols) {
    std::vector<unsigned char> col(size_t(rows) * 4);
    for (int x = 0; x < cols; x++) {
        if (interrupted()) return false;
        for (int y = 0; y < rows; y++) {
            uint32_t u;
            std::memcpy(&u, &src[size_t(y) * size_t(cols) + size_t(x)], 4);
            put_le32(&col[size_t(y) * 4], u);
        }
        std::fwrite(col.data(), 1, col.size(), f);
    }
    return true;
}

}  // namespace

// Failures are system-error reports: "Error opening file.\n", "Error writing
// file.\n" (header), "Trouble writing data to file.\n", "Error closing
// file.\n" (the final flush, close or rename).
// Type 10 (little-endian, single precision, full matrix) named `varname`.
int write_mat(const hf_entry& e, const char* path, const char* varname) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) return fail("Error opening file", path);
    size_t namlen = std::strlen(varname) + 1;
    unsigned char h[20];
    put_le32(h, 10);
    put_le32(h + 4, uint32_t(e.ysize));
    put_le32(h + 8, uint32_t(e.xsize));
    put_le32(h + 12, uint32_t(e.complex ? 1 : 0));
    put_le32(h + 16, uint32_t(namlen));
    if (std::fwrite(h, 1, 20, f) != 20 || std::fwrite(varname, 1, namlen, f) != namlen)
        return fail("Error writing file", path);
    // An interrupted save returns quietly; the partial file is removed.
    if (!write_plane(f, e.re(), e.ysize, e.xsize)) return 1;
    if (e.complex && !write_plane(f, e.im(), e.ysize, e.xsize)) return 1;
    if (std::ferror(f)) return fail("Trouble writing data to file", path);
    if (file.commit()) return fail("Error closing file", path);
    return 0;
}
