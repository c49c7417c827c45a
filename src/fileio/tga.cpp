// 24-bit uncompressed Targa files: red holds the high byte of the 16-bit
// height, green the low byte, blue 0; rows from the top.
#include <cstdio>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "fileio/bulk_read.h"
#include "fileio/fileio.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

// Messages: "Trouble opening TGA file %s\n" and "Trouble reading TGA file
// %s\n" (a header cut short) on standard error, "Sorry, unsupported TGA file
// type.\n"; a short file loads with "Warning: %s supposed to be [%dx%d] but
// stopped at (%d,%d).\n" naming the first missing pixel, the rest left 0.
// Only the layout write_tga produces is read: no identification field, no
// colour map, type 2, 24 bits per pixel, first row at the top.
int read_tga_stream(FILE* f, const char* path, hf_entry& e) {
    unsigned char h[18];
    if (std::fread(h, 1, 18, f) != 18) {
        err("Trouble reading TGA file %s\n", path);
        return 1;
    }
    if (h[0] != 0 || h[1] != 0 || h[2] != 2 || h[16] != 24 || (h[17] & 0x30) != 0x20) {
        out("Sorry, unsupported TGA file type.\n");
        return 1;
    }
    int width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
    hf_entry fresh;
    if (check_claimed_size(width, height, 1) || hf_alloc_real(fresh, width, height, "tga")) return 1;
    // The pixels in one large read, converted on every core.
    const size_t pixels = fresh.count(), row_bytes = size_t(width) * 3;
    float_array raw = bulk_buffer(pixels * 3);
    if (!raw) {
        out("Error: out of memory.\n");
        return 1;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(raw.get());
    size_t got = read_bulk(f, raw.get(), pixels * 3);
    if (interrupted()) return 1;
    float* dst = fresh.re();
    if (convert_parallel(got / 3, [&](size_t lo, size_t hi) {
            for (size_t k = lo; k < hi; k++) dst[k] = float(in[3 * k + 2] * 256 + in[3 * k + 1]) / 65535.0f;
        }))
        return 1;
    if (got < pixels * 3)
        out("Warning: %s supposed to be [%dx%d] but stopped at (%d,%d).\n", path, width, height,
            int(got % row_bytes / 3), int(got / row_bytes));
    e = std::move(fresh);
    return 0;
}

int read_tga(const char* path, hf_entry& e) {
    return read_file(path, e, read_tga_stream, [](const char* p) { sys_errorf("Trouble opening TGA file %s", p); });
}

// Pixels (blue 0, green q & 255, red q >> 8) with q = trunc(65535 v), rows
// from the top. Messages: "Trouble opening TGA file %s\n" (standard error),
// the size limit, "Error writing file <path>" (system-error report).
int write_tga(const hf_entry& e, const char* path) {
    // The header holds 16-bit sizes; a larger field would be written wrongly.
    if (e.xsize > 65535 || e.ysize > 65535) {
        out("Error: %s files hold at most %d x %d pixels.\n", "TGA", 65535, 65535);
        return 1;
    }
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening TGA file %s", path);
        return 1;
    }
    unsigned char h[18] = {0, 0, 2};
    h[12] = (unsigned char)(e.xsize & 255);
    h[13] = (unsigned char)((e.xsize >> 8) & 255);
    h[14] = (unsigned char)(e.ysize & 255);
    h[15] = (unsigned char)((e.ysize >> 8) & 255);
    h[16] = 24;
    h[17] = 32;
    std::fwrite(h, 1, 18, f);
    std::vector<unsigned char> row(size_t(e.xsize) * 3);
    for (int y = 0; y < e.ysize; y++) {
        if (interrupted()) return 1;  // the partial file is removed
        const float* src = e.re() + size_t(y) * size_t(e.xsize);
        for (int x = 0; x < e.xsize; x++) {
            int q = quantise(65535.0, src[x], 65535);
            row[3 * size_t(x)] = 0;
            row[3 * size_t(x) + 1] = (unsigned char)(q & 255);
            row[3 * size_t(x) + 2] = (unsigned char)((q >> 8) & 255);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
