// The banded PNG encoder (see png_encode.h).
#include "fileio/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"

namespace {

// Raw bytes of one band: big enough that a band's first window of history
// (32 KiB without any) costs little compression, small enough that a large
// picture has many more bands than there are cores.
const size_t band_bytes = 256 * 1024;

// Big-endian, as PNG wants for chunk lengths and CRCs and zlib for its closing Adler-32: 13
// becomes 00 00 00 0D.
void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// A whole chunk of `len` data bytes; 0 after a failed write.
bool write_chunk(FILE* f, const char* type, const unsigned char* data, uint32_t len) {
    unsigned char head[8], tail[4];
    put32(head, len);
    std::memcpy(head + 4, type, 4);
    // The CRC covers the type and the data but not the length field, so it starts at head + 4.
    uLong crc = crc32(0, head + 4, 4);
    if (len) crc = crc32(crc, data, len);
    put32(tail, uint32_t(crc));
    return std::fwrite(head, 1, 8, f) == 8 && (len == 0 || std::fwrite(data, 1, len, f) == len) &&
           std::fwrite(tail, 1, 4, f) == 4;
}

// On ties the order is a, then b, then c, and a decoder must break them the same way to undo the
// filter. With a = 10, b = 20, c = 15, p is 15, the distances are 5, 5 and 0, and c is chosen.
inline int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
}

// Row `cur` filtered by `type` against `prev` into out[0 .. n) (without the
// type byte); bpp bytes a pixel.
void filter_row(int type, const unsigned char* cur, const unsigned char* prev, size_t n, size_t bpp,
                unsigned char* out) {
    switch (type) {
    case 0: std::memcpy(out, cur, n); break;
    case 1:
        for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
        break;
    case 2:
        for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(cur[i] - prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; i++)
            out[i] = (unsigned char)(cur[i] - (((i >= bpp ? cur[i - bpp] : 0) + prev[i]) >> 1));
        break;
    default:
        for (size_t i = 0; i < bpp && i < n; i++) out[i] = (unsigned char)(cur[i] - prev[i]);
        for (size_t i = bpp; i < n; i++) out[i] = (unsigned char)(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
}

// The sum of the filtered bytes read as signed: the usual measure for
// choosing a row's filter (smaller compresses better).
unsigned long signed_sum(const unsigned char* p, size_t n) {
    unsigned long s = 0;
    // A byte of 255 stands for -1 and adds 1; 200 stands for -56 and adds 56.
    for (size_t i = 0; i < n; i++) s += (unsigned long)(p[i] < 128 ? p[i] : 256 - p[i]);
    return s;
}

// One band's IDAT chunk, whole, and the Adler-32 of its raw bytes.
struct band_output {
    std::vector<unsigned char> chunk;
    // 1 is the Adler-32 of no data, the value a running sum has to start from.
    uLong adler = 1;
    uLong raw = 0;
    int status = png_written;
};

// Work areas of one band, freed when it is done.
struct band_work {
    std::vector<unsigned char> prev, cur, trial, best;
    z_stream z{};
    // Set only once deflateInit2 has succeeded, so the destructor ends the stream on every early
    // return or exception but never touches one that was not set up.
    bool z_open = false;
    ~band_work() {
        if (z_open) deflateEnd(&z);
    }
};

// Feeds n bytes to the stream and appends what comes out to out.chunk, growing it as needed.
// Between calls z.avail_out is the unused tail of the chunk, so size minus avail_out is the end of
// the data. Returns 0 or a png_result.
int deflate_all(z_stream& z, band_output& out, const unsigned char* in, size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = uInt(n);
    for (;;) {
        size_t used = out.chunk.size() - z.avail_out;
        if (z.avail_out == 0) {
            out.chunk.resize(out.chunk.size() + 65536);
            // The resize may have moved the vector's storage, so the output pointer is rebuilt
            // from the offset saved before it.
            z.next_out = out.chunk.data() + used;
            z.avail_out = uInt(out.chunk.size() - used);
        }
        int r = deflate(&z, flush);
        if (r == Z_STREAM_ERROR) return png_no_memory;
        // Without Z_FINISH, spare output room is the sign that zlib holds back nothing more of
        // this flush; a full buffer means another turn of the loop.
        if (flush == Z_FINISH ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) return 0;
        if (r == Z_BUF_ERROR && z.avail_out > 0) return 0;
    }
}

void encode_band(const png_format& fmt, const png_fill& fill, int y0, int y1, bool last, const std::atomic<bool>& stop,
                 band_output& out) {
    const size_t n = png_row_bytes(fmt), bpp = size_t(fmt.channels) * size_t(fmt.depth / 8);
    band_work w;
    w.prev.assign(n, 0);
    w.cur.resize(n);
    w.best.resize(n + 1);
    if (fmt.filter < 0) w.trial.resize(n);
    if (y0 > 0 && fill(y0 - 1, w.prev.data())) {
        out.status = png_abandoned;
        return;
    }
    if (deflateInit2(&w.z, fmt.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        out.status = png_no_memory;
        return;
    }
    w.z_open = true;
    uLong raw = uLong(y1 - y0) * uLong(n + 1);
    out.chunk.resize(8 + deflateBound(&w.z, raw) + 64 + 4);
    w.z.next_out = out.chunk.data() + 8;
    w.z.avail_out = uInt(out.chunk.size() - 8);
    for (int y = y0; y < y1; y++) {
        if (stop.load(std::memory_order_relaxed) || interrupted() || fill(y, w.cur.data())) {
            out.status = png_abandoned;
            return;
        }
        int type = fmt.filter;
        if (type < 0) {
            unsigned long least = 0;
            for (int t = 0; t < 5; t++) {
                filter_row(t, w.cur.data(), w.prev.data(), n, bpp, w.trial.data());
                unsigned long s = signed_sum(w.trial.data(), n);
                if (t == 0 || s < least) {
                    least = s;
                    type = t;
                    std::memcpy(w.best.data() + 1, w.trial.data(), n);
                }
            }
        } else {
            filter_row(type, w.cur.data(), w.prev.data(), n, bpp, w.best.data() + 1);
        }
        w.best[0] = (unsigned char)type;
        out.adler = adler32(out.adler, w.best.data(), uInt(n + 1));
        bool end = y + 1 == y1;
        int r = deflate_all(w.z, out, w.best.data(), n + 1, end ? (last ? Z_FINISH : Z_FULL_FLUSH) : Z_NO_FLUSH);
        if (r) {
            out.status = r;
            return;
        }
        std::swap(w.prev, w.cur);
    }
    out.raw = raw;
    size_t len = out.chunk.size() - w.z.avail_out - 8;
    out.chunk.resize(8 + len + 4);
    put32(out.chunk.data(), uint32_t(len));
    std::memcpy(out.chunk.data() + 4, "IDAT", 4);
    put32(out.chunk.data() + 8 + len, uint32_t(crc32(0, out.chunk.data() + 4, uInt(len + 4))));
}

// The two bytes that open the zlib stream: deflate with a 32 KiB window, the
// level class zlib itself would record.
void zlib_header(int level, unsigned char* h) {
    int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned v = (0x78u << 8) | unsigned(flevel << 6);
    // The header read as a 16-bit number must be a multiple of 31. Level 2 gives 0x7840, which
    // leaves remainder 1, so 30 is added and the bytes are 78 5E.
    v += 31 - v % 31;
    h[0] = (unsigned char)(v >> 8);
    h[1] = (unsigned char)v;
}

}  // namespace

size_t png_row_bytes(const png_format& fmt) {
    if (fmt.width <= 0 || fmt.height <= 0 || fmt.channels < 1 || fmt.channels > 4 ||
        (fmt.depth != 8 && fmt.depth != 16))
        return 0;
    size_t n = size_t(fmt.width) * size_t(fmt.channels) * size_t(fmt.depth / 8);
    // A row and the band around it must stay within what zlib counts in one call.
    if (n > (size_t(1) << 30)) return 0;
    return n;
}

png_result png_encode(FILE* f, const png_format& fmt, const png_fill& fill) {
    const size_t n = png_row_bytes(fmt);
    if (!n || fmt.level < 0 || fmt.level > 9 || fmt.filter > 4) return png_bad_format;
    const int rows_per_band = int(std::max<size_t>(1, std::min<size_t>(band_bytes / (n + 1), size_t(fmt.height))));
    const long bands = (long(fmt.height) + rows_per_band - 1) / rows_per_band;

    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    unsigned char ihdr[13];
    put32(ihdr, uint32_t(fmt.width));
    put32(ihdr + 4, uint32_t(fmt.height));
    ihdr[8] = (unsigned char)fmt.depth;
    // Colour types: grey 0, grey and alpha 4, RGB 2, RGBA 6.
    static const unsigned char colour_type[5] = {0, 0, 4, 2, 6};
    ihdr[9] = colour_type[fmt.channels];
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    std::fwrite(signature, 1, 8, f);
    write_chunk(f, "IHDR", ihdr, 13);
    if (fmt.gamma_one) {
        unsigned char g[4];
        put32(g, 100000);
        write_chunk(f, "gAMA", g, 4);
    }
    if (fmt.sbit > 0) {
        unsigned char s[4];
        for (int c = 0; c < fmt.channels; c++) s[c] = (unsigned char)std::min(fmt.sbit, fmt.depth);
        write_chunk(f, "sBIT", s, uint32_t(fmt.channels));
    }
    unsigned char head[2];
    zlib_header(fmt.level, head);
    write_chunk(f, "IDAT", head, 2);

    // Bands go in waves of a few per thread, so that only a wave's output is
    // held at a time; the waves change nothing in the bytes.
    const long wave = 4L * thread_count();
    uLong adler = 1;
    std::atomic<bool> stop(false);
    for (long b0 = 0; b0 < bands; b0 += wave) {
        const long b1 = std::min(bands, b0 + wave);
        std::vector<band_output> outs;
        try {
            outs.resize(size_t(b1 - b0));
        } catch (const std::bad_alloc&) {
            return png_no_memory;
        }
        int r = parallel_for(b0, b1, 1, [&](long lo, long hi) {
            for (long b = lo; b < hi; b++) {
                band_output& o = outs[size_t(b - b0)];
                if (stop.load()) {
                    o.status = png_abandoned;
                    continue;
                }
                int y0 = int(b * rows_per_band), y1 = std::min(fmt.height, y0 + rows_per_band);
                try {
                    encode_band(fmt, fill, y0, y1, b + 1 == bands, stop, o);
                } catch (const std::bad_alloc&) {
                    o.status = png_no_memory;
                }
                if (o.status != png_written) stop.store(true);
            }
        });
        int worst = r ? png_abandoned : png_written;
        for (band_output& o : outs) worst = std::max(worst, o.status);
        if (worst != png_written) return png_result(worst);
        for (band_output& o : outs) {
            adler = adler32_combine(adler, o.adler, z_off_t(o.raw));
            std::fwrite(o.chunk.data(), 1, o.chunk.size(), f);
        }
    }
    unsigned char tail[4];
    put32(tail, uint32_t(adler));
    write_chunk(f, "IDAT", tail, 4);
    write_chunk(f, "IEND", nullptr, 0);
    return png_written;
}
