// The exchange formats: float TIFF (both ways, every accepted sample type and
// the refusals), 16-bit raw heightmaps, OBJ and STL meshes, and what an
// interrupt leaves behind.
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "fileio/fileio.h"
#include "fileio/gdal_io.h"
#include "fileio_util.h"

namespace {

// Fixture for the file tests. It adds two checks to scratch_dir: load_fails compares the stack
// depth around a failed load, and files lists what a save left in the directory, so a test can
// assert that a refused or interrupted operation had no side effects.
class Exchange : public scratch_dir {
protected:
    // A load that must fail and leave the stack as it was; its text.
    std::string load_fails(const std::string& name) {
        // rc starts at the value the test does not want, here 0 where 1 must come back, so a load
        // that never set it would fail the check. The other tests set rc up the same way.
        int before = stack_count(), rc = 0;
        std::string text = load(name, &rc);
        EXPECT_EQ(rc, 1) << text;
        EXPECT_EQ(stack_count(), before) << text;
        return text;
    }
    // Names in the scratch directory (temporary twins included).
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            // Only the entries "." and ".." are skipped. Other names that begin with a dot are
            // kept, so a hidden temporary file would be counted too.
            while (dirent* de = readdir(d))
                if (de->d_name[0] != '.' || (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")))
                    names.push_back(de->d_name);
            closedir(d);
        }
        return names;
    }
};

// A field of w x h values spread over a range far beyond 0..1, with the
// awkward floats a float format must keep.
void push_wide(int w, int h) {
    // The field needs at least four values, because the first three and the last are overwritten
    // below; the smallest one used is 5 x 3.
    hf_entry e;
    hf_alloc_real(e, w, h, "wide");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(std::sin(x * 0.37) * 900.0 - y * 1.25 + x * 0.001);
    // Negative zero equals 0.0f under ==, so only a comparison of bits, as bits_of allows, can
    // tell whether the sign survived.
    e.data[0] = -0.0f;
    e.data[1] = 1e30f;
    e.data[2] = -3.5e-39f;  // subnormal
    e.data[e.count() - 1] = 123456.789f;
    // The range is taken after the last write to the data, so that it covers the values put in by
    // hand, 1e30 included.
    hf_range(e);
    hf_push(std::move(e));
}

// Copies the floats out as raw 32-bit patterns. Comparing these catches a lost sign of zero or a
// flushed subnormal, where comparing floats could hide a change. Being a copy, it stays valid
// after the entry leaves the stack.
std::vector<uint32_t> bits_of(const hf_entry& e) {
    std::vector<uint32_t> b(e.count());
    std::memcpy(b.data(), e.re(), e.count() * 4);
    return b;
}

TEST_F(Exchange, TiffKeepsEveryFloatExactlyStripedAndTiled) {
    // The flag says which layout the writer is expected to choose. 40 x 2000 has 80000 values,
    // more than the 65536 of 256 x 256, yet must come out striped, so the number of values alone
    // does not decide.
    struct layout {
        int w, h;
        bool tiled;
    } layouts[] = {{5, 3, false}, {40, 2000, false}, {300, 260, true}, {256, 256, true}};
    for (const layout& l : layouts) {
        fresh_stack();
        push_wide(l.w, l.h);
        // Taken before the first load, because afterwards stack_top() is the loaded copy and no
        // longer the source.
        std::vector<uint32_t> want = bits_of(stack_top());
        for (const char* name : {"w.tif", "w.tiff"}) {
            int rc = 1;
            std::string text = save(name, nullptr, &rc);
            ASSERT_EQ(rc, 0) << text;
            EXPECT_EQ(text, "Writing " + p(name) + ": [" + std::to_string(l.w) + " x " + std::to_string(l.h) +
                                "]\nWriting TIFF file...\n");
            text = load(name, &rc);
            ASSERT_EQ(rc, 0) << text;
            EXPECT_EQ(stack_top().xsize, l.w);
            EXPECT_EQ(stack_top().ysize, l.h);
            EXPECT_TRUE(bits_of(stack_top()) == want) << name << " " << l.w << "x" << l.h;
            // Drops the loaded copy so that the source is on top again; otherwise the second name
            // would save the result of the first round trip.
            hf_pop();
        }
        // What the file says of itself.
        TIFF* t = TIFFOpen(p("w.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // libtiff stores through these pointers, so each variable must be the 16-bit type of its
        // tag. A tag that is absent leaves its zero, which matches none of the values expected
        // below.
        uint16_t comp = 0, pred = 0, fmt = 0, bps = 0, spp = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
        TIFFGetField(t, TIFFTAG_PREDICTOR, &pred);
        TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &fmt);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        EXPECT_EQ(comp, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(pred, PREDICTOR_FLOATINGPOINT);
        EXPECT_EQ(fmt, SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(bps, 32);
        EXPECT_EQ(spp, 1);
        EXPECT_EQ(TIFFIsTiled(t) != 0, l.tiled) << l.w << "x" << l.h;
        // The 2000-row file must be cut into more than one strip; for the 3-row file a single
        // strip is enough.
        if (!l.tiled) {
            EXPECT_GT(TIFFNumberOfStrips(t), l.h > 1000 ? 1u : 0u);
        }
        TIFFClose(t);
    }
}

TEST_F(Exchange, TiffSaveRefusesComplexAndKeepsTheRangeRuleOfOtherTypes) {
    push_complex(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0});
    int rc = 0;
    EXPECT_EQ(save("c.tif", nullptr, &rc),
              "Writing " + p("c.tif") + ": [2 x 2]\nError: can only save complex matrix as .MAT\n");
    EXPECT_EQ(rc, 1);
    // The refusal must come before anything is created: neither the target nor a temporary twin
    // may exist.
    EXPECT_TRUE(files().empty());
    // Out of range: fine for .tif, .tiff, .obj, .stl; refused for .r16.
    push_real(2, 2, {-5, 0, 1, 7});
    for (const char* name : {"a.tif", "a.tiff", "a.obj", "a.stl"}) {
        save(name, nullptr, &rc);
        EXPECT_EQ(rc, 0) << name;
    }
    // Here the expected text has no "Writing" line, unlike the complex refusal above: the range
    // check comes before the announcement.
    EXPECT_EQ(save("a.r16", nullptr, &rc),
              "Error: out of range. Use NORM to bring data into 0..1 range\n"
              "or save in MAT or OCT formats to preserve full range.\n");
    EXPECT_EQ(rc, 1);
}

// A TIFF written by libtiff directly, of any sample type and layout.
struct tiff_layout {
    uint16_t bps, format, compression;
    bool tiled;
    // With these defaults a layout given by four values is single-band grey; only the band and
    // palette cases spell out the last two.
    uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
};

// Writes samples as a w x h file and returns false when the open or a write fails. The samples are
// row by row without padding, bands interleaved by pixel, in host byte order. For depths of 8 bits
// and more the vector must hold w * h * px bytes, since nothing here checks its length.
bool write_test_tiff(const std::string& path, const tiff_layout& s, int w, int h,
                     const std::vector<unsigned char>& samples) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    // A colour map has 2^bits entries per channel, 256 for 8-bit samples. libtiff takes that
    // length from the bit depth, so BITSPERSAMPLE has to be set before this. One zeroed table
    // serves all three channels.
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(size_t(1) << s.bps, 0);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // Bytes per pixel: 8-bit RGB gives 1 * 3 = 3. A 1-bit depth would divide to 0, so it counts as
    // one byte to keep the buffers non-empty.
    size_t px = size_t(s.bps / 8 ? s.bps / 8 : 1) * s.spp;
    bool ok = true;
    if (s.tiled) {
        // TIFF wants tile sides that are multiples of 16, so this is the smallest tile, and small
        // images already need several.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        std::vector<unsigned char> tile(16 * 16 * px, 0);
        for (int ty = 0; ty < h; ty += 16)
            for (int tx = 0; tx < w; tx += 16) {
                // Clears what the previous tile left, so the part of an edge tile outside the
                // image is always zero.
                std::fill(tile.begin(), tile.end(), 0);
                // Only the part inside the image is copied. With w = 21 the second tile starts at
                // column 16 and takes columns 16 to 20; the tile itself still has rows of 16
                // pixels, hence the two different strides in the copy.
                for (int y = ty; y < std::min(h, ty + 16); y++)
                    for (int x = tx; x < std::min(w, tx + 16); x++)
                        std::memcpy(&tile[(size_t(y - ty) * 16 + size_t(x - tx)) * px],
                                    &samples[(size_t(y) * w + x) * px], px);
                // Once a write has failed, ok stays false and the && skips the remaining writes.
                ok = ok && TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
    } else {
        // Three rows a strip gives 18 rows six strips, while 4 rows make a full strip and one of a
        // single row, so a short last strip occurs too.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
        std::vector<unsigned char> row(size_t(w) * px);
        for (int y = 0; y < h; y++) {
            // Below 8 bits the samples are ignored and the row stays zero. The buffer has a byte
            // per pixel, more than the packed scanline needs: 8 bilevel pixels take one byte.
            if (s.bps >= 8) std::memcpy(row.data(), &samples[size_t(y) * w * px], row.size());
            ok = ok && TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
        }
    }
    // Closing flushes the last strip and writes the directory, so the file can be read only after
    // this.
    TIFFClose(t);
    return ok;
}

// Raw samples of one type with the value each must load as.
struct typed_samples {
    std::vector<unsigned char> bytes;
    std::vector<double> expect;
};

// Builds n samples of one type as packed bytes, with the float each should load as. Index i of
// expect belongs to the bps / 8 bytes starting at i * bps / 8.
typed_samples make_samples(uint16_t bps, uint16_t format, int n) {
    typed_samples s;
    double full = std::ldexp(1.0, bps) - 1;  // 2^bits - 1
    for (int i = 0; i < n; i++) {
        unsigned char b[8] = {};
        double want = 0;
        if (format == SAMPLEFORMAT_IEEEFP) {
            // Every seventh value is large and negative, such as -99993 for i = 7, and the rest
            // lie within -3 to 3, so both magnitudes and signs are mixed.
            double v = (i % 7 == 0) ? -1e5 + i : std::cos(i * 0.1) * 3.0;
            if (bps == 32) {
                float f = float(v);
                std::memcpy(b, &f, 4);
                want = f;
            } else {
                // The file gets the full double but the expected value is narrowed to float,
                // because the stack holds floats.
                std::memcpy(b, &v, 8);
                want = float(v);
            }
        } else {
            // The extremes of the type first, then values across it.
            uint64_t u = i == 0 ? 0 : i == 1 ? uint64_t(full) : uint64_t(double(i) / n * full);
            // Integers load as their values.
            if (format == SAMPLEFORMAT_UINT) {
                // Rounding to float is part of the expectation: the largest 32-bit value,
                // 4294967295, becomes 4294967296.
                want = float(double(u));
            } else {
                // The same bit patterns read as two's complement.
                int64_t v = int64_t(u) - (int64_t(1) << (bps - 1));
                // For 8 bits u = 0 gives v = -128 and u = 255 gives 127. Converting back to
                // unsigned keeps the two's complement pattern, so the low byte copied below is
                // 0x80 for -128.
                u = uint64_t(v);
                want = float(double(v));
            }
            std::memcpy(b, &u, bps / 8);  // little-endian host
        }
        s.bytes.insert(s.bytes.end(), b, b + bps / 8);
        s.expect.push_back(want);
    }
    return s;
}

TEST_F(Exchange, TiffLoadsEveryIntegerAndFloatTypeInEveryCompression) {
    const uint16_t types[][2] = {{8, SAMPLEFORMAT_UINT},    {8, SAMPLEFORMAT_INT},    {16, SAMPLEFORMAT_UINT},
                                 {16, SAMPLEFORMAT_INT},    {32, SAMPLEFORMAT_UINT},  {32, SAMPLEFORMAT_INT},
                                 {32, SAMPLEFORMAT_IEEEFP}, {64, SAMPLEFORMAT_IEEEFP}};
    const uint16_t compressions[] = {COMPRESSION_NONE,     COMPRESSION_LZW,  COMPRESSION_ADOBE_DEFLATE,
                                     COMPRESSION_PACKBITS, COMPRESSION_ZSTD, COMPRESSION_LZMA};
    const int w = 21, h = 18;  // tiles of 16 stick out on both sides
    int checked = 0;
    for (auto& ty : types)
        for (uint16_t comp : compressions) {
            // ZSTD, LZMA and others are optional in a libtiff build, so a missing codec is skipped
            // here; the count after the loops keeps too many from being skipped.
            if (!TIFFIsCODECConfigured(comp)) continue;
            for (bool tiled : {false, true}) {
                typed_samples s = make_samples(ty[0], ty[1], w * h);
                // The counter gives each combination its own file name and also records how many
                // ran.
                std::string name = "t" + std::to_string(checked++) + ".tif";
                ASSERT_TRUE(write_test_tiff(p(name), {ty[0], ty[1], comp, tiled}, w, h, s.bytes));
                int rc = 1;
                std::string text = load(name, &rc);
                std::string what = std::to_string(ty[0]) + "-bit format " + std::to_string(ty[1]) + " compression " +
                                   std::to_string(comp) + (tiled ? " tiled" : " striped");
                ASSERT_EQ(rc, 0) << what << "\n" << text;
                ASSERT_EQ(stack_top().xsize, w);
                ASSERT_EQ(stack_top().ysize, h);
                // ASSERT stops at the first wrong sample, so a broken type reports one line and
                // not up to 378.
                for (int i = 0; i < w * h; i++)
                    ASSERT_EQ(stack_top().data[i], float(s.expect[size_t(i)])) << what << " sample " << i;
                hf_pop();
            }
        }
    // Eight types in two layouts with at least four of the six codecs, 64 files. Without this the
    // test would pass even if each codec were skipped.
    EXPECT_GE(checked, 8 * 4 * 2);
}

TEST_F(Exchange, TiffIntegerExtremesLoadAsTheirValues) {
    // The ends and the middle of each integer type, by hand: the values, as
    // GIS tools read them (a DEM in metres stays in metres).
    struct row {
        uint16_t bps, format;
        // Three samples in one row, low byte first: 0xff, 0x7f is 0x7fff, or 32767.
        std::vector<unsigned char> bytes;
        // The literal 2147483647.0f is itself rounded to 2147483648, the nearest float, and the
        // loaded value must round the same way.
        std::vector<float> expect;
    } rows[] = {
        {8, SAMPLEFORMAT_UINT, {0, 255, 128}, {0.0f, 255.0f, 128.0f}},
        {8, SAMPLEFORMAT_INT, {0x80, 0x7f, 0x00}, {-128.0f, 127.0f, 0.0f}},
        {16, SAMPLEFORMAT_UINT, {0, 0, 0xff, 0xff, 0, 0x80}, {0.0f, 65535.0f, 32768.0f}},
        {16, SAMPLEFORMAT_INT, {0, 0x80, 0xff, 0x7f, 0, 0}, {-32768.0f, 32767.0f, 0.0f}},
        {32,
         SAMPLEFORMAT_INT,
         {0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0},
         {-2147483648.0f, 2147483647.0f, 0.0f}},
    };
    for (const row& r : rows) {
        ASSERT_TRUE(write_test_tiff(p("x.tif"), {r.bps, r.format, COMPRESSION_NONE, false}, 3, 1, r.bytes));
        int rc = 1;
        load("x.tif", &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(top_values(), r.expect) << r.bps << "-bit format " << r.format;
        hf_pop();
    }
}

// A multi-band TIFF goes to GDAL: band 1 with a note of the bands, band N
// when asked for, a band beyond the last refused with the stack as it was.
TEST_F(Exchange, MultiBandTiffLoadsABandThroughGdal) {
    if (!gdal_available()) GTEST_SKIP() << "libgdal missing";
    std::vector<unsigned char> bytes(8 * 4 * 3);
    // Each band is constant, 1, 11 and 21 in order, so a single sample shows which band was
    // loaded, and band 1 reports the range 1.00 .. 1.00.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(10 * (i % 3) + 1);  // pixel-interleaved
    ASSERT_TRUE(write_test_tiff(p("rgb.tif"), {8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 3, PHOTOMETRIC_RGB}, 8, 4,
                                bytes));
    int rc = 0;
    std::string text = load("rgb.tif", &rc);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(text, "Note: " + p("rgb.tif") + " has 3 bands: band 1 is loaded (load " + p("rgb.tif") +
                        " N loads band N).\nread in " + p("rgb.tif") + ": [8 x 4] range 1.00 .. 1.00\n");
    // Calls hf_load directly, because the band number travels in its argument list.
    text = capture_output([&] { rc = hf_load(p("rgb.tif").c_str(), {"3"}); }, true);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(stack_top().at(5, 2), 21.0f);
    // Counted again after the two good loads, so the check covers only the refused band.
    int before = stack_count();
    text = capture_output([&] { rc = hf_load(p("rgb.tif").c_str(), {"4"}); }, true);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(stack_count(), before);
    EXPECT_EQ(text, "Error: " + p("rgb.tif") + " has 3 bands: there is no band 4.\nUnable to load file " +
                        p("rgb.tif") + ".\n");
}

TEST_F(Exchange, TiffRefusesBandsPalettesBilevelAndOtherSamples) {
    struct row {
        tiff_layout layout;
        // The part of the text after "Sorry, " and the path; the loop adds those and the closing
        // "Unable to load" line.
        std::string message;
    } rows[] = {
        {{8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 1, PHOTOMETRIC_PALETTE},
         "is a palette TIFF: only single-band grey or height data can be loaded.\n"},
        {{1, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false},
         "is a bilevel TIFF: only single-band grey or height data can be loaded.\n"},
        {{16, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, false},
         "holds 16-bit floating-point samples: TIFF files of 8, 16 or 32-bit integers or 32 or 64-bit floats can be "
         "loaded.\n"},
        {{64, SAMPLEFORMAT_INT, COMPRESSION_NONE, false},
         "holds 64-bit signed integer samples: TIFF files of 8, 16 or 32-bit integers or 32 or 64-bit floats can be "
         "loaded.\n"},
        {{32, SAMPLEFORMAT_COMPLEXINT, COMPRESSION_NONE, false},
         "holds 32-bit complex integer samples: TIFF files of 8, 16 or 32-bit integers or 32 or 64-bit floats can be "
         "loaded.\n"},
    };
    // Puts something on the stack, so that a refusal which popped an entry would be noticed as
    // well as one that pushed.
    push_real(1, 1, {0.5f});
    for (const row& r : rows) {
        // The same bytes-per-pixel rule as in write_test_tiff for 8 x 4 pixels: 32 bytes for 1-bit
        // and 8-bit samples, 256 for 64-bit ones.
        size_t bytes = size_t(std::max(1, r.layout.bps / 8)) * r.layout.spp * 8 * 4;
        ASSERT_TRUE(write_test_tiff(p("r.tif"), r.layout, 8, 4, std::vector<unsigned char>(bytes, 7)));
        std::string text = load_fails("r.tif");
        EXPECT_EQ(text, "Sorry, " + p("r.tif") + " " + r.message + "Unable to load file " + p("r.tif") + ".\n");
    }
}

// A little-endian TIFF with one strip, built byte by byte so that its header
// may lie: width, height, bits, the strip's offset and byte count.
std::string hostile_tiff(uint32_t w, uint32_t h, uint16_t bps, uint32_t strip_off, uint32_t strip_len,
                         size_t data_bytes) {
    // The explicit length is needed because the signature contains a zero byte, at which a plain C
    // string would end. The same goes for the other binary literals below.
    std::string f("II*\0", 4);
    auto u16 = [&f](uint32_t v) { f += char(v & 255), f += char((v >> 8) & 255); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    // The directory begins at byte 8, directly after this header.
    u32(8);
    // The entries must stay in ascending tag order, as TIFF requires. Changing their number moves
    // the sample bytes, and the offset worked out in the hostile header test counts nine of them.
    struct entry {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, w},         {257, 4, h}, {258, 3, bps}, {259, 3, 1},        {262, 3, 1},
                   {273, 4, strip_off}, {277, 3, 1}, {278, 4, h},   {279, 4, strip_len}};
    u16(uint16_t(sizeof entries / sizeof entries[0]));
    for (const entry& e : entries) {
        u16(e.tag), u16(e.type), u32(1);
        // An entry is 12 bytes whatever its type: a 16-bit value goes in the first half of the
        // four-byte field and two zero bytes fill the rest.
        if (e.type == 3) u16(e.value), u16(0);
        else u32(e.value);
    }
    // A next-directory offset of zero ends the chain after this one image.
    u32(0);
    // The real number of sample bytes is independent of strip_len, which is how a header can
    // promise more than the file holds.
    f += std::string(data_bytes, '\x55');
    return f;
}

TEST_F(Exchange, HostileTiffHeadersAreRefusedWithNothingPushed) {
    // Header, entry count, nine entries of 12 bytes and the next-directory offset: 8 + 2 + 108 + 4
    // = 122. It must match what hostile_tiff writes, or the honest file at the end would not load.
    const uint32_t data = 8 + 2 + 9 * 12 + 4;  // where the sample bytes begin
    // The first case claims 60000 x 60000 x 4 bytes, 14.4 GB, but brings 16; the second promises
    // 16 sample bytes and holds 8. The what field only names the case in failure messages.
    struct row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"huge size, tiny strip", hostile_tiff(60000, 60000, 32, data, 16, 16)},
        {"strip past the end", hostile_tiff(4, 4, 8, data, 16, 8)},
        {"strip offset past the end", hostile_tiff(4, 4, 8, 1u << 30, 16, 16)},
        {"zero width", hostile_tiff(0, 4, 8, data, 16, 16)},
        {"zero height", hostile_tiff(4, 0, 8, data, 16, 16)},
        {"odd sample size", hostile_tiff(4, 4, 12, data, 24, 24)},
        {"not a TIFF at all", std::string("II*\0\xff\xff\xff\x7f", 8)},
        {"empty file", std::string()},
    };
    push_real(1, 1, {0.25f});
    for (const row& r : rows) {
        write_bytes(p("h.tif"), r.bytes);
        std::string text = load_fails("h.tif");
        EXPECT_NE(text.find("Unable to load file " + p("h.tif") + ".\n"), std::string::npos) << r.what << "\n" << text;
        // An equal count could hide a swapped entry, so the value on top is checked as well.
        EXPECT_EQ(stack_top().data[0], 0.25f);
    }
    // The honest twin of the hostile ones loads.
    write_bytes(p("ok.tif"), hostile_tiff(4, 4, 8, data, 16, 16));
    int rc = 1;
    load("ok.tif", &rc);
    EXPECT_EQ(rc, 0);
    // 0x55 loads as 85, the integer itself and not a fraction of 255. It also shows that the
    // refusals above come from the altered fields, not from the hand-made layout.
    EXPECT_EQ(stack_top().data[0], float(0x55));
}

TEST_F(Exchange, TruncatedTiffsAreRefused) {
    push_wide(300, 300);
    save("full.tif");
    std::string whole = read_bytes(p("full.tif"));
    hf_pop();
    // Cuts at half, just before the end, early in the file, and at 7 bytes, one short of the
    // 8-byte TIFF header.
    for (size_t keep : {whole.size() / 2, whole.size() - 100, size_t(200), size_t(7)}) {
        write_bytes(p("cut.tif"), whole.substr(0, keep));
        load_fails("cut.tif");
    }
}

// ---- 16-bit raw ----

TEST_F(Exchange, R16BytesByHand) {
    // trunc(65535.999 v), low byte first: 0 -> 0, 0.5 -> 32767, 1 -> 65535,
    // 0.25 -> 16383, 0.00002 -> 1.
    push_real(3, 2, {0, 0.5f, 1, 0.25f, 0.00002f, 0.75f});
    int rc = 1;
    EXPECT_EQ(save("h.r16", nullptr, &rc), "Writing " + p("h.r16") + ": [3 x 2]\nWriting R16 file...\n");
    EXPECT_EQ(rc, 0);
    // The last value, 0.75, gives 49151.999, cut to 49151 = 0xbfff and stored as ff bf. The factor
    // stays below 65536 so that 1 gives 65535 and cannot overflow 16 bits.
    EXPECT_EQ(read_bytes(p("h.r16")), bytes("\x00\x00\xff\x7f\xff\xff\xff\x3f\x01\x00\xff\xbf", 12));

    // Square files load as q / 65535: 0 and 1 come back exactly.
    write_bytes(p("sq.r16"), bytes("\x00\x00\xff\xff\x00\x80\x01\x00", 8));
    load("sq.r16", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(stack_top().xsize, 2);
    EXPECT_EQ(stack_top().ysize, 2);
    EXPECT_EQ(top_values(), (std::vector<float>{0.0f, 1.0f, float(32768.0 / 65535), float(1.0 / 65535)}));
    // The round trip is exact because the factor is slightly above 65535: 32768 / 65535 comes back
    // as about 32768.4995 and truncates to 32768. With a plain 65535, rounding in the float could
    // land just below and lose one.
    save("back.r16");
    EXPECT_EQ(read_bytes(p("back.r16")), read_bytes(p("sq.r16")));
}

TEST_F(Exchange, R16LoadsOnlySquareFiles) {
    push_real(1, 1, {0.5f});
    // A square file has 2 * s * s bytes: 2, 8, 18 and so on. Here 0 is empty, 1 and 9 are odd, and
    // 6 and 12 hold 3 and 6 samples, which are not squares.
    for (size_t n : {size_t(0), size_t(1), size_t(6), size_t(12), size_t(9)}) {
        write_bytes(p("n.r16"), std::string(n, '\1'));
        EXPECT_EQ(load_fails("n.r16"), "Error: " + p("n.r16") + " is not a square 16-bit raw heightmap (" +
                                           std::to_string(n) + " bytes).\nUnable to load file " + p("n.r16") + ".\n");
    }
    // The smallest valid file, one sample. The low byte comes first, so the value is 0x1234 =
    // 4660.
    write_bytes(p("one.r16"), bytes("\x34\x12", 2));
    int rc = 1;
    load("one.r16", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(top_values(), std::vector<float>{float(0x1234 / 65535.0)});
}

// ---- meshes ----

struct obj_file {
    std::vector<std::vector<double>> v, vn;
    std::vector<std::vector<std::pair<long, long>>> f;  // (vertex, normal) per corner
};

// Reads only the v, vn and f lines and skips the rest. Face indices are kept as written, counting
// from 1, so callers subtract 1 before using them on the vectors.
obj_file parse_obj(const std::string& text) {
    obj_file o;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind;
        w >> kind;
        if (kind == "v" || kind == "vn") {
            std::vector<double> c(3);
            w >> c[0] >> c[1] >> c[2];
            (kind == "v" ? o.v : o.vn).push_back(c);
        } else if (kind == "f") {
            std::vector<std::pair<long, long>> face;
            for (std::string corner; w >> corner;) {
                // A corner reads "7//7", vertex and normal with an empty texture slot between;
                // this becomes the pair (7, 7).
                size_t s = corner.find("//");
                face.push_back({std::stol(corner.substr(0, s)), std::stol(corner.substr(s + 2))});
            }
            o.f.push_back(face);
        }
    }
    return o;
}

// z of the normal of the triangle a, b, c (counter-clockwise seen from +z: positive).
double normal_z(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c) {
    // Uses x and y only, so the result is twice the signed area of the triangle seen from above:
    // (0,0), (1,0), (0,1) gives 1, and the reverse order gives -1.
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

TEST_F(Exchange, ObjIsTheGridWithNormalsFacingUp) {
    // 4 x 3, heights in any range, scale 2.5.
    push_real(4, 3, {0, 1, 2, 3, -1, 0.5f, 4, 2, 7, 1, 0, -2});
    int rc = 1;
    // Two triangles for each of the 3 x 2 cells make 12.
    EXPECT_EQ(save("m.obj", "2.5", &rc), "Writing " + p("m.obj") + ": [4 x 3]\nWriting OBJ file (12 triangles)...\n");
    ASSERT_EQ(rc, 0);
    obj_file o = parse_obj(read_bytes(p("m.obj")));
    ASSERT_EQ(o.v.size(), 12u);
    ASSERT_EQ(o.vn.size(), 12u);
    ASSERT_EQ(o.f.size(), 12u);
    const hf_entry& e = stack_top();
    for (int r = 0; r < 3; r++)
        for (int x = 0; x < 4; x++) {
            const std::vector<double>& v = o.v[size_t(r * 4 + x)];
            EXPECT_EQ(v[0], x);
            EXPECT_EQ(v[1], 2 - r);  // row 0 at the far edge
            EXPECT_FLOAT_EQ(float(v[2]), e.at(x, r) * 2.5f);
            const std::vector<double>& n = o.vn[size_t(r * 4 + x)];
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-4);
            EXPECT_GT(n[2], 0);
        }
    // The normal of the interior point (2, 1) from its neighbours' slopes:
    // dz/dx = (2 - 0.5) x 2.5 / 2; y grows toward row 0, so dz/dy =
    // (2 - 0) x 2.5 / 2 from row 2 to row 0.
    double gx = 1.875, gy = 2.5, len = std::sqrt(gx * gx + gy * gy + 1);
    // Index 6 is row 1 * 4 + column 2. The normal is (-gx, -gy, 1) divided by its length of about
    // 3.281, or roughly (-0.571, -0.762, 0.305).
    EXPECT_NEAR(o.vn[6][0], -gx / len, 1e-4);
    EXPECT_NEAR(o.vn[6][1], -gy / len, 1e-4);
    EXPECT_NEAR(o.vn[6][2], 1 / len, 1e-4);
    // Every face: three corners, its own normals, wound to face up, and
    // the cells covered twice over (two triangles each, area 1/2).
    double area = 0;
    for (const auto& face : o.f) {
        ASSERT_EQ(face.size(), 3u);
        for (auto [vi, ni] : face) {
            EXPECT_EQ(vi, ni);
            ASSERT_GE(vi, 1);
            ASSERT_LE(vi, 12);
        }
        double z =
            normal_z(o.v[size_t(face[0].first - 1)], o.v[size_t(face[1].first - 1)], o.v[size_t(face[2].first - 1)]);
        EXPECT_GT(z, 0);
        area += z / 2;
    }
    // Twelve triangles of 1/2 cover the 3 x 2 cells. Since each z was positive, no flipped
    // triangle can cancel an extra one in this sum.
    EXPECT_DOUBLE_EQ(area, 6.0);
}

TEST_F(Exchange, LargeMeshesHoldEveryRowOnceInOrder) {
    // Tall enough to be written in several batches of pieces, the last one
    // short.
    const int w = 300, h = 2000;
    hf_entry e;
    hf_alloc_real(e, w, h, "tall");
    // The pattern steps by 7 along a row and by 3 between rows, modulo 101, so neighbours differ
    // and a repeated or misplaced row shows up in the heights. All values lie in 0..1.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float((x * 7 + y * 3) % 101) / 100.0f;
    hf_range(e);
    hf_push(std::move(e));
    int rc = 1;
    save("t.obj", nullptr, &rc);
    ASSERT_EQ(rc, 0);
    std::istringstream in(read_bytes(p("t.obj")));
    long v = 0, vn = 0, f = 0;
    bool in_order = true;
    long long last_face = 0;
    for (std::string line; std::getline(in, line);) {
        // Tests for a prefix at position 0. The space matters: it keeps "vn" lines out of the
        // vertex count.
        if (line.rfind("v ", 0) == 0) {
            std::istringstream w2(line.substr(2));
            double x, y, z;
            w2 >> x >> y >> z;
            // Vertex v must be column v % w of row v / w: v = 301 is column 1, row 1, with y =
            // 1998. z must read back as the identical float, so the text has to carry enough
            // digits.
            in_order = in_order && x == double(v % w) && y == double(h - 1 - v / w) &&
                       float(z) == stack_top().at(int(v % w), int(v / w));
            v++;
        } else if (line.rfind("vn ", 0) == 0) {
            vn++;
        } else if (line.rfind("f ", 0) == 0) {
            // stoll stops at the first slash, so this is the vertex index of the first corner
            // alone.
            long long a = std::stoll(line.substr(2));
            // First corners never go back, which shows that the batches were joined in order. None
            // exceeds 300 * 1999 = 599700, the last point of the last row that still has a row
            // beneath it.
            in_order = in_order && a >= last_face && a <= (long long)w * (h - 1);
            last_face = a;
            f++;
        }
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(v, long(w) * h);
    EXPECT_EQ(vn, long(w) * h);
    EXPECT_EQ(f, 2L * (w - 1) * (h - 1));
    save("t.stl", nullptr, &rc);
    ASSERT_EQ(rc, 0);
    // A binary STL is an 80-byte header, a 4-byte count and 50 bytes a triangle, so the size alone
    // reveals a missing or doubled batch.
    EXPECT_EQ(read_bytes(p("t.stl")).size(), 84 + 50 * size_t(mesh_triangles(w, h, 1)));
}

TEST_F(Exchange, MeshScaleMustBeAPositiveNumber) {
    push_real(2, 2, {0, 0.5f, 1, 0.25f});
    // "inf" and "nan" parse as numbers in the C library and "1e999" overflows to infinity, so
    // checking that the word parses, or is above zero, would not be enough.
    for (const char* bad : {"0", "-1", "abc", "inf", "nan", "1e999"}) {
        for (const char* name : {"b.obj", "b.stl"}) {
            int rc = 0;
            std::string text = save(name, bad, &rc);
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(text, "Writing " + p(name) +
                                ": [2 x 2]\nError: the mesh height scale must be a positive number, not " + bad +
                                ".\n");
        }
    }
    EXPECT_TRUE(files().empty());
    // Other formats take no scale and ignore the word, as they always did.
    int rc = 1;
    save("b.png", "abc", &rc);
    EXPECT_EQ(rc, 0);
    // A field without cells makes no mesh.
    push_real(3, 1, {0, 1, 0});
    // One row has no cells, 2 * 2 * 0 = 0 triangles, and the announcement is printed before the
    // refusal.
    EXPECT_EQ(save("l.obj", nullptr, &rc), "Writing " + p("l.obj") +
                                               ": [3 x 1]\nWriting OBJ file (0 triangles)...\n"
                                               "Error: a mesh needs a field of at least 2 x 2 points.\n");
    EXPECT_EQ(rc, 1);
}

struct stl_triangle {
    // In file order, the normal and then the corners: 12 floats, 48 of the 50 bytes in a record.
    // The last two bytes are the attribute field, which parse_stl steps over.
    float n[3], v[3][3];
};

// For data shorter than the 84-byte preamble it returns an empty list and leaves *count untouched,
// so the caller must set it first.
std::vector<stl_triangle> parse_stl(const std::string& b, uint32_t* count) {
    std::vector<stl_triangle> t;
    if (b.size() < 84) return t;
    std::memcpy(count, b.data() + 80, 4);
    // Reads whole records up to the end of the data and ignores the stored count; the test
    // compares count and file size separately.
    for (size_t at = 84; at + 50 <= b.size(); at += 50) {
        stl_triangle x;
        std::memcpy(x.n, b.data() + at, 12);
        std::memcpy(x.v, b.data() + at + 12, 36);
        t.push_back(x);
    }
    return t;
}

TEST_F(Exchange, StlIsAClosedManifoldFacingOut) {
    struct field {
        int w, h;
        const char* scale;
    } fields[] = {{2, 2, nullptr}, {5, 3, "3"}, {3, 7, "0.5"}};
    for (const field& fd : fields) {
        fresh_stack();
        hf_entry e;
        hf_alloc_real(e, fd.w, fd.h, "s");
        // Heights run from -0.2 to 0.8 in tenths, so the base is also tested under a surface that
        // dips below zero.
        for (int i = 0; i < fd.w * fd.h; i++) e.data[i] = float((i * 37) % 11) / 10.0f - 0.2f;
        hf_range(e);
        hf_push(std::move(e));
        const hf_entry& top = stack_top();
        int rc = 1;
        save("s.stl", fd.scale, &rc);
        ASSERT_EQ(rc, 0);
        std::string b = read_bytes(p("s.stl"));
        EXPECT_NE(b.compare(0, 5, "solid"), 0);  // else readers take it for text
        uint32_t count = 0;
        std::vector<stl_triangle> tris = parse_stl(b, &count);
        // Two triangles a cell, and three for each edge of the rim to close the sides and the
        // base. A 2 x 2 field has 1 cell and 4 rim edges: 2 + 12 = 14.
        long cells = long(fd.w - 1) * (fd.h - 1), rim = 2L * (fd.w - 1) + 2L * (fd.h - 1);
        ASSERT_EQ(long(count), 2 * cells + 3 * rim);
        ASSERT_EQ(b.size(), 84 + 50 * size_t(count));

        // Every directed edge once, and its reverse once: closed, two
        // triangles an edge, consistently wound.
        using point = std::vector<float>;
        // The key is the pair of exact corner coordinates, so triangles that share an edge must
        // store the same floats for it; a rounding difference would count as a gap.
        std::map<std::pair<point, point>, int> edges;
        double volume = 0;
        double scale = fd.scale ? std::atof(fd.scale) : 1.0;
        float zmin = 1e30f;
        for (const stl_triangle& t : tris) {
            for (int k = 0; k < 3; k++) {
                point a(t.v[k], t.v[k] + 3), c(t.v[(k + 1) % 3], t.v[(k + 1) % 3] + 3);
                edges[{a, c}]++;
                zmin = std::min(zmin, t.v[k][2]);
            }
            // Signed volume (divergence theorem): positive when the normals face out.
            const float *a = t.v[0], *b2 = t.v[1], *c = t.v[2];
            // One sixth of a . (b2 x c) is the signed volume of the tetrahedron from the origin to
            // this triangle. The parts outside the body cancel only when the surface is closed.
            // The products are taken in double to limit rounding.
            volume += (a[0] * (double(b2[1]) * c[2] - double(b2[2]) * c[1]) -
                       a[1] * (double(b2[0]) * c[2] - double(b2[2]) * c[0]) +
                       a[2] * (double(b2[0]) * c[1] - double(b2[1]) * c[0])) /
                      6.0;
            // The stored normal agrees with the winding.
            double ux = b2[0] - a[0], uy = b2[1] - a[1], uz = b2[2] - a[2];
            double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
            double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            // Strictly greater than zero also rules out triangles without area, whose cross
            // product would be zero.
            EXPECT_GT(nx * t.n[0] + ny * t.n[1] + nz * t.n[2], 0);
        }
        for (const auto& [edge, n] : edges) {
            ASSERT_EQ(n, 1);
            // find and not [], because [] would insert the missing reverse edge into the map being
            // walked.
            auto back = edges.find({edge.second, edge.first});
            ASSERT_TRUE(back != edges.end());
            ASSERT_EQ(back->second, 1);
        }
        // The volume is the prism under the surface down to the base, one
        // cell below the lowest point.
        EXPECT_FLOAT_EQ(zmin, float(top.min * scale) - 1.0f);
        // For the 2 x 2 field the heights are -0.2, 0.2, 0.6 and -0.1 and the base lies at -1.2:
        // (-0.1 + 0.3) / 6 + 1.2 gives about 1.233. The base is subtracted once a cell because a
        // cell has area 1.
        double under = 0;
        for (int r = 0; r + 1 < fd.h; r++)
            for (int x = 0; x + 1 < fd.w; x++) {
                double a = top.at(x, r) * scale, b1 = top.at(x + 1, r) * scale, c = top.at(x, r + 1) * scale,
                       d = top.at(x + 1, r + 1) * scale;
                // Two triangles split along (x, r)-(x+1, r+1): each holds a third
                // of the heights of its corners, times its area 1/2.
                under += (a + d + b1) / 6 + (a + d + c) / 6 - zmin;
            }
        // The relative part allows for coordinates rounded to float, and the constant keeps the
        // limit above zero for small volumes.
        EXPECT_NEAR(volume, under, 1e-3 * std::fabs(under) + 1e-3);
    }
}

TEST(ExchangeNames, TheListingShowsTheLoadableNewEndings) {
    // The ending is matched without regard to case.
    for (const char* yes : {"a.tif", "b.TIF", "c.tiff", "d.TiFf", "e.r16", "f.R16"})
        EXPECT_EQ(is_hf_filename(yes), 1) << yes;
    // .obj and .stl can be saved but not loaded, a bare ".tif" has no name before the ending, and
    // extra letters after an ending do not match.
    for (const char* no : {"a.obj", "b.stl", "tiff", ".tif", "c.tiffx", "d.r16x"})
        EXPECT_EQ(is_hf_filename(no), 0) << no;
}

// ---- interrupts ----

TEST_F(Exchange, InterruptedSavesAndLoadsLeaveFilesAndStackAlone) {
    push_wide(600, 600);
    for (const char* name : {"i.tif", "i.r16", "i.obj", "i.stl"}) write_bytes(p(name), "old");
    // The wide field has to go: .r16 refuses values outside 0..1 with an error text, and the loop
    // below demands that no "Error" appears.
    fresh_stack();
    hf_entry e;
    hf_alloc_real(e, 600, 600, "i");
    hf_push(std::move(e));
    for (const char* name : {"i.tif", "i.r16", "i.obj", "i.stl"}) {
        // Raised before the call, so the request is already pending when the writer starts. It
        // must be cleared again after each save, or it would carry over into the work that
        // follows.
        request_interrupt();
        int rc = 0;
        std::string text = save(name, nullptr, &rc);
        clear_interrupt();
        EXPECT_EQ(rc, 1) << name;
        // Only the announcement: the writer itself prints nothing.
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
        // The earlier content must survive whole, so a stopped save may neither truncate nor
        // replace its target.
        EXPECT_EQ(read_bytes(p(name)), "old") << name;
    }
    EXPECT_EQ(files().size(), 4u);  // no temporary file left behind
    // Loads: real files, stopped at once.
    save("j.tif");
    save("j.r16");
    // Both files are written by now with no interrupt pending, so a failure in the loop comes from
    // the request and not from a bad file.
    int before = stack_count();
    for (const char* name : {"j.tif", "j.r16"}) {
        request_interrupt();
        int rc = 0;
        std::string text = load(name, &rc);
        clear_interrupt();
        EXPECT_EQ(rc, 1) << name;
        EXPECT_EQ(stack_count(), before);
        EXPECT_EQ(text, "");  // the interpreter reports the interrupt
    }
}

}  // namespace
