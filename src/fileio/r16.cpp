// 16-bit raw heightmaps: a square of little-endian unsigned 16-bit samples,
// top row first, with no header; the side is sqrt(bytes / 2). Heights 0..1
// are written as the PNG writer quantises them, trunc(65535.999 v), and read
// back as v / 65535, so that 0 and 1 come back exactly.
#include <cerrno>
#include <cstring>
#include <sys/types.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "fileio/bulk_read.h"
#include "fileio/fileio.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

// Bytes from the stream's position to its end, the position unchanged;
// -1 when the stream cannot seek.
long long bytes_left(FILE* f) {
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0 || end < here) return -1;
    return (long long)(end - here);
}

// The side of a square of `bytes` / 2 samples; 0 when it is not one.
long long square_side(long long bytes) {
    if (bytes <= 0 || bytes % 2) return 0;
    long long n = bytes / 2;
    long long side = (long long)std::sqrt(double(n));
    while (side * side > n) side--;
    while ((side + 1) * (side + 1) <= n) side++;
    return side * side == n ? side : 0;
}

}  // namespace

// Messages: "Error opening R16 file %s.\n", "Error: %s is not a square
// 16-bit raw heightmap (%lld bytes).\n", "Error reading R16 file %s.\n",
// the size and memory refusals.
int read_r16_stream(FILE* f, const char* path, hf_entry& e) {
    long long bytes = bytes_left(f);
    long long side = square_side(bytes);
    if (side == 0) {
        out("Error: %s is not a square 16-bit raw heightmap (%lld bytes).\n", path, bytes < 0 ? 0LL : bytes);
        return 1;
    }
    if (side > INT_MAX || check_claimed_size(int(side), int(side), 1)) return 1;
    int n = int(side);
    hf_entry fresh;
    if (hf_alloc_result(fresh, n, n, "r16")) return 1;
    const size_t count = fresh.count();
    float_array raw = bulk_buffer(2 * count);
    if (!raw) {
        out("Error: out of memory.\n");
        return 1;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(raw.get());
    if (read_bulk(f, raw.get(), 2 * count) != 2 * count) {
        if (interrupted()) return 1;
        out("Error reading R16 file %s.\n", path);
        return 1;
    }
    float* dst = fresh.re();
    if (convert_parallel(count, [&](size_t lo, size_t hi) {
            for (size_t k = lo; k < hi; k++) dst[k] = float(double(in[2 * k] | (in[2 * k + 1] << 8)) / 65535.0);
        }))
        return 1;
    e = std::move(fresh);
    return 0;
}

int read_r16(const char* path, hf_entry& e) {
    return read_file(path, e, read_r16_stream,
                     [](const char* p) { out("Error opening R16 file %s: %s.\n", p, std::strerror(errno)); });
}

// Any rectangle is written (the reader's square rule is for files of
// unknown origin). Messages: "Trouble opening R16 file %s\n" (standard
// error), "Error writing file <path>" (system-error report).
int write_r16(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening R16 file %s", path);
        return 1;
    }
    std::vector<unsigned char> row(size_t(e.xsize) * 2);
    for (int y = 0; y < e.ysize; y++) {
        if (interrupted()) return 1;
        const float* src = e.re() + size_t(y) * size_t(e.xsize);
        for (int x = 0; x < e.xsize; x++) {
            int q = quantise(65535.999, src[x], 65535);
            row[2 * size_t(x)] = (unsigned char)(q & 255);
            row[2 * size_t(x) + 1] = (unsigned char)(q >> 8);
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) break;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
