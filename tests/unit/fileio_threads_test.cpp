// Every format saved and loaded at 1, 2, 3 and 8 threads: the same bytes on
// disk and the same fields to the bit, whatever the thread count; the
// parallel TIFF and direct PNG decoders against libtiff's and libpng's own;
// the text formats against printf's text.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fileio/text_rows.h"
#include "fileio_util.h"
#include "store/hf.h"

namespace {

const int thread_counts[] = {1, 2, 3, 8};

// A rough surface in 0..1 with every low bit in use.
hf_entry surface(int w, int h) {
    hf_entry e;
    hf_alloc_real(e, w, h, "s");
    uint32_t state = 12345u + uint32_t(w) * 31u + uint32_t(h);
    for (size_t i = 0; i < e.count(); i++) {
        state = state * 1664525u + 1013904223u;
        float noise = float(state >> 8) / float(1u << 24);
        size_t x = i % size_t(w), y = i / size_t(w);
        e.re()[i] = 0.5f * noise + 0.25f * float(x) / float(w) + 0.25f * float(y) / float(h);
    }
    hf_range(e);
    return e;
}

std::vector<uint32_t> bits_of(const hf_entry& e) {
    std::vector<uint32_t> b(e.floats());
    std::memcpy(b.data(), e.re(), b.size() * 4);
    return b;
}

struct thread_count_guard {
    int saved = thread_count();
    ~thread_count_guard() { set_thread_count(saved); }
};

bool installed(const char* program) {
    int st = 0;
    run_shell(std::string("command -v ") + program, &st);
    return st == 0;
}

class FileThreads : public scratch_dir {
protected:
    // The 301 x 187 surface saved as src.tif, the peers' input.
    void save_source() {
        fresh_stack();
        hf_push(surface(301, 187));
        ASSERT_EQ(hf_save(p("src.tif").c_str(), nullptr), 0);
    }
    // The bits a file loads to, alone on a fresh stack.
    std::vector<uint32_t> loaded_bits(const std::string& file) {
        fresh_stack();
        std::string said = capture_output([&] { EXPECT_EQ(hf_load(file.c_str()), 0) << file; }, true);
        EXPECT_EQ(stack_top().count(), size_t(301) * 187) << said;
        return bits_of(stack_top());
    }
    // The file loads to `want` at every thread count.
    void expect_loads_to(const std::string& file, const std::vector<uint32_t>& want, const std::string& what) {
        for (int threads : thread_counts) {
            set_thread_count(threads);
            EXPECT_TRUE(loaded_bits(file) == want) << what << " at " << threads << " threads";
        }
    }
};

}  // namespace

TEST_F(FileThreads, EveryFormatSavesTheSameBytesAndLoadsTheSameBits) {
    thread_count_guard keep;
    const char* saves[] = {".pgm", ".pg8", ".oct", ".mat", ".gif", ".pot", ".tga",
                           ".png", ".raw", ".tif", ".r16", ".obj", ".stl"};
    const char* loads[] = {".pgm", ".pg8", ".mat", ".gif", ".pot", ".tga", ".png", ".tif", ".r16"};
    struct size {
        int w, h;
    };
    // One element, odd strips, a square for the square-only formats, tiles
    // with ragged edges.
    const size sizes[] = {{1, 1}, {37, 23}, {64, 64}, {301, 187}, {513, 257}};
    for (const size& sz : sizes) {
        for (const char* ext : saves) {
            const bool mesh = !std::strcmp(ext, ".raw") || !std::strcmp(ext, ".obj") || !std::strcmp(ext, ".stl");
            if (mesh && (sz.w < 2 || sz.h < 2 || sz.w * sz.h > 100000)) continue;  // no cells; slow text
            const std::string what = std::string(ext) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
            std::string first;
            for (int threads : thread_counts) {
                set_thread_count(threads);
                fresh_stack();
                hf_push(surface(sz.w, sz.h));
                const std::string name = "f" + std::to_string(threads) + ext;
                int rc = 1;
                save(name, nullptr, &rc);
                ASSERT_EQ(rc, 0) << what;
                std::string bytes = read_bytes(p(name));
                if (first.empty()) first = bytes;
                else EXPECT_TRUE(bytes == first) << what << " at " << threads << " threads";
            }
            bool loadable = false;
            for (const char* l : loads) loadable = loadable || !std::strcmp(l, ext);
            if (!loadable || (!std::strcmp(ext, ".r16") && sz.w != sz.h)) continue;
            std::vector<uint32_t> bits;
            for (int threads : thread_counts) {
                set_thread_count(threads);
                fresh_stack();
                int rc = 1;
                load(std::string("f1") + ext, &rc);
                ASSERT_EQ(rc, 0) << what;
                ASSERT_EQ(stack_top().xsize, sz.w) << what;
                ASSERT_EQ(stack_top().ysize, sz.h) << what;
                std::vector<uint32_t> b = bits_of(stack_top());
                if (bits.empty()) bits = b;
                else EXPECT_TRUE(b == bits) << what << " loaded at " << threads << " threads";
            }
        }
    }
}

// GDAL writes each layout; the LZW copy of the same samples goes through
// libtiff's decoder, every other one through the parallel decoder, and all
// must load to the same bits at every thread count.
TEST_F(FileThreads, ParallelTiffDecodingMatchesLibtiff) {
    if (!installed("gdal_translate")) GTEST_SKIP() << "gdal_translate is not installed";
    thread_count_guard keep;
    save_source();
    int st = 0;
    struct variant {
        const char* type;  // -ot and the scaling to its range
        const char* scale;
        const char* options;
    };
    const char* layouts[] = {
        "-co COMPRESS=DEFLATE",
        "-co COMPRESS=DEFLATE -co PREDICTOR=%P",
        "-co COMPRESS=DEFLATE -co PREDICTOR=%P -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=32",
        "-co COMPRESS=DEFLATE -co PREDICTOR=%P -co ENDIANNESS=BIG -co BLOCKYSIZE=7",
        "-co COMPRESS=NONE -co TILED=YES -co BLOCKXSIZE=128 -co BLOCKYSIZE=16",
        "-co COMPRESS=NONE -co ENDIANNESS=BIG",
    };
    const variant types[] = {
        {"Float32", "", "3"},
        {"Float64", "", "3"},
        {"Byte", "-scale 0 1 0 255", "2"},
        {"UInt16", "-scale 0 1 0 65535", "2"},
        {"Int16", "-scale 0 1 -32768 32767", "2"},
        {"UInt32", "-scale 0 1 0 4000000000", "2"},
        {"Int32", "-scale 0 1 -2000000000 2000000000", "2"},
    };
    for (const variant& v : types) {
        const std::string base =
            std::string("gdal_translate -q -ot ") + v.type + " " + v.scale + " " + p("src.tif") + " ";
        std::string ref = p(std::string("ref_") + v.type + ".tif");
        run_shell(base + "-co COMPRESS=LZW " + ref, &st);
        ASSERT_EQ(st, 0) << v.type;
        const std::vector<uint32_t> want = loaded_bits(ref);
        int k = 0;
        for (const char* layout : layouts) {
            std::string opts = layout;
            // Big-endian files with the floating-point predictor come back
            // from libtiff (and GDAL) as other numbers than were written:
            // there is no reference to compare with.
            if (opts.find("BIG") != std::string::npos && !std::strcmp(v.options, "3") &&
                opts.find("%P") != std::string::npos)
                continue;
            size_t at = opts.find("%P");
            if (at != std::string::npos) opts.replace(at, 2, v.options);
            std::string file = p(std::string(v.type) + "_" + std::to_string(k++) + ".tif");
            run_shell(base + opts + " " + file + " 2>/dev/null", &st);
            ASSERT_EQ(st, 0) << v.type << " " << opts;
            expect_loads_to(file, want, std::string(v.type) + " " + opts);
        }
    }
}

// ImageMagick writes each kind the direct PNG path takes, with every row
// filter; the interlaced copy of the same picture goes through libpng, and
// both must load to the same bits at every thread count.
TEST_F(FileThreads, DirectPngDecodingMatchesLibpng) {
    if (!installed("convert") || !installed("gdal_translate")) GTEST_SKIP() << "ImageMagick or GDAL is not installed";
    thread_count_guard keep;
    save_source();
    int st = 0;
    run_shell("gdal_translate -q -ot UInt16 -scale 0 1 0 65535 " + p("src.tif") + " " + p("src16.tif"), &st);
    ASSERT_EQ(st, 0);
    const char* kinds[] = {"-depth 16 -type Grayscale", "-depth 8 -type Grayscale", "-depth 8 -type Palette",
                           "-depth 8 -type TrueColor"};
    for (const char* kind : kinds) {
        const std::string base =
            std::string("convert ") + p("src16.tif") + " " + kind + " -define png:exclude-chunks=date,time ";
        run_shell(base + "-interlace PNG " + p("ref.png"), &st);
        ASSERT_EQ(st, 0) << kind;
        const std::vector<uint32_t> want = loaded_bits(p("ref.png"));
        // Filters 0-4 alone, 5 adaptive; a small IDAT size splits the data.
        for (int filter = 0; filter <= 5; filter++) {
            std::string file = p("f" + std::to_string(filter) + ".png");
            run_shell(base + "-interlace none -define png:compression-filter=" + std::to_string(filter) +
                          " -define png:compression-level=" + std::to_string(filter + 1) + " " + file,
                      &st);
            ASSERT_EQ(st, 0) << kind << " filter " << filter;
            expect_loads_to(file, want, std::string(kind) + " filter " + std::to_string(filter));
        }
    }
}

// "%e" by to_chars is printf's text for every float: random bit patterns
// (subnormals, infinities and NaNs among them) and the edge cases.
TEST(TextRows, ExponentFormIsPrintfs) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 0.5f,
                                 1e-45f,
                                 -1e-45f,
                                 1.17549435e-38f,
                                 3.4028235e38f,
                                 9.9999995e-7f,
                                 9.5f,
                                 0.95f,
                                 1e10f,
                                 1.0000001f,
                                 std::nanf(""),
                                 -std::nanf(""),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    uint32_t state = 7;
    for (int i = 0; i < 200000; i++) {
        state = state * 1664525u + 1013904223u;
        float v;
        std::memcpy(&v, &state, 4);
        values.push_back(v);
    }
    for (float v : values) {
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%e", double(v));
        *put_exponent_form(got, double(v)) = 0;
        ASSERT_STREQ(got, want);
    }
}

// The text formats' files against the text printf gives, element by element.
TEST_F(FileThreads, TextFormatsAreTodaysTextByteForByte) {
    thread_count_guard keep;
    for (int threads : {1, 3}) {
        set_thread_count(threads);
        fresh_stack();
        hf_entry e = surface(29, 13);
        e.re()[5] = 0.0f;
        e.re()[6] = 1.0f;
        hf_push(std::move(e));
        const hf_entry& x = stack_top();
        std::string oct = "# name: topo\n# type: matrix\n# rows: 13\n# columns: 29\n", pgm = "P2\n29 13\n65535\n";
        char buf[64];
        for (int y = 0; y < x.ysize; y++) {
            int online = 0;
            for (int i = 0; i < x.xsize; i++) {
                std::snprintf(buf, sizeof buf, "%e ", double(x.at(i, y)));
                oct += buf;
                std::snprintf(buf, sizeof buf, "%d ", int(65535.0 * double(x.at(i, y))));
                pgm += buf;
                if (++online == 11) {
                    pgm += "\n";
                    online = 0;
                }
            }
            oct += "\n";
            if (online) pgm += "\n";
        }
        save("t.oct");
        save("t.pgm");
        EXPECT_EQ(read_bytes(p("t.oct")), oct);
        EXPECT_EQ(read_bytes(p("t.pgm")), pgm);
    }
}

// A text grey map of several MiB parsed in parts on several threads: values
// in order up to the first token that is not a number, the count and the
// missing points as one thread reads them.
TEST_F(FileThreads, TextGreyMapPartsStopWhereOneReaderWould) {
    thread_count_guard keep;
    const int w = 700, h = 700;
    struct variant {
        size_t bad_at;   // index of a token that is not a number (or none)
        size_t samples;  // samples in the file
    } variants[] = {{size_t(-1), size_t(w) * h}, {300001, size_t(w) * h}, {size_t(-1), 123457}, {0, 10}};
    for (const variant& v : variants) {
        std::string text = "P2\n# a comment\n" + std::to_string(w) + " " + std::to_string(h) + "\n1000\n";
        std::vector<float> want;
        for (size_t i = 0; i < v.samples; i++) {
            if (i == v.bad_at) {
                text += "x12 ";
                continue;
            }
            unsigned s = unsigned((i * 2654435761u) % 1001);
            // Plain digits, a sign, a fraction, an exponent: every kind of token.
            std::string tok = i % 7 == 1   ? "+" + std::to_string(s)
                              : i % 7 == 2 ? std::to_string(s) + ".25"
                              : i % 7 == 3 ? std::to_string(s) + "e-1"
                                           : std::to_string(s);
            text += tok + (i % 13 == 0 ? "\n" : i % 5 == 0 ? "\t " : " ");
            if (i < v.bad_at) want.push_back(float(double(std::strtof(tok.c_str(), nullptr)) / 1000.0));
        }
        write_bytes(p("t.pgm"), text);
        std::string first;
        for (int threads : thread_counts) {
            set_thread_count(threads);
            fresh_stack();
            std::string said = load("t.pgm");
            if (first.empty()) first = said;
            EXPECT_EQ(said, first) << threads << " threads";
            ASSERT_EQ(stack_top().count(), size_t(w) * h);
            size_t wrong = 0;
            for (size_t i = 0; i < want.size(); i++) wrong += stack_top().re()[i] != want[i];
            for (size_t i = want.size(); i < stack_top().count(); i++) wrong += stack_top().re()[i] != 0.0f;
            EXPECT_EQ(wrong, 0u) << threads << " threads, bad token at " << v.bad_at;
        }
        EXPECT_NE(first.find(std::to_string(want.size()) + " elements read."), std::string::npos) << first;
    }
}

// A PNG header claiming a field too large to hold: the direct path and
// libpng's (the same file interlaced) refuse it with the same one message.
TEST_F(FileThreads, AnOversizedPngIsRefusedOnceByEitherPath) {
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        uint32_t n = uint32_t(data.size());
        for (int k = 3; k >= 0; k--) c += char((n >> (8 * k)) & 255);
        std::string body = std::string(type, 4) + data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        c += body;
        for (int k = 3; k >= 0; k--) c += char((crc >> (8 * k)) & 255);
        return c;
    };
    std::string said[2];
    for (int interlaced = 0; interlaced < 2; interlaced++) {
        std::string ihdr = bytes("\x00\x0f\x42\x40\x00\x0f\x42\x40\x08\x00\x00\x00", 12) + char(interlaced);
        unsigned char z[64];
        uLongf zn = sizeof z;
        const unsigned char row[2] = {0, 0};
        ASSERT_EQ(compress(z, &zn, row, 2), Z_OK);
        std::string png = bytes("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                          chunk("IDAT", std::string(reinterpret_cast<char*>(z), zn)) + chunk("IEND", "");
        write_bytes(p("big.png"), png);
        fresh_stack();
        int rc = 0;
        said[interlaced] = load("big.png", &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(stack_count(), 0);
    }
    EXPECT_EQ(said[0], said[1]);
    EXPECT_EQ(said[0], "Error: matrix size 1000000 x 1000000 is too large.\nOut of memory reading " + p("big.png") +
                           ".\nUnable to load file " + p("big.png") + ".\n");
}
