// Level-4 MAT files: a 20-byte header of little-endian 32-bit integers (type,
// rows, columns, imaginary flag, name length), the name, then the real plane
// and, for complex matrices, the imaginary plane, each column by column.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileio/fileio.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "core/interrupt.h"
#include "core/msg.h"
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

// One plane of `rows` x `cols` values of `width` bytes, column by column, into
// the row-major array `dst`. Columns are read in blocks so that the
// transposition writes whole runs of each row.
bool read_plane(FILE* f, float* dst, int rows, int cols, int width) {
    size_t col_bytes = size_t(rows) * size_t(width);
    size_t block = (1u << 20) / col_bytes;
    if (block < 1) block = 1;
    if (block > size_t(cols)) block = size_t(cols);
    std::vector<unsigned char> buf(block * col_bytes);
    for (size_t x0 = 0; x0 < size_t(cols); x0 += block) {
        if (interrupted()) return false;
        size_t nb = size_t(cols) - x0 < block ? size_t(cols) - x0 : block;
        if (std::fread(buf.data(), col_bytes, nb, f) != nb) return false;
        for (size_t y = 0; y < size_t(rows); y++) {
            float* out = dst + y * size_t(cols) + x0;
            const unsigned char* in = buf.data() + y * size_t(width);
            for (size_t c = 0; c < nb; c++, in += col_bytes)
                out[c] = width == 4 ? get_float(in) : float(get_double(in));
        }
    }
    return true;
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
    if (std::fread(h, 1, 20, f) != 20) return refuse(f, "Problem reading matlab file header of", path, "the file ends too soon");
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
        unsigned long long need = (unsigned long long)ncols * (unsigned long long)mrows * unsigned(planes) * unsigned(width);
        if ((unsigned long long)left < (unsigned long long)namlen + need)
            return refuse(nullptr, "Trouble reading data from file", path, "the file ends too soon");
    }
    if (std::fseek(f, namlen, SEEK_CUR) != 0) return fail("Problem reading matlab file header of", path);
    hf_entry fresh;
    if ((imagf ? hf_alloc_complex : hf_alloc_real)(fresh, ncols, mrows, "mat")) return 1;
    errno = 0;
    if (!read_plane(f, fresh.re(), mrows, ncols, width) ||
        (imagf && !read_plane(f, fresh.im(), mrows, ncols, width)))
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
