// Greyscale PNG files through libpng.
//
// libpng reports errors by long-jumping to the point its caller set up with
// setjmp. Every function here that sets such a point holds only plain values
// and pointers, so the jump skips no destructor; the objects that own memory
// live in the callers, which the jump never crosses.
#include <cerrno>
#include <cstring>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <sys/types.h>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "fileio/bulk_read.h"
#include "fileio/fileio.h"
#include "fileio/png_encode.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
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

// ---- the direct path ----
//
// The common files (8 or 16-bit grey, 8-bit palette or RGB, not interlaced)
// are decoded here: the whole file in one read, its IDAT data inflated by
// libdeflate in one call, the rows unfiltered in order and converted to
// heights on every core. Anything else, and any file this finds fault with
// (a bad checksum, a stream that does not inflate to exactly the image),
// goes to libpng, which reads it from the start and says what is wrong.

uint32_t get_be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct decompressor_closer {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The Paeth predictor of left a, above b and upper left c.
inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
    int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)), pc = std::abs(int(a + b) - 2 * int(c));
    unsigned ab = pa <= pb ? a : b;
    int pab = pa <= pb ? pa : pb;
    return pab <= pc ? ab : c;
}

// Undoes the row filters of `height` rows of `rowbytes` bytes (each after its
// filter byte) in place, `bpp` bytes a pixel; false on an unknown filter.
// Each row needs the one above it: the rows go in order, each filter in a
// loop of its own. False also when an interrupt stopped it.
bool unfilter_rows(unsigned char* data, size_t height, size_t rowbytes, size_t bpp) {
    const size_t stride = rowbytes + 1;
    std::vector<unsigned char> zeros(rowbytes, 0);
    for (size_t y = 0; y < height; y++) {
        if (y % 64 == 0 && interrupted()) return false;
        unsigned char* row = data + y * stride + 1;
        const unsigned char* up = y ? row - stride : zeros.data();
        const size_t lead = std::min(bpp, rowbytes);
        switch (row[-1]) {
        case 0: break;
        case 1:
            for (size_t i = bpp; i < rowbytes; i++) row[i] = (unsigned char)(row[i] + row[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < rowbytes; i++) row[i] = (unsigned char)(row[i] + up[i]);
            break;
        case 3:
            for (size_t i = 0; i < lead; i++) row[i] = (unsigned char)(row[i] + (up[i] >> 1));
            for (size_t i = bpp; i < rowbytes; i++)
                row[i] = (unsigned char)(row[i] + ((unsigned(row[i - bpp]) + unsigned(up[i])) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < lead; i++) row[i] = (unsigned char)(row[i] + up[i]);
            for (size_t i = bpp; i < rowbytes; i++)
                row[i] = (unsigned char)(row[i] + paeth(row[i - bpp], up[i], up[i - bpp]));
            break;
        default: return false;
        }
    }
    return true;
}

// 0 with the image in `fresh`; 1 when libpng should read the file; 2 when
// interrupted; 3 when refused with its message.
int read_png_direct(FILE* f, const char* path, hf_entry& fresh) {
    // The bytes from here to the end, when the stream can tell (and go back).
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 1;
    off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0 || end < here + 57) return 1;
    size_t size = size_t(end - here);
    if (!hf_fits_memory(size)) return 1;
    float_array file_bytes = bulk_buffer(size);
    if (!file_bytes || read_bulk(f, file_bytes.get(), size) != size) return interrupted() ? 2 : 1;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(file_bytes.get());
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(b, signature, 8) != 0) return 1;
    // The chunks: every checksum right, IHDR first, the IDAT data gathered.
    // libpng's own limits and rules, so that what this accepts libpng
    // would read the same: sizes up to a million, chunk names of letters,
    // one valid PLTE before the image data where the type needs one, the
    // IDAT chunks one after the other.
    const png_uint_32 most = 1000000;
    png_layout l;
    size_t bpp = 0, idat_bytes = 0;
    std::vector<std::pair<size_t, size_t>> idat;
    bool ended = false, palette = false, idat_over = false;
    for (size_t at = 8; !ended;) {
        if (size - at < 12) return 1;
        size_t len = get_be32(b + at);
        if (len > 0x7fffffffu || len > size - at - 12) return 1;
        const unsigned char* type = b + at + 4;
        for (int k = 0; k < 4; k++)
            if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return 1;
        if (libdeflate_crc32(0, type, len + 4) != get_be32(b + at + 8 + len)) return 1;
        bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        if (!idat.empty() && !is_idat) idat_over = true;
        if (at == 8) {
            if (std::memcmp(type, "IHDR", 4) != 0 || len != 13) return 1;
            const unsigned char* h = b + at + 8;
            l.width = get_be32(h);
            l.height = get_be32(h + 4);
            l.depth = h[8];
            l.type = h[9];
            if (h[10] != 0 || h[11] != 0 || h[12] != 0) return 1;  // methods; interlace
            if (l.type == PNG_COLOR_TYPE_GRAY && (l.depth == 8 || l.depth == 16)) bpp = size_t(l.depth / 8);
            else if (l.type == PNG_COLOR_TYPE_PALETTE && l.depth == 8) bpp = 1;
            else if (l.type == PNG_COLOR_TYPE_RGB && l.depth == 8) bpp = 3;
            else return 1;
            if (l.width == 0 || l.height == 0 || l.width > most || l.height > most) return 1;
        } else if (is_idat) {
            if (idat_over || (l.type == PNG_COLOR_TYPE_PALETTE && !palette)) return 1;
            idat.push_back({at + 8, len});
            idat_bytes += len;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            if (l.type != PNG_COLOR_TYPE_PALETTE || palette || !idat.empty() || len % 3 || len == 0 || len > 768)
                return 1;
            palette = true;
        } else if (!(type[0] & 0x20)) {
            return 1;  // another critical chunk: libpng's business
        }
        at += 12 + len;
    }
    if (idat.empty()) return 1;
    l.rowbytes = size_t(l.width) * bpp;
    // The size rule and the allocation libpng's way would meet here too,
    // with the same messages.
    if (check_claimed_size(int(l.width), int(l.height), 1) ||
        hf_alloc_result(fresh, int(l.width), int(l.height), "png")) {
        out("Out of memory reading %s.\n", path);
        return 3;
    }
    size_t plain = size_t(l.height) * (l.rowbytes + 1);
    if (!hf_fits_memory(plain + idat_bytes)) return 1;
    // One zlib stream: the IDAT data side by side (most files have several).
    std::vector<unsigned char> joined;
    const unsigned char* stream = b + idat[0].first;
    if (idat.size() > 1) {
        joined.resize(idat_bytes);
        size_t k = 0;
        for (const auto& c : idat) {
            std::memcpy(joined.data() + k, b + c.first, c.second);
            k += c.second;
        }
        stream = joined.data();
    }
    float_array rows = bulk_buffer(plain);
    std::unique_ptr<libdeflate_decompressor, decompressor_closer> z(libdeflate_alloc_decompressor());
    if (!rows || !z) return 1;
    unsigned char* data = reinterpret_cast<unsigned char*>(rows.get());
    if (libdeflate_zlib_decompress(z.get(), stream, idat_bytes, data, plain, nullptr) != LIBDEFLATE_SUCCESS) return 1;
    if (interrupted()) return 2;
    if (!unfilter_rows(data, l.height, l.rowbytes, bpp)) return interrupted() ? 2 : 1;
    float* dst = fresh.re();
    int stopped = parallel_for(0, long(l.height), 1, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++)
            convert_row(data + size_t(y) * (l.rowbytes + 1) + 1, dst + size_t(y) * l.width, l);
    });
    return stopped ? 2 : 0;
}

}  // namespace

// Greyscale, palette and RGB images of any depth become heights in 0..1;
// alpha channels are refused. Messages: "Error opening PNG file %s.\n",
// "Error opening PNG file %s: out of memory.\n", "Error reading PNG file
// %s.\n" (after libpng's own text on standard error), "Sorry, unsupported PNG
// file type.\n", "Out of memory reading %s.\n", "Memory allocation error\n".
int read_png_stream(FILE* f, const char* path, hf_entry& e) {
    {
        hf_entry fresh;
        off_t start = ftello(f);
        int direct = read_png_direct(f, path, fresh);
        if (direct == 0) {
            e = std::move(fresh);
            return 0;
        }
        if (direct >= 2) return 1;
        clearerr(f);
        if (start < 0 || fseeko(f, start, SEEK_SET) != 0) {
            out("Error reading PNG file %s.\n", path);
            return 1;
        }
    }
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
    if (check_claimed_size(int(l.width), int(l.height), 1) ||
        hf_alloc_real(fresh, int(l.width), int(l.height), "png")) {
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
    return read_file(path, e, read_png_stream,
                     [](const char* p) { out("Error opening PNG file %s: %s.\n", p, std::strerror(errno)); });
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
        if (r == png_no_memory) out("Memory allocation error");
        else out("Had error writing PNG file %s.\n", path);
        return 1;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
