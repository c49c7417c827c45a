// The exchange formats against the programs their users take them to: GDAL
// reads our TIFFs (statistics, conversion to other types) and writes TIFFs
// of every type and compression for us to read; ImageMagick writes TIFFs of
// its own; assimp reads our OBJ and STL meshes. A test is skipped only when
// its program is missing.
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fileio_util.h"

namespace {

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command with its standard error discarded; its standard
// output, and its exit status in *status.
std::string quiet(const std::string& cmd, int* status = nullptr) { return run_shell(cmd + " 2>/dev/null", status); }

// The number after `key` in text (NaN when absent).
double number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Three numbers after `key`, as assimp prints a point: "(x y z)".
std::vector<double> point_after(const std::string& text, const std::string& key) {
    std::vector<double> v;
    size_t at = text.find(key);
    if (at == std::string::npos) return v;
    at = text.find('(', at);
    const char* s = text.c_str() + at + 1;
    for (int i = 0; i < 3; i++) {
        char* end;
        v.push_back(std::strtod(s, &end));
        s = end;
    }
    return v;
}

class ExchangePeers : public scratch_dir {
protected:
    int save(const std::string& name, const char* scale = nullptr) {
        int rc = 1;
        capture_output([&] { rc = hf_save(p(name).c_str(), scale); }, true);
        return rc;
    }
    int load(const std::string& name, std::string* text = nullptr) {
        int rc = 1;
        std::string t = capture_output([&] { rc = hf_load(p(name).c_str()); }, true);
        if (text) *text = t;
        return rc;
    }
    // Pushes a w x h field of the given values.
    void push(int w, int h, const std::vector<float>& v) {
        hf_entry e;
        hf_alloc_real(e, w, h, "peer");
        for (size_t i = 0; i < v.size(); i++) e.data[i] = v[i];
        hf_range(e);
        hf_push(std::move(e));
    }
};

TEST_F(ExchangePeers, GdalStatisticsEqualTheField) {
    if (!have("gdalinfo")) GTEST_SKIP() << "gdalinfo missing";
    // Any range, tiled (300 x 270) and striped (33 x 20).
    for (auto [w, h] : {std::pair<int, int>{300, 270}, {33, 20}}) {
        std::vector<float> v(size_t(w) * size_t(h));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                v[size_t(y) * w + x] = float(std::sin(x * 0.05) * std::cos(y * 0.07) * 800.0 - 120.0 + y);
        push(w, h, v);
        ASSERT_EQ(save("g.tif"), 0);
        double lo = v[0], hi = v[0], sum = 0, sq = 0;
        for (float f : v) lo = std::fmin(lo, f), hi = std::fmax(hi, f), sum += f;
        double mean = sum / double(v.size());
        for (float f : v) sq += (f - mean) * (f - mean);
        double sd = std::sqrt(sq / double(v.size()));
        int st = -1;
        std::string info = quiet("gdalinfo -stats '" + p("g.tif") + "'", &st);
        ASSERT_EQ(st, 0) << info;
        EXPECT_NE(info.find("Size is " + std::to_string(w) + ", " + std::to_string(h)), std::string::npos) << info;
        EXPECT_NE(info.find("Type=Float32"), std::string::npos) << info;
        EXPECT_NE(info.find("COMPRESSION=DEFLATE"), std::string::npos) << info;
        EXPECT_NE(info.find("PREDICTOR=3"), std::string::npos) << info;
        // GDAL prints 14 significant digits.
        EXPECT_NEAR(number_after(info, "STATISTICS_MINIMUM="), lo, 1e-12 * std::fabs(lo)) << info;
        EXPECT_NEAR(number_after(info, "STATISTICS_MAXIMUM="), hi, 1e-12 * std::fabs(hi)) << info;
        EXPECT_NEAR(number_after(info, "STATISTICS_MEAN="), mean, 1e-9 * std::fabs(mean) + 1e-9) << info;
        EXPECT_NEAR(number_after(info, "STATISTICS_STDDEV="), sd, 1e-9 * sd) << info;
        hf_pop();
        std::remove(p("g.tif.aux.xml").c_str());
    }
}

// One sample type: GDAL's name, creation options, bits and kind, and the
// integer values (for floats, any values) a field of that type holds.
struct gdal_type {
    const char* ot;
    const char* options;
    int bits;
    char kind;  // 'u' unsigned, 'i' signed, 'f' float
};

// What our loader gives for the sample value v of the type: the value, as
// GDAL reads it.
double loaded(const gdal_type&, double v) { return v; }

TEST_F(ExchangePeers, GdalTiffsOfEveryTypeAndCompressionLoad) {
    if (!have("gdal_translate")) GTEST_SKIP() << "gdal_translate missing";
    const gdal_type types[] = {
        {"Byte", "", 8, 'u'},     {"Byte", "-co PIXELTYPE=SIGNEDBYTE", 8, 'i'},
        {"UInt16", "", 16, 'u'},  {"Int16", "", 16, 'i'},
        {"UInt32", "", 32, 'u'},  {"Int32", "", 32, 'i'},
        {"Float32", "", 32, 'f'}, {"Float64", "", 64, 'f'},
    };
    struct compression {
        const char* name;
        int codec;
    } compressions[] = {
        {"NONE", COMPRESSION_NONE},         {"LZW", COMPRESSION_LZW},   {"DEFLATE", COMPRESSION_ADOBE_DEFLATE},
        {"PACKBITS", COMPRESSION_PACKBITS}, {"ZSTD", COMPRESSION_ZSTD}, {"LZMA", COMPRESSION_LZMA}};
    const int w = 40, h = 30;
    int n = 0;
    for (const gdal_type& t : types) {
        // Values across the type's range, its ends included. Signed bytes go
        // in as their bit patterns (GDAL clamps the conversion to 0..255).
        std::vector<double> values(size_t(w * h));
        double lo = t.kind == 'i' ? -std::ldexp(1.0, t.bits - 1) : 0, span = std::ldexp(1.0, t.bits) - 1;
        double least = lo;
        if (t.bits == 32 && t.kind != 'f') {
            // Integers that a float source holds exactly, also after the
            // half GDAL adds before it truncates.
            lo = t.kind == 'i' ? -8388608 : 0;
            span = 8388607 - lo;
        }
        for (int i = 0; i < w * h; i++) {
            double v = t.kind == 'f' ? std::cos(i * 0.3) * 1000.0 - i : lo + std::floor(span * double(i % 97) / 96.0);
            values[size_t(i)] = t.kind == 'f' ? double(float(v)) : v;
        }
        values[0] = t.kind == 'f' ? -1e-30 : least;
        std::vector<float> source(values.begin(), values.end());
        if (std::string(t.options).find("SIGNEDBYTE") != std::string::npos)
            for (size_t i = 0; i < source.size(); i++) source[i] = float(int(values[i]) & 255);
        push(w, h, source);
        ASSERT_EQ(save("src.tif"), 0);
        hf_pop();
        for (const compression& c : compressions) {
            if (!TIFFIsCODECConfigured(uint16_t(c.codec))) continue;
            bool tiled = n % 2 == 1;
            std::string name = "g" + std::to_string(n++) + ".tif";
            std::string predictor = std::string(c.name) == "LZW" || std::string(c.name) == "DEFLATE"
                                        ? (t.kind == 'f' ? " -co PREDICTOR=3" : " -co PREDICTOR=2")
                                        : "";
            std::string cmd = std::string("gdal_translate -q -ot ") + t.ot + " " + t.options +
                              " -co COMPRESS=" + c.name + predictor +
                              (tiled ? " -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16" : "") + " '" +
                              p("src.tif") + "' '" + p(name) + "'";
            int st = -1;
            quiet(cmd, &st);
            ASSERT_EQ(st, 0) << cmd;
            std::string text;
            ASSERT_EQ(load(name, &text), 0) << cmd << "\n" << text;
            ASSERT_EQ(stack_top().xsize, w);
            ASSERT_EQ(stack_top().ysize, h);
            for (int i = 0; i < w * h; i++)
                ASSERT_EQ(stack_top().data[i], float(loaded(t, values[size_t(i)]))) << cmd << " sample " << i;
            hf_pop();
        }
    }
    EXPECT_GE(n, 8 * 4);
}

TEST_F(ExchangePeers, GdalReadsOurTiffBackAsAnotherType) {
    if (!have("gdal_translate")) GTEST_SKIP() << "gdal_translate missing";
    // Heights in 0..1 scaled by GDAL to 16-bit integers and read back as
    // their values q; and the same field widened to 64-bit floats, unchanged.
    std::vector<float> v(64 * 48);
    for (size_t i = 0; i < v.size(); i++) v[i] = float(i) / float(v.size() - 1);
    push(64, 48, v);
    ASSERT_EQ(save("ours.tif"), 0);
    int st = -1;
    quiet("gdal_translate -q -ot UInt16 -scale 0 1 0 65535 '" + p("ours.tif") + "' '" + p("u16.tif") + "'", &st);
    ASSERT_EQ(st, 0);
    quiet("gdal_translate -q -ot Float64 -co COMPRESS=LZW '" + p("ours.tif") + "' '" + p("f64.tif") + "'", &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(load("u16.tif"), 0);
    for (size_t i = 0; i < v.size(); i++) ASSERT_NEAR(stack_top().data[i] / 65535.0, v[i], 1.0 / 65535 + 1e-7) << i;
    EXPECT_EQ(stack_top().data[0], 0.0f);
    EXPECT_EQ(stack_top().data[v.size() - 1], 65535.0f);
    ASSERT_EQ(load("f64.tif"), 0);
    for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(stack_top().data[i], v[i]) << i;
}

// A binary grey map of w x h samples with the given maximum.
void write_pgm(const std::string& path, int w, int h, int maxval, const std::vector<int>& s) {
    std::string f = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    for (int v : s) {
        if (maxval > 255) f += char(v >> 8);
        f += char(v & 255);
    }
    write_bytes(path, f);
}

TEST_F(ExchangePeers, ImageMagickTiffsLoadAndItsOtherKindsAreRefused) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick missing";
    const int w = 37, h = 21;
    std::vector<int> s16(size_t(w * h)), s8(size_t(w * h));
    for (int i = 0; i < w * h; i++) s16[size_t(i)] = (i * 2053) % 65536, s8[size_t(i)] = (i * 37) % 256;
    s16[0] = 65535, s16[1] = 0, s8[0] = 255, s8[1] = 0;
    write_pgm(p("g16.pgm"), w, h, 65535, s16);
    write_pgm(p("g8.pgm"), w, h, 255, s8);
    struct kind {
        const char* source;
        const char* options;
        int full;          // samples are s / full of the file's type range
        double unit;       // which is `unit` for integers (they load as values), 1 for floats
        double tolerance;  // floats are written as s / 65535, rounded; 32 bits round to float
    } kinds[] = {
        {"g8.pgm", "-depth 8", 255, 255, 0},
        {"g16.pgm", "-depth 16", 65535, 65535, 0},
        {"g16.pgm", "-depth 32", 65535, 4294967295.0, 1e-7},
        {"g16.pgm", "-define quantum:format=floating-point -depth 32", 65535, 1, 1e-7},
        {"g16.pgm", "-define quantum:format=floating-point -depth 64", 65535, 1, 1e-7},
    };
    const char* compressions[] = {"None", "LZW", "Zip", "RLE"};
    int n = 0;
    for (const kind& k : kinds)
        for (const char* c : compressions) {
            // ImageMagick writes floats only with LZW and Zip (it insists on a
            // predictor).
            bool floats = std::string(k.options).find("floating") != std::string::npos;
            if (floats && (std::string(c) == "None" || std::string(c) == "RLE")) continue;
            bool tiled = n % 2 == 1;
            std::string name = "im" + std::to_string(n++) + ".tif";
            std::string cmd = std::string("convert '") + p(k.source) + "' " + k.options + " -compress " + c +
                              (tiled ? " -define tiff:tile-geometry=16x16" : "") + " '" + p(name) + "'";
            int st = -1;
            quiet(cmd, &st);
            ASSERT_EQ(st, 0) << cmd;
            std::string text;
            ASSERT_EQ(load(name, &text), 0) << cmd << "\n" << text;
            ASSERT_EQ(stack_top().xsize, w);
            ASSERT_EQ(stack_top().ysize, h);
            const std::vector<int>& s = k.full == 255 ? s8 : s16;
            for (int i = 0; i < w * h; i++) {
                if (k.tolerance == 0) ASSERT_EQ(stack_top().data[i], float(s[size_t(i)])) << cmd << " sample " << i;
                else
                    ASSERT_NEAR(stack_top().data[i] / k.unit, double(s[size_t(i)]) / k.full, k.tolerance)
                        << cmd << " sample " << i;
            }
            hf_pop();
        }
    struct refusal {
        const char* options;
        const char* message;
    } refusals[] = {
        {"-type Palette", "is a palette TIFF: only single-band grey or height data can be loaded.\n"},
        {"-monochrome -compress Group4", "is a bilevel TIFF: only single-band grey or height data can be loaded.\n"},
    };
    for (const refusal& r : refusals) {
        std::string cmd = std::string("convert '") + p("g8.pgm") + "' " + r.options + " '" + p("bad.tif") + "'";
        int st = -1;
        quiet(cmd, &st);
        ASSERT_EQ(st, 0) << cmd;
        std::string text;
        EXPECT_EQ(load("bad.tif", &text), 1) << cmd;
        EXPECT_EQ(text, "Sorry, " + p("bad.tif") + " " + r.message + "Unable to load file " + p("bad.tif") + ".\n")
            << cmd;
    }
}

TEST_F(ExchangePeers, AssimpReadsTheMeshes) {
    if (!have("assimp")) GTEST_SKIP() << "assimp missing";
    // 7 x 5 points in -0.5 .. 2, scale 3.
    std::vector<float> v(35);
    for (size_t i = 0; i < v.size(); i++) v[i] = float((i * 13) % 11) / 4.0f - 0.5f;
    push(7, 5, v);
    ASSERT_EQ(save("m.obj", "3"), 0);
    ASSERT_EQ(save("m.stl", "3"), 0);
    int st = -1;
    std::string obj = quiet("assimp info '" + p("m.obj") + "'", &st);
    ASSERT_EQ(st, 0) << obj;
    EXPECT_EQ(number_after(obj, "Vertices:"), 35) << obj;
    EXPECT_EQ(number_after(obj, "Faces:"), 48) << obj;
    EXPECT_EQ(point_after(obj, "Minimum point"), (std::vector<double>{0, 0, -1.5})) << obj;
    EXPECT_EQ(point_after(obj, "Maximum point"), (std::vector<double>{6, 4, 6})) << obj;
    std::string stl = quiet("assimp info '" + p("m.stl") + "'", &st);
    ASSERT_EQ(st, 0) << stl;
    // The surface's 48, and three a rim segment (two in the wall, one in
    // the base) for the 20 segments of the rim.
    EXPECT_EQ(number_after(stl, "Faces:"), 48 + 3 * 20) << stl;
    EXPECT_EQ(point_after(stl, "Minimum point"), (std::vector<double>{0, 0, -2.5})) << stl;
    EXPECT_EQ(point_after(stl, "Maximum point"), (std::vector<double>{6, 4, 6})) << stl;
}

}  // namespace
