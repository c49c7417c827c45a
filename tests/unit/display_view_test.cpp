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
        FILE* f = std::tmpfile();
        std::fputs(commands, f);
        std::rewind(f);
        FILE* saved = shell.command_stream;
        int saved_taking = shell.taking_file;
        shell.command_stream = f;
        shell.taking_file = 1;
        std::string text = run([&] { last_result = view3d(stack_top(), words(options)); });
        shell.command_stream = saved;
        shell.taking_file = saved_taking;
        std::fclose(f);
        return text;
    }
    int last_result = -1;

    void SetUp() override {
        display_test::SetUp();
        shell.xwin_xsize = shell.xwin_ysize = 200;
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
    struct { float h; int fill, outline; } cases[] = {
        {1.0f, 127, 63}, {0.5f, 63, 31}, {0.2f, 25, 75},
        {3.0f, 127, 63},  // above the ramp: clamped
        {-1.0f, 0, 63},   // below it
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
    EXPECT_NE(text.find("contrast maximization is ON.\ncolor min,max: 40 - 80\n"), std::string::npos)
        << text;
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
