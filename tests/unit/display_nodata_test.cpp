// Nodata (NaN) and infinities on the displays: show and view3d draw them in
// the no-data colour and the rest of the field as usual.
#include <cmath>
#include <limits>

#include "../display/display_fixture.h"

namespace {

using nodata_display_test = display_test;

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float pinf = std::numeric_limits<float>::infinity();

// One infinite value no longer turns the picture black: the finite part
// spans the whole ramp, nodata and the infinity take the no-data colour.
TEST_P(nodata_display_test, ShowStretchesTheFinitePart) {
    push_real(4, 1, {0, pinf, 1, qnan});
    session.xwin_xsize = 40;
    session.xwin_ysize = 10;
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(5, 5), 0);
    EXPECT_EQ(p.at(15, 5), XW_NODATA);
    EXPECT_EQ(p.at(25, 5), 127);
    EXPECT_EQ(p.at(35, 5), XW_NODATA);
}

// view3d: the cells around a nodata point in the no-data colour, the others
// shaded; a clean field shows no such colour.
TEST_P(nodata_display_test, View3dPaintsTheCellsAroundNodata) {
    session.xwin_xsize = session.xwin_ysize = 200;
    for (bool hole : {false, true}) {
        fresh_stack();
        hf_entry e;
        hf_alloc_real(e, 8, 8, "t");
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) e.at(x, y) = 0.3f + 0.02f * float(x + y);
        if (hole) e.at(3, 4) = qnan;
        hf_range(e);
        hf_push(std::move(e));
        for (const char* shading : {"view3d S0", "view3d S1", "view3d S3"}) {
            int result = -1;
            run_viewer(shading, "", &result);
            EXPECT_EQ(result, 0);
            auto p = grab();
            EXPECT_EQ(p.count(XW_NODATA) > 100, hole) << shading;
            EXPECT_EQ(p.count(-1), 0u) << shading;
            EXPECT_GE(p.greys().size(), hole ? 3u : 2u) << shading;  // the ground is drawn too
        }
    }
}

INSTANTIATE_TEST_SUITE_P(visuals, nodata_display_test, ::testing::Values(24), depth_name);

}  // namespace
