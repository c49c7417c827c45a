// The 3D viewer on a private Xvfb server: the greys of the shading models on
// known ground, contrast maximisation, tiling, degenerate fields, and the
// viewer's state across commands.
#include "../display/display_fixture.h"

namespace {

class view_test : public display_test {
protected:
    // Runs view3d on the top entry with `options`, the viewer reading
    // `commands` as a script would; returns what it printed.
    std::string viewer(const char* options, const char* commands = "") {
        return run_viewer(options, commands, &last_result);
    }
    int last_result = -1;

    void SetUp() override {
        display_test::SetUp();
        session.xwin_xsize = session.xwin_ysize = 200;
    }
};

void push_level(int xs, int ys, float h) {
    hf_entry e;
    hf_alloc_real(e, xs, ys, "level");
    for (size_t k = 0; k < e.count(); k++) e.data[k] = h;
    hf_range(e);
    hf_push(std::move(e));
}

TEST_P(view_test, LevelGroundSlopeAndLightGreys) {
    push_level(8, 8, 0.5f);
    viewer("view3d S2");
    EXPECT_EQ(last_result, 0);
    auto p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 72}));
    EXPECT_GT(p.count(72), 2000u);
    viewer("view3d S3");
    p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 50}));
    EXPECT_GT(p.count(50), 2000u);
}

TEST_P(view_test, HeightShadingFillsAndOutlines) {
    struct {
        float h;
        int fill, outline;
    } cases[] = {
        {1.0f, 127, 63}, {0.5f, 63, 31}, {0.2f, 25, 75}, {3.0f, 127, 63},  // above the ramp: clamped
        {-1.0f, 0, 63},                                                    // below it
    };
    for (auto& c : cases) {
        fresh_stack();
        push_level(8, 8, c.h);
        viewer("view3d S1");
        auto p = grab();
        EXPECT_EQ(p.greys(), (std::set<int>{0, c.fill, c.outline})) << c.h;
        EXPECT_GT(p.count(c.outline), 100u) << c.h;
        if (c.fill) {
            EXPECT_GT(p.count(c.fill), 100u) << c.h;
        }
    }
}

// One cell of a 2 x 2 field seen from the default eye in a 200 x 200 window:
// cx = cy = 100, yoff = trunc((-2 / 3 + -4 / 3) * 100) = -200, the cell spans
// x -1 .. 0 and z 0 .. -1, so its corners land at P00 (-11, 122), P01 (100, 122),
// P10 (-66, 233) and P11 (100, 233).
TEST_P(view_test, WireframeCornersFollowThePerspective) {
    push_level(2, 2, 0);
    viewer("view3d S0");
    auto p = grab();
    ASSERT_EQ(p.width, 200);
    for (int x = 0; x < 200; x++) {
        EXPECT_EQ(p.at(x, 121), 0) << x;                   // nothing above the back edge
        EXPECT_EQ(p.at(x, 122), x <= 100 ? 127 : 0) << x;  // the back edge P00 - P01
    }
    for (int y = 123; y < 200; y++) {
        EXPECT_EQ(p.at(100, y), 127) << y;  // the right edge P01 - P11
        EXPECT_EQ(p.at(101, y), 0) << y;
    }
    EXPECT_EQ(p.at(50, 183), 127);  // the diagonal P00 - P11, of slope 1
    EXPECT_EQ(p.at(50, 150), 0);    // inside triangle A: filled black
    EXPECT_EQ(p.at(20, 183), 0);    // inside triangle B
}

// Tiled, the 2 x 2 field spans rows 0 .. 3 and columns -1 .. 3: three strips
// whose edges lie at z = 2, 1, 0 and -1, that is at y = 33, 66, 122 (and 233,
// below the window), each across the whole window; untiled only z = 0 and -1.
TEST_P(view_test, TiledWireframeAddsStripsBehindTheField) {
    push_level(2, 2, 0);
    viewer("view3d S0 T1");
    auto p = grab();
    for (int x = 0; x < 200; x++) {
        EXPECT_EQ(p.at(x, 32), 0) << x;
        EXPECT_EQ(p.at(x, 33), 127) << x;
        EXPECT_EQ(p.at(x, 66), 127) << x;
        EXPECT_EQ(p.at(x, 122), 127) << x;
    }
    viewer("view3d T0");
    p = grab();
    EXPECT_EQ(p.at(50, 33), 0);
    EXPECT_EQ(p.at(50, 66), 0);
    EXPECT_EQ(p.at(50, 122), 127);
}

// Sloping cells: SLOPE grey trunc((atan2(a, b) - 1) * 127) of each triangle's
// profile along x, LIGHT grey trunc((cos * 0.8 + 0.8) * 63) of its normal.
TEST_P(view_test, SlopeAndLightGreysOfTiltedCells) {
    struct {
        std::initializer_list<float> h;
        int shader;
        std::set<int> greys;
    } cases[] = {
        {{0, 1, 0, 1}, 2, {0, 35}},                                   // rising to the right
        {{1, 0, 1, 0}, 2, {0, 109}},                                  // falling to the right
        {{0, 0, 1, 1}, 2, {0, 72}},                                   // level along x
        {{0, 1, 1, 1}, 2, {0, 35, 72}},                               // triangle A rises, B is level along x
        {{1, 0, 0, 0}, 2, {0, 109, 72}}, {{0, 1, 0, 1}, 3, {0, 40}},  // turned away from the light
        {{1, 0, 1, 0}, 3, {0, 60}},                                   // turned towards it
        {{1, 1, 0, 0}, 3, {0, 60}},
    };
    for (auto& c : cases) {
        fresh_stack();
        push_real(2, 2, c.h);
        viewer(c.shader == 2 ? "view3d S2" : "view3d S3");
        auto p = grab();
        EXPECT_EQ(p.greys(), c.greys) << "S" << c.shader << " " << *c.h.begin();
        for (int g : c.greys) EXPECT_GT(p.count(g), 200u) << g;
    }
}

TEST_P(view_test, WireframeIsWhiteEdgesOnBlack) {
    push_level(8, 8, 0.5f);
    viewer("view3d S0");
    auto p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 127}));
    EXPECT_GT(p.count(127), 300u);
}

// Two cells of HEIGHT greys 40 and 80: with contrast maximisation they paint
// 0 and 127.
TEST_P(view_test, ContrastMaximisationStretchesTheRecordedGreys) {
    push_real(3, 2, {0.32f, 0.32f, 0.94f, 0.32f, 0.32f, 0.94f});
    std::string text = viewer("view3d S1 P1", "V\n");
    EXPECT_NE(text.find("color min,max: 40 - 80\n"), std::string::npos) << text;
    auto p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 40, 80, 40 / 2 + 63}));

    text = viewer("view3d", "V\nM\nV\n");
    p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 127, 63}));
    EXPECT_GT(p.count(127), 100u);
    EXPECT_NE(text.find("contrast maximization is ON.\ncolor min,max: 40 - 80\n"), std::string::npos) << text;
}

TEST_P(view_test, EqualRecordedGreysAreNotStretched) {
    push_level(8, 8, 0.5f);
    viewer("view3d S2", "M\n");
    EXPECT_EQ(grab().greys(), (std::set<int>{0, 72}));
}

TEST_P(view_test, OneRowOrOneColumnDrawsNothing) {
    push_level(8, 8, 0.5f);
    viewer("view3d S2");
    ASSERT_GT(grab().count(72), 0u);
    push_level(8, 1, 0.5f);
    viewer("view3d");
    EXPECT_EQ(grab().greys(), std::set<int>{0});
    push_level(8, 8, 0.5f);
    viewer("view3d");
    push_level(1, 8, 0.5f);
    viewer("view3d");
    EXPECT_EQ(grab().greys(), std::set<int>{0});
}

TEST_P(view_test, SmallestFieldsAndWideStepsDrawOneCell) {
    push_level(2, 2, 0.5f);
    viewer("view3d S2");
    auto small = grab().count(72);
    EXPECT_GT(small, 100u);
    push_level(50, 50, 0.5f);
    std::string text = viewer("view3d S2 P1000");
    EXPECT_NE(text.find("Note: For faster preview, P1000 has been set.\n"), std::string::npos);
    auto p = grab();
    EXPECT_EQ(p.greys(), (std::set<int>{0, 72}));
    // One cell from x = -1 to 0.96 and z = 0.96 to -1, wider than the 2 x 2 field's.
    EXPECT_GT(p.count(72), small);
}

TEST_P(view_test, ZeroLightVectorPaintsBlack) {
    push_level(8, 8, 0.5f);
    std::string text = viewer("view3d S3", "L 0 0 0\nV\n");
    EXPECT_EQ(grab().greys(), std::set<int>{0});
    EXPECT_NE(text.find("light vector: 0.000000 0.000000 0.000000\n"), std::string::npos) << text;
    view.l1 = 1, view.l2 = 0, view.l3 = -1;
}

TEST_P(view_test, TilingShowsSixCopies) {
    push_level(8, 8, 0.5f);
    viewer("view3d S2 P1 T0");
    size_t single = grab().count(72);
    viewer("view3d", "T\n");
    EXPECT_EQ(vars.v_tile, 1);
    EXPECT_GT(grab().count(72), single * 3 / 2);
}

TEST_P(view_test, UpdateOffDrawsNothingUntilSwitchedOn) {
    push_level(8, 8, 0.5f);
    viewer("view3d S2", "W\n");
    EXPECT_FALSE(view.update);
    // A new view3d leaves the window as it was: paint it grey 9 first.
    XSetWindowBackground(probe.d, xw.window, xw.grey_pixels[9]);
    XClearWindow(probe.d, xw.window);
    XSync(probe.d, False);
    viewer("view3d S0", "+\n+\n");
    EXPECT_EQ(grab().greys(), std::set<int>{9});
    std::string text = viewer("view3d", "+\n+\nW\nV\n");
    EXPECT_TRUE(view.update);
    EXPECT_NE(text.find("vertical scale: 0.507000\n"), std::string::npos) << text;
    EXPECT_EQ(grab().greys(), (std::set<int>{0, 127}));
}

INSTANTIATE_TEST_SUITE_P(visuals, view_test, ::testing::Values(24, 8), depth_name);

}  // namespace

namespace {

using view_guard_test = view_test;

// The eye just in front of the grid puts near corners tens of thousands of
// pixels away: they are held at the end of the 16-bit range on their own side
// of the window. A cell wholly to the left of the window stays invisible (a
// corner wrapped round to the right would drag its triangles across).
TEST_P(view_guard_test, NearEyeKeepsCornersOnTheirSide) {
    push_level(2, 2, 0.5f);
    std::string text = viewer("view3d S3", "E 0.5 -2 0\nV\n");
    EXPECT_NE(text.find("eye coords:   0.500000 -2.000000 -1.010000\n"), std::string::npos) << text;
    EXPECT_EQ(grab().greys(), std::set<int>{0});
    viewer("view3d", "E 0 -2 -3\n");
    EXPECT_EQ(grab().greys(), (std::set<int>{0, 50}));
}

INSTANTIATE_TEST_SUITE_P(visuals, view_guard_test, ::testing::Values(24), depth_name);

}  // namespace
