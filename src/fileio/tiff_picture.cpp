// Pictures as TIFF files (see tiff_picture.h).
#include "fileio/tiff_picture.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "fileio/save_file.h"

namespace {

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

bool tiff_picture_name(const char* name) { return ends_with_ci(name, ".tif") || ends_with_ci(name, ".tiff"); }

int write_tiff_picture(const char* path, int width, int height, int channels, int depth, png_row_source source,
                       void* context) {
    // Widening to size_t before multiplying keeps the product out of int arithmetic. A row 100
    // pixels wide with 3 channels at depth 16 takes 100 * 3 * 2 = 600 bytes.
    const size_t row_bytes = size_t(width) * size_t(channels) * size_t(depth / 8);
    const int band = 64;  // rows a strip, and rows made at once
    std::vector<unsigned char> rows;
    try {
        rows.resize(row_bytes * size_t(band));
    } catch (const std::bad_alloc&) {
        out("Memory allocation error\n");
        return 1;
    }
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening TIFF file %s", path);
        return 1;
    }
    // libtiff writes through a descriptor of its own on the same file.
    int fd = dup(fileno(f));
    // The duplicate lets TIFFClose close its own descriptor while the stream in `file` stays open
    // for the commit. Since `t` is declared after `file`, every early return closes the TIFF
    // first. When the open fails, the duplicate still belongs to this function and is closed
    // below.
    std::unique_ptr<TIFF, tiff_closer> t(fd >= 0 ? TIFFFdOpen(fd, path, "w") : nullptr);
    if (!t) {
        if (fd >= 0) close(fd);
        sys_errorf("Trouble opening TIFF file %s", path);
        return 1;
    }
    TIFF* tf = t.get();
    TIFFSetField(tf, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tf, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tf, TIFFTAG_BITSPERSAMPLE, uint16_t(depth));
    TIFFSetField(tf, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(tf, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tf, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Two and four channels carry alpha as the last sample, beyond what the photometric kind
    // accounts for, so it has to be declared as extra.
    if (channels == 2 || channels == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tf, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    TIFFSetField(tf, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tf, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tf, TIFFTAG_ROWSPERSTRIP, uint32_t(band));
    for (int y0 = 0; y0 < height; y0 += band) {
        // The last band may be short: a height of 150 gives bands of 64, 64 and 22 rows.
        const int n = std::min(band, height - y0);
        std::atomic<int> failed{0};
        // Rows are made concurrently, so `source` must stand calls from several threads. Each row
        // fills its own slice of `rows`, and only the atomic flag is shared.
        if (parallel_for(0, n, 1,
                         [&](long lo, long hi) {
                             for (long k = lo; k < hi; k++)
                                 if (source(context, y0 + int(k), rows.data() + size_t(k) * row_bytes)) failed = 1;
                         }) ||
            failed || interrupted())
            return 1;
        for (int k = 0; k < n; k++) {
            unsigned char* row = rows.data() + size_t(k) * row_bytes;
            if (depth == 16) {
                // The sources' order (most significant byte first) into the machine's.
                for (size_t i = 0; i + 1 < row_bytes; i += 2) {
                    // Bytes 0x12 0x34 become the value 0x1234, stored in native order as libtiff
                    // expects of 16-bit samples.
                    uint16_t v = uint16_t(row[i] << 8 | row[i + 1]);
                    std::memcpy(row + i, &v, 2);
                }
            }
            // Scanlines go in one by one in rising order, because the strips are compressed.
            if (TIFFWriteScanline(tf, row, uint32_t(y0 + k), 0) < 0) {
                write_failed(path);
                return 1;
            }
        }
    }
    // This has to come before the commit, or the file would lack its directory.
    t.reset();  // writes the directory, closes the descriptor
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
