// A field's geography through the operations: kept by those on its grid,
// moved and scaled by those that change the grid so that every element
// stays where it lay on the map, dropped where the elements are wrapped
// round, never made by generators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/words.h"
#include "shell/shell.h"
#include "store/hf.h"
#include "test_util.h"

namespace {

// Runs the commands of a line (separated by ';'); 0, or the first failure's 1.
int run(const std::string& line) {
    size_t start = 0;
    for (;;) {
        size_t end = line.find(';', start);
        command c;
        split_words(line.substr(start, end - start).c_str(), c);
        int r = 0;
        capture_output([&] { r = interpret(c); }, true);
        if (r) return r;
        if (end == std::string::npos) return 0;
        start = end + 1;
    }
}

// A north-up UTM grid with a little rotation, so that every term counts.
hf_geo_ptr utm_geo() {
    auto g = std::make_shared<hf_geo>();
    double t[6] = {500000, 30, 0.5, 4100000, -0.25, -30};
    std::copy(t, t + 6, g->gt);
    g->has_transform = true;
    g->epsg = 32633;
    g->has_nodata = true;
    g->nodata = -9999;
    return g;
}

// X: an w x h field whose element (x, y) is x + 1000 y, with geography g.
void push_indexed(int w, int h, const hf_geo_ptr& g) {
    hf_entry e;
    ASSERT_EQ(hf_alloc_real(e, w, h, "dem"), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(x + 1000 * y);
    e.geo = g;
    hf_range(e);
    hf_push(std::move(e));
}

struct point {
    double x, y;
};

// The map position of (column u, row v) in element coordinates.
point at(const hf_geo& g, double u, double v) {
    return {g.gt[0] + u * g.gt[1] + v * g.gt[2], g.gt[3] + u * g.gt[4] + v * g.gt[5]};
}

void expect_same_place(point a, point b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-6) << what;
    EXPECT_NEAR(a.y, b.y, 1e-6) << what;
}

class Geo : public ::testing::Test {
protected:
    void SetUp() override { fresh_stack(); }
};

TEST_F(Geo, QuarterTurnsAndClipsKeepEveryElementWhereItLay) {
    // Each element of the result holds an old element's value x + 1000 y:
    // its centre must lie where that element's centre lay.
    const char* lines[] = {"rotate 90", "rotate 180", "rotate 270", "clip 3 2 1 1", "clip 5 4"};
    for (const char* line : lines) {
        fresh_stack();
        hf_geo_ptr g = utm_geo();
        push_indexed(5, 4, g);
        ASSERT_EQ(run(line), 0) << line;
        const hf_entry& r = stack_top();
        ASSERT_TRUE(r.geo) << line;
        EXPECT_EQ(r.geo->epsg, 32633);
        EXPECT_EQ(r.geo->nodata, -9999);
        for (int j = 0; j < r.ysize; j++)
            for (int i = 0; i < r.xsize; i++) {
                int v = int(r.at(i, j)), x = v % 1000, y = v / 1000;
                expect_same_place(at(*r.geo, i + 0.5, j + 0.5), at(*g, x + 0.5, y + 0.5),
                                  std::string(line) + " element " + std::to_string(i) + "," + std::to_string(j));
            }
    }
}

TEST_F(Geo, HalvingDoublingRescalingAndJoinsPutTheGridWhereItLay) {
    // After the line, the point (u, v) of X's grid (element coordinates)
    // lies where (u0, v0) of the 6 x 4 field's grid lay. The field is X
    // (or Y, under "zero 2 4" for the joins).
    struct place_case {
        const char* line;
        bool under;  // the field is Y below a field without geography
        double u, v, u0, v0;
        const char* what;
    } cases[] = {
        {"half", false, 1.5, 0.5, 3, 1, "half: a new element is centred on its 2 x 2 block"},
        {"set tile_mode off; double", false, 4.5, 2.5, 2.5, 1.5, "double: old (x, y) is new (2x, 2y)"},
        {"rescale 12 2", false, 12, 2, 6, 4, "rescale: the far corner stays"},
        {"rescale 12 2", false, 0, 0, 0, 0, "rescale: the origin stays"},
        {"joinx", true, 2.5, 0.5, 0.5, 0.5, "joinx: B's first element beside A"},
        {"joiny", true, 0.5, 4.5, 0.5, 0.5, "joiny: B's first element below A"},
    };
    for (const place_case& c : cases) {
        fresh_stack();
        hf_geo_ptr g = utm_geo();
        push_indexed(6, 4, g);
        if (c.under) {
            ASSERT_EQ(run("zero 2 4"), 0);
        }
        ASSERT_EQ(run(c.line), 0) << c.line;
        const hf_geo* r = stack_top().geo.get();
        ASSERT_TRUE(r) << c.what;
        expect_same_place(at(*r, c.u, c.v), at(*g, c.u0, c.v0), c.what);
    }
}

TEST_F(Geo, OperationsOnTheGridKeepItGeneratorsAndWrappedShiftsHaveNone) {
    const char* keep[] = {"+ 2",          "smooth",           "abs",   "negate",  "equalize", "fillbasin",
                          "diff",         "lslope 0.1",       "zedge", "lpf 0.3", "dup; add", "dup; mul",
                          "cswap; cswap", "zero 3 2; add 1 1"};
    for (const char* line : keep) {
        fresh_stack();
        hf_geo_ptr g = utm_geo();
        push_indexed(8, 6, g);
        ASSERT_EQ(run(line), 0) << line;
        EXPECT_EQ(stack_top().geo, g) << line;
    }
    // normalize keeps the grid and the CRS, not the height unit, and NaN
    // is its nodata.
    {
        fresh_stack();
        auto g = std::make_shared<hf_geo>(*utm_geo());
        g->unit = "m";
        push_indexed(8, 6, g);
        ASSERT_EQ(run("normalize"), 0);
        const hf_geo_ptr& r = stack_top().geo;
        ASSERT_TRUE(r);
        EXPECT_TRUE(std::equal(r->gt, r->gt + 6, g->gt));
        EXPECT_EQ(r->epsg, 32633);
        EXPECT_EQ(r->unit, "");
        EXPECT_TRUE(r->has_nodata && std::isnan(r->nodata));
    }
    // Y without geography and X with it on the same grid: the result lies
    // there too.
    fresh_stack();
    ASSERT_EQ(run("zero 8 6"), 0);
    push_indexed(8, 6, utm_geo());
    ASSERT_EQ(run("add"), 0);
    EXPECT_TRUE(stack_top().geo);
    // flowmap's river lies on the field's grid.
    fresh_stack();
    push_indexed(8, 6, utm_geo());
    ASSERT_EQ(run("flowmap"), 0);
    EXPECT_TRUE(stack_top().geo);
    // The generators, also in a slot a field with geography left (pop; ...).
    const char* none[] = {"zero 8 6",      "const 8 6 1",      "random 8 6",      "fracsyn 8",     "peak 0.25 0.25",
                          "pop; zero 8 6", "pop; const 8 6 1", "pop; random 8 6", "pop; fracsyn 8"};
    for (const char* line : none) {
        fresh_stack();
        push_indexed(8, 6, utm_geo());
        ASSERT_EQ(run(line), 0) << line;
        EXPECT_FALSE(stack_top().geo) << line;
    }
}

TEST_F(Geo, AJoinKeepsTheGeographyOfTheFieldAtItsOrigin) {
    hf_geo_ptr g = utm_geo();
    ASSERT_EQ(run("zero 2 3"), 0);
    push_indexed(4, 3, g);
    ASSERT_EQ(run("joiny"), 0);
    EXPECT_EQ(stack_top().geo, g);
    fresh_stack();
    ASSERT_EQ(run("zero 2 3; zero 2 3; joinx"), 0);
    EXPECT_FALSE(stack_top().geo);
}

}  // namespace
