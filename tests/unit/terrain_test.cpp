// The terrain products by hand on small windows, the cell spacing a field's
// georeference gives them and relief, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/terrain.h"
#include "shell/shell.h"
#include "test_util.h"

namespace {

// A w x h plane z = ax * column + ay * row (+ c), with an optional geography.
void push_plane(int w, int h, double ax, double ay, std::shared_ptr<hf_geo> geo = nullptr) {
    hf_entry e;
    hf_alloc_real(e, w, h, "plane");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(100 + ax * x + ay * y);
    hf_range(e);
    e.geo = geo;
    hf_push(std::move(e));
}

std::shared_ptr<hf_geo> geo_of(double px, double py, bool geographic) {
    auto g = std::make_shared<hf_geo>();
    g->has_transform = true;
    double gt[6] = {500000, px, 0, 4200000, 0, py};
    std::memcpy(g->gt, gt, sizeof gt);
    g->geographic = geographic;
    g->epsg = geographic ? 4326 : 32633;
    return g;
}

float top_at(int x, int y) { return stack_top().at(x, y); }

}  // namespace

TEST(Terrain, CellSpacingFromTheGeotransform) {
    struct spacing_case {
        double px, py;
        bool geographic, has;
        double east, north;
    };
    const spacing_case cases[] = {
        {30, -30, false, true, 30, 30},
        {10, 20, false, true, 10, -20},  // rows run north
        {1.0 / 1200, -1.0 / 1200, true, true, 111120.0 / 1200, 111120.0 / 1200},
        {0, -30, false, false, 1, 1},  // no pixel size: none
    };
    for (const spacing_case& c : cases) {
        hf_entry e;
        e.geo = geo_of(c.px, c.py, c.geographic);
        cell_spacing s;
        EXPECT_EQ(geo_cell_spacing(e, &s), c.has);
        EXPECT_DOUBLE_EQ(s.east, c.east);
        EXPECT_DOUBLE_EQ(s.north, c.north);
    }
    hf_entry plain;
    cell_spacing s;
    EXPECT_FALSE(geo_cell_spacing(plain, &s));
}

// On a plane every window gives the same products, the border's included
// (the extrapolation continues a plane exactly), but for the four corners,
// whose first and last rows repeat the edge column.
TEST(Terrain, ProductsOfAPlane) {
    struct plane_case {
        const char* line;
        double ax, ay;  // rise per column, per row (rows go south)
        std::shared_ptr<hf_geo> geo;
        float want;
    };
    const double deg = 180 / 3.14159265358979323846;
    const plane_case cases[] = {
        {"slope", 1, 0, nullptr, float(45)},  // cell size 1
        {"slope C2", 1, 0, nullptr, float(std::atan(0.5) * deg)},
        {"slope percent C10", 3, 4, nullptr, 50.0f},                                      // rise 5 over 10
        {"slope", 30, 0, geo_of(30, -30, false), 45.0f},                                  // the georeference's 30 m
        {"slope percent C92.6", 0, 92.6, geo_of(1.0 / 1200, -1.0 / 1200, true), 100.0f},  // C: one spacing
        {"aspect", -1, 0, nullptr, 90.0f},                                                // falls to the east (right)
        {"aspect", 0, 1, nullptr, 0.0f},     // rises southwards: faces north
        {"aspect", 0, -1, nullptr, 180.0f},  // faces south
        {"aspect", 1, 0, nullptr, 270.0f},
        {"aspect", 0, 1, geo_of(10, 10, false), 180.0f},  // rows run north: faces south
        {"tpi", 1, 2, nullptr, 0.0f},
        {"roughness", 1, 2, nullptr, 6.0f},
        {"tri", 1, 0, nullptr, float(std::sqrt(6.0))},
    };
    for (const plane_case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh_stack();
        push_plane(6, 5, c.ax, c.ay, c.geo);
        ASSERT_EQ(exec_line(c.line), 0);
        const hf_entry& t = stack_top();
        // The grid is kept; the unit and nodata are the product's own.
        ASSERT_EQ(bool(t.geo), bool(c.geo));
        if (c.geo) {
            EXPECT_TRUE(std::equal(t.geo->gt, t.geo->gt + 6, c.geo->gt));
            const bool degrees = std::strcmp(c.line, "slope") == 0 || std::strcmp(c.line, "aspect") == 0;
            EXPECT_EQ(t.geo->unit, degrees ? "degree" : std::strstr(c.line, "percent") ? "percent" : c.geo->unit);
            EXPECT_TRUE(t.geo->has_nodata && std::isnan(t.geo->nodata));
        }
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 6; x++) {
                if ((x == 0 || x == 5) && (y == 0 || y == 4)) continue;
                EXPECT_NEAR(top_at(x, y), c.want, 2e-4) << x << "," << y;
            }
    }
    // Flat ground has no aspect.
    fresh_stack();
    push_plane(4, 4, 0, 0);
    exec_line("aspect");
    EXPECT_TRUE(std::isnan(top_at(1, 1)));
}

TEST(Terrain, NodataStaysAndItsNeighboursTakeTheCentre) {
    fresh_stack();
    push_plane(5, 5, 1, 0);
    stack_top().at(2, 2) = std::nanf("");
    hf_range(stack_top());
    ASSERT_EQ(exec_line("roughness"), 0);
    EXPECT_TRUE(std::isnan(top_at(2, 2)));
    // Left of the hole its window is 1 2 3 / 1 2 2 / 1 2 3 less 100: 2.
    EXPECT_FLOAT_EQ(top_at(1, 2), 2.0f);
    // The corner's window repeats the edge column: 0 0 1 in every row.
    EXPECT_FLOAT_EQ(top_at(0, 0), 1.0f);
}

TEST(Terrain, Refusals) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("slope"), 1); }), "Oops: stack empty.\n");
    push_plane(3, 3, 1, 1);
    struct refusal {
        const char* line;
        const char* said;
    };
    const refusal refusals[] = {
        {"slope C0", "slope: C0 not recognized.\n"},
        {"slope C-1", "slope: C-1 not recognized.\n"},
        {"slope Cnan", "slope: Cnan not recognized.\n"},
        {"slope radians", "slope: radians not recognized.\n"},
        {"aspect percent", "aspect: percent not recognized.\n"},
        {"tri 3", "tri: 3 not recognized.\n"},
    };
    for (const refusal& r : refusals) {
        EXPECT_EQ(capture_output([&] { EXPECT_EQ(exec_line(r.line), 1); }), r.said);
        EXPECT_STREQ(stack_top().name, "plane");
    }
    push_complex(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("tpi"), 1); }), "tpi error: matrix is complex.\n");
}

// relief without C shades a georeferenced field in its own units: the picture
// of C30 for a 30 m grid; without a georeference C's default stays 8 / xsize.
TEST(Terrain, ReliefTakesTheCellSizeFromTheGeoreference) {
    char dir[] = "/tmp/relief_geo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    auto bytes = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    };
    fresh_stack();
    push_plane(16, 12, 7, -3, geo_of(30, -30, false));
    stack_top().at(5, 5) = 120;
    hf_range(stack_top());
    capture_output([&] {
        exec_line(("relief " + d + "/geo.png plain").c_str());
        exec_line(("relief " + d + "/c30.png plain C30").c_str());
        stack_top().geo = nullptr;
        exec_line(("relief " + d + "/none.png plain").c_str());
        exec_line(("relief " + d + "/c05.png plain C0.5").c_str());
    });
    EXPECT_FALSE(bytes(d + "/geo.png").empty());
    EXPECT_EQ(bytes(d + "/geo.png"), bytes(d + "/c30.png"));
    EXPECT_EQ(bytes(d + "/none.png"), bytes(d + "/c05.png"));  // 8 / 16
    EXPECT_NE(bytes(d + "/geo.png"), bytes(d + "/none.png"));
    for (const char* f : {"geo.png", "c30.png", "none.png", "c05.png"}) unlink((d + "/" + f).c_str());
    rmdir(dir);
}
