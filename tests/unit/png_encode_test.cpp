// The banded PNG encoder: the same bytes for any thread count, every format
// read back exactly by libpng, pngcheck and ImageMagick, and a filler or an
// interrupt that abandons the file.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "fileio/png_encode.h"
#include "fileio_util.h"

namespace {

// One row of the table that drives the tests. The filter runs from 0 to 4, the filter types of the
// PNG standard (none, sub, up, average, Paeth), while -1 names no fixed type. The name also
// becomes the file name in the scratch directory, so it must be unique and fit inside shell
// quotes.
struct format_case {
    const char* name;
    int width, height, channels, depth, filter, level;
};

// Small and one-pixel images, a single band and many, each filter, both depths.
const format_case cases[] = {
    {"grey8_1x1", 1, 1, 1, 8, -1, 1},
    {"rgb8_3x2", 3, 2, 3, 8, -1, 6},
    {"rgb8_many_bands", 301, 2000, 3, 8, -1, 1},
    {"grey8_wide", 5000, 70, 1, 8, -1, 2},
    {"grey16_paeth", 700, 900, 1, 16, 4, 2},
    {"grey16_none", 33, 17, 1, 16, 0, 9},
    {"rgb8_sub", 64, 700, 3, 8, 1, 1},
    {"rgb16_up", 40, 3000, 3, 16, 2, 1},
    {"grey8_average", 1500, 400, 1, 8, 3, 1},
};

// A sample at (x, y, channel): smooth slopes, a few edges and some noise, so
// that every filter wins somewhere.
unsigned sample(int x, int y, int ch, int depth) {
    unsigned v = unsigned(x * 37 + y * 11 + ch * 90);
    // One block in three, each 50 by 40 pixels, gets noise from unsigned products that wrap; the
    // rest keep the slope. At (50, 0) the block sum is 1, so v stays 50 * 37 = 1850, which gives
    // 58 at depth 8 and 15510 at depth 16.
    if ((x / 50 + y / 40) % 3 == 0) v = unsigned((x * 2654435761u) ^ (y * 40503u)) >> 7;
    return depth == 16 ? (v * 2311u) & 0xffff : v & 0xff;
}

png_format format_of(const format_case& c) {
    png_format f;
    f.width = c.width;
    f.height = c.height;
    f.channels = c.channels;
    f.depth = c.depth;
    f.filter = c.filter;
    f.level = c.level;
    return f;
}

// Writes row y from its arguments alone, with no shared state, so rows may be asked for in any
// order and from several threads. The returned 0 means go on; a 1 makes the encoder abandon the
// file.
int fill(const png_format& f, int y, unsigned char* row) {
    int bytes = f.depth / 8;
    for (int x = 0; x < f.width; x++)
        for (int ch = 0; ch < f.channels; ch++) {
            unsigned v = sample(x, y, ch, f.depth);
            // Channels are interleaved: in 16-bit RGB, channel 1 of x = 2 starts at byte (2 * 3 +
            // 1) * 2 = 14.
            unsigned char* p = row + (size_t(x) * f.channels + ch) * bytes;
            if (bytes == 2) {
                // PNG stores 16-bit samples with the high byte first, whatever the byte order of
                // the machine.
                p[0] = (unsigned char)(v >> 8);
                p[1] = (unsigned char)v;
            } else {
                p[0] = (unsigned char)v;
            }
        }
    return 0;
}

std::string encode(const png_format& f, png_result* r) {
    FILE* m = std::tmpfile();
    *r = png_encode(m, f, [&](int y, unsigned char* row) { return fill(f, y, row); });
    // The position after encoding serves as the file length, so it has to be read before the
    // rewind.
    long n = std::ftell(m);
    std::string bytes(size_t(n), '\0');
    std::rewind(m);
    size_t got = std::fread(&bytes[0], 1, bytes.size(), m);
    std::fclose(m);
    bytes.resize(got);
    return bytes;
}

// The raw rows as libpng decodes them, without any transformation.
bool decode(const std::string& path, const png_format& f, std::vector<unsigned char>* rows) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    size_t n = png_row_bytes(f);
    rows->assign(n * size_t(f.height), 0);
    // libpng reports errors by jumping back here with a non-zero value. What ok held after such a
    // jump can't be relied on, which is why the else branch sets it again.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, in);
        png_read_info(png, info);
        // The header must match before any row is read, because the buffer was sized from f and a
        // wider image would overrun it.
        ok = int(png_get_image_width(png, info)) == f.width && int(png_get_image_height(png, info)) == f.height &&
             png_get_bit_depth(png, info) == f.depth && png_get_channels(png, info) == f.channels;
        for (int y = 0; ok && y < f.height; y++) png_read_row(png, rows->data() + n * size_t(y), nullptr);
        if (ok) png_read_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return ok;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class PngEncode : public scratch_dir {
protected:
    void SetUp() override {
        scratch_dir::SetUp();
        // The tests change the thread count, so it is kept here and put back in TearDown for
        // whatever runs next.
        saved_threads = thread_count();
    }
    void TearDown() override {
        set_thread_count(saved_threads);
        scratch_dir::TearDown();
    }
    int saved_threads = 1;
};

TEST_F(PngEncode, SameBytesForAnyThreadCountAndReadBackExactly) {
    for (const format_case& c : cases) {
        png_format f = format_of(c);
        png_result r;
        set_thread_count(1);
        std::string one = encode(f, &r);
        ASSERT_EQ(r, png_written) << c.name;
        // The single-threaded bytes are the reference. Comparing inside EXPECT_TRUE keeps a
        // mismatch from printing whole binary files.
        for (int threads : {2, 5, 15}) {
            set_thread_count(threads);
            EXPECT_TRUE(encode(f, &r) == one) << c.name << " with " << threads << " threads";
        }
        std::string path = p(std::string(c.name) + ".png");
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(one.data(), 1, one.size(), out);
        std::fclose(out);
        std::vector<unsigned char> rows, want(png_row_bytes(f));
        ASSERT_TRUE(decode(path, f, &rows)) << c.name;
        size_t n = want.size(), bad = 0;
        for (int y = 0; y < f.height; y++) {
            fill(f, y, want.data());
            // Differing bytes are counted, so a broken format gives one failure with a total
            // instead of one per byte.
            for (size_t i = 0; i < n; i++) bad += rows[size_t(y) * n + i] != want[i];
        }
        EXPECT_EQ(bad, 0u) << c.name;
    }
}

// The peers read every kind: pngcheck finds nothing wrong and ImageMagick
// decodes the same samples.
TEST_F(PngEncode, PngcheckAndImageMagickReadEveryFormat) {
    if (!have("pngcheck") || !have("convert")) GTEST_SKIP() << "pngcheck or ImageMagick missing";
    set_thread_count(4);
    for (const format_case& c : cases) {
        png_format f = format_of(c);
        f.sbit = c.depth;
        png_result r;
        std::string bytes = encode(f, &r), path = p(std::string(c.name) + ".png");
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        int status = 0;
        std::string text = run_shell("pngcheck -q '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << c.name << ": " << text;
        std::string raw = p(std::string(c.name) + ".raw");
        // Raw output with the high byte first has the same layout as the rows from decode, so the
        // two compare byte for byte.
        std::string cmd = "convert '" + path + "' -endian MSB -depth " + std::to_string(c.depth) + " " +
                          (c.channels == 3 ? "rgb:'" : "gray:'") + raw + "' 2>&1";
        text = run_shell(cmd, &status);
        ASSERT_EQ(status, 0) << c.name << ": " << text;
        std::vector<unsigned char> rows;
        ASSERT_TRUE(decode(path, f, &rows));
        FILE* in = std::fopen(raw.c_str(), "rb");
        // The spare byte exposes output that is too long: without it the read would stop at the
        // expected size and the extra data would go unnoticed.
        std::vector<unsigned char> theirs(rows.size() + 1);
        size_t got = std::fread(theirs.data(), 1, theirs.size(), in);
        std::fclose(in);
        theirs.resize(got);
        EXPECT_TRUE(theirs == rows) << c.name;
    }
}

TEST_F(PngEncode, FillerOrInterruptAbandonsTheFile) {
    // This case is 2000 rows high, so row 1500, where the filler gives up, exists and lies well
    // past the start. A replacement must be higher than 1500 rows.
    png_format f = format_of(cases[2]);
    for (int threads : {1, 6}) {
        set_thread_count(threads);
        FILE* m = std::tmpfile();
        EXPECT_EQ(png_encode(m, f, [&](int y, unsigned char* row) { return y == 1500 ? 1 : fill(f, y, row); }),
                  png_abandoned);
        // The interrupt is already pending when encoding starts, and this filler never fails, so
        // only the interrupt can cause the result. It must be cleared afterwards, or the filler
        // check of the next pass could succeed because of it.
        request_interrupt();
        EXPECT_EQ(png_encode(m, f, [&](int y, unsigned char* row) { return fill(f, y, row); }), png_abandoned);
        clear_interrupt();
        std::fclose(m);
    }
    // PNG pixels have one to four channels, so 0 and 5 lie just outside. The loop overwrites f, so
    // it has to come after the checks that need a valid format.
    for (int channels : {0, 5}) {
        f.channels = channels;
        EXPECT_EQ(png_encode(stdout, f, [](int, unsigned char*) { return 0; }), png_bad_format) << channels;
    }
}

}  // namespace
