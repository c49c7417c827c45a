// Single-band TIFF files through libtiff.
//
// Saving writes the field's values as they are: 32-bit IEEE floats, deflate
// with the floating-point predictor, in 256 x 256 tiles for large fields and
// in strips of about 64 KiB otherwise. The tiles (or strips) are predicted
// and compressed here, several at a time on worker threads, and handed to
// libtiff as raw chunks; libtiff writes the directory and the chunk tables.
//
// Loading takes one band of 8, 16 or 32-bit unsigned or signed integers or
// of 32 or 64-bit floats, in strips or tiles, with any compression libtiff
// decodes. Every sample keeps its value, as GIS tools read them (a DEM in
// metres stays in metres; 64-bit floats and 32-bit integers are rounded to
// float). The GeoTIFF georeference, reference system and GDAL's nodata come
// and go with the field's geography (geotiff.cpp); elements equal to the
// nodata value load as NaN, and NaN is saved as that value.
#include <libdeflate.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "fileio/fileio.h"
#include "fileio/geotiff.h"
#include "fileio/reader_limits.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

// ---- libtiff on a stdio stream ----

tmsize_t stream_read(thandle_t h, void* buf, tmsize_t n) {
    return tmsize_t(std::fread(buf, 1, size_t(n), static_cast<FILE*>(h)));
}
tmsize_t stream_write(thandle_t h, void* buf, tmsize_t n) {
    return tmsize_t(std::fwrite(buf, 1, size_t(n), static_cast<FILE*>(h)));
}
toff_t stream_seek(thandle_t h, toff_t off, int whence) {
    FILE* f = static_cast<FILE*>(h);
    if (off > toff_t(LLONG_MAX)) return toff_t(-1);
    if (fseeko(f, off_t(off), whence) != 0) return toff_t(-1);
    off_t pos = ftello(f);
    return pos < 0 ? toff_t(-1) : toff_t(pos);
}
// The stream belongs to the caller, who closes it.
int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) {
    FILE* f = static_cast<FILE*>(h);
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return end < 0 ? 0 : toff_t(end);
}
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's errors go to standard error as "<module>: <text>"; its warnings
// (unknown private tags of GIS writers, for instance) are not ours to show.
void tiff_error(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (module) err("%s: %s\n", module, text);
    else err("%s\n", text);
}

TIFF* open_tiff(FILE* f, const char* path, const char* mode) {
    static bool handlers = [] {
        TIFFSetErrorHandler(tiff_error);
        TIFFSetWarningHandler(nullptr);
        geotiff_register_tags();
        return true;
    }();
    (void)handlers;
    return TIFFClientOpen(path, mode, f, stream_read, stream_write, stream_seek, stream_close, stream_size, no_map,
                          no_unmap);
}

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

// ---- writing ----

const int tile_side = 256;             // tiles for fields of at least this size both ways
const size_t strip_bytes = 64 * 1024;  // otherwise strips of about this many bytes
// libdeflate level 7: the level libtiff gives libdeflate by default, so the
// tiles are those GIS tools write with their default deflate settings, byte
// for byte, at the same cost. Level 9 makes files 0.4 % smaller at three
// times the work; level 6 makes them 0.3 % larger (bench/bench_fileio).
const int deflate_level = 7;
// Chunks compressed between two writes: enough that the last round of a
// batch, where some threads wait, is a small part of it (a batch of 256
// tiles holds about 40 MB packed).
const int chunks_per_batch = 256;

// One tile or strip: its place in the field and its size in the file (a
// tile may stick out past the field's right and bottom edges: the part
// outside is written as zeros).
struct chunk_shape {
    int x0, y0;       // first column and row
    int width, rows;  // samples a row, rows stored
};

// Fills `raw` with the chunk's floats in the floating-point predictor's
// layout, row by row: the bytes of the row's samples regrouped into planes,
// most significant bytes first, then each byte replaced by its difference
// from the byte before it.
void predict_chunk(const hf_entry& e, const chunk_shape& c, unsigned char* raw) {
    // NaN goes to the file as the nodata value the field came with.
    const bool fill = e.geo && e.geo->has_nodata && !std::isnan(e.geo->nodata);
    const float nodata = fill ? float(e.geo->nodata) : 0.0f;
    const size_t w = size_t(c.width);
    std::vector<float> row(w);
    for (int r = 0; r < c.rows; r++) {
        int y = c.y0 + r;
        std::fill(row.begin(), row.end(), 0.0f);
        if (y < e.ysize) {
            int n = std::min(c.width, e.xsize - c.x0);
            std::memcpy(row.data(), e.re() + size_t(y) * size_t(e.xsize) + size_t(c.x0), size_t(n) * sizeof(float));
            if (fill)
                for (int i = 0; i < n; i++)
                    if (std::isnan(row[size_t(i)])) row[size_t(i)] = nodata;
        }
        unsigned char* out_row = raw + size_t(r) * w * 4;
        for (size_t i = 0; i < w; i++) {
            uint32_t bits;
            std::memcpy(&bits, &row[i], 4);
            out_row[i] = (unsigned char)(bits >> 24);
            out_row[w + i] = (unsigned char)(bits >> 16);
            out_row[2 * w + i] = (unsigned char)(bits >> 8);
            out_row[3 * w + i] = (unsigned char)bits;
        }
        for (size_t i = 4 * w - 1; i > 0; i--) out_row[i] = (unsigned char)(out_row[i] - out_row[i - 1]);
    }
}

struct compressor_closer {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using compressor_ptr = std::unique_ptr<libdeflate_compressor, compressor_closer>;

// Predicts and deflates one chunk into `packed` (a zlib stream, as TIFF's
// deflate compression stores it). 0, or 1 when compression failed.
int pack_chunk(const hf_entry& e, const chunk_shape& c, libdeflate_compressor* z, std::vector<unsigned char>& raw,
               std::vector<unsigned char>& packed) {
    size_t n = size_t(c.width) * size_t(c.rows) * 4;
    raw.resize(n);
    predict_chunk(e, c, raw.data());
    packed.resize(libdeflate_zlib_compress_bound(z, n));
    size_t used = libdeflate_zlib_compress(z, raw.data(), n, packed.data(), packed.size());
    if (used == 0) return 1;
    packed.resize(used);
    return 0;
}

struct tiff_layout {
    bool tiled = false;
    int chunk_w = 0, chunk_h = 0;  // tile size, or field width and rows per strip
    int across = 0, down = 0;      // chunks a row of chunks, rows of chunks
    long chunks() const { return long(across) * long(down); }
    chunk_shape shape(long i, int ysize) const {
        chunk_shape c;
        c.x0 = int(i % across) * chunk_w;
        c.y0 = int(i / across) * chunk_h;
        c.width = chunk_w;
        c.rows = tiled ? chunk_h : std::min(chunk_h, ysize - c.y0);
        return c;
    }
};

tiff_layout choose_layout(const hf_entry& e) {
    tiff_layout l;
    l.tiled = e.xsize >= tile_side && e.ysize >= tile_side;
    if (l.tiled) {
        l.chunk_w = l.chunk_h = tile_side;
    } else {
        l.chunk_w = e.xsize;
        l.chunk_h = int(std::max<size_t>(1, std::min<size_t>(size_t(e.ysize), strip_bytes / (4 * size_t(e.xsize)))));
    }
    l.across = (e.xsize + l.chunk_w - 1) / l.chunk_w;
    l.down = (e.ysize + l.chunk_h - 1) / l.chunk_h;
    return l;
}

int set_tags(TIFF* t, const hf_entry& e, const tiff_layout& l) {
    int ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(e.xsize)) &&
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(e.ysize)) &&
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(32)) &&
             TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP)) &&
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)) &&
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
             TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE)) &&
             TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_FLOATINGPOINT)) &&
             TIFFSetField(t, TIFFTAG_SOFTWARE, "Altorra");
    if (!ok) return 1;
    if (l.tiled)
        return !(TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(l.chunk_w)) &&
                 TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(l.chunk_h)));
    return !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(l.chunk_h));
}

// A compressor and a scratch row buffer for each thread of the pool.
struct packer {
    compressor_ptr z;
    std::vector<unsigned char> raw;
};

// Compresses the chunks first .. first+count-1 into packed[0..count-1] on
// every core, each with its thread's packer. 0; 1 when compression failed;
// 2 when interrupted.
int pack_batch(const hf_entry& e, const tiff_layout& l, long first, int count, std::vector<packer>& packers,
               std::vector<std::vector<unsigned char>>& packed) {
    std::atomic<int> failed(0);
    int stopped = parallel_for(0, count, 1, [&](long lo, long hi) {
        packer& p = packers[size_t(worker_index())];
        for (long i = lo; i < hi; i++)
            if (pack_chunk(e, l.shape(first + i, e.ysize), p.z.get(), p.raw, packed[size_t(i)])) failed.store(1);
    });
    if (stopped) return 2;
    return failed.load();
}

// Writes the field as TIFF into f; 0, 1 after a failure of libtiff (which
// has printed its text) or of the compressor, 2 when interrupted.
int write_tiff_stream(FILE* f, const char* path, const hf_entry& e) {
    // A file that may pass 4 GiB needs the 64-bit offsets of BigTIFF.
    bool big = e.count() * 4 > 4000000000ull;
    tiff_ptr t(open_tiff(f, path, big ? "w8" : "w"));
    if (!t) return 1;
    tiff_layout l = choose_layout(e);
    if (set_tags(t.get(), e, l)) return 1;
    // NaN without a nodata value of the field's own is named as GDAL does.
    bool nan_nodata = !(e.geo && e.geo->has_nodata) && count_nan(e) > 0;
    if (geotiff_write(t.get(), e.geo.get(), nan_nodata)) return 1;
    std::vector<packer> packers(static_cast<size_t>(thread_count()));
    for (packer& p : packers) {
        p.z.reset(libdeflate_alloc_compressor(deflate_level));
        if (!p.z) return 1;
    }
    std::vector<std::vector<unsigned char>> packed(size_t(std::min<long>(chunks_per_batch, l.chunks())));
    for (long first = 0; first < l.chunks(); first += chunks_per_batch) {
        int count = int(std::min<long>(chunks_per_batch, l.chunks() - first));
        int r = pack_batch(e, l, first, count, packers, packed);
        if (r) return r;
        for (int i = 0; i < count; i++) {
            std::vector<unsigned char>& p = packed[size_t(i)];
            uint32_t index = uint32_t(first + i);
            tmsize_t n = l.tiled ? TIFFWriteRawTile(t.get(), index, p.data(), tmsize_t(p.size()))
                                 : TIFFWriteRawStrip(t.get(), index, p.data(), tmsize_t(p.size()));
            if (n != tmsize_t(p.size())) return 1;
        }
    }
    if (!TIFFWriteDirectory(t.get())) return 1;
    t.reset();
    return std::ferror(f) ? 1 : 0;
}

// ---- reading ----

struct tiff_info {
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK, compression = 1;
    bool tiled = false;
    uint32_t chunk_w = 0, chunk_h = 0;  // tile size; or width and rows per strip
};

const char* format_name(uint16_t format) {
    switch (format) {
    case SAMPLEFORMAT_UINT: return "unsigned integer";
    case SAMPLEFORMAT_INT: return "signed integer";
    case SAMPLEFORMAT_IEEEFP: return "floating-point";
    case SAMPLEFORMAT_COMPLEXINT: return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP: return "complex floating-point";
    default: return "untyped";
    }
}

// Reads and checks the directory's tags. 0, or 1 after the message.
int read_info(TIFF* t, const char* path, tiff_info* i) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &i->width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &i->height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &i->spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &i->bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &i->format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &i->compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &i->photometric)) i->photometric = PHOTOMETRIC_MINISBLACK;
    if (i->spp != 1) {
        out("Sorry, %s has %u bands: only single-band TIFF files can be loaded.\n", path, unsigned(i->spp));
        return 1;
    }
    if (i->photometric == PHOTOMETRIC_PALETTE) {
        out("Sorry, %s is a palette TIFF: only single-band grey or height data can be loaded.\n", path);
        return 1;
    }
    if (i->bps == 1) {
        out("Sorry, %s is a bilevel TIFF: only single-band grey or height data can be loaded.\n", path);
        return 1;
    }
    bool integer = (i->format == SAMPLEFORMAT_UINT || i->format == SAMPLEFORMAT_INT) &&
                   (i->bps == 8 || i->bps == 16 || i->bps == 32);
    bool real = i->format == SAMPLEFORMAT_IEEEFP && (i->bps == 32 || i->bps == 64);
    if (!integer && !real) {
        out("Sorry, %s holds %u-bit %s samples: TIFF files of 8, 16 or 32-bit integers or 32 or 64-bit floats can be "
            "loaded.\n",
            path, unsigned(i->bps), format_name(i->format));
        return 1;
    }
    if (i->width == 0 || i->height == 0 || i->width > uint32_t(INT_MAX) || i->height > uint32_t(INT_MAX)) {
        out("Error reading TIFF file %s: image size %u x %u.\n", path, unsigned(i->width), unsigned(i->height));
        return 1;
    }
    i->tiled = TIFFIsTiled(t) != 0;
    if (i->tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &i->chunk_w);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &i->chunk_h);
    } else {
        i->chunk_w = i->width;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &i->chunk_h);
        i->chunk_h = std::min(i->chunk_h, i->height);
    }
    // A tile may overhang the image (writers use 256 x 256 tiles for small
    // images too), but not by more than the tile one would choose for it:
    // the tile buffer is sized from these numbers before any data is read.
    auto tile_fits = [](uint32_t tile, uint32_t image) {
        return tile <= std::max<uint32_t>((image + 15) / 16 * 16, 2048);
    };
    if (i->chunk_w == 0 || i->chunk_h == 0 ||
        (i->tiled && !(tile_fits(i->chunk_w, i->width) && tile_fits(i->chunk_h, i->height)))) {
        out("Error reading TIFF file %s: bad %s size.\n", path, i->tiled ? "tile" : "strip");
        return 1;
    }
    return 0;
}

// The most a chunk of `stored` bytes can expand to under each compression:
// deflate's limit is about 1032 to 1, LZW's below 4096 to 1, PackBits' 128
// to 2; the other schemes get a generous bound of their own.
double expansion_limit(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100;
    case COMPRESSION_LZW: return 4096;
    default: return 65536;
    }
}

// Checks, before anything is allocated, that every chunk lies inside the
// file and that the stored bytes can hold what the header claims. 0, or 1
// after the message.
int check_chunks(TIFF* t, FILE* f, const char* path, const tiff_info& i) {
    toff_t file_bytes = stream_size(f);
    uint32_t n = i.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (n == 0 || toff_t(n) > file_bytes) {
        out("Error reading TIFF file %s: it is truncated.\n", path);
        return 1;
    }
    double stored = 0;
    for (uint32_t s = 0; s < n; s++) {
        int failed = 0;
        uint64_t off = TIFFGetStrileOffsetWithErr(t, s, &failed);
        uint64_t len = failed ? 0 : TIFFGetStrileByteCountWithErr(t, s, &failed);
        if (failed || len == 0 || off > file_bytes || len > file_bytes - off) {
            out("Error reading TIFF file %s: it is truncated.\n", path);
            return 1;
        }
        stored += double(len);
    }
    double needed = double(i.width) * double(i.height) * double(i.bps / 8);
    if (needed > stored * expansion_limit(i.compression)) {
        out("Error reading TIFF file %s: its header claims more samples than the file holds.\n", path);
        return 1;
    }
    return 0;
}

// Integer samples of type T as their values.
template <typename T>
void int_samples(const unsigned char* src, float* dst, size_t n) {
    for (size_t k = 0; k < n; k++) {
        T v;
        std::memcpy(&v, src + sizeof(T) * k, sizeof(T));
        dst[k] = float(v);
    }
}

// Turns n samples of the file's type at src into heights.
void convert_samples(const unsigned char* src, float* dst, size_t n, const tiff_info& i) {
    switch (i.format * 100 + i.bps) {
    case SAMPLEFORMAT_UINT * 100 + 8: int_samples<uint8_t>(src, dst, n); break;
    case SAMPLEFORMAT_INT * 100 + 8: int_samples<int8_t>(src, dst, n); break;
    case SAMPLEFORMAT_UINT * 100 + 16: int_samples<uint16_t>(src, dst, n); break;
    case SAMPLEFORMAT_INT * 100 + 16: int_samples<int16_t>(src, dst, n); break;
    case SAMPLEFORMAT_UINT * 100 + 32: int_samples<uint32_t>(src, dst, n); break;
    case SAMPLEFORMAT_INT * 100 + 32: int_samples<int32_t>(src, dst, n); break;
    case SAMPLEFORMAT_IEEEFP * 100 + 32: std::memcpy(dst, src, n * 4); break;
    case SAMPLEFORMAT_IEEEFP * 100 + 64:
        for (size_t k = 0; k < n; k++) {
            double v;
            std::memcpy(&v, src + 8 * k, 8);
            dst[k] = float(v);
        }
        break;
    }
}

// Decodes the image into the field: strips row by row, tiles one by one
// into `buf`. 0, 1 after libtiff's message, 2 when interrupted.
int read_chunks(TIFF* t, const tiff_info& i, unsigned char* buf, tmsize_t buf_bytes, hf_entry& e) {
    size_t bytes = i.bps / 8;
    if (!i.tiled) {
        // Strips row by row: libtiff decodes a strip as its rows are asked
        // for, so that even a file of one strip stops soon on an interrupt.
        for (uint32_t y = 0; y < i.height; y++) {
            if (interrupted()) return 2;
            if (TIFFReadScanline(t, buf, y, 0) < 0) return 1;
            convert_samples(buf, e.re() + size_t(y) * size_t(i.width), i.width, i);
        }
        return 0;
    }
    uint32_t n = TIFFNumberOfTiles(t);
    uint32_t across = (i.width + i.chunk_w - 1) / i.chunk_w;
    for (uint32_t s = 0; s < n; s++) {
        if (interrupted()) return 2;
        uint32_t x0 = (s % across) * i.chunk_w, y0 = (s / across) * i.chunk_h;
        if (y0 >= i.height) break;  // a tile beyond the image (a stray extra plane)
        uint32_t rows = std::min(i.chunk_h, i.height - y0), cols = std::min(i.chunk_w, i.width - x0);
        tmsize_t need = tmsize_t(size_t(i.chunk_h) * size_t(i.chunk_w) * bytes);
        if (TIFFReadEncodedTile(t, s, buf, buf_bytes) < need) return 1;
        for (uint32_t r = 0; r < rows; r++)
            convert_samples(buf + size_t(r) * size_t(i.chunk_w) * bytes,
                            e.re() + size_t(y0 + r) * size_t(i.width) + size_t(x0), cols, i);
    }
    return 0;
}

// ---- parallel decoding ----
//
// Uncompressed and deflate chunks (the codecs of nearly every height file)
// are read and decoded here, several at a time, one decompressor a thread:
// each chunk's bytes are read at their offset, inflated, the predictor
// undone and the samples converted straight into the field. Whatever this
// does not handle (other codecs, an odd layout, a chunk that does not
// inflate to exactly its size) is left to libtiff, which then decodes the
// whole image and reports what is wrong with it in its own words.

struct decompressor_closer {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using decompressor_ptr = std::unique_ptr<libdeflate_decompressor, decompressor_closer>;

struct chunk_worker {
    decompressor_ptr z;
    std::vector<unsigned char> stored, plain;
};

template <typename T>
void swap_samples(unsigned char* p, size_t n) {
    for (size_t k = 0; k < n; k++, p += sizeof(T)) std::reverse(p, p + sizeof(T));
}

// Horizontal differencing undone along one row of `n` samples of type T.
template <typename T>
void add_across(unsigned char* row, size_t n) {
    T acc;
    std::memcpy(&acc, row, sizeof(T));
    for (size_t k = 1; k < n; k++) {
        T v;
        std::memcpy(&v, row + k * sizeof(T), sizeof(T));
        acc = T(acc + v);
        std::memcpy(row + k * sizeof(T), &acc, sizeof(T));
    }
}

// The floating-point predictor undone on one row of `n` samples of `width`
// bytes: the byte differences summed, then each sample gathered from the
// byte planes, most significant first, into the machine's order.
void floating_row(unsigned char* row, size_t n, size_t width, std::vector<unsigned char>& tmp) {
    size_t bytes = n * width;
    for (size_t k = 1; k < bytes; k++) row[k] = (unsigned char)(row[k] + row[k - 1]);
    tmp.assign(row, row + bytes);
    for (size_t k = 0; k < n; k++)
        for (size_t b = 0; b < width; b++) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            row[k * width + b] = tmp[(width - 1 - b) * n + k];
#else
            row[k * width + b] = tmp[b * n + k];
#endif
        }
}

// Undoes the predictor and the file's byte order on a decoded chunk of
// `rows` rows of `n` samples, leaving samples in the machine's order.
void restore_samples(unsigned char* p, size_t rows, size_t n, const tiff_info& i, uint16_t predictor, bool swapped,
                     std::vector<unsigned char>& tmp) {
    size_t width = i.bps / 8, row_bytes = n * width;
    if (predictor == PREDICTOR_FLOATINGPOINT) {
        for (size_t r = 0; r < rows; r++) floating_row(p + r * row_bytes, n, width, tmp);
        return;
    }
    if (swapped) {
        if (width == 2) swap_samples<uint16_t>(p, rows * n);
        if (width == 4) swap_samples<uint32_t>(p, rows * n);
        if (width == 8) swap_samples<uint64_t>(p, rows * n);
    }
    if (predictor != PREDICTOR_HORIZONTAL) return;
    for (size_t r = 0; r < rows; r++) {
        unsigned char* row = p + r * row_bytes;
        if (width == 1) add_across<uint8_t>(row, n);
        if (width == 2) add_across<uint16_t>(row, n);
        if (width == 4) add_across<uint32_t>(row, n);
        if (width == 8) add_across<uint64_t>(row, n);
    }
}

// Decodes every chunk into the field on every core. 0 when done; 1 when
// libtiff should decode the image instead; 2 when interrupted.
int read_chunks_parallel(TIFF* t, FILE* f, const tiff_info& i, hf_entry& e) {
    uint16_t planar = PLANARCONFIG_CONTIG, predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    bool deflate = i.compression == COMPRESSION_ADOBE_DEFLATE || i.compression == COMPRESSION_DEFLATE;
    if (deflate) TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
    const size_t width = i.bps / 8;
    bool integer = i.format == SAMPLEFORMAT_UINT || i.format == SAMPLEFORMAT_INT;
    bool predictor_ok = predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && integer) ||
                        (predictor == PREDICTOR_FLOATINGPOINT && !integer);
    if (planar != PLANARCONFIG_CONTIG || !(deflate || i.compression == COMPRESSION_NONE) || !predictor_ok) return 1;
    // A chunk's bytes: read at their offset on a file; a stream without one
    // (a memory stream) is read at one place at a time.
    const int fd = fileno(f);
    std::mutex stream_lock;
    auto read_at = [&](unsigned char* buf, size_t n, uint64_t off) {
        if (fd >= 0) return pread(fd, buf, n, off_t(off)) == ssize_t(n);
        std::lock_guard<std::mutex> hold(stream_lock);
        return fseeko(f, off_t(off), SEEK_SET) == 0 && std::fread(buf, 1, n, f) == n;
    };
    const bool swapped = TIFFIsByteSwapped(t) != 0;
    const uint32_t across = (i.width + i.chunk_w - 1) / i.chunk_w;
    const uint32_t down = (i.height + i.chunk_h - 1) / i.chunk_h;
    const uint32_t n = i.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (n < across * down) return 1;
    std::vector<uint64_t> offset(down * size_t(across)), length(offset.size());
    for (size_t s = 0; s < offset.size(); s++) {
        int failed = 0;
        offset[s] = TIFFGetStrileOffsetWithErr(t, uint32_t(s), &failed);
        if (!failed) length[s] = TIFFGetStrileByteCountWithErr(t, uint32_t(s), &failed);
        if (failed) return 1;
    }
    std::vector<chunk_worker> workers(static_cast<size_t>(thread_count()));
    for (chunk_worker& w : workers) {
        w.z.reset(libdeflate_alloc_decompressor());
        if (!w.z) return 1;
    }
    std::atomic<bool> refused(false);
    int stopped = parallel_for(0, long(offset.size()), 1, [&](long lo, long hi) {
        chunk_worker& w = workers[size_t(worker_index())];
        std::vector<unsigned char> tmp;
        for (long s = lo; s < hi && !refused.load(std::memory_order_relaxed); s++) {
            uint32_t x0 = uint32_t(s % across) * i.chunk_w, y0 = uint32_t(s / across) * i.chunk_h;
            // A strip holds its own rows only; a tile always holds whole tile rows.
            size_t rows = i.tiled ? i.chunk_h : std::min(i.chunk_h, i.height - y0);
            size_t plain = rows * size_t(i.chunk_w) * width;
            size_t stored = size_t(length[size_t(s)]);
            if (!deflate && stored < plain) {
                refused.store(true);
                return;
            }
            w.stored.resize(deflate ? stored : plain);
            if (!read_at(w.stored.data(), w.stored.size(), offset[size_t(s)])) {
                refused.store(true);
                return;
            }
            unsigned char* data = w.stored.data();
            if (deflate) {
                w.plain.resize(plain);
                size_t out_bytes = 0;
                if (libdeflate_zlib_decompress(w.z.get(), w.stored.data(), stored, w.plain.data(), plain, &out_bytes) !=
                        LIBDEFLATE_SUCCESS ||
                    out_bytes != plain) {
                    refused.store(true);
                    return;
                }
                data = w.plain.data();
            }
            restore_samples(data, rows, i.chunk_w, i, predictor, swapped, tmp);
            // The samples were put in the machine's order above.
            size_t keep_rows = std::min<size_t>(rows, i.height - y0);
            uint32_t cols = std::min(i.chunk_w, i.width - x0);
            for (size_t r = 0; r < keep_rows; r++)
                convert_samples(data + r * size_t(i.chunk_w) * width,
                                e.re() + (size_t(y0) + r) * size_t(i.width) + size_t(x0), cols, i);
        }
    });
    if (stopped) return 2;
    return refused.load() ? 1 : 0;
}

}  // namespace

// Messages: "Error opening TIFF file %s.\n", "Error reading TIFF file %s.\n"
// (after libtiff's text on standard error), the refusals of multi-band,
// palette, bilevel and other sample types ("Sorry, %s ..."), truncation
// and size errors, "Out of memory reading %s.\n".
int read_tiff_stream(FILE* f, const char* path, hf_entry& e) {
    tiff_ptr t(open_tiff(f, path, "rm"));
    if (!t) {
        out("Error opening TIFF file %s.\n", path);
        return 1;
    }
    tiff_info i;
    if (read_info(t.get(), path, &i) || check_chunks(t.get(), f, path, i)) return 1;
    if (check_claimed_size(int(i.width), int(i.height), 1)) return 1;
    tmsize_t buf_bytes = i.tiled ? TIFFTileSize(t.get()) : TIFFScanlineSize(t.get());
    if (buf_bytes <= 0 || !hf_fits_memory((unsigned long long)buf_bytes)) {
        out("Out of memory reading %s.\n", path);
        return 1;
    }
    std::unique_ptr<unsigned char[], free_deleter> buf(static_cast<unsigned char*>(std::malloc(size_t(buf_bytes))));
    hf_entry fresh;
    if (!buf || hf_alloc_real(fresh, int(i.width), int(i.height), "tiff")) {
        out("Out of memory reading %s.\n", path);
        return 1;
    }
    int r = read_chunks_parallel(t.get(), f, i, fresh);
    if (r == 1) r = read_chunks(t.get(), i, buf.get(), buf_bytes, fresh);
    if (r == 2) return 1;
    if (r) {
        out("Error reading TIFF file %s.\n", path);
        return 1;
    }
    fresh.geo = geotiff_read(t.get());
    if (fresh.geo && fresh.geo->has_nodata) nodata_to_nan(fresh, fresh.geo->nodata);
    if (fresh.geo) apply_scale_offset(fresh, fresh.geo->scale, fresh.geo->offset);
    e = std::move(fresh);
    return 0;
}

int read_tiff(const char* path, hf_entry& e) {
    return read_file(path, e, read_tiff_stream,
                     [](const char* p) { out("Error opening TIFF file %s: %s.\n", p, std::strerror(errno)); });
}

// Messages: "Trouble opening TIFF file %s\n" (standard error), "Had error
// writing TIFF file %s.\n" (after libtiff's text), "Error writing file
// <path>" (system-error report). An interrupted save prints nothing.
int write_tiff(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening TIFF file %s", path);
        return 1;
    }
    int r = write_tiff_stream(f, path, e);
    if (r == 2) return 1;
    if (r) {
        if (std::ferror(f)) write_failed(path);
        else out("Had error writing TIFF file %s.\n", path);
        return 1;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
