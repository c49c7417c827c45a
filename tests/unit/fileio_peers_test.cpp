// The files Altorra writes, read by the programs their users use, and files
// those programs write, read by Altorra: GNU Octave, netpbm, pngcheck,
// ImageMagick and POV-Ray. A test is skipped only when its program is missing.
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "fileio/fileio.h"
#include "fileio_util.h"
#include "shell/settings.h"
#include "synth/synth.h"

namespace {

// Asks the shell, whose `command -v` exits with 0 when it can find the program. The name goes into
// the command unquoted, so it must be a plain word.
bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Collects every number strtod can find and steps over other text one character at a time. Digits
// inside words count too: "P2 4 2 255" gives 2, 4, 2, 255. Callers therefore either cut a header
// off first or index past it, and check the count before they trust the positions.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    const char* s = text.c_str();
    char* end;
    while (*s) {
        double x = std::strtod(s, &end);
        if (end == s) {
            s++;
            continue;
        }
        v.push_back(x);
        s = end;
    }
    return v;
}

// Gives -1 when the file cannot be examined, which would compare as smaller than any real size.
// Make sure the file was written before comparing.
long long file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// Moves fields between the stack and outside programs through files in the scratch directory. save
// writes the top of the stack and load pushes a new entry; both return only the result code,
// hiding the helpers of the same names that return the printed text. Nothing is popped here, so
// after a load the field saved before it is no longer on top.
class Peers : public scratch_dir {
protected:
    int save(const std::string& name) {
        int rc = 1;
        capture_output([&] { rc = hf_save(p(name).c_str()); }, true);
        return rc;
    }
    int load(const std::string& name) {
        int rc = 1;
        capture_output([&] { rc = hf_load(p(name).c_str()); }, true);
        return rc;
    }
    // A 7 x 5 field with distinct values in 0..1, pushed.
    void push_ramp() {
        hf_entry e;
        hf_alloc_real(e, 7, 5, "ramp");
        // x * 5 + y numbers the samples 0 to 34 column by column, so dividing by 34 reaches both 0
        // and 1, and a swap of rows and columns would show.
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 7; x++) e.at(x, y) = float(x * 5 + y) / 34.0f;
        // Must come before the push, which moves e away.
        hf_range(e);
        hf_push(std::move(e));
    }
};

TEST_F(Peers, OctaveReadsMatAndOctAndWritesMat) {
    if (!have("octave")) GTEST_SKIP() << "octave missing";
    // Real parts first, then imaginary parts, both in row order. The values differ widely in size
    // and sign, so a wrong byte order or a lost sign shows.
    push_complex(3, 2, {1, -2, 3.5f, 4, 5e-3f, 6e6f}, {-1, 0, 1, 2, 3, 4});
    ASSERT_EQ(save("c.mat"), 0);
    push_real(3, 2, {0, 0.125f, 0.25f, 0.5f, 0.75f, 1});
    ASSERT_EQ(save("r.mat"), 0);
    ASSERT_EQ(save("r.oct"), 0);
    // Octave stores matrices by column, so each one is transposed before (:) to list it in row
    // order. The operator is .' and not ', because the latter would also negate the imaginary
    // parts. The script prints 3 + 4 * 6 = 27 numbers, then saves a matrix of its own for the
    // second half of the test.
    std::string script =
        "c = load('" + p("c.mat") + "'); r = load('" + p("r.mat") + "'); o = load('" + p("r.oct") +
        "');"
        "printf('%d %d %d\\n', size(c.topo), iscomplex(c.topo));"
        "printf('%.9g ', real(c.topo.')(:), imag(c.topo.')(:), r.topo.'(:), o.topo.'(:)); printf('\\n');"
        "topo = [0.5 -1.25; 3 1e-3; 7 8]; save('-mat4-binary', '" +
        p("oct.mat") + "', 'topo');";
    write_bytes(p("s.m"), script);
    int status = -1;
    // Error output is merged into the text, so a warning that contains digits upsets the count
    // checked below, and the text shown on failure explains why.
    std::string text = run_shell("octave --no-gui --no-window-system -q -f '" + p("s.m") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    std::vector<double> v = numbers(text);
    std::vector<double> want = {2, 3,     1,    1,   -2,   3.5, 4, double(5e-3f), 6e6,  -1,  0,    1, 2, 3, 4,
                                0, 0.125, 0.25, 0.5, 0.75, 1,   0, 0.125,         0.25, 0.5, 0.75, 1};
    ASSERT_EQ(v.size(), want.size()) << text;
    // The tolerance is relative, so a wanted 0 must come back as exactly 0.
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(v[i], want[i], std::fabs(want[i]) * 1e-6) << i << ": " << text;

    // Octave's level-4 double-precision file, 3 rows by 2 columns.
    ASSERT_EQ(load("oct.mat"), 0);
    const hf_entry& e = stack_top();
    // Octave's columns become xsize and its rows ysize. The matrix is not square, so exchanging
    // them would be noticed.
    EXPECT_EQ(e.xsize, 2);
    EXPECT_EQ(e.ysize, 3);
    EXPECT_EQ(top_values(), (std::vector<float>{0.5f, -1.25f, 3, 1e-3f, 7, 8}));
}

TEST_F(Peers, NetpbmReadsAndWritesGreyMaps) {
    if (!have("pnmtoplainpnm") || !have("pgmramp")) GTEST_SKIP() << "netpbm missing";
    push_ramp();
    ASSERT_EQ(save("r.pgm"), 0);
    ASSERT_EQ(save("r.pg8"), 0);
    int status = -1;
    // pamfile names the form as well as the size: .pgm is written as plain text with maximum
    // 65535, .pg8 as raw bytes with maximum 255.
    std::string info = run_shell("pamfile '" + p("r.pgm") + "' '" + p("r.pg8") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("PGM plain, 7 by 5  maxval 65535"), std::string::npos) << info;
    EXPECT_NE(info.find("PGM raw, 7 by 5  maxval 255"), std::string::npos) << info;
    // The plain form opens with three header lines, magic, size and maximum; tail starts at the
    // fourth, so only samples are counted.
    std::vector<double> a = numbers(run_shell("pnmtoplainpnm '" + p("r.pgm") + "' | tail -n +4"));
    std::vector<double> b = numbers(run_shell("pnmtoplainpnm '" + p("r.pg8") + "' | tail -n +4"));
    ASSERT_EQ(a.size(), 35u);
    ASSERT_EQ(b.size(), 35u);
    const hf_entry& e = stack_top();
    for (size_t i = 0; i < 35; i++) {
        // Samples are truncated, not rounded. The height 5/34 gives 9637.5 and 37.5, which must be
        // stored as 9637 and 37.
        EXPECT_EQ(a[i], std::trunc(65535.0 * e.data[i])) << i;
        EXPECT_EQ(b[i], std::trunc(255.0 * e.data[i])) << i;
    }
    // netpbm's own grey maps, both forms, with their header conventions.
    run_shell("pgmramp -lr 9 4 > '" + p("n.pg8") + "'");
    run_shell("pgmramp -lr 9 4 | pnmtoplainpnm > '" + p("n.pgm") + "'");
    // A maximum of 1000 is neither 255 nor 65535, so the reader has to divide by the header's own
    // maximum for the last row to reach 1.
    run_shell("pgmramp -tb 3 6 | pamdepth 1000 | pnmtoplainpnm > '" + p("deep.pgm") + "'");
    std::vector<double> ramp = numbers(run_shell("pnmtoplainpnm '" + p("n.pg8") + "' | tail -n +4"));
    ASSERT_EQ(ramp.size(), 36u);
    ASSERT_EQ(load("n.pg8"), 0);
    // Copied out, because the next load puts another field on top.
    std::vector<float> bin = top_values();
    ASSERT_EQ(load("n.pgm"), 0);
    std::vector<float> txt = top_values();
    for (size_t i = 0; i < 36; i++) {
        EXPECT_EQ(bin[i], float(ramp[i]) / 255.0f);
        EXPECT_EQ(txt[i], float(ramp[i]) / 255.0f);
    }
    ASSERT_EQ(load("deep.pgm"), 0);
    EXPECT_EQ(stack_top().ysize, 6);
    EXPECT_EQ(stack_top().min, 0.0f);
    EXPECT_EQ(stack_top().max, 1.0f);
}

// Binary grey maps of 16-bit samples, the form netpbm, ImageMagick and GDAL
// write by default for such data, load as the samples divided by the maximum.
TEST_F(Peers, SixteenBitGreyMapsLoad) {
    if (!have("pgmramp") || !have("pnmtoplainpnm")) GTEST_SKIP() << "netpbm missing";
    // 300 samples spread over 0..65535 differ in both bytes, so a reader that swapped or dropped a
    // byte would fail.
    run_shell("pgmramp -maxval 65535 -lr 300 2 > '" + p("ramp.pgm") + "'");
    run_shell("pgmramp -tb 4 700 | pamdepth 1000 > '" + p("deep.pgm") + "'");
    // One way to produce m.pgm. The loop skips an entry whose program is missing, so the netpbm
    // entries still run without ImageMagick or GDAL.
    struct maker {
        const char* program;
        std::string command;  // writes the file m.pgm
    };
    const maker makers[] = {
        {"pamdepth", "pamdepth 65535 < '" + p("ramp.pgm") + "' > '" + p("m.pgm") + "'"},
        {"pamdepth", "cp '" + p("deep.pgm") + "' '" + p("m.pgm") + "'"},
        {"convert", "convert '" + p("ramp.pgm") + "' -depth 16 '" + p("m.pgm") + "'"},
        {"gdal_translate", "gdal_translate -q -of PNM -ot UInt16 '" + p("ramp.pgm") + "' '" + p("m.pgm") + "'"},
    };
    for (const maker& m : makers) {
        SCOPED_TRACE(m.command);
        if (!have(m.program)) continue;
        // Without this, a command that failed would leave the previous maker's file to be tested
        // again.
        std::remove(p("m.pgm").c_str());
        run_shell(m.command);
        // The header is kept here: the 2 of "P2" is text[0], then come width, height and maximum,
        // and the samples start at text[4].
        std::vector<double> text = numbers(run_shell("pnmtoplainpnm '" + p("m.pgm") + "'"));
        ASSERT_GT(text.size(), 4u);
        const double maxval = text[3];
        // Above 255 a raw grey map needs two bytes per sample. This confirms that the maker really
        // produced that form.
        ASSERT_GT(maxval, 255.0);
        ASSERT_EQ(load("m.pgm"), 0);
        const hf_entry& e = stack_top();
        ASSERT_EQ(size_t(e.xsize), size_t(text[1]));
        ASSERT_EQ(size_t(e.ysize), size_t(text[2]));
        ASSERT_EQ(e.count() + 4, text.size());
        // ASSERT stops at the first wrong sample instead of reporting thousands of them.
        for (size_t i = 0; i < e.count(); i++) ASSERT_EQ(e.data[i], float(text[i + 4] / maxval)) << i;
    }
}

// A saved terrain is no larger than GDAL writes it with deflate, the
// floating-point predictor and tiles, and GDAL reads back what was saved.
TEST_F(Peers, TiffNoLargerThanGdalsDeflateTiles) {
    if (!have("gdal_translate") || !have("gdalinfo")) GTEST_SKIP() << "GDAL missing";
    // A fixed seed gives the same terrain on every run, so the size comparison does not depend on
    // chance.
    vars.seed = 4;
    seed_from_clock = 0;
    // A failed ASSERT inside the lambda leaves only the lambda; the saves below then still run.
    capture_output([] { ASSERT_EQ(fracsyn(600, 2.2f), 0); }, true);
    ASSERT_EQ(save("ours.tif"), 0);
    // The reference for the values: gdal.tif is made from ours.tif, so if it loads equal to this
    // file, both GDAL's reading and our own reading of its tiles are right.
    ASSERT_EQ(save("ours.mat"), 0);
    int status = -1;
    std::string text = run_shell("gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=3 -co TILED=YES '" +
                                     p("ours.tif") + "' '" + p("gdal.tif") + "' 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << text;
    EXPECT_LE(file_bytes(p("ours.tif")), file_bytes(p("gdal.tif")));
    ASSERT_EQ(load("gdal.tif"), 0);
    std::vector<float> back = top_values();
    ASSERT_EQ(load("ours.mat"), 0);
    EXPECT_EQ(back, top_values());
}

TEST_F(Peers, PngcheckAndImageMagickAcceptPngs) {
    if (!have("pngcheck") || !have("identify")) GTEST_SKIP() << "pngcheck or ImageMagick missing";
    push_ramp();
    // sigbits selects the sample depth of the PNG as well as the precision it declares: 16 gives
    // 16-bit samples and 6 gives 8-bit ones, as the identify output further down confirms.
    vars.sigbits = 16;
    ASSERT_EQ(save("s16.png"), 0);
    vars.sigbits = 12;
    ASSERT_EQ(save("s12.png"), 0);
    vars.sigbits = 6;
    ASSERT_EQ(save("s6.png"), 0);
    int status = -1;
    std::string text =
        run_shell("pngcheck -v '" + p("s16.png") + "' '" + p("s12.png") + "' '" + p("s6.png") + "'", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("7 x 5 image, 16-bit grayscale, non-interlaced"), std::string::npos) << text;
    EXPECT_NE(text.find("7 x 5 image, 8-bit grayscale, non-interlaced"), std::string::npos) << text;
    // The offset pins the chunk's place. The signature takes 8 bytes and IHDR 25, and a 4-byte
    // length precedes the type: 8 + 25 + 4 = 37 = 0x25, so gAMA directly follows IHDR.
    EXPECT_NE(text.find("gAMA at offset 0x00025, length 4: 1.0000"), std::string::npos) << text;
    EXPECT_NE(text.find("gray = 16 = 0x10"), std::string::npos) << text;
    EXPECT_NE(text.find("gray = 12 = 0x0c"), std::string::npos) << text;
    EXPECT_NE(text.find("gray = 6 = 0x06"), std::string::npos) << text;
    EXPECT_NE(text.find("No errors detected in " + p("s6.png")), std::string::npos) << text;
    text =
        run_shell("identify -format '%w %h %z %[gamma]\\n' '" + p("s16.png") + "' '" + p("s6.png") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "7 5 16 1\n7 5 8 1\n");
    // The 16-bit samples as ImageMagick decodes them.
    std::vector<double> px =
        numbers(run_shell("convert '" + p("s16.png") + "' -depth 16 pgm:- | pnmtoplainpnm | tail -n +4"));
    ASSERT_EQ(px.size(), 35u);
    // The factor is 65535.999, not the 65535 of the .pgm test. The height 33/34 becomes 63608 here
    // and 63607 there.
    for (size_t i = 0; i < 35; i++) EXPECT_EQ(px[i], std::trunc(65535.999 * stack_top().data[i])) << i;
}

TEST_F(Peers, ImageMagickPngsLoad) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick missing";
    // A grey ramp as the reference, bytes known from a plain grey map.
    write_bytes(p("ref.pgm"), "P2 4 2 255 0 64 128 255 10 20 30 40\n");
    std::vector<float> grey = {0, 64, 128, 255, 10, 20, 30, 40};
    struct {
        const char* options;
        bool rgb;
    } cases[] = {
        {"-define png:color-type=0 -depth 8", false},
        {"-define png:color-type=0 -depth 8 -interlace PNG", false},
        {"-define png:color-type=2 -depth 8", true},
        {"-define png:color-type=2 -depth 16", true},
    };
    for (auto& c : cases) {
        int status = -1;
        std::string text = run_shell(
            std::string("convert '") + p("ref.pgm") + "' " + c.options + " '" + p("im.png") + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << text;
        ASSERT_EQ(load("im.png"), 0) << c.options;
        std::vector<float> v = top_values();
        // PNG heights are sample / 256, not / 255: grey 64 loads as 0.25. For RGB, red is the high
        // part and green the low one, so the same grey gives 64/256 + 64/65536 = 0.2509765625.
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(v[i], c.rgb ? grey[i] / 256.0f + grey[i] / 65536.0f : grey[i] / 256.0f) << c.options << " " << i;
    }
    // A palette image: heights are the indices; the palette maps each back to its grey.
    run_shell("convert '" + p("ref.pgm") + "' -define png:color-type=3 '" + p("pal.png") + "'");
    ASSERT_EQ(load("pal.png"), 0);
    std::vector<float> idx = top_values();
    // od prints the raw pixels as unsigned decimals; -An leaves out the offsets, which numbers()
    // would count, and -v keeps repeated lines from being folded into a star.
    std::string again = run_shell("convert '" + p("pal.png") + "' -depth 8 gray:- | od -An -v -tu1");
    std::vector<double> back = numbers(again);
    ASSERT_EQ(back.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(back[i], grey[i]);
        EXPECT_EQ(idx[i] * 256, std::floor(idx[i] * 256)) << i;  // an index / 256
    }
    // Grey with alpha is refused.
    run_shell("convert '" + p("ref.pgm") + "' -alpha on -channel A -evaluate set 50% -define png:color-type=4 '" +
              p("ga.png") + "'");
    EXPECT_NE(run_shell("identify -format '%[channels]' '" + p("ga.png") + "'").find("a"), std::string::npos);
    EXPECT_EQ(load("ga.png"), 1);
}

TEST_F(Peers, ImageMagickGifsLoadAsIndices) {
    if (!have("convert")) GTEST_SKIP() << "ImageMagick missing";
    // A colour image quantised to a palette by ImageMagick: each loaded height
    // times 255 is an index whose palette colour is the pixel's colour.
    int status = -1;
    std::string text = run_shell("convert -size 6x4 gradient:red-blue '" + p("c.gif") + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << text;
    ASSERT_EQ(load("c.gif"), 0);
    std::vector<float> v = top_values();
    std::string gif = read_bytes(p("c.gif"));
    // The low three bits of byte 10 hold the table size as a power: n means 2 << n entries, so 4
    // means 32. The colours start at byte 13, after the 6-byte signature and the 7-byte screen
    // descriptor, with three bytes each.
    int table = 2 << (gif[10] & 7);
    std::vector<double> rgb = numbers(run_shell("convert '" + p("c.gif") + "' -depth 8 rgb:- | od -An -v -tu1"));
    ASSERT_EQ(rgb.size(), 72u);
    for (size_t i = 0; i < 24; i++) {
        int index = int(std::lround(v[i] * 255));
        // Guards the table lookup that follows: an index past the table would read image data as a
        // colour.
        ASSERT_LT(index, table);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ((unsigned char)gif[13 + 3 * size_t(index) + size_t(k)], rgb[3 * i + size_t(k)]) << i;
    }
    // Altorra's own GIF as ImageMagick sees it: the palette ramp's green is the index.
    push_real(3, 1, {0, 0.5f, 1});
    ASSERT_EQ(save("a.gif"), 0);
    std::vector<double> back = numbers(run_shell("convert '" + p("a.gif") + "' -depth 8 rgb:- | od -An -v -tu1"));
    EXPECT_EQ(back, (std::vector<double>{0, 0, 0, 125, 127, 124, 253, 255, 252}));
}

TEST_F(Peers, PovrayRendersHeightFields) {
    if (!have("povray")) GTEST_SKIP() << "povray missing";
    hf_entry e;
    hf_alloc_real(e, 33, 33, "hill");
    // A smooth bump with its peak of exactly 1 at the centre sample (16, 16), falling to about
    // 0.0002 in the corners, so it stays within the range these formats accept.
    for (int y = 0; y < 33; y++)
        for (int x = 0; x < 33; x++) e.at(x, y) = float(std::exp(-((x - 16) * (x - 16) + (y - 16) * (y - 16)) / 60.0));
    hf_range(e);
    hf_push(std::move(e));
    ASSERT_EQ(save("h.tga"), 0);
    ASSERT_EQ(save("h.png"), 0);
    ASSERT_EQ(save("h.pot"), 0);
    // The format's name serves both as the scene's height field type and as the file extension, so
    // the two cannot disagree.
    for (const char* type : {"tga", "png", "pot"}) {
        std::string scene = std::string(
                                "camera { location <0.5, 2, -1.5> look_at <0.5, 0, 0.5> }\n"
                                "light_source { <2, 4, -3> color rgb 1 }\n"
                                "height_field { ") +
                            type + " \"" + p(std::string("h.") + type) +
                            "\" smooth pigment { color rgb <0.2, 0.8, 0.3> } }\n";
        write_bytes(p("s.pov"), scene);
        int status = -1;
        std::string text = run_shell(
            "cd '" + dir_ + "' && povray +I'" + p("s.pov") + "' +O'" + p("out.png") + "' +W40 +H30 -D -V +FN 2>&1",
            &status);
        EXPECT_EQ(status, 0) << type << ": " << text;
        EXPECT_EQ(text.find("Parse Error"), std::string::npos) << text;
        EXPECT_EQ(text.find("Possible"), std::string::npos) << text;
        // The hill is lit: the picture is not all background.
        std::vector<double> px = numbers(run_shell("convert '" + p("out.png") + "' -depth 8 gray:- | od -An -v -tu1"));
        // 40 x 30 pixels; any other count means the picture was not written or not decoded.
        ASSERT_EQ(px.size(), 1200u) << type;
        double brightest = 0;
        for (double v : px) brightest = std::max(brightest, v);
        EXPECT_GT(brightest, 40) << type;
    }
}

}  // namespace
