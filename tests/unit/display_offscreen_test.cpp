// The binary without a display: -offscreen draws the same pictures as a run
// with a window (snap files byte for byte, and the window read back), with no
// DISPLAY at all; relief's shade against gdaldem hillshade on the same field,
// its tiling without seams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../display/png_read.h"
#include "../display/run_dir.h"
#include "../display/xvfb_helpers.h"

namespace fs = std::filesystem;

namespace {

// The run directories of these tests.
struct run_dir : xtest::run_dir {
    explicit run_dir(const std::string& tag) : xtest::run_dir("altorra-offscreen", tag) {}
};
using xtest::slurp;

// The session typed at the prompt: show, then the viewer in two shaders,
// tiled, from a moved eye, with a snap after each picture.
const std::vector<std::string> session_lines = {
    "seed 5", "fracsyn 64 2.1", "show",         "snap s.png", "view3d",     "s1",  "e 0.3 -2.5 -3.5", "t",
    "q",      "snap v.png",     "view3d S2 P2", "q",          "snap w.png", "quit"};

std::string run_session(const std::string& display, const std::vector<std::string>& args, const std::string& dir,
                        xtest::viewer_probe* probe, xtest::picture* last) {
    xtest::altorra_run run;
    EXPECT_TRUE(run.start(display, args, dir));
    for (const std::string& line : session_lines) {
        if (line == "quit" && probe) {
            // the banner's prompt and one after each of the 8 shell commands
            EXPECT_TRUE(run.wait_for("Altorra>", 9));
            Window w = probe->wait_window();
            *last = probe->grab(w);
        }
        run.send(line);
    }
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.err, "");
    return run.out;
}

TEST(offscreen, SameFilesAsTheWindowWithoutADisplay) {
    xtest::xvfb_server server;
    ASSERT_TRUE(server.start(24));
    xtest::viewer_probe probe;
    ASSERT_TRUE(probe.open(server.name()));
    run_dir win("window"), off("off");
    xtest::picture screen;
    std::string with_window = run_session(server.name(), {"-geometry", "220x170"}, win.path.string(), &probe, &screen);
    std::string without = run_session("", {"-offscreen", "-geometry", "220x170"}, off.path.string(), nullptr, nullptr);
    EXPECT_EQ(without, with_window);
    EXPECT_EQ(without.find("Cannot open XDisplay"), std::string::npos) << without;
    for (const char* name : {"s.png", "v.png", "w.png"}) {
        std::string a = slurp(win / name), b = slurp(off / name);
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, b) << name;
    }
    // The window itself at the end holds what the last snap wrote.
    xtest::png_picture last = xtest::read_png(off / "w.png");
    ASSERT_EQ(last.width, 220);
    ASSERT_EQ(screen.width, 220);
    ASSERT_EQ(screen.height, 170);
    int differ = 0;
    for (int y = 0; y < 170; y++)
        for (int x = 0; x < 220; x++) differ += last.at(x, y) != screen.at(x, y);
    EXPECT_EQ(differ, 0);
}

// Without the option and without a display nothing changes: the message.
TEST(offscreen, WithoutTheOptionNoDisplayIsStillReported) {
    xtest::altorra_run run;
    ASSERT_TRUE(run.start("", {}));
    run.send("const 0.5 8 8");
    run.send("show");
    run.send("snap x.png");
    run.send("quit");
    EXPECT_EQ(run.finish(), 1);  // the failed snap, from a pipe
    EXPECT_NE(run.out.find(" Cannot open XDisplay.\nAltorra>snap: no picture has been drawn yet.\n"), std::string::npos)
        << run.out;
}

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// relief with the plain ramp is the shade alone. On the field saved as a
// 16-bit PNG and loaded back (so both sides see the same heights), gdaldem
// hillshade with the same z factor (over 65535, its heights being 0..65535)
// and cell size, north up, agrees within one grey level away from the
// border, which gdaldem leaves out.
TEST(relief, ShadeAgreesWithGdaldemHillshade) {
    if (sh("command -v gdaldem") != 0) GTEST_SKIP() << "gdaldem is not installed (scripts/deps.sh --tests)";
    struct {
        const char* options;  // ours
        double z;             // gdaldem's -z before the 1/65535
        double cell;
        double az, alt;
    } cases[] = {
        {"C0.05", 1, 0.05, 315, 45},
        {"Z3 C0.4", 3, 0.4, 315, 45},
        {"C0.02 A200 H30", 1, 0.02, 200, 30},
        {"Z0.5 C0.01 A90 H60", 0.5, 0.01, 90, 60},
    };
    run_dir dir("relief");
    for (auto& c : cases) {
        std::ofstream(dir / "r.cmd") << "seed 7\nfracsyn 96 2.2\nsave f.png\nload f.png\nrelief r.png plain "
                                     << c.options << "\nquit\n";
        xtest::altorra_run run;
        ASSERT_TRUE(run.start("", {"r.cmd"}, dir.path.string()));
        ASSERT_EQ(run.finish(), 0) << run.out;
        const double n = 96;
        std::ostringstream cmd;
        cmd.precision(17);
        cmd << "cd " << dir.path << " && rm -f g.tif h.png h.png.aux.xml && gdal_translate -q -a_ullr 0 " << n * c.cell
            << " " << n * c.cell << " 0 f.png g.tif && gdaldem hillshade -q -of PNG -z " << c.z / 65535 << " -az "
            << c.az << " -alt " << c.alt << " g.tif h.png";
        ASSERT_EQ(sh(cmd.str()), 0) << cmd.str();
        xtest::png_picture ours = xtest::read_png(dir / "r.png"), theirs = xtest::read_png(dir / "h.png");
        ASSERT_EQ(ours.channels, 1);  // the shade alone is a grey picture
        ASSERT_EQ(ours.width, 96);
        ASSERT_EQ(theirs.width, 96);
        int worst = 0;
        std::set<int> seen;
        for (int y = 1; y < 95; y++)
            for (int x = 1; x < 95; x++) {
                int a = ours.at(x, y, 0);
                worst = std::max(worst, std::abs(a - theirs.at(x, y)));
                seen.insert(a);
            }
        EXPECT_LE(worst, 1) << c.options;
        EXPECT_GT(seen.size(), 40u) << c.options;  // a real landscape, not a flat shade
    }
}

// A tileable field is shaded across its edges: its relief is the middle of
// the relief of three by three copies of it (same cell size), in colour too.
TEST(relief, TiledFieldsShadeWithoutSeams) {
    run_dir dir("tiles");
    // Three across by joinx, then three down by joiny of the row.
    std::ofstream(dir / "t.cmd")
        << "set tile_mode ON\nseed 3\nfracsyn 48 2.3\nrelief one.png C0.1 earth\n"
        << "dup\ndup\njoinx\njoinx\ndup\ndup\njoiny\njoiny\nrelief nine.png C0.1 earth\nquit\n";
    xtest::altorra_run run;
    ASSERT_TRUE(run.start("", {"t.cmd"}, dir.path.string()));
    ASSERT_EQ(run.finish(), 0) << run.out;
    xtest::png_picture one = xtest::read_png(dir / "one.png"), nine = xtest::read_png(dir / "nine.png");
    ASSERT_EQ(one.width, 48);
    ASSERT_EQ(nine.width, 144) << run.out;
    ASSERT_EQ(nine.height, 144);
    int differ = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
            for (int ch = 0; ch < 3; ch++) differ += one.at(x, y, ch) != nine.at(x + 48, y + 48, ch);
    EXPECT_EQ(differ, 0);
    // Not tileable (tile_mode OFF): the border is extrapolated instead, and differs.
    std::ofstream(dir / "t.cmd") << "set tile_mode OFF\nseed 3\nfracsyn 48 2.3\nrelief one.png C0.1 earth\nquit\n";
    xtest::altorra_run again;
    ASSERT_TRUE(again.start("", {"t.cmd"}, dir.path.string()));
    ASSERT_EQ(again.finish(), 0) << again.out;
    xtest::png_picture clamped = xtest::read_png(dir / "one.png");
    differ = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++)
            for (int ch = 0; ch < 3; ch++) differ += clamped.at(x, y, ch) != nine.at(x + 48, y + 48, ch);
    EXPECT_GT(differ, 100);
}

// On a DEM made by GDAL (a UTM one, and the same warped to degrees, with
// nodata around its rotated edges) relief's shade equals gdaldem hillshade
// -compute_edges on every pixel, the border and the elements beside nodata
// included, and no valid pixel is black (the colour of nodata) even fully
// shaded on a dark ramp.
TEST(relief, BorderAsGdaldemComputeEdges) {
    if (sh("command -v gdaldem && command -v gdalwarp") != 0) GTEST_SKIP() << "GDAL's tools are not installed";
    run_dir dir("edges");
    std::ofstream(dir / "f.cmd") << "seed 7\nfracsyn 80 2.2\nsave f.tif\nquit\n";
    xtest::altorra_run make;
    ASSERT_TRUE(make.start("", {"f.cmd"}, dir.path.string()));
    ASSERT_EQ(make.finish(), 0) << make.out;
    std::string cd = "cd " + dir.path.string() + " && ";
    ASSERT_EQ(sh(cd + "gdal_translate -q -ot Float32 -a_srs EPSG:32633 -a_ullr 500000 4002400 502400 4000000 "
                      "-scale 0 1 200 1000 f.tif utm.tif && gdalwarp -q -t_srs EPSG:4326 -tr 0.0003 0.0003 -dstnodata "
                      "-9999 utm.tif ll.tif"),
              0);
    // On the geographic grid gdaldem's -s 111120 is one spacing for every
    // row: relief's C gives that (0.0003 degrees of 111120 m).
    struct {
        const char* dem;
        const char* gdaldem;  // its options
        const char* ours;
    } cases[] = {{"utm", "-az 315 -alt 45", ""},
                 {"ll", "-s 111120 -az 315 -alt 45", " C33.336"},
                 {"utm", "-az 200 -alt 20", " A200 H20"}};
    for (const auto& c : cases) {
        std::string az = c.ours;
        std::ofstream(dir / "r.cmd") << "set tile_mode OFF\nload " << c.dem << ".tif\nrelief r.png plain" << az
                                     << "\nrelief d.png grey" << az << "\nquit\n";
        xtest::altorra_run run;
        ASSERT_TRUE(run.start("", {"r.cmd"}, dir.path.string()));
        ASSERT_EQ(run.finish(), 0) << run.out;
        ASSERT_EQ(sh(cd + "rm -f g.png && gdaldem hillshade -q -compute_edges -of PNG " + c.gdaldem + " " + c.dem +
                     ".tif g.png"),
                  0);
        xtest::png_picture ours = xtest::read_png(dir / "r.png"), theirs = xtest::read_png(dir / "g.png"),
                           dark = xtest::read_png(dir / "d.png");
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        int worst = 0, valid = 0, black = 0, fully_shaded = 0;
        for (int y = 0; y < ours.height; y++)
            for (int x = 0; x < ours.width; x++) {
                int g = theirs.at(x, y);
                if (g == 0) {  // gdaldem's nodata
                    EXPECT_EQ(ours.at(x, y, 0), 0) << x << " " << y;
                    continue;
                }
                valid++;
                worst = std::max(worst, std::abs(ours.at(x, y, 0) - g));
                black += dark.at(x, y, 0) == 0;
                fully_shaded += g == 1;
            }
        EXPECT_GT(valid, 4000) << c.dem;
        EXPECT_LE(worst, 1) << c.dem << " " << c.gdaldem;
        EXPECT_EQ(black, 0) << c.dem << " " << c.gdaldem;
        if (!az.empty()) {
            EXPECT_GT(fully_shaded, 0);  // the low sun leaves some ground fully shaded
        }
    }
}

}  // namespace
