// render's scene against cases whose picture is known: level ground sees the
// whole sky, a camera straight above under a sun at the zenith shows
// relief's colours, a spike's shadow is as long as trigonometry says; rays
// against the height field meet it where the surface is; the same bytes for
// any thread count.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../display/png_read.h"
#include "../display/run_dir.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "display/display.h"
#include "pictures/drape.h"
#include "pictures/height_ray.h"
#include "pictures/pictures.h"
#include "pictures/render.h"
#include "shell/shell.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

const double pi = 3.14159265358979323846;

hf_entry field(int nx, int ny, double (*f)(int, int)) {
    hf_entry e;
    hf_alloc_real(e, nx, ny, "t");
    for (int y = 0; y < ny; y++)
        for (int x = 0; x < nx; x++) e.at(x, y) = float(f(x, y));
    hf_range(e);
    return e;
}

// Where the ray of pixel (px, py) meets the level z (scene units).
bool ground_of(const scene& s, int px, int py, double z, double* x, double* y) {
    double d[3];
    scene_ray(s, px, py, d);
    if (d[2] == 0) return false;
    double t = (z - s.eye[2]) / d[2];
    if (t <= 0) return false;
    *x = s.eye[0] + t * d[0];
    *y = s.eye[1] + t * d[1];
    return true;
}

// A camera straight above, nothing hazed.
scene_options from_above(int width, int height) {
    scene_options o;
    o.width = width;
    o.height = height;
    o.haze = 0;
    o.view_elevation = 90;
    return o;
}

// Rays from above and from the side meet a bilinear bump where its surface
// is; a ray passing over it misses; a ray below the surface meets it at once.
TEST(HeightRay, MeetsTheSurfaceWhereItIs) {
    hf_entry e =
        field(40, 30, [](int x, int y) { return std::exp(-((x - 20.0) * (x - 20.0) + (y - 15.0) * (y - 15.0)) / 30); });
    height_pyramid p;
    ASSERT_TRUE(build_height_pyramid(e.re(), e.xsize, e.ysize, p));
    double t;
    for (double x : {0.0, 3.3, 19.5, 20.0, 27.75, 39.0})
        for (double y : {0.0, 7.1, 15.0, 29.0}) {
            const double o[3] = {x, y, 5}, d[3] = {0, 0, -1};
            ASSERT_TRUE(height_ray_hit(p, o, d, 0, 100, &t)) << x << " " << y;
            EXPECT_NEAR(5 - t, height_at(p, x, y), 1e-9) << x << " " << y;
        }
    // Slanted rays: the hit lies on the surface, and just before it the ray is above.
    for (int k = 0; k < 50; k++) {
        double a = 0.37 * k, o[3] = {20 - 25 * std::cos(a), 15 - 25 * std::sin(a), 1.5};
        double d[3] = {std::cos(a), std::sin(a), -0.05};
        if (!height_ray_hit(p, o, d, 0, 1e9, &t)) continue;
        double x = o[0] + t * d[0], y = o[1] + t * d[1], z = o[2] + t * d[2];
        EXPECT_NEAR(z, height_at(p, x, y), 1e-7) << k;
        double before = t - 1e-3;
        EXPECT_GT(o[2] + before * d[2], height_at(p, o[0] + before * d[0], o[1] + before * d[1]) - 1e-9) << k;
    }
    const double over[3] = {-5, 15, 1.2}, right[3] = {1, 0, 0};
    EXPECT_FALSE(height_ray_hit(p, over, right, 0, 1e9, &t));
    const double under[3] = {20, 15, 0.5};
    ASSERT_TRUE(height_ray_hit(p, under, right, 0, 1e9, &t));
    EXPECT_EQ(t, 0);
}

// A field with holes (not-a-number elements): rays pass through the cells
// around a hole and meet the surface beyond; the picture is drawn.
TEST(HeightRay, HolesHaveNoSurface) {
    hf_entry e = field(20, 20, [](int x, int y) { return (x == 10 && y == 10) || y == 3 ? std::nan("") : 0.5; });
    height_pyramid p;
    ASSERT_TRUE(build_height_pyramid(e.re(), e.xsize, e.ysize, p));
    double t;
    const double down[3] = {0, 0, -1};
    for (double x : {9.5, 10.0, 10.7}) {
        const double o[3] = {x, 10.2, 3};
        EXPECT_FALSE(height_ray_hit(p, o, down, 0, 100, &t)) << x;
    }
    const double beside[3] = {5, 10, 3}, slant[3] = {1, 0, -0.2};
    ASSERT_TRUE(height_ray_hit(p, beside, down, 0, 100, &t));
    EXPECT_NEAR(t, 2.5, 1e-12);
    ASSERT_TRUE(height_ray_hit(p, beside, slant, 0, 100, &t));
    EXPECT_NEAR(3 - 0.2 * t, 0.5, 1e-9);
    hf_range(e);
    scene_options o;
    o.width = 64;
    o.height = 48;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    std::vector<unsigned char> rgb(3 * 64 * 48);
    EXPECT_EQ(scene_render(s, rgb.data()), 0);
}

// Level ground is open to the whole sky, and from any camera it has one
// colour when nothing hazes it.
TEST(Scene, FlatPlaneHasNoOcclusion) {
    hf_entry e = field(50, 40, [](int, int) { return 0.25; });
    scene_options o;
    o.width = 120;
    o.height = 90;
    o.haze = 0;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    for (float v : s.ao) ASSERT_EQ(v, 1.0f);
    std::vector<unsigned char> rgb(3 * 120 * 90);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    int ground = 0;
    const unsigned char* first = nullptr;
    for (int py = 0; py < 90; py++)
        for (int px = 0; px < 120; px++) {
            double x, y;
            // Well inside the field, away from its sides.
            if (!ground_of(s, px, py, 0.25 * s.zscale, &x, &y) || x < 1 || y < 1 || x > 48 || y > 38) continue;
            const unsigned char* c = &rgb[3 * (size_t(py) * 120 + size_t(px))];
            if (!first) first = c;
            ground++;
            ASSERT_TRUE(c[0] == first[0] && c[1] == first[1] && c[2] == first[2]) << px << " " << py;
        }
    EXPECT_GT(ground, 2000);
}

// Four plateaus (bilinear between them), nearly level: seen straight from
// above with the sun at the zenith, each pixel over a plateau has relief's
// colour of the element below it (relief H90 gives level ground its ramp
// colour at full light, so does render).
TEST(Scene, StraightAboveWithZenithSunGivesReliefColours) {
    fresh_stack();
    auto plateau = [](int x, int y) { return (x < 32 ? 0.1 : 0.55) + (y < 24 ? 0.0 : 0.3); };
    hf_push(field(64, 48, plateau));
    xtest::run_dir dir("altorra-scene", "t");
    command c;
    split_words(("relief " + (dir / "r.png") + " Z0.0001 H90").c_str(), c);
    ASSERT_EQ(relief(stack_top(), c), 0);
    xtest::png_picture rel = xtest::read_png(dir / "r.png");
    ASSERT_EQ(rel.width, 64);
    scene_options o = from_above(300, 240);
    o.zfactor = 0.0001;
    o.sun_altitude = 90;
    scene s;
    ASSERT_EQ(scene_setup(stack_top(), o, s), 0);
    std::vector<unsigned char> rgb(3 * 300 * 240);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    int compared = 0, worst = 0;
    for (int py = 0; py < 240; py++)
        for (int px = 0; px < 300; px++) {
            double x, y;
            if (!ground_of(s, px, py, 0.5 * s.zscale, &x, &y)) continue;
            // Two elements from the plateaus' edges and the field's.
            if (x < 2 || y < 2 || x > 61 || y > 45 || std::fabs(x - 31.5) < 2.5 || std::fabs(y - 23.5) < 2.5) continue;
            int ex = int(std::lround(x)), ey = int(std::lround(y));
            for (int ch = 0; ch < 3; ch++)
                worst = std::max(worst,
                                 std::abs(rgb[3 * (size_t(py) * 300 + size_t(px)) + size_t(ch)] - rel.at(ex, ey, ch)));
            compared++;
        }
    EXPECT_GT(compared, 10000);
    EXPECT_LE(worst, 1);
    stack_init(4);
}

// A peak ten cells tall (height 1, cells of 0.1 height units; a thin ridge
// seven elements long, north to south) on level ground, seen from straight
// above: under a sun at altitude H from the east its shadow reaches
// 10 / tan(H) cells to the west, within one.
TEST(Scene, ShadowOfAPeakHasTheLengthOfTrigonometry) {
    hf_entry e = field(101, 61, [](int x, int y) { return x == 80 && y >= 27 && y <= 33 ? 1.0 : 0.0; });
    for (double altitude : {45.0, 30.0, 60.0, 20.0}) {
        scene_options o = from_above(808, 488);
        o.cell = 0.1;
        o.sun_azimuth = 90;
        o.sun_altitude = altitude;
        scene s;
        ASSERT_EQ(scene_setup(e, o, s), 0);
        std::vector<unsigned char> rgb(3 * size_t(o.width) * size_t(o.height));
        ASSERT_EQ(scene_render(s, rgb.data()), 0);
        // Along the peak's middle row: how far west the ground is darker than lit ground.
        int row = -1;
        double x, y, nearest = 1e9;
        for (int py = 0; py < o.height; py++)
            if (ground_of(s, o.width / 2, py, 0, &x, &y) && std::fabs(y - 30) < nearest) {
                nearest = std::fabs(y - 30);
                row = py;
            }
        ASSERT_LT(nearest, 0.2);
        double lit = -1, longest = 0;
        for (int px = 0; px < o.width; px++)
            for (int py = row; py == row; py++) {
                if (!ground_of(s, px, py, 0, &x, &y) || x < 1) continue;
                int g = rgb[3 * (size_t(py) * size_t(o.width) + size_t(px)) + 1];
                if (x < 5) lit = g;
                if (x < 79 && lit > 0 && g < lit - 10) longest = std::max(longest, 80 - x);
            }
        ASSERT_GT(lit, 0);
        double want = 10 / std::tan(altitude * pi / 180);
        EXPECT_NEAR(longest, want, 1.0) << "altitude " << altitude;
    }
}

// The same files for any thread count: pictures (draped, transparent, soft
// shadows, a map with its furniture) and films (a turntable, a keyframed APNG).
TEST(Scene, SameBytesForAnyThreadCount) {
    xtest::run_dir dir("altorra-scene", "t");
    std::ofstream(dir / "r.cmd") << "seed 9\nfracsyn 96 2.2\nrelief m.png I0.05 labels scalebar north legend\n"
                                 << "render r.png 160x100 W0.45 earth\n"
                                 << "render d.png 120x80 W0.45 T m.png transparent L3 S2 plane\n"
                                 << "render t.gif 3 80x60 H20\nrender k.apng 3 60x40 K200,30 K250,60,1.5 16bit\n"
                                 << "quit\n";
    std::string first_png, first_gif, first_others;
    for (int threads : {1, 3, 8}) {
        std::string cmd = "cd '" + dir.path.string() + "' && ALTORRA_THREADS=" + std::to_string(threads) + " '" +
                          ALTORRA_BIN + "' r.cmd > out.txt 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream a(dir / "r.png", std::ios::binary), b(dir / "t.gif", std::ios::binary);
        std::stringstream sa, sb;
        sa << a.rdbuf();
        sb << b.rdbuf();
        ASSERT_GT(sa.str().size(), 1000u);
        ASSERT_GT(sb.str().size(), 1000u);
        std::string others = xtest::slurp(dir / "m.png") + xtest::slurp(dir / "d.png") + xtest::slurp(dir / "k.apng");
        ASSERT_GT(others.size(), 1000u);
        if (threads == 1) {
            first_png = sa.str();
            first_gif = sb.str();
            first_others = others;
        } else {
            EXPECT_TRUE(sa.str() == first_png) << threads << " threads";
            EXPECT_TRUE(sb.str() == first_gif) << threads << " threads";
            EXPECT_TRUE(others == first_others) << threads << " threads";
        }
    }
    if (std::system("command -v pngcheck >/dev/null && command -v identify >/dev/null") == 0) {
        EXPECT_EQ(std::system(("pngcheck -q '" + (dir / "r.png") + "' >/dev/null").c_str()), 0);
        // ImageMagick decodes the same pixels as libpng.
        std::string raw = dir / "r.rgb";
        ASSERT_EQ(std::system(("convert '" + (dir / "r.png") + "' rgb:'" + raw + "'").c_str()), 0);
        xtest::png_picture ours = xtest::read_png(dir / "r.png");
        std::string theirs = xtest::slurp(raw);
        ASSERT_EQ(ours.channels, 3);
        EXPECT_TRUE(theirs == std::string(ours.bytes.begin(), ours.bytes.end()));
        std::string cmd = "identify '" + (dir / "t.gif") + "' | wc -l > '" + (dir / "n.txt") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream n(dir / "n.txt");
        int frames = 0;
        n >> frames;
        EXPECT_EQ(frames, 3);
    }
}

// Runs a command file in dir; its output.
std::string run_altorra(const xtest::run_dir& dir, const std::string& commands, const std::string& env = "") {
    std::ofstream(dir / "r.cmd") << commands << "quit\n";
    std::string cmd = "cd '" + dir.path.string() + "' && " + env + " '" + ALTORRA_BIN + "' r.cmd > out.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << xtest::slurp(dir / "out.txt");
    return xtest::slurp(dir / "out.txt");
}

// A ray leaving the surface almost straight up (its horizontal part 1e-17 of
// its rise) ends at once instead of creeping across the field; so do rays
// along the field in every direction, and nearly level ones.
TEST(HeightRay, NearlyVerticalRaysEnd) {
    hf_entry e = field(300, 200, [](int x, int y) { return std::sin(x * 0.1) * std::cos(y * 0.13); });
    height_pyramid p;
    ASSERT_TRUE(build_height_pyramid(e.re(), e.xsize, e.ysize, p));
    double t;
    for (double tiny : {1e-17, 1e-15, 1e-12, 0.0}) {
        const double o[3] = {150.3, 100.7, height_at(p, 150.3, 100.7) + 1e-6};
        const double up[3] = {tiny * 0.5, -tiny * 0.86, 1};
        EXPECT_FALSE(height_ray_hit(p, o, up, 1e-3, 1e300, &t)) << tiny;
        const double down[3] = {tiny, tiny, -1}, above[3] = {150.3, 100.7, 5};
        ASSERT_TRUE(height_ray_hit(p, above, down, 0, 1e300, &t)) << tiny;
        EXPECT_NEAR(5 - t, height_at(p, 150.3, 100.7), 1e-9);
    }
}

// A sun at the zenith, or within a hair of it (H90, H89.99999999999999,
// H450, H90.0000000001), gives the zenith's picture and ends.
TEST(Scene, SunAtTheZenithEnds) {
    hf_entry e = field(48, 40, [](int x, int y) { return std::sin(x * 0.3) * std::cos(y * 0.2) + 0.02 * x; });
    std::vector<unsigned char> zenith;
    for (double altitude : {90.0, 89.99999999999999, 450.0, 90.0000000001, -270.0}) {
        scene_options o;
        o.width = 40;
        o.height = 30;
        o.sun_altitude = altitude;
        scene s;
        ASSERT_EQ(scene_setup(e, o, s), 0);
        EXPECT_EQ(s.sun[2], 1.0) << altitude;
        std::vector<unsigned char> rgb(3 * 40 * 30);
        ASSERT_EQ(scene_render(s, rgb.data()), 0);
        if (zenith.empty()) zenith = rgb;
        EXPECT_TRUE(rgb == zenith) << altitude;
    }
    // Near the zenith but not at it: still a sun with a direction, and an end.
    scene_options o;
    o.width = 40;
    o.height = 30;
    o.sun_altitude = 89.9999;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    EXPECT_LT(s.sun[2], 1.0);
    std::vector<unsigned char> rgb(3 * 40 * 30);
    EXPECT_EQ(scene_render(s, rgb.data()), 0);
}

// Ctrl-C stops a render under way: once the first pixel is in the picture
// the interrupt is raised, and the render ends reporting it instead of
// finishing the picture (sixteen million pixels of sixteen rays). How soon
// it ends is bench_interrupt's figure, not this test's.
TEST(Scene, InterruptStopsARenderUnderWay) {
    hf_entry e = field(64, 64, [](int x, int y) { return std::sin(x * 0.2) * std::cos(y * 0.17); });
    scene_options o;
    o.width = 4096;
    o.height = 4096;
    o.samples = 4;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    std::vector<unsigned char> rgb(3 * size_t(o.width) * size_t(o.height), 0);
    std::atomic<bool> done{false}, raised{false};
    // The sign that rendering has begun: a pixel no longer black (the sky
    // and the lit ground never are). The first row of every chunk is watched.
    std::thread watcher([&] {
        const size_t row = 3 * size_t(o.width);
        while (!done) {
            for (int y = 0; y < o.height; y += 64)
                if (rgb[size_t(y) * row] | rgb[size_t(y) * row + 1]) {
                    request_interrupt();
                    raised = true;
                    return;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int r = scene_render(s, rgb.data());
    done = true;
    watcher.join();
    clear_interrupt();
    EXPECT_TRUE(raised.load());
    EXPECT_EQ(r, 1);
}

// A DEM in metres is drawn in its own units: the same field in 0..1 with
// the cell size in those units gives the same picture. Without Z a flat DEM
// is raised to be seen (here 1.8 times); a geographic one counts 111120 m a
// degree. Made with GDAL from a synthetic field.
TEST(Scene, GeoreferencedDemIsDrawnInItsUnits) {
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdal_translate missing";
    xtest::run_dir dir("altorra-scene", "geo");
    run_altorra(dir, "seed 7\nfracsyn 96 2.2\nsave f.tif\n");
    struct {
        const char* srs;
        double pixel;         // the geotransform's
        double lo, hi;        // the heights in metres
        const char* options;  // the normalised field's equivalent
    } cases[] = {
        {"EPSG:32633", 30, 200, 1000, "C0.0375"},
        {"EPSG:32633", 30, 200, 300, "C0.3 Z1.8"},
        {"EPSG:4326", 30 / 111120.0, 200, 1000, "C0.0375"},
    };
    for (const auto& c : cases) {
        std::ostringstream cmd;
        cmd.precision(17);
        double side = 96 * c.pixel, x0 = c.pixel < 1 ? 10 : 500000, y0 = c.pixel < 1 ? 40 : 4000000;
        cmd << "cd '" << dir.path.string() << "' && rm -f dem.tif && gdal_translate -q -ot Float32 -a_srs " << c.srs
            << " -a_ullr " << x0 << " " << y0 + side << " " << x0 + side << " " << y0 << " -scale 0 1 " << c.lo << " "
            << c.hi << " f.tif dem.tif";
        ASSERT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
        run_altorra(
            dir, std::string("load dem.tif\nrender g.png 120x90\nload f.tif\nrender n.png 120x90 ") + c.options + "\n");
        xtest::png_picture g = xtest::read_png(dir / "g.png"), n = xtest::read_png(dir / "n.png");
        ASSERT_EQ(g.bytes.size(), n.bytes.size());
        long sum = 0;
        int worst = 0;
        for (size_t i = 0; i < g.bytes.size(); i++) {
            int d = std::abs(int(g.bytes[i]) - int(n.bytes[i]));
            sum += d;
            worst = std::max(worst, d);
        }
        EXPECT_LE(double(sum) / double(g.bytes.size()), 0.05) << c.srs << " " << c.lo << ".." << c.hi;
        EXPECT_LE(worst, 40) << c.srs << " " << c.lo << ".." << c.hi;
    }
}

// A round hole and a notch in the front edge, on a gentle slope.
hf_entry holed_field() {
    return field(60, 50, [](int x, int y) {
        if ((x - 30) * (x - 30) + (y - 22) * (y - 22) < 49 || (y > 40 && x >= 10 && x < 18)) return std::nan("");
        return 0.3 + 0.004 * x + 0.2 * std::sin(x * 0.21) * std::cos(y * 0.17);
    });
}

// Holes are clean cuts: seen from straight above, the pixels over a hole's
// inside show what lies beyond the block (the horizon's colour, nothing
// else), or, with a ramp's no-data colour, a level floor in that colour;
// from the side no pixel is black or speckled with sky (the walls are soil).
TEST(Scene, HolesAreCleanCuts) {
    hf_entry e = holed_field();
    colour_ramp nv = default_ramp();
    nv.has_nodata = true;
    nv.nodata[0] = 200;
    nv.nodata[1] = 30;
    nv.nodata[2] = 60;
    for (const colour_ramp* ramp : {(const colour_ramp*)nullptr, (const colour_ramp*)&nv}) {
        scene_options o = from_above(240, 200);
        o.sun_altitude = 90;
        o.ramp = ramp;
        scene s;
        ASSERT_EQ(scene_setup(e, o, s), 0);
        std::vector<unsigned char> rgb(3 * 240 * 200);
        ASSERT_EQ(scene_render(s, rgb.data()), 0);
        int inside = 0;
        std::set<std::vector<int>> colours;
        for (int py = 0; py < 200; py++)
            for (int px = 0; px < 240; px++) {
                double x, y;
                if (!ground_of(s, px, py, 0.4 * s.zscale, &x, &y)) continue;
                if ((x - 30) * (x - 30) + (y - 22) * (y - 22) > 5.5 * 5.5) continue;  // a cell from the hole's rim
                const unsigned char* c = &rgb[3 * (size_t(py) * 240 + size_t(px))];
                colours.insert({c[0], c[1], c[2]});
                inside++;
            }
        EXPECT_GT(inside, 500);
        ASSERT_EQ(colours.size(), 1u) << (ramp ? "floor" : "cut");
        std::vector<int> c = *colours.begin();
        if (!ramp) {
            EXPECT_EQ(c, (std::vector<int>{206, 218, 232}));  // the horizon
        } else {
            // The floor in the sun at the zenith: the no-data colour, lit.
            for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], nv.nodata[k] * 0.84, 1) << k;
        }
    }
    // From the south, low: nothing black, and over the block's outline no
    // sky-coloured speck inside solid ground (soil walls in the hole).
    scene_options o;
    o.width = 200;
    o.height = 150;
    o.view_elevation = 25;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    std::vector<unsigned char> rgb(3 * 200 * 150);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    int dark = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) dark += rgb[i] + rgb[i + 1] + rgb[i + 2] < 40;
    EXPECT_EQ(dark, 0);
}

// Water fills the block to its level: a ray that enters the block's front
// face between the ground and the water level sees water (blue), not the
// dry ground behind it.
TEST(Scene, WaterHasSideWalls) {
    // Low in the south, rising to the north.
    hf_entry e = field(50, 40, [](int x, int y) { return 0.1 + 0.9 * (39 - y) / 39.0 + 0.01 * std::sin(x * 0.5); });
    scene_options o;
    o.width = 200;
    o.height = 150;
    o.view_elevation = 12;
    o.water = true;
    o.water_level = 0.5;
    o.haze = 0;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    std::vector<unsigned char> rgb(3 * 200 * 150);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    int face = 0;
    for (int py = 0; py < 150; py++)
        for (int px = 0; px < 200; px++) {
            double d[3];
            scene_ray(s, px, py, d);
            if (d[1] >= 0) continue;
            double t = (39 - s.eye[1]) / d[1], x = s.eye[0] + t * d[0], z = (s.eye[2] + t * d[2]) / s.zscale;
            if (t <= 0 || x < 2 || x > 47) continue;
            if (z < 0.15 || z > 0.45) continue;  // between the ground and the level, with a margin
            const unsigned char* c = &rgb[3 * (size_t(py) * 200 + size_t(px))];
            EXPECT_GT(int(c[2]), int(c[0]) + 20) << px << " " << py;
            face++;
        }
    EXPECT_GT(face, 100);
}

// Writes an RGBA PNG of w x h pixels, colour(x, y) each.
template <class F>
void write_rgba(const std::string& path, int w, int h, F colour) {
    std::vector<unsigned char> px(4 * size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) colour(x, y, &px[4 * (size_t(y) * size_t(w) + size_t(x))]);
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    im.width = unsigned(w);
    im.height = unsigned(h);
    im.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&im, path.c_str(), 0, px.data(), 0, nullptr));
}

// A checkerboard draped over level ground, seen from straight above under
// the sun at the zenith (full light): over the middle of each square the
// square's own colour, both colours in the picture; a picture of another
// size than the field is stretched over it. Where the picture is half
// transparent the ramp's colour shows through by half.
TEST(Scene, DrapedPictureGivesTheSurfaceColour) {
    xtest::run_dir dir("altorra-scene", "drape");
    const unsigned char red[3] = {220, 40, 30}, blue[3] = {30, 60, 210};
    // 4 x 4 squares over the field, the picture 80 x 64 for a 41 x 33 field.
    write_rgba(dir / "checker.png", 80, 64, [&](int x, int y, unsigned char* p) {
        const unsigned char* c = ((x / 20) + (y / 16)) % 2 ? blue : red;
        std::copy(c, c + 3, p);
        p[3] = 255;
    });
    hf_entry e = field(41, 33, [](int, int) { return 0.5; });
    drape d;
    ASSERT_EQ(read_drape("render", (dir / "checker.png").c_str(), e, d), 0);
    scene_options o = from_above(246, 198);
    o.sun_altitude = 90;
    o.texture = &d;
    scene s;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    std::vector<unsigned char> rgb(3 * 246 * 198);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    int seen[2] = {0, 0};
    for (int py = 0; py < 198; py++)
        for (int px = 0; px < 246; px++) {
            double x, y;
            if (!ground_of(s, px, py, 0.5 * s.zscale, &x, &y)) continue;
            // The field's extent is -0.5 .. 40.5 across: squares 10.25 elements wide.
            double sx = (x + 0.5) / 10.25, sy = (y + 0.5) / 8.25;
            if (x < 0.5 || y < 0.5 || x > 39.5 || y > 31.5) continue;
            if (std::fabs(sx - std::floor(sx) - 0.5) > 0.3 || std::fabs(sy - std::floor(sy) - 0.5) > 0.3) continue;
            int which = (int(sx) + int(sy)) % 2;
            const unsigned char* want = which ? blue : red;
            const unsigned char* c = &rgb[3 * (size_t(py) * 246 + size_t(px))];
            for (int k = 0; k < 3; k++) ASSERT_NEAR(c[k], want[k], 1) << px << " " << py;
            seen[which]++;
        }
    EXPECT_GT(seen[0], 1000);
    EXPECT_GT(seen[1], 1000);
    // Half transparent: halfway between the ramp's colour and the picture's.
    write_rgba(dir / "half.png", 4, 4, [&](int, int, unsigned char* p) {
        std::copy(red, red + 3, p);
        p[3] = 128;
    });
    ASSERT_EQ(read_drape("render", (dir / "half.png").c_str(), e, d), 0);
    o.texture = nullptr;
    scene bare;
    ASSERT_EQ(scene_setup(e, o, bare), 0);
    std::vector<unsigned char> plain(rgb.size());
    ASSERT_EQ(scene_render(bare, plain.data()), 0);
    o.texture = &d;
    ASSERT_EQ(scene_setup(e, o, s), 0);
    ASSERT_EQ(scene_render(s, rgb.data()), 0);
    size_t mid = 3 * (size_t(99) * 246 + 123);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(rgb[mid + k], plain[mid + k] + 128 / 255.0 * (red[k] - plain[mid + k]), 1);
}

// On a georeferenced field a picture with a world file is placed by it: a
// picture covering the west half of the field's ground colours that half
// (element by element where the pixels are the elements' size), and the
// east half keeps the ramp's colours.
TEST(Scene, DrapedPictureIsPlacedByItsWorldFile) {
    xtest::run_dir dir("altorra-scene", "world");
    hf_entry e = field(40, 20, [](int, int) { return 0.5; });
    auto geo = std::make_shared<hf_geo>();
    geo->has_transform = true;
    const double gt[6] = {1000, 10, 0, 5000, 0, -10};
    std::copy(gt, gt + 6, geo->gt);
    e.geo = geo;
    // 20 x 20 pixels of 10 m, the first centred on the first element's.
    write_rgba(dir / "west.png", 20, 20, [&](int x, int, unsigned char* p) {
        p[0] = (unsigned char)(10 * x);
        p[1] = 200;
        p[2] = 30;
        p[3] = 255;
    });
    std::ofstream(dir / "west.pgw") << "10\n0\n0\n-10\n1005\n4995\n";
    drape d;
    ASSERT_EQ(read_drape("render", (dir / "west.png").c_str(), e, d), 0);
    ASSERT_TRUE(d.placed);
    double c[3], a;
    for (int x : {0, 7, 19}) {
        ASSERT_TRUE(drape_colour(d, x, 10, c, &a)) << x;
        EXPECT_NEAR(c[0], 10 * x, 1e-9);
        EXPECT_NEAR(c[1], 200, 1e-9);
    }
    EXPECT_FALSE(drape_colour(d, 25, 10, c, &a));
    EXPECT_FALSE(drape_colour(d, 39, 3, c, &a));
}

// The word transparent: an RGBA picture whose sky is alpha 0 and whose
// ground is opaque in the colours of the picture without it; 16bit: the
// same picture in 16 bits a sample (v x 257 within rounding); a poster made
// row by row has the bytes of the picture made in one piece.
TEST(Scene, TransparentDeepAndPosterPictures) {
    fresh_stack();
    hf_push(field(48, 40, [](int x, int y) { return 0.3 + 0.2 * std::sin(x * 0.3) * std::cos(y * 0.25); }));
    xtest::run_dir dir("altorra-scene", "outputs");
    auto run = [&](const std::string& words) {
        command c;
        split_words(("render " + (dir / "p.png") + " 96x72 S2 " + words).c_str(), c);
        EXPECT_EQ(render(stack_top(), c), 0) << words;
        return xtest::slurp(dir / "p.png");
    };
    std::string opaque = run("");
    xtest::png_picture rgb = xtest::read_png(dir / "p.png");
    run("transparent");
    xtest::png_picture rgba = xtest::read_png(dir / "p.png", true);
    ASSERT_EQ(rgba.channels, 4);
    int clear = 0, solid = 0;
    for (int y = 0; y < 72; y++)
        for (int x = 0; x < 96; x++) {
            int a = rgba.at(x, y, 3);
            if (a == 0) {
                // Sky in the picture without the word.
                clear++;
                EXPECT_GT(rgb.at(x, y, 2), rgb.at(x, y, 0)) << x << " " << y;
            } else if (a == 255) {
                solid++;
                for (int k = 0; k < 3; k++) ASSERT_EQ(rgba.at(x, y, k), rgb.at(x, y, k)) << x << " " << y;
            }
        }
    EXPECT_GT(clear, 1000);
    EXPECT_GT(solid, 1000);
    EXPECT_EQ(rgba.at(0, 0, 3), 0);
    // 16 bits: ImageMagick reads the samples.
    if (std::system("command -v convert >/dev/null 2>&1") == 0) {
        run("16bit");
        std::string raw = dir / "p16.rgb";
        ASSERT_EQ(std::system(("convert '" + (dir / "p.png") + "' -depth 16 -endian MSB rgb:'" + raw + "'").c_str()),
                  0);
        std::string deep = xtest::slurp(raw);
        ASSERT_EQ(deep.size(), 2 * rgb.bytes.size());
        int worst = 0;
        for (size_t i = 0; i < rgb.bytes.size(); i++) {
            int v = (unsigned char)deep[2 * i] << 8 | (unsigned char)deep[2 * i + 1];
            worst = std::max(worst, std::abs(v - 257 * rgb.bytes[i]));
        }
        EXPECT_LE(worst, 129);
    }
    // Posters: row by row as written, on any thread count.
    for (int threads : {1, 4}) {
        set_thread_count(threads);
        scene_set_piece_limit(100);
        EXPECT_TRUE(run("") == opaque) << threads;
        std::string poster_rgba = run("transparent 16bit");
        scene_set_piece_limit(0);
        EXPECT_TRUE(run("transparent 16bit") == poster_rgba) << threads;
    }
    set_thread_count(0);
    stack_init(4);
}

// A map from above of a georeferenced field made row by row (a poster) has
// the world file and CRS of the one made in one piece, a TIFF poster too;
// a perspective one has none.
TEST(Scene, PosterMapKeepsItsPlace) {
    fresh_stack();
    hf_entry e = field(30, 24, [](int x, int y) { return 0.3 + 0.01 * x * y; });
    auto geo = std::make_shared<hf_geo>();
    geo->has_transform = true;
    const double gt[6] = {500000, 30, 0, 4100000, 0, -30};
    std::copy(gt, gt + 6, geo->gt);
    geo->epsg = 32633;
    e.geo = geo;
    hf_push(std::move(e));
    xtest::run_dir dir("altorra-scene", "poster-map");
    auto run = [&](const std::string& name, const std::string& words) {
        command c;
        split_words(("render " + (dir / name) + " 64x48 " + words).c_str(), c);
        EXPECT_EQ(render(stack_top(), c), 0) << words;
    };
    run("whole.png", "ortho E90 V150");
    scene_set_piece_limit(100);
    run("poster.png", "ortho E90 V150");
    run("persp.png", "E90 V150");
    run("poster.tif", "ortho E90 V150");
    run("deep.tif", "ortho E90 V150 16bit");
    scene_set_piece_limit(0);
    EXPECT_TRUE(xtest::slurp(dir / "whole.png") == xtest::slurp(dir / "poster.png"));
    const std::string world = xtest::slurp(dir / "whole.pgw");
    EXPECT_EQ(std::count(world.begin(), world.end(), '\n'), 6);
    EXPECT_EQ(world, xtest::slurp(dir / "poster.pgw"));
    EXPECT_EQ(xtest::slurp(dir / "whole.png.aux.xml"), xtest::slurp(dir / "poster.png.aux.xml"));
    // A poster TIFF: beside it (.tfw) as beside a PNG; 16-bit TIFFs keep none.
    EXPECT_EQ(world, xtest::slurp(dir / "poster.tfw"));
    EXPECT_TRUE(fs::exists(dir / "poster.tif.aux.xml"));
    EXPECT_FALSE(fs::exists(dir / "deep.tfw"));
    EXPECT_FALSE(fs::exists(dir / "persp.pgw"));
    EXPECT_FALSE(fs::exists(dir / "persp.png.aux.xml"));
    stack_init(4);
}

// Without the block the field's sides show what lies behind them (the rays
// entering the front face below the ground meet the sky); a ground plane
// under the field fills what was sky below the horizon.
TEST(Scene, NoBlockAndGroundPlane) {
    hf_entry e = field(
        40, 30, [](int x, int y) { return 0.2 + 0.8 * std::sin(x * 0.4 + y * 0.3) * std::sin(x * 0.4 + y * 0.3); });
    auto picture = [&](bool block, bool plane, scene& s) {
        scene_options o;
        o.width = 120;
        o.height = 90;
        o.view_elevation = 20;
        o.haze = 0;
        o.block = block;
        o.plane = plane;
        EXPECT_EQ(scene_setup(e, o, s), 0);
        std::vector<unsigned char> rgb(3 * 120 * 90);
        EXPECT_EQ(scene_render(s, rgb.data()), 0);
        return rgb;
    };
    scene s;
    std::vector<unsigned char> with = picture(true, false, s), without = picture(false, false, s),
                               plane = picture(true, true, s);
    int face = 0, ground = 0;
    for (int py = 0; py < 90; py++)
        for (int px = 0; px < 120; px++) {
            size_t i = 3 * (size_t(py) * 120 + size_t(px));
            double d[3];
            scene_ray(s, px, py, d);
            if (d[1] < 0) {
                // Where the ray meets the front face, well below the lowest ground.
                double t = (29 - s.eye[1]) / d[1], x = s.eye[0] + t * d[0], z = (s.eye[2] + t * d[2]) / s.zscale;
                if (t > 0 && x > 1 && x < 38 && z > s.base + 0.01 && z < e.min - 0.01) {
                    face++;
                    EXPECT_GT(with[i], with[i + 2]) << px << " " << py;             // soil
                    EXPECT_GT(without[i + 2], without[i] + 10) << px << " " << py;  // sky
                }
            }
            // Sky below the horizon becomes the plane (greyer, darker).
            if (d[2] < -0.05 && with[i + 2] > with[i] + 10) {
                ground++;
                EXPECT_LT(plane[i + 2], with[i + 2] - 20) << px << " " << py;
            }
        }
    EXPECT_GT(face, 20);
    EXPECT_GT(ground, 100);
}

// A keyframed film from A to B passes the middle camera at its middle frame
// (the same pixels as a picture taken from there); an APNG film has its
// frames (ffprobe counts them) and is a valid PNG (pngcheck).
TEST(Scene, KeyframedFilmPassesItsMidpoint) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    xtest::run_dir dir("altorra-scene", "film");
    run_altorra(dir,
                "seed 9\nfracsyn 64 2.2\nrender f.apng 5 80x60 K180,30,2 K270,50,3,0.25,0.75\n"
                "render t.apng 6 40x30\n");
    std::string sh = "cd '" + dir.path.string() + "' && ";
    ASSERT_EQ(std::system((sh + "ffmpeg -v error -y -i f.apng f_%d.png").c_str()), 0);
    xtest::png_picture mid = xtest::read_png(dir / "f_3.png"), first = xtest::read_png(dir / "f_1.png");
    // The look-at point moves too: the middle looks at (0.375, 0.625); without it the picture differs.
    run_altorra(dir, "seed 9\nfracsyn 64 2.2\nrender m.png 80x60 V225 E40 D2.5\n");
    xtest::png_picture centred = xtest::read_png(dir / "m.png");
    ASSERT_EQ(mid.bytes.size(), centred.bytes.size());
    EXPECT_FALSE(mid.bytes == centred.bytes);
    run_altorra(dir, "seed 9\nfracsyn 64 2.2\nrender m.apng 1 80x60 K225,40,2.5,0.375,0.625\n");
    ASSERT_EQ(std::system((sh + "ffmpeg -v error -y -i m.apng m_%d.png").c_str()), 0);
    EXPECT_TRUE(xtest::read_png(dir / "m_1.png").bytes == mid.bytes);
    EXPECT_FALSE(first.bytes == mid.bytes);
    for (auto [name, frames] : {std::pair<const char*, int>{"f.apng", 5}, {"t.apng", 6}}) {
        ASSERT_EQ(std::system((sh + "ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                               name + " > n.txt")
                                  .c_str()),
                  0);
        EXPECT_EQ(std::stoi(xtest::slurp(dir / "n.txt")), frames) << name;
        if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
            EXPECT_EQ(std::system((sh + "pngcheck -q " + name + " > /dev/null").c_str()), 0) << name;
        }
    }
}

// An MP4 film through ffmpeg: its frames, the size padded to even sides.
TEST(Scene, Mp4FilmThroughFfmpeg) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    xtest::run_dir dir("altorra-scene", "mp4");
    run_altorra(dir, "seed 9\nfracsyn 48 2.2\nrender f.mp4 4 65x49 K180,35 K250,50\n");
    std::string sh = "cd '" + dir.path.string() + "' && ";
    ASSERT_EQ(std::system((sh + "ffprobe -v error -count_frames -show_entries stream=nb_read_frames,width,height "
                                "-of csv=p=0 f.mp4 > n.txt")
                              .c_str()),
              0);
    EXPECT_EQ(xtest::slurp(dir / "n.txt"), "66,50,4\n");
}

// An orthographic camera keeps parallel lines parallel: from the south the
// field's near and far edges are equally wide (a perspective camera shows
// the far one narrower), and from above a 2:1 field is twice as wide as
// tall. A narrower field of view at the same distance shows the field larger.
TEST(Scene, OrthographicCameraAndFieldOfView) {
    hf_entry e = field(41, 21, [](int, int) { return 0.5; });
    auto solid_width = [](const std::vector<unsigned char>& rgb, int w, int row) {
        int n = 0;
        for (int x = 0; x < w; x++) {
            const unsigned char* c = &rgb[3 * (size_t(row) * size_t(w) + size_t(x))];
            n += !(c[0] == 206 && c[1] == 218 && c[2] == 232) && c[2] <= c[0] + 30;  // not the horizon's colour
        }
        return n;
    };
    auto rows = [&](bool ortho, double elevation, double fov, double distance, int* near_w, int* far_w, int* tall) {
        scene_options o;
        o.width = 200;
        o.height = 160;
        o.haze = 0;
        o.ortho = ortho;
        o.view_elevation = elevation;
        o.fov = fov;
        o.distance = distance;
        o.sun_altitude = 90;
        scene s;
        ASSERT_EQ(scene_setup(e, o, s), 0);
        std::vector<unsigned char> rgb(3 * 200 * 160);
        ASSERT_EQ(scene_render(s, rgb.data()), 0);
        int top = -1, bottom = -1;
        for (int y = 0; y < 160; y++)
            if (solid_width(rgb, 200, y) > 0) {
                if (top < 0) top = y;
                bottom = y;
            }
        ASSERT_GE(top, 0);
        *far_w = solid_width(rgb, 200, top + 2);
        *near_w = solid_width(rgb, 200, bottom - 8);
        *tall = bottom - top + 1;
    };
    int near_w, far_w, tall;
    rows(true, 35, 40, 0, &near_w, &far_w, &tall);
    EXPECT_NEAR(near_w, far_w, 2);
    rows(false, 35, 40, 0, &near_w, &far_w, &tall);
    EXPECT_GT(near_w, far_w + 10);
    rows(true, 90, 40, 0, &near_w, &far_w, &tall);
    EXPECT_NEAR(double(near_w) / tall, 2.0, 0.1);
    int wide, narrow;
    rows(false, 35, 40, 2, &wide, &far_w, &tall);
    rows(false, 35, 20, 2, &narrow, &far_w, &tall);
    EXPECT_GT(narrow, wide * 3 / 2);
}

// A sun of finite size softens a shadow: the shadow of a tall wall on level
// ground fades over a penumbra, where the sharp sun leaves a step; the sun's
// intensity scales its share of the light.
TEST(Scene, SoftShadowsHaveAPenumbra) {
    hf_entry e = field(121, 41, [](int x, int) { return x == 100 ? 1.0 : 0.0; });
    // The green of the ground along the middle row, by element x (1 .. 98).
    auto row = [&](double size, double intensity) {
        scene_options o = from_above(484, 164);
        o.cell = 0.1;
        o.sun_azimuth = 90;
        o.sun_altitude = 30;
        o.sun_size = size;
        o.sun_intensity = intensity;
        scene s;
        EXPECT_EQ(scene_setup(e, o, s), 0);
        std::vector<unsigned char> rgb(3 * 484 * 164);
        EXPECT_EQ(scene_render(s, rgb.data()), 0);
        std::vector<int> g;
        for (int px = 0; px < 484; px++) {
            double x, y;
            if (!ground_of(s, px, 82, 0, &x, &y) || x < 1 || x > 98) continue;
            g.push_back(rgb[3 * (size_t(82) * 484 + size_t(px)) + 1]);
        }
        return g;
    };
    // Between the lit ground (the first) and the shadow's (the middle of the
    // shadow, 17 cells long by trigonometry, west of the wall).
    auto between = [](const std::vector<int>& g) {
        int lit = g.front(), dark = g[g.size() * 91 / 97];
        int n = 0;
        for (int v : g) n += v > dark + 8 && v < lit - 8;
        return n;
    };
    std::vector<int> sharp = row(0, 1), soft = row(8, 1), dim = row(0, 0.5);
    ASSERT_GT(sharp.size(), 300u);
    EXPECT_LE(between(sharp), 3);
    EXPECT_GE(between(soft), 8);
    EXPECT_LT(dim[10], sharp[10] - 15);  // lit ground under half the sun
}

// The colour words: a red sun reddens only what it lights (shade keeps its
// colour), block: paints the block's sides, water: tints the water.
TEST(Scene, SunBlockAndWaterColours) {
    fresh_stack();
    hf_push(field(48, 40, [](int x, int y) { return 0.3 + 0.2 * std::sin(x * 0.3) * std::cos(y * 0.25); }));
    xtest::run_dir dir("altorra-scene", "colours");
    auto run = [&](const std::string& words) {
        command c;
        split_words(("render " + (dir / "p.png") + " 96x72 F0 " + words).c_str(), c);
        EXPECT_EQ(render(stack_top(), c), 0) << words;
        return xtest::read_png(dir / "p.png");
    };
    xtest::png_picture plain = run(""), red = run("sun:255,0,0"), block = run("block:0,0,255"),
                       water = run("W0.32 water:0,120,0"), blue_water = run("W0.32");
    int redder = 0, greener = 0, changed_green = 0, blue_sides = 0;
    for (int y = 0; y < 72; y++)
        for (int x = 0; x < 96; x++) {
            // A red sun takes green and blue from the sunlit share only.
            changed_green += red.at(x, y, 1) < plain.at(x, y, 1) - 2;
            redder += red.at(x, y, 0) == plain.at(x, y, 0) && red.at(x, y, 1) < plain.at(x, y, 1);
            bool soil = plain.at(x, y, 0) > plain.at(x, y, 2) + 10 && y > 50;
            blue_sides += soil && block.at(x, y, 2) > block.at(x, y, 0) + 20;
            greener += water.at(x, y, 1) > water.at(x, y, 2) + 20 && blue_water.at(x, y, 2) > blue_water.at(x, y, 1);
        }
    EXPECT_GT(changed_green, 1000);
    EXPECT_GT(redder, 1000);
    EXPECT_GT(blue_sides, 50);
    EXPECT_GT(greener, 200);
    command bad;
    split_words(("render " + (dir / "q.png") + " sun:300,0,0").c_str(), bad);
    EXPECT_EQ(render(stack_top(), bad), 1);
    stack_init(4);
}

}  // namespace
