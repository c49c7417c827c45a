// show on a private Xvfb server, read back pixel by pixel: the grey stretch,
// nearest-lower sampling, the four quarters, the complex halves, the options.
#include <cmath>

#include "../display/display_fixture.h"
#include "shell/shell.h"

namespace {

using show_test = display_test;

// Opens the window at w x h with a first (throw-away) picture.
void open_window(int w, int h) {
    session.xwin_xsize = w;
    session.xwin_ysize = h;
    hf_entry e;
    hf_alloc_real(e, 1, 1, "t");
    show(e, words("show"));
}

TEST_P(show_test, StretchesByNearestLowerSampleOverTheFullRamp) {
    // Values from -1 to 3: the minimum paints 0, the maximum 127.
    push_real(4, 2, {-1, 0, 1, 3, 3, 2, 1, -1});
    session.xwin_xsize = 20;
    session.xwin_ysize = 10;
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    ASSERT_EQ(p.width, 20);
    ASSERT_EQ(p.height, 10);
    const int greys[2][4] = {{0, 31, 63, 127}, {127, 95, 63, 0}};
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++) EXPECT_EQ(p.at(x, y), greys[y / 5][x / 5]) << x << "," << y;
}

TEST_P(show_test, UnevenStretchTakesTheLowerSample) {
    push_real(3, 1, {0, 0.5f, 1});
    session.xwin_xsize = 10;
    session.xwin_ysize = 10;
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    // Column j shows element (j * 3) / 10.
    const int row[10] = {0, 0, 0, 0, 63, 63, 63, 127, 127, 127};
    for (int x = 0; x < 10; x++) EXPECT_EQ(p.at(x, 9), row[x]) << x;
}

TEST_P(show_test, ConstantMatrixPaintsBlack) {
    push_real(2, 1, {0, 1});
    open_window(20, 20);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    EXPECT_EQ(grab().count(127), 200u);
    push_real(2, 2, {5, 5, 5, 5});
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    EXPECT_EQ(grab().greys(), std::set<int>{0});
}

// Four fields, each half dark and half light in its own direction.
void push_four() {
    push_real(2, 1, {0, 1}, "a");  // three below the top: bottom right
    push_real(2, 1, {1, 0}, "b");  // two below: bottom left
    push_real(1, 2, {0, 1}, "c");  // one below: top right
    push_real(1, 2, {1, 0}, "d");  // the top: top left
}

TEST_P(show_test, FourEntriesInTheirQuarters) {
    push_four();
    open_window(40, 40);
    ASSERT_EQ(show(stack_top(), words("show 4")), 0);
    auto p = grab();
    EXPECT_STREQ(stack_top().name, "d");
    struct {
        int x, y, grey;
    } probes[] = {
        {5, 5, 127},  {5, 15, 0},     // d: light above, dark below
        {25, 5, 0},   {25, 15, 127},  // c
        {5, 25, 127}, {15, 25, 0},    // b: light left, dark right
        {25, 25, 0},  {35, 25, 127},  // a
    };
    for (auto& q : probes) EXPECT_EQ(p.at(q.x, q.y), q.grey) << q.x << "," << q.y;
}

TEST_P(show_test, FourWithOneEntryPaintsTheTopLeftQuarter) {
    push_real(2, 1, {0, 1});
    open_window(40, 40);
    show(stack_top(), words("show"));  // a full picture first: show 4 clears it
    ASSERT_EQ(show(stack_top(), words("show 4")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(15, 5), 127);
    EXPECT_EQ(p.count(127), 200u);  // 10 x 20 pixels, nothing in the other quarters
}

TEST_P(show_test, OddWidthGivesQuartersOfHalfAndTheRest) {
    push_real(2, 1, {0, 1});
    push_real(2, 1, {0, 1});
    open_window(301, 20);
    ASSERT_EQ(show(stack_top(), words("show 4")), 0);
    auto p = grab();
    // The top left quarter is 150 wide: dark up to column 74.
    EXPECT_EQ(p.at(74, 5), 0);
    EXPECT_EQ(p.at(75, 5), 127);
    EXPECT_EQ(p.at(149, 5), 127);
    // The top right one starts at 150 and is 151 wide: column j shows element
    // (2 j) / 151, light from 150 + 76.
    EXPECT_EQ(p.at(150, 5), 0);
    EXPECT_EQ(p.at(225, 5), 0);
    EXPECT_EQ(p.at(226, 5), 127);
    EXPECT_EQ(p.at(300, 5), 127);
}

TEST_P(show_test, ComplexFieldShowsItsHalvesAtAQuarterHeight) {
    push_complex(2, 2, {0, 1, 0, 1}, {5, 5, 7, 7});
    open_window(20, 20);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            int want = 0;
            if (y >= 5 && y < 15) {
                if (x < 10) want = x >= 5 ? 127 : 0;  // real plane: columns
                else want = y >= 10 ? 127 : 0;        // imaginary plane: rows
            }
            EXPECT_EQ(p.at(x, y), want) << x << "," << y;
        }
}

// On odd sizes the halves still sample at (2 i ysize) / h and (2 j xsize) / w
// over the whole rectangle, not at the steps of the half-size picture.
TEST_P(show_test, ComplexHalvesOnAnOddWindowSampleOverTheWholeRectangle) {
    push_complex(2, 2, {0, 1, 0, 1}, {5, 5, 7, 7});
    open_window(21, 25);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    ASSERT_EQ(p.width, 21);
    const int top = 25 / 4, half_h = 25 / 2, half_w = 21 / 2;
    for (int y = 0; y < 25; y++)
        for (int x = 0; x < 21; x++) {
            int want = 0;
            int i = y - top;
            if (i >= 0 && i < half_h && x < 2 * half_w) {
                if (x < half_w) want = (2 * x * 2) / 21 ? 127 : 0;  // real plane: columns
                else want = (2 * i * 2) / 25 ? 127 : 0;             // imaginary plane: rows
            }
            EXPECT_EQ(p.at(x, y), want) << x << "," << y;
        }
    // Where the two rules part: column 5 of the real half, row 6 of the
    // imaginary one are still the first sample.
    EXPECT_EQ(p.at(5, top + 1), 0);
    EXPECT_EQ(p.at(6, top + 1), 127);
    EXPECT_EQ(p.at(15, top + 6), 0);
    EXPECT_EQ(p.at(15, top + 7), 127);
}

TEST_P(show_test, FourWithoutClearingKeepsTheQuartersOfEmptySlots) {
    push_real(2, 1, {1, 0});
    open_window(40, 40);
    ASSERT_EQ(show(stack_top(), words("show")), 0);  // light left half, dark right half
    fresh_stack();
    push_real(2, 1, {1, 0});
    push_real(2, 1, {0, 1});
    ASSERT_EQ(show(stack_top(), words("show 4 nc")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(5, 5), 0);  // the top: dark then light
    EXPECT_EQ(p.at(15, 5), 127);
    EXPECT_EQ(p.at(25, 5), 127);  // one below: light then dark
    EXPECT_EQ(p.at(35, 5), 0);
    EXPECT_EQ(p.at(5, 25), 127);  // empty slots: the earlier picture
    EXPECT_EQ(p.at(25, 25), 0);
    EXPECT_EQ(p.at(19, 35), 127);
    EXPECT_EQ(p.at(20, 35), 0);
}

// A request below the least window size opens the least window and paints the
// requested size only; the next picture fills the window.
TEST_P(show_test, NewWindowIsPaintedAtTheRequestedSize) {
    push_real(4, 1, {0, 1, 1, 1});
    ASSERT_EQ(show(stack_top(), words("show X5 Y12")), 0);
    auto p = grab();
    ASSERT_EQ(p.width, 10);
    ASSERT_EQ(p.height, 12);
    for (int y = 0; y < 12; y++) {
        // Column j shows element (j * 4) / 5: greys 0 0 127 127 127.
        const int row[10] = {0, 0, 127, 127, 127, 0, 0, 0, 0, 0};
        for (int x = 0; x < 10; x++) EXPECT_EQ(p.at(x, y), row[x]) << x << "," << y;
    }
    EXPECT_EQ(session.xwin_xsize, 5);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    EXPECT_EQ(session.xwin_xsize, 10);
    EXPECT_EQ(grab().at(9, 11), 127);
}

TEST_P(show_test, NoClearKeepsWhatIsNotPainted) {
    push_real(2, 1, {1, 0});
    open_window(20, 20);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    push_complex(2, 2, {0, 0, 0, 0}, {0, 0, 0, 0});
    ASSERT_EQ(show(stack_top(), words("show NCxyz")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(2, 2), 127);  // above the halves: the earlier picture
    EXPECT_EQ(p.at(2, 10), 0);   // the real half painted over it
    EXPECT_EQ(p.at(2, 17), 127);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    EXPECT_EQ(grab().at(2, 2), 0);  // cleared
}

TEST_P(show_test, SizeOptionsOnlyBeforeTheWindowExists) {
    push_real(2, 1, {0, 1});
    ASSERT_EQ(show(stack_top(), words("show X400 Y200")), 0);
    XWindowAttributes a;
    XGetWindowAttributes(probe.d, xw.window, &a);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 200);
    ASSERT_EQ(show(stack_top(), words("show X100 Y50")), 0);
    XGetWindowAttributes(probe.d, xw.window, &a);
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(session.xwin_xsize, 400);  // the present size is the request now
    EXPECT_EQ(session.xwin_ysize, 200);
    // A window resized from outside is painted at its new size.
    XResizeWindow(probe.d, xw.window, 100, 60);
    XSync(probe.d, False);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(49, 59), 0);
    EXPECT_EQ(p.at(50, 59), 127);
}

TEST_P(show_test, OptionsSetTheirSettings) {
    push_real(2, 1, {0, 1});
    std::string text = run([] { EXPECT_EQ(show(stack_top(), words("show P7 T1 G3 foo W0 px")), 0); });
    EXPECT_EQ(text, "show: foo not recognized.\n");
    EXPECT_EQ(vars.nskip, 7);  // "px" has no number: unchanged
    EXPECT_EQ(vars.v_tile, 1);
    EXPECT_EQ(vars.graphmode, 3);
    EXPECT_TRUE(xw.window_opened);
}

TEST_P(show_test, EmptyStackOpensNothing) {
    fresh_stack();
    std::string text = run([&] { EXPECT_EQ(exec_line("show"), 1); });
    EXPECT_EQ(text, "No matrix to show.\n");
    EXPECT_EQ(xw.display, nullptr);
}

// A field larger than the window and a window larger than the field.
TEST_P(show_test, LargeFieldsAndWindows) {
    hf_entry e;
    ASSERT_EQ(hf_alloc_real(e, 1000, 700, "big"), 0);
    for (int y = 0; y < 700; y++)
        for (int x = 0; x < 1000; x++) e.at(x, y) = float(x);
    hf_range(e);
    hf_push(std::move(e));
    session.xwin_xsize = 250;
    session.xwin_ysize = 30;
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto p = grab();
    for (int x = 0; x < 250; x++) EXPECT_EQ(p.at(x, 29), int(4.0 * x * 127 / 999)) << x;
}

INSTANTIATE_TEST_SUITE_P(visuals, show_test, ::testing::Values(24, 8), depth_name);

// Without a server: the message, and a later show tries again.
TEST(show_no_display, ReportsAndTriesAgain) {
    xw_close();
    fresh_stack();
    push_real(2, 1, {0, 1});
    setenv("DISPLAY", ":59999", 1);
    std::string text = capture_output([] { EXPECT_EQ(show(stack_top(), words("show")), 1); });
    EXPECT_EQ(text, " Cannot open XDisplay.\n");
    EXPECT_FALSE(xw.window_opened);
    text = capture_output([] { EXPECT_EQ(show(stack_top(), words("show")), 1); });
    EXPECT_EQ(text, " Cannot open XDisplay.\n");
}

}  // namespace

namespace {

using show_guard_test = display_test;

// Elements outside the cached range (a stale cache) still paint greys of the
// ramp: the ends of the range; not-a-number (nodata) paints the no-data colour.
TEST_P(show_guard_test, ValuesOutsideTheCachedRangeStayOnTheRamp) {
    push_real(4, 1, {0, 1, 0, 1});
    hf_entry& e = stack_top();
    e.data[1] = 5;  // far above the cached maximum of 1
    e.data[2] = -3;
    e.data[3] = std::nanf("");
    session.xwin_xsize = 40;
    session.xwin_ysize = 10;
    ASSERT_EQ(show(e, words("show")), 0);
    auto p = grab();
    EXPECT_EQ(p.at(5, 5), 0);
    EXPECT_EQ(p.at(15, 5), 127);
    EXPECT_EQ(p.at(25, 5), 0);
    EXPECT_EQ(p.at(35, 5), XW_NODATA);
}

INSTANTIATE_TEST_SUITE_P(visuals, show_guard_test, ::testing::Values(24), depth_name);

}  // namespace
