/*
 * Checks the tiling test, hf_tilable(), on small synthetic fields whose seam figures can be worked
 * out by hand. Each figure is the jump between opposite edges less the step just inside an edge,
 * as a fraction of the field's range. A non-zero second argument prints the figures; zero gives
 * the quiet answer, which depends on the global tolerance and tile mode. Tests change those
 * globals, so they start with fresh_stack(), and the expectations after it assume tolerance 0.01
 * and AUTO mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "test_util.h"

namespace {

// A field of xs x ys elements from f(x, y), range current.
template <class F>
hf_entry field(int xs, int ys, F f) {
    hf_entry e;
    hf_alloc_real(e, xs, ys, "t");
    for (int y = 0; y < ys; y++)
        for (int x = 0; x < xs; x++) e.at(x, y) = float(f(x, y));
    // Must follow the last write, since the figures are fractions of this range.
    hf_range(e);
    return e;
}

// Use even sizes for a board that tiles: the edges then differ by 1, like any two neighbours, and
// the figure is 0. With 5 columns the edges are equal and the figure becomes -1.
hf_entry checkerboard(int xs, int ys) {
    return field(xs, ys, [](int x, int y) { return (x + y) % 2; });
}

// A plane rising evenly from 0 to 1 across n columns.
hf_entry xramp(int n, int ys) {
    // Needs n of at least 2; one column would give 0.0 / 0.
    return field(n, ys, [n](int x, int) { return double(x) / (n - 1); });
}

std::string report(const hf_entry& e, int* rc) {
    return capture_output([&] { *rc = hf_tilable(e, 1); });
}

}  // namespace

TEST(Tile, ReportedFiguresOfTypicalFields) {
    struct figure_case {
        const char* name;
        hf_entry e;
        const char* text;
        int rc;
    };
    // A constant field has zero range, yet its figures must print as 0 and not as a division by
    // zero. The sawtooth's -1 is below the tolerance but fails, so the size of a figure counts,
    // not its sign.
    figure_case cases[] = {
        {"checkerboard", checkerboard(4, 6),
         "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"
         "tile tolerance 1.000e-02\nHF should be tilable.\n",
         1},
        // H = (n - 2) / (n - 1) = 3 / 4 over five columns; no change down the columns.
        {"ramp", xramp(5, 3),
         "horizontal difference = 7.500e-01\nvertical difference = 0.000e+00\n"
         "tile tolerance 1.000e-02\nHF appears not to tile.\n",
         0},
        // Rows rising by 1 over 3 rows of range 2: V = (2 - 1) / 2.
        {"column ramp", field(4, 3, [](int, int y) { return y; }),
         "horizontal difference = 0.000e+00\nvertical difference = 5.000e-01\n"
         "tile tolerance 1.000e-02\nHF appears not to tile.\n",
         0},
        {"constant", field(3, 3, [](int, int) { return 0.25; }),
         "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"
         "tile tolerance 1.000e-02\nHF should be tilable.\n",
         1},
        // A seam jump smaller than the step inside the edge gives a negative figure.
        {"sawtooth", field(4, 2, [](int x, int) { return x == 1 ? 1 : 0; }),
         "horizontal difference = -1.000e+00\nvertical difference = 0.000e+00\n"
         "tile tolerance 1.000e-02\nHF appears not to tile.\n",
         0},
    };
    for (figure_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_stack();
        int rc = -1;
        // The return code is checked in a later statement, once report() has stored it.
        EXPECT_EQ(report(c.e, &rc), c.text);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(hf_tilable(c.e, 0), c.rc);  // AUTO measures the same way, quietly
    }
}

TEST(Tile, ToleranceComparisonIsStrict) {
    fresh_stack();
    // Both figures are exactly 0, so tolerance 0 must refuse the field (0 < 0 is false) and the
    // tiniest positive one must accept it.
    hf_entry flat = field(4, 4, [](int, int) { return 3; });
    vars.tolerance = 0;
    EXPECT_EQ(hf_tilable(flat, 0), 0);
    vars.tolerance = 1e-30;
    EXPECT_EQ(hf_tilable(flat, 0), 1);
    // A ramp over 12 columns: H = 10 / 11 = 0.90909.
    hf_entry ramp = xramp(12, 2);
    vars.tolerance = 0.909;
    EXPECT_EQ(hf_tilable(ramp, 0), 0);
    vars.tolerance = 0.91;
    EXPECT_EQ(hf_tilable(ramp, 0), 1);
    int rc = -1;
    EXPECT_EQ(report(ramp, &rc),
              "horizontal difference = 9.091e-01\nvertical difference = 0.000e+00\n"
              "tile tolerance 9.100e-01\nHF should be tilable.\n");
}

TEST(Tile, ModeDecidesTheQuietTestOnly) {
    fresh_stack();
    hf_entry board = checkerboard(4, 4), ramp = xramp(5, 5);
    vars.tile_mode = TILE_ON;
    // The ramp's figure of 0.75 fails on measurement, so a quiet 1 can come only from the mode,
    // while the printed test still returns 0.
    EXPECT_EQ(hf_tilable(ramp, 0), 1);
    // The offset of "not to tile" must equal the length of the text expected before it.
    EXPECT_EQ(capture_output([&] { EXPECT_EQ(hf_tilable(ramp, 1), 0); }).find("not to tile"),
              std::string("horizontal difference = 7.500e-01\nvertical difference = 0.000e+00\n"
                          "tile tolerance 1.000e-02\nHF appears ")
                  .size());
    vars.tile_mode = TILE_OFF;
    EXPECT_EQ(hf_tilable(board, 0), 0);
    int rc = -1;
    report(board, &rc);
    EXPECT_EQ(rc, 1);
    // The quiet test prints nothing in any mode.
    for (int mode : {TILE_AUTO, TILE_OFF, TILE_ON}) {
        vars.tile_mode = mode;
        EXPECT_EQ(capture_output([&] { hf_tilable(ramp, 0); }), "");
    }
}

TEST(Tile, ThinFieldsReadNothingOutside) {
    // One column or one row has no seam in that direction; the other still counts.
    struct thin_case {
        int xs, ys, rc;
        const char* figures;
    } cases[] = {
        {1, 1, 1, "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"},
        {1, 5, 0, "horizontal difference = 0.000e+00\nvertical difference = 7.500e-01\n"},
        {5, 1, 0, "horizontal difference = 7.500e-01\nvertical difference = 0.000e+00\n"},
        {2, 2, 1, "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"},
    };
    for (const thin_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xs) + "x" + std::to_string(c.ys));
        fresh_stack();
        int n = c.xs > c.ys ? c.xs : c.ys;
        // The guard avoids 0.0 / 0 for the 1x1 field. In 2x2 the values are 0, 1, 1, 2: the edge
        // columns are also the neighbouring pair, so jump and step cancel to 0.
        hf_entry e = field(c.xs, c.ys, [n](int x, int y) { return n > 1 ? double(x + y) / (n - 1) : 0; });
        int rc = -1;
        std::string text = report(e, &rc);
        EXPECT_EQ(text.substr(0, text.find("tile tolerance")), c.figures);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(Tile, EmptyEntryAndEmptyStack) {
    fresh_stack();
    hf_entry none;
    // An entry with no data counts as tilable and prints nothing even when asked to, whereas an
    // empty stack is reported and returns 2.
    EXPECT_EQ(hf_tilable(none, 0), 1);
    EXPECT_EQ(capture_output([&] { EXPECT_EQ(hf_tilable(none, 1), 1); }), "");
    int rc = -1;
    EXPECT_EQ(capture_output([&] { rc = hf_tilable_top(1); }), "Oops: stack empty.\n");
    EXPECT_EQ(rc, 2);
    push_real(4, 4, {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0});
    EXPECT_EQ(capture_output([&] { rc = hf_tilable_top(0); }), "");
    EXPECT_EQ(rc, 1);
}
