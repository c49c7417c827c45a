// The pictures of the program run as a user runs it: the -geometry sizes it
// takes and refuses, snap at the viewer's prompt, relief's map options
// (against gdaldem where it makes the same picture, against geometry where
// the answer is known).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../display/png_read.h"
#include "../display/run_dir.h"

namespace fs = std::filesystem;

namespace {

struct run_dir : xtest::run_dir {
    explicit run_dir(const std::string& tag) : xtest::run_dir("altorra-pictures", tag) {}
};
using xtest::slurp;

// Runs `altorra args` in dir with `input` on standard input (no display);
// what it printed, and its exit status in *status.
std::string run_altorra(const run_dir& dir, const std::string& args, const std::string& input, int* status = nullptr,
                        const std::string& env = "") {
    std::ofstream(dir / "stdin.txt") << input;
    std::string cmd = "cd '" + dir.path.string() + "' && env -u DISPLAY " + env + " '" ALTORRA_BIN "' " + args +
                      " < stdin.txt > stdout.txt 2>&1";
    int rc = std::system(cmd.c_str());
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return slurp(dir / "stdout.txt");
}

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// What is not a size is refused as an option the program does not know
// (exit status 1, nothing run); a side above 8192 is clamped, and said so.
TEST(geometry, RefusesWhatIsNotASizeAndClampsHugeOnes) {
    run_dir dir("geometry");
    const char* refused[] = {"0x0", "-5x-5", "garbage", "640x", "x480", "640x480+10+10", "0", "12x0", ""};
    for (const char* g : refused) {
        int status = 0;
        std::string text = run_altorra(dir, std::string("-geometry '") + g + "'", "quit\n", &status);
        EXPECT_EQ(status, 1) << g;
        EXPECT_EQ(text.rfind(std::string("Altorra: option '-geometry ") + g + "' not understood.\nType '", 0), 0u)
            << g << ": " << text;
    }
    struct {
        const char* given;
        const char* said;
    } taken[] = {
        {"640x480", "(Xwindow set to 640x480)\n"},
        {"640", "(Xwindow set to 640x300)\n"},
        {"100000x100000", "(Xwindow size 100000x100000 clamped to at most 8192 a side)\n(Xwindow set to 8192x8192)\n"},
        {"20X99999999999999999999",
         "(Xwindow size 20X99999999999999999999 clamped to at most 8192 a side)\n"
         "(Xwindow set to 20x8192)\n"},
    };
    for (auto& t : taken) {
        int status = 1;
        std::string text = run_altorra(dir, std::string("-offscreen -geometry ") + t.given, "quit\n", &status);
        EXPECT_EQ(status, 0) << t.given;
        EXPECT_EQ(text.rfind(t.said, 0), 0u) << t.given << ": " << text;
    }
    // The clamped size is the picture's.
    int status = 1;
    run_altorra(dir, "-offscreen -geometry 9000x40", "const 0.5 8 8\nshow\nsnap s.png\nquit\n", &status);
    xtest::png_picture s = xtest::read_png(dir / "s.png");
    EXPECT_EQ(s.width, 8192);
    EXPECT_EQ(s.height, 40);
}

// snap FILE.png at view> writes the picture on show and leaves the viewer as
// it was (the shading kept, not switched to wireframe): the same file as a
// snap after leaving. A missing name, a word after it, or another ending is
// refused and writes nothing, at view> and at the prompt alike.
TEST(viewer, SnapWritesTheCurrentPicture) {
    run_dir dir("snap");
    std::string text = run_altorra(dir, "-offscreen -geometry 120x90",
                                   "seed 5\nfracsyn 64 2.1\nview3d P1\ns1\nsnap in.png\nsnap bad.png extra\nsnap\n"
                                   "snap x.pgm\nsna in2.png\nq\nsnap out.png\nsnap o2.png more\nquit\n");
    EXPECT_NE(text.find("view>view>view>snap: extra not recognized.\nview>usage: snap FILE.png\n"
                        "view>snap: the file name must end in .png.\nview>view>Altorra>Altorra>"
                        "snap: more not recognized.\nAltorra>"),
              std::string::npos)
        << text;
    std::string in = slurp(dir / "in.png");
    EXPECT_FALSE(in.empty());
    EXPECT_EQ(in, slurp(dir / "out.png"));
    EXPECT_EQ(in, slurp(dir / "in2.png"));
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
    EXPECT_FALSE(fs::exists(dir / "o2.png"));
    if (sh("command -v pngcheck") == 0) {
        EXPECT_EQ(sh("pngcheck -q " + (dir / "in.png")), 0);
    }
    xtest::png_picture p = xtest::read_png(dir / "in.png");
    ASSERT_EQ(p.width, 120);
    // Height shading fills the surface; wireframe would leave it mostly background.
    int lit = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) lit += p.at(x, y) != p.at(0, 0);
    EXPECT_GT(lit, 120 * 90 / 4);
}

// Runs the command file `script` in dir; the picture `name` it wrote.
xtest::png_picture run_script(const run_dir& dir, const std::string& script, const std::string& name,
                              std::string* text = nullptr, int want_status = 0) {
    std::ofstream(dir / "s.cmd") << script << "quit\n";
    int status = 1;
    std::string said = run_altorra(dir, "s.cmd", "", &status);
    // A failed relief or render is a failed file operation: status 1.
    EXPECT_EQ(status, want_status) << said;
    if (text) *text = said;
    return xtest::read_png(dir / name);
}

// gdaldem's pictures of the same field: the field saved as a 16-bit PNG and
// loaded back, so that both sides see the same heights (gdaldem's 0 .. 65535
// for our 0 .. 1), georeferenced with the cell size.
const char* field_script = "seed 7\nfracsyn 96 2.2\nsave f.png\nload f.png\n";

void georeference(const run_dir& dir, double cell) {
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << "cd " << dir.path << " && rm -f g.tif && gdal_translate -q -a_ullr 0 " << 96 * cell << " " << 96 * cell
        << " 0 f.png g.tif";
    ASSERT_EQ(sh(cmd.str()), 0);
}

// The largest difference of two pictures of the same size over the elements
// away from the border, all channels.
int worst_difference(const xtest::png_picture& a, const xtest::png_picture& b, int border) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return 999;
    int worst = 0;
    for (int y = border; y < a.height - border; y++)
        for (int x = border; x < a.width - border; x++)
            for (int ch = 0; ch < a.channels; ch++) worst = std::max(worst, std::abs(a.at(x, y, ch) - b.at(x, y, ch)));
    return worst;
}

// multi is gdaldem hillshade -multidirectional within one level.
TEST(relief, MultidirectionalAgreesWithGdaldem) {
    if (sh("command -v gdaldem") != 0) GTEST_SKIP() << "gdaldem is not installed (scripts/deps.sh --tests)";
    struct {
        const char* options;
        double z, cell, alt;
    } cases[] = {{"C0.05", 1, 0.05, 45}, {"Z3 C0.4 H30", 3, 0.4, 30}, {"C0.01 H70 Z0.5", 0.5, 0.01, 70}};
    run_dir dir("multi");
    for (auto& c : cases) {
        xtest::png_picture ours =
            run_script(dir, std::string(field_script) + "relief r.png plain multi " + c.options + "\n", "r.png");
        georeference(dir, c.cell);
        std::ostringstream cmd;
        cmd.precision(17);
        cmd << "cd " << dir.path << " && rm -f h.png && gdaldem hillshade -q -multidirectional -of PNG -z "
            << c.z / 65535 << " -alt " << c.alt << " g.tif h.png";
        ASSERT_EQ(sh(cmd.str()), 0) << cmd.str();
        EXPECT_LE(worst_difference(ours, xtest::read_png(dir / "h.png"), 1), 1) << c.options;
    }
}

// A ramp file in gdaldem's format gives gdaldem color-relief's colours within
// one level: percentages of the range, heights (ours 0 .. 1, gdaldem's
// 65536 times as large), a step (two entries at one height), separators of
// every kind, an alpha.
TEST(relief, RampFileAgreesWithGdaldemColorRelief) {
    if (sh("command -v gdaldem") != 0) GTEST_SKIP() << "gdaldem is not installed (scripts/deps.sh --tests)";
    run_dir dir("ramp");
    struct entry {
        const char* at;  // a percentage, or a height of ours
        const char* colour;
    } entries[] = {{"0%", "10 30 120"},      {"0.45", "60,140,200"},   {"0.45", "230 220 160"},
                   {"55%", "40:150:60 255"}, {"0.62", "160\t120\t70"}, {"100%", "255 250 250"}};
    std::ofstream ours_file(dir / "ours.txt"), theirs_file(dir / "theirs.txt");
    ours_file << "# a ramp of our own\n";
    for (const entry& e : entries) {
        bool percent = std::string(e.at).back() == '%';
        ours_file << e.at << " " << e.colour << "\n";
        theirs_file << (percent ? std::string(e.at) : std::to_string(std::atof(e.at) * 65536)) << " " << e.colour
                    << "\n";
    }
    ours_file << "nv 0 0 0\n";
    ours_file.close();
    theirs_file.close();
    xtest::png_picture ours = run_script(dir, std::string(field_script) + "relief r.png ours.txt flat\n", "r.png");
    ASSERT_EQ(ours.channels, 3);
    georeference(dir, 0.05);
    ASSERT_EQ(sh("cd " + dir.path.string() + " && gdaldem color-relief -q -of PNG g.tif theirs.txt h.png"), 0);
    EXPECT_LE(worst_difference(ours, xtest::read_png(dir / "h.png"), 0), 1);
    // The same ramp shaded: darker, not the same picture.
    xtest::png_picture shaded = run_script(dir, std::string(field_script) + "relief r.png ours.txt\n", "r.png");
    EXPECT_GT(worst_difference(ours, shaded, 0), 20);
}

// Colour names and an alpha column as gdaldem color-relief -alpha reads
// them: the same RGBA picture within one level (ours is RGBA too).
TEST(relief, RampColourNamesAndAlphaAsGdaldem) {
    if (sh("command -v gdaldem") != 0) GTEST_SKIP() << "gdaldem is not installed (scripts/deps.sh --tests)";
    run_dir dir("names");
    const char* lines[] = {"0% blue",       "10% aqua 200", "20% green",   "30% yellow 128", "40% orange",
                           "50% brown",     "60% red",      "70% magenta", "80% purple",     "85% violet",
                           "90% indigo 60", "95% grey",     "97% gray 0",  "99% cyan",       "100% white"};
    {
        std::ofstream f(dir / "names.txt");
        for (const char* l : lines) f << l << "\n";
    }
    run_script(dir, std::string(field_script) + "relief r.png names.txt flat\n", "r.png");
    xtest::png_picture ours = xtest::read_png(dir / "r.png", true);
    ASSERT_EQ(ours.channels, 4);
    georeference(dir, 0.05);
    ASSERT_EQ(sh("cd " + dir.path.string() + " && gdaldem color-relief -q -alpha -of PNG g.tif names.txt h.png"), 0);
    EXPECT_LE(worst_difference(ours, xtest::read_png(dir / "h.png", true), 0), 1);
}

// A ramp file that is not there is named, with the reason; so is a
// directory given as one.
TEST(relief, MissingRampFileIsNamed) {
    run_dir dir("missing");
    fs::create_directories(dir.path / "adir.cpt");
    std::string text;
    run_script(dir, "const 0.5 8 8\nrelief r.png nosuch.txt\nrelief r.png sub/ramp\nrender r.png adir.cpt\n", "r.png",
               &text, 1);
    EXPECT_NE(text.find("relief: cannot read the ramp file nosuch.txt: No such file or directory.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("relief: cannot read the ramp file sub/ramp: No such file or directory.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("render: cannot read the ramp file adir.cpt: Is a directory.\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "r.png"));
}

// A map's furniture on a DEM made by GDAL (512 x 512 cells of 30 m): the
// scale bar shows 2 km (the longest round distance within a quarter of the
// width), 2000 / 30 pixels long to one pixel; the legend is the ramp's
// colours from the highest (top) to the lowest; a north arrow is drawn at
// the top right; the labels are set in the font.
TEST(relief, ScaleBarLegendAndNorthArrow) {
    if (sh("command -v gdal_translate") != 0) GTEST_SKIP() << "gdal_translate is not installed";
    run_dir dir("furniture");
    std::ofstream(dir / "rb.txt") << "0% 255 0 0\n100% 0 0 255\n";
    run_script(dir, "seed 7\nfracsyn 512 2.2\nsave f.tif\n", "f.tif");
    ASSERT_EQ(sh("cd " + dir.path.string() +
                 " && gdal_translate -q -ot Float32 -a_srs EPSG:32633 -a_ullr 500000 "
                 "4015360 515360 4000000 -scale 0 1 200 1000 f.tif dem.tif"),
              0);
    std::string text;
    run_script(dir, "load dem.tif\nrelief plain.png rb.txt\nrelief r.png rb.txt scalebar north legend\n", "r.png",
               &text);
    EXPECT_EQ(text.find("no font"), std::string::npos) << text;
    xtest::png_picture map = xtest::read_png(dir / "r.png"), plain = xtest::read_png(dir / "plain.png");
    ASSERT_EQ(map.width, 512);
    // The bar: the longest run of its dark ink in the lowest rows.
    int longest = 0;
    for (int y = 512 - 40; y < 512; y++)
        for (int x = 0, run = 0; x < 512; x++) {
            bool ink = map.at(x, y, 0) == 25 && map.at(x, y, 1) == 25 && map.at(x, y, 2) == 25;
            run = ink ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    EXPECT_NEAR(longest, 2000 / 30.0, 1);
    // The legend: a column of the ramp's colours (red + blue = 255, no green),
    // a third of the height, blue at the top.
    int best = 0, best_x = -1, best_end = -1;
    for (int x = 400; x < 512; x++)
        for (int y = 0, run = 0; y < 512; y++) {
            bool ramp = map.at(x, y, 1) == 0 && std::abs(map.at(x, y, 0) + map.at(x, y, 2) - 255) <= 1;
            run = ramp ? run + 1 : 0;
            if (run > best) best = run, best_x = x, best_end = y;
        }
    EXPECT_EQ(best, 512 / 3);
    ASSERT_GE(best_x, 0);
    EXPECT_GE(map.at(best_x, best_end - best + 1, 2), 250);  // the top blue: the highest
    EXPECT_GE(map.at(best_x, best_end, 0), 250);             // the bottom red: the lowest
    // The north arrow: dark pixels in the top right corner, where the map had none.
    int arrow = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 452; x < 512; x++) arrow += map.at(x, y, 0) == 25 && plain.at(x, y, 0) != 25;
    EXPECT_GT(arrow, 50);
}

// render's view from above takes the same furniture: an orthographic
// picture's scale bar is 2 km long by the field's width in the picture
// (511 cells of 30 m), to a pixel; other views are refused.
TEST(render, FurnitureFromAbove) {
    if (sh("command -v gdal_translate") != 0) GTEST_SKIP() << "gdal_translate is not installed";
    run_dir dir("render_furniture");
    run_script(dir, "seed 7\nfracsyn 512 2.2\nsave f.tif\n", "f.tif");
    ASSERT_EQ(sh("cd " + dir.path.string() +
                 " && gdal_translate -q -ot Float32 -a_srs EPSG:32633 -a_ullr 500000 "
                 "4015360 515360 4000000 -scale 0 1 200 1000 f.tif dem.tif"),
              0);
    std::string text;
    run_script(dir, "load dem.tif\nrender r.png 300x300 E90 ortho H90 scalebar north legend\n", "r.png", &text);
    xtest::png_picture p = xtest::read_png(dir / "r.png");
    ASSERT_EQ(p.width, 300);
    int field = 0;  // the field's width in the middle row: what is not the horizon's colour
    for (int x = 0; x < 300; x++)
        field += !(p.at(x, 150, 0) == 206 && p.at(x, 150, 1) == 218 && p.at(x, 150, 2) == 232);
    ASSERT_GT(field, 200);
    int longest = 0;
    for (int y = 300 - 30; y < 300; y++)
        for (int x = 0, run = 0; x < 300; x++) {
            run = p.at(x, y, 0) == 25 && p.at(x, y, 1) == 25 && p.at(x, y, 2) == 25 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    EXPECT_NEAR(longest, 2000 / (511 * 30.0 / field), 1.5);
    run_script(dir, "load dem.tif\nrender s.png 100x100 E60 scalebar\n", "s.png", &text, 1);
    EXPECT_NE(text.find("render: the map furniture needs one 8-bit picture from above (E90).\n"), std::string::npos)
        << text;
}

// Colour pictures as TIFF: the same samples as the PNG of the same picture,
// 8 and 16 bits, RGB and RGBA, relief's and render's (ImageMagick reads
// both, and gdalinfo sees the alpha band).
TEST(relief, TiffPicturesHoldThePngSamples) {
    if (sh("command -v convert") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    run_dir dir("tiff");
    std::ofstream(dir / "a.txt") << "0% 0 0 255 0\n100% 255 0 0 255\n";
    const char* pictures[] = {"relief p earth", "relief p 16bit", "relief p a.txt", "render p 48x32 transparent 16bit",
                              "render p 40x30 S2"};
    for (const char* words : pictures) {
        std::string w = words, png = w, tif = w;
        png.replace(w.find(" p") + 1, 1, "p.png");
        tif.replace(w.find(" p") + 1, 1, "p.tif");
        run_script(dir, "seed 5\nfracsyn 64 2.2\n" + png + "\n" + tif + "\n", "p.tif");
        ASSERT_EQ(sh("cd " + dir.path.string() +
                     " && convert p.png -depth 16 rgba:a.raw && convert p.tif -depth 16 rgba:b.raw"),
                  0)
            << words;
        std::string a = slurp(dir / "a.raw"), b = slurp(dir / "b.raw");
        EXPECT_GT(a.size(), 1000u) << words;
        EXPECT_TRUE(a == b) << words;
    }
}

// relief 16bit: the same picture in 16 bits a sample (ImageMagick reads
// them), each within half an 8-bit level of the 8-bit picture, in finer
// steps where the ramp's colours are shaded.
TEST(relief, SixteenBitPictures) {
    if (sh("command -v convert") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    run_dir dir("deep");
    for (const char* ramp : {"earth", "plain"}) {
        run_script(dir, std::string(field_script) + "relief r8.png " + ramp + "\nrelief r16.png 16bit " + ramp + "\n",
                   "r16.png");
        xtest::png_picture eight = xtest::read_png(dir / "r8.png");
        ASSERT_EQ(sh("cd " + dir.path.string() + " && convert r16.png -depth 16 -endian MSB " +
                     (eight.channels == 3 ? "rgb" : "gray") + ":r16.raw"),
                  0);
        std::string deep = slurp(dir / "r16.raw");
        ASSERT_EQ(deep.size(), 2 * eight.bytes.size()) << ramp;
        std::set<int> levels;
        double worst = 0;
        for (size_t i = 0; i < eight.bytes.size(); i++) {
            int v = (unsigned char)deep[2 * i] << 8 | (unsigned char)deep[2 * i + 1];
            worst = std::max(worst, std::fabs(v / 257.0 - eight.bytes[i]));
            levels.insert(v);
        }
        EXPECT_LE(worst, 0.5 + 1e-9) << ramp;
        // The ramp's colour times the shade keeps its fractions (the plain
        // ramp's shade alone is whole levels).
        std::set<int> coarse(eight.bytes.begin(), eight.bytes.end());
        if (std::string(ramp) == "earth") {
            EXPECT_GT(levels.size(), coarse.size() * 3 / 2) << ramp;
        }
    }
}

// What a ramp file may not hold, and a ramp word that is no file: a message
// and no picture.
TEST(relief, RefusesBadRampFilesAndOptions) {
    run_dir dir("badramp");
    std::ofstream(dir / "words.txt") << "0 10 20 30\nhigh 1 2 3\n";
    std::ofstream(dir / "short.txt") << "0% 10 20\n";
    std::ofstream(dir / "empty.txt") << "# nothing\n\n";
    std::string text;
    run_script(dir,
               "const 0.5 8 8\nrelief r.png words.txt\nrelief r.png short.txt\nrelief r.png empty.txt\n"
               "relief r.png I0\nrelief r.png I-2\nrelief r.png Wlow\n",
               "r.png", &text, 1);
    EXPECT_NE(text.find("Altorra>relief r.png words.txt\nrelief: words.txt line 2: not a ramp entry.\n"
                        "Altorra>relief r.png short.txt\nrelief: short.txt line 1: not a ramp entry.\n"
                        "Altorra>relief r.png empty.txt\nrelief: the ramp file empty.txt has no colour.\n"
                        "Altorra>relief r.png I0\nrelief: the contour interval must be above 0.\n"
                        "Altorra>relief r.png I-2\nrelief: the contour interval must be above 0.\n"
                        "Altorra>relief r.png Wlow\nrelief: Wlow not recognized.\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(dir / "r.png"));
}

// The grey ramps make one-channel pictures; colour ramps and water three.
TEST(relief, GreyRampsWriteGreyPictures) {
    run_dir dir("grey");
    struct {
        const char* options;
        int channels;
    } cases[] = {{"plain", 1}, {"grey", 1},     {"grey I0.1 shadows multi", 1}, {"pl flat", 1}, {"", 3},
                 {"earth", 3}, {"grey W0.3", 3}};
    for (auto& c : cases) {
        xtest::png_picture p =
            run_script(dir, std::string("seed 3\nfracsyn 64 2.2\nrelief r.png ") + c.options + "\n", "r.png");
        EXPECT_EQ(p.channels, c.channels) << c.options;
        EXPECT_EQ(p.width, 64) << c.options;
        if (sh("command -v pngcheck") == 0) {
            EXPECT_EQ(sh("pngcheck -q " + (dir / "r.png")), 0) << c.options;
        }
        if (sh("command -v convert") == 0) {
            // ImageMagick reads the same pixels.
            std::string raw = dir / "r.raw";
            ASSERT_EQ(sh("convert " + (dir / "r.png") + (c.channels == 1 ? " gray:" : " rgb:") + raw), 0);
            std::string theirs = slurp(raw);
            ASSERT_EQ(theirs.size(), p.bytes.size()) << c.options;
            EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), p.bytes.begin(), [](char a, unsigned char b) {
                return (unsigned char)a == b;
            })) << c.options;
        }
        fs::remove(dir / "r.png");
    }
}

// The cast shadow of a spike one height unit tall over flat ground, its cells
// 0.1 units wide (ten cells tall), under a sun at altitude H from the east
// (A90) or the north (A0): 10 / tan(H) cells long, to within one.
TEST(relief, ShadowOfASpikeHasTheLengthOfTrigonometry) {
    run_dir dir("spike");
    const int n = 81, c = 60;
    // The ground, the spike in row 40 at x = 60 (A90) or in column 40 at
    // y = 20 (A0), its shadow falling across the rest of the field.
    struct {
        double altitude;
        bool from_north;
    } cases[] = {{45, false}, {30, false}, {60, false}, {45, true}, {20, true}};
    for (auto& k : cases) {
        int sx = k.from_north ? 40 : c, sy = k.from_north ? n - 1 - c : 40;
        {
            std::ofstream pgm(dir / "spike.pgm");
            pgm << "P2\n" << n << " " << n << "\n65535\n";
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++) pgm << ((x == sx && y == sy) ? 65535 : 0) << (x + 1 < n ? " " : "\n");
        }
        std::ostringstream cmd;
        cmd << "load spike.pgm\nrelief r.png plain shadows C0.1 H" << k.altitude << " A" << (k.from_north ? 0 : 90)
            << "\n";
        xtest::png_picture p = run_script(dir, cmd.str(), "r.png");
        ASSERT_EQ(p.width, n);
        // Lit ground has the shade of level ground, the shadow much less.
        int lit = p.at(0, 0);
        int length = 0;
        for (int s = 1; s < n; s++) {
            // Away from the sun: west (x decreasing) for A90, south (y increasing) for A0.
            int x = k.from_north ? sx : sx - s, y = k.from_north ? sy + s : sy;
            if (x < 0 || y >= n) break;
            if (p.at(x, y) < lit - 50) length = s;
        }
        // The grey map's top level is 65535 / 65536.
        double want = 65535.0 / 65536 * 10 / std::tan(k.altitude * 3.14159265358979323846 / 180);
        EXPECT_LE(std::fabs(length - want), 1.0)
            << "altitude " << k.altitude << (k.from_north ? " from the north" : "");
        // Nothing else in shadow: the flat ground away from the spike's line.
        int dark = 0;
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                if (std::abs(x - sx) > 1 && std::abs(y - sy) > 1) dark += p.at(x, y) != lit;
        EXPECT_EQ(dark, 0);
    }
}

// The slope h = x / 64 (columns 0 .. 63), `rows` rows, as a grey map.
void write_slope(const run_dir& dir, int rows) {
    std::ofstream pgm(dir / "slope.pgm");
    pgm << "P2\n64 " << rows << "\n65535\n";
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 64; x++) pgm << x * 1024 << (x < 63 ? " " : "\n");
}

// Contours every 0.125 on the slope (a column a 64th): anti-aliased lines
// centred where the height is a multiple of the interval, one pixel wide
// (columns 8, 16, ...), every fifth (0 and 0.625: columns 0 and 40) darker
// and two pixels wide, half covering the columns beside it.
TEST(relief, ContoursEveryIntervalEveryFifthStronger) {
    run_dir dir("contours");
    write_slope(dir, 4);
    xtest::png_picture p = run_script(dir, "load slope.pgm\nrelief r.png plain flat I0.125\n", "r.png");
    ASSERT_EQ(p.width, 64);
    ASSERT_EQ(p.channels, 1);
    for (int x = 0; x < 64; x++) {
        int want = x % 8 == 0 ? 140 : 255;             // 255 x 0.55
        if (x == 0 || x == 40) want = 64;              // 255 x 0.25
        if (x == 1 || x == 39 || x == 41) want = 159;  // half covered: 255 x (1 - 0.5 x 0.75)
        EXPECT_EQ(p.at(x, 1), want) << "column " << x;
    }
}

// Contour labels: the height of the every-fifth line (0.625, column 40 of
// the slope) written on it in the font's dark ink, nowhere else.
TEST(relief, ContourLabelsSitOnTheirLines) {
    run_dir dir("labels");
    write_slope(dir, 64);
    run_script(dir, "load slope.pgm\nrelief r.png earth flat I0.125 labels\nrelief b.png earth flat I0.125\n", "r.png");
    xtest::png_picture p = xtest::read_png(dir / "r.png"), bare = xtest::read_png(dir / "b.png");
    int ink = 0, astray = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            if (p.at(x, y, 0) != bare.at(x, y, 0) || p.at(x, y, 1) != bare.at(x, y, 1)) {
                ink += p.at(x, y, 0) < 60 && p.at(x, y, 1) < 60 && p.at(x, y, 2) < 60;
                astray += std::abs(x - 40) > 20;
            }
    EXPECT_GT(ink, 15);
    EXPECT_EQ(astray, 0);
}

// Water below the level: shallow blue at the shore deepening to dark blue at
// the lowest point; the land above as without water.
TEST(relief, WaterDeepensWithDepth) {
    run_dir dir("water");
    write_slope(dir, 3);
    xtest::png_picture wet = run_script(dir, "load slope.pgm\nrelief r.png flat W0.5\n", "r.png");
    xtest::png_picture dry = run_script(dir, "load slope.pgm\nrelief r.png flat\n", "r.png");
    ASSERT_EQ(wet.channels, 3);
    EXPECT_EQ(wet.at(0, 1, 0), 15);  // the deepest
    EXPECT_EQ(wet.at(0, 1, 2), 95);
    for (int x = 1; x < 32; x++) EXPECT_GT(wet.at(x, 1, 2), wet.at(x - 1, 1, 2)) << x;  // shallower to the shore
    EXPECT_GT(wet.at(31, 1, 2), 190);
    for (int x = 32; x < 64; x++)
        for (int ch = 0; ch < 3; ch++) EXPECT_EQ(wet.at(x, 1, ch), dry.at(x, 1, ch)) << x;
}

}  // namespace
