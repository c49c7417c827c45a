// Animated PNG files (see apng.h).
#include "fileio/apng.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Most significant byte first, the order PNG uses for its integers: 258 is stored as 0, 0, 1, 2.
void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A chunk: length, type, data (head and then rest, either may be empty), CRC.
void chunk(FILE* f, const char* type, const unsigned char* head, size_t nh, const unsigned char* rest, size_t nr) {
    unsigned char b[4];
    // The length counts the data alone, head plus rest, without the type or the CRC.
    put32(b, uint32_t(nh + nr));
    std::fwrite(b, 1, 4, f);
    std::fwrite(type, 1, 4, f);
    // The CRC starts at the type and leaves out the length field.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Empty parts are skipped because crc32 with a null buffer returns its initial value, which
    // would discard the CRC of the type.
    if (nh) {
        std::fwrite(head, 1, nh, f);
        crc = crc32(crc, head, uInt(nh));
    }
    if (nr) {
        std::fwrite(rest, 1, nr, f);
        crc = crc32(crc, rest, uInt(nr));
    }
    put32(b, uint32_t(crc));
    std::fwrite(b, 1, 4, f);
}

}  // namespace

// Writes nothing yet: the signature and header chunks go out with the first frame.
void apng_begin(apng_writer& w, FILE* f, const png_format& fmt, int frames, int delay_num, int delay_den) {
    w.f = f;
    w.fmt = fmt;
    w.frames = frames;
    w.written = 0;
    w.sequence = 0;
    w.delay_num = delay_num;
    w.delay_den = delay_den;
}

// Encodes the frame as a complete PNG in memory, then copies its chunks to w.f, rewritten as
// animation chunks.
png_result apng_frame(apng_writer& w, const png_fill& fill) {
    char* mem = nullptr;
    size_t size = 0;
    FILE* m = open_memstream(&mem, &size);
    if (!m) return png_no_memory;
    png_result r = png_encode(m, w.fmt, fill);
    // Closing the stream brings mem and size up to date, so it must precede their use; the buffer
    // is then ours to free.
    bool bad = std::fclose(m) != 0;
    std::string png(mem ? mem : "", mem ? size : 0);
    std::free(mem);
    if (r != png_written) return r;
    if (bad || png.size() < 8) return png_no_memory;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(png.data());
    const size_t n = png.size();
    // fcTL: sequence, size, offset 0 0, delay, no disposal, the frame replaces the canvas.
    unsigned char fc[26];
    std::memset(fc, 0, sizeof fc);
    put32(fc + 4, uint32_t(w.fmt.width));
    put32(fc + 8, uint32_t(w.fmt.height));
    fc[20] = (unsigned char)(w.delay_num >> 8);
    fc[21] = (unsigned char)w.delay_num;
    fc[22] = (unsigned char)(w.delay_den >> 8);
    fc[23] = (unsigned char)w.delay_den;
    bool control = false;
    // Starts behind the 8-byte signature; 12 is length, type and CRC together. An IHDR with 13
    // data bytes puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= n;) {
        uint32_t len = get32(p + at);
        if (at + 12 + size_t(len) > n) return png_no_memory;
        const char* type = reinterpret_cast<const char*>(p + at + 4);
        const unsigned char* data = p + at + 8;
        // Only the first frame's IHDR is kept. Each frame's own IEND is dropped, as apng_end
        // writes the single final one.
        if (std::memcmp(type, "IHDR", 4) == 0 && w.written == 0) {
            static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
            std::fwrite(signature, 1, 8, w.f);
            chunk(w.f, "IHDR", data, len, nullptr, 0);
            unsigned char ac[8];
            put32(ac, uint32_t(w.frames));
            put32(ac + 4, 0);  // loop for ever
            chunk(w.f, "acTL", ac, 8, nullptr, 0);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // One fcTL per frame, even if the encoder split the data into several IDAT chunks.
            if (!control) {
                // The frame's control chunk before its first data.
                put32(fc, w.sequence++);
                chunk(w.f, "fcTL", fc, 26, nullptr, 0);
                control = true;
            }
            // The first frame stays in IDAT, so viewers without animation support still show it.
            // Later frames use fdAT, which shares one counter with fcTL: with single IDATs, frame
            // one takes 0, frame two 1 and 2.
            if (w.written == 0) {
                chunk(w.f, "IDAT", data, len, nullptr, 0);
            } else {
                unsigned char seq[4];
                put32(seq, w.sequence++);
                chunk(w.f, "fdAT", seq, 4, data, len);
            }
        }
        at += 12 + size_t(len);
    }
    w.written++;
    return png_written;
}

bool apng_end(apng_writer& w) {
    chunk(w.f, "IEND", nullptr, 0, nullptr, 0);
    // The frame count was already promised in acTL, so a different number of written frames makes
    // this false.
    return w.written == w.frames;
}
