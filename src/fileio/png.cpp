// Greyscale PNG files through libpng.
//
// libpng reports errors by long-jumping to the point its caller set up with
// setjmp. Every function here that sets such a point holds only plain values
// and pointers, so the jump skips no destructor; the objects that own memory
// live in the callers, which the jump never crosses.
#include <cstring>
#include <cerrno>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fileio/fileio.h"
#include "fileio/png_encode.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/settings.h"
#include "store/hf.h"

namespace {

// zlib level and row filter of written files. Height fields are smooth, so
// the Paeth predictor takes out most of the redundancy, and a fast zlib level
// then comes within a few percent of the size the slow levels reach, in a
// fraction of their time (bench/bench_fileio.cpp compares with ImageMagick).
const int png_zlib_level = 2;
const int png_row_filter = 4;  // Paeth

// ---- writing ----

// Fills one image row at the chosen bit depth: q = trunc(65535.999 v), most
// significant byte first, the bits beyond sigbits cleared.
void fill_row(unsigned char* row, const float* src, int n, int depth, int bits) {
    if (depth == 16) {
        int m16 = top_bits_mask(bits - 8);
        for (int x = 0; x < n; x++) {
            int q = quantise(65535.999, src[x], 65535);
            row[2 * x] = (unsigned char)((q >> 8) & 255);
            row[2 * x + 1] = (unsigned char)((q & 255) & m16);
        }
    } else {
        int m8 = top_bits_mask(bits);
        for (int x = 0; x < n; x++) row[x] = (unsigned char)((quantise(65535.999, src[x], 65535) >> 8) & m8);
    }
}

// ---- reading ----

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct png_layout {
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlaced = 0;
    size_t rowbytes = 0;
};

// Reads the header and sets up the transformations: 16-bit colour channels
// reduced to 8 bits, grey and palette samples of 1, 2 or 4 bits widened to a
// byte each (grey scaled to 0..255, palette indices kept). 0, or 1 when libpng
// refused the file.
int png_read_layout(png_reader& r, FILE* f, png_layout* l) {
    if (setjmp(png_jmpbuf(r.png))) return 1;
    png_init_io(r.png, f);
    png_read_info(r.png, r.info);
    int depth = png_get_bit_depth(r.png, r.info), type = png_get_color_type(r.png, r.info);
    if (depth == 16 && type != PNG_COLOR_TYPE_GRAY) png_set_strip_16(r.png);
    if (depth < 8 && type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(r.png);
    if (depth < 8 && type == PNG_COLOR_TYPE_PALETTE) png_set_packing(r.png);
    l->interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    if (l->interlaced) png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    l->width = png_get_image_width(r.png, r.info);
    l->height = png_get_image_height(r.png, r.info);
    l->depth = png_get_bit_depth(r.png, r.info);
    l->type = png_get_color_type(r.png, r.info);
    l->rowbytes = png_get_rowbytes(r.png, r.info);
    return 0;
}

// Turns one decoded row into heights: grey/256 (16 bits: /65536), palette
// index/256, red/256 + green/65536.
void convert_row(const unsigned char* row, float* dst, const png_layout& l) {
    png_uint_32 n = l.width;
    if (l.type == PNG_COLOR_TYPE_RGB) {
        for (png_uint_32 x = 0; x < n; x++) dst[x] = float(row[3 * x] * 256 + row[3 * x + 1]) / 65536.0f;
    } else if (l.depth == 16) {
        for (png_uint_32 x = 0; x < n; x++) dst[x] = float(row[2 * x] * 256 + row[2 * x + 1]) / 65536.0f;
    } else {
        for (png_uint_32 x = 0; x < n; x++) dst[x] = float(row[x]) / 256.0f;
    }
}

// Decodes the image into dst. `rows` holds one row (height for an interlaced
// image, whose passes need the whole picture). 0, or 1 when libpng refused the
// data or an interrupt stopped the reading.
int png_read_pixels(png_reader& r, const png_layout& l, unsigned char* rows, float* dst) {
    if (setjmp(png_jmpbuf(r.png))) return 1;
    if (l.interlaced) {
        for (int pass = png_set_interlace_handling(r.png); pass > 0; pass--)
            for (png_uint_32 y = 0; y < l.height; y++) {
                if (interrupted()) return 1;
                png_read_row(r.png, rows + size_t(y) * l.rowbytes, nullptr);
            }
        for (png_uint_32 y = 0; y < l.height; y++)
            convert_row(rows + size_t(y) * l.rowbytes, dst + size_t(y) * l.width, l);
    } else {
        for (png_uint_32 y = 0; y < l.height; y++) {
            if (interrupted()) return 1;
            png_read_row(r.png, rows, nullptr);
            convert_row(rows, dst + size_t(y) * l.width, l);
        }
    }
    return 0;
}

}  // namespace

// Greyscale, palette and RGB images of any depth become heights in 0..1;
// alpha channels are refused. Messages: "Error opening PNG file %s.\n",
// "Error opening PNG file %s: out of memory.\n", "Error reading PNG file
// %s.\n" (after libpng's own text on standard error), "Sorry, unsupported PNG
// file type.\n", "Out of memory reading %s.\n", "Memory allocation error\n".
int read_png_stream(FILE* f, const char* path, hf_entry& e) {
    png_reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) {
        out("Error opening PNG file %s: out of memory.\n", path);
        return 1;
    }
    png_layout l;
    if (png_read_layout(r, f, &l)) {
        out("Error reading PNG file %s.\n", path);
        return 1;
    }
    if (l.type != PNG_COLOR_TYPE_GRAY && l.type != PNG_COLOR_TYPE_RGB && l.type != PNG_COLOR_TYPE_PALETTE) {
        out("Sorry, unsupported PNG file type.\n");
        return 1;
    }
    if (l.width > 2147483647u || l.height > 2147483647u) {
        out("Error reading PNG file %s.\n", path);
        return 1;
    }
    hf_entry fresh;
    if (check_claimed_size(int(l.width), int(l.height), 1) || hf_alloc_real(fresh, int(l.width), int(l.height), "png")) {
        out("Out of memory reading %s.\n", path);
        return 1;
    }
    size_t nrows = l.interlaced ? size_t(l.height) : 1;
    std::unique_ptr<unsigned char[], free_deleter> rows(static_cast<unsigned char*>(std::malloc(nrows * l.rowbytes)));
    if (!rows) {
        out("Memory allocation error\n");
        return 1;
    }
    if (png_read_pixels(r, l, rows.get(), fresh.re())) {
        if (!interrupted()) out("Error reading PNG file %s.\n", path);
        return 1;
    }
    e = std::move(fresh);
    return 0;
}

int read_png(const char* path, hf_entry& e) {
    return read_file(path, e, read_png_stream, [](const char* p) { out("Error opening PNG file %s: %s.\n", p, std::strerror(errno)); });
}

// Messages: "Trouble opening PNG file %s\n" (standard error), "Memory
// allocation error", "Had error opening PNG file.\n" (a row too long for a
// PNG), "Error writing file <path>" (system-error report); an interrupt
// leaves quietly.
// ".png": greyscale, 16 bits when sigbits is above 8, else 8; gamma 1.0 and
// an sBIT chunk of sigbits.
int write_png(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening PNG file %s", path);
        return 1;
    }
    png_format fmt;
    fmt.width = e.xsize;
    fmt.height = e.ysize;
    fmt.depth = vars.sigbits > 8 ? 16 : 8;
    fmt.sbit = vars.sigbits;
    fmt.gamma_one = true;
    fmt.filter = png_row_filter;
    fmt.level = png_zlib_level;
    const int bits = vars.sigbits;
    png_result r = png_encode(f, fmt, [&](int y, unsigned char* row) {
        fill_row(row, e.re() + size_t(y) * size_t(e.xsize), e.xsize, fmt.depth, bits);
        return 0;
    });
    if (r == png_abandoned) return 1;  // the save_file removes the partial file
    if (r != png_written) {
        if (r == png_no_memory)
            out("Memory allocation error");
        else
            out("Had error writing PNG file %s.\n", path);
        return 1;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
