// The X display layer on a private Xvfb server: the window, the grey ramp,
// images on 8-bit and deeper visuals, polygons, a full colormap, protocol
// errors and windows or connections that go away.
#include <X11/Xatom.h>

#include "../display/display_fixture.h"

namespace {

using layer = display_test;

TEST_P(layer, OpensTheNamedWindowWithItsAttributes) {
    ASSERT_EQ(xw_open(5, 300, XW_GREYS), 0);
    xw.window_opened = true;
    Window w = probe.find_window();
    ASSERT_EQ(w, xw.window);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(probe.d, w, &a));
    EXPECT_EQ(a.width, 10);  // raised to the minimum
    EXPECT_EQ(a.height, 300);
    EXPECT_EQ(a.border_width, 8);
    EXPECT_EQ(a.backing_store, Always);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_TRUE(a.save_under);
    EXPECT_EQ(a.depth, GetParam());
    char* icon = nullptr;
    ASSERT_TRUE(XGetIconName(probe.d, w, &icon));
    EXPECT_STREQ(icon, "Altorra 0.9");
    XFree(icon);
    EXPECT_EQ(xw_width(), 10);
    EXPECT_EQ(xw_height(), 300);
}

TEST_P(layer, RampHoldsOneHundredTwentyEightGreys) {
    ASSERT_EQ(xw_open(20, 20, XW_GREYS), 0);
    for (int i = 0; i < XW_GREYS; i++) {
        XColor c;
        c.pixel = xw.grey_pixels[i];
        XQueryColor(probe.d, DefaultColormap(probe.d, 0), &c);
        EXPECT_EQ(c.red >> 8, 2 * i) << "grey " << i;
        EXPECT_EQ(c.green, c.red);
        EXPECT_EQ(c.blue, c.red);
    }
    // The current grey after opening is 126.
    XGCValues v;
    XGetGCValues(xw.display, xw.gc, GCForeground, &v);
    EXPECT_EQ(v.foreground, xw.grey_pixels[126]);
}

// Every grey index reaches the screen as its own grey, on any visual.
TEST_P(layer, ImagesShowEveryGreyIndex) {
    ASSERT_EQ(xw_open(130, 20, XW_GREYS), 0);
    xw.window_opened = true;
    const int w = 128, h = 3;
    std::vector<unsigned char> buf(size_t(w * h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) buf[size_t(y * w + x)] = (unsigned char)x;
    xw_put_image(buf.data(), w, h, 1, 2);
    xw_flush();
    auto p = grab();
    for (int x = 0; x < w; x++) {
        EXPECT_EQ(p.at(x + 1, 2), x);
        EXPECT_EQ(p.at(x + 1, 4), x);
    }
    EXPECT_EQ(p.at(0, 2), 0);  // outside the image: the background
    EXPECT_EQ(p.at(129, 2), 0);
    EXPECT_EQ(p.at(5, 5), 0);
}

TEST_P(layer, PolygonsFillAndOutline) {
    ASSERT_EQ(xw_open(60, 30, XW_GREYS), 0);
    xw.window_opened = true;
    XPoint a[4] = {{2, 2}, {25, 2}, {2, 25}, {}};
    xw_polygon(3, a, 0, 40);  // fill only
    XPoint b[4] = {{32, 2}, {55, 2}, {32, 25}, {}};
    xw_polygon(3, b, 90, 40);
    xw_flush();
    EXPECT_EQ(b[3].x, 32);  // the first point repeated behind the last
    EXPECT_EQ(b[3].y, 2);
    auto p = grab();
    EXPECT_EQ(p.at(5, 5), 40);
    EXPECT_EQ(p.at(2, 2), 40);  // no outline on the first
    EXPECT_EQ(p.at(32, 2), 90);
    EXPECT_EQ(p.at(40, 2), 90);   // top edge
    EXPECT_EQ(p.at(32, 10), 90);  // left edge
    EXPECT_EQ(p.at(36, 6), 40);   // inside
}

TEST_P(layer, ClearPaintsGreyZeroAndLeavesItCurrent) {
    ASSERT_EQ(xw_open(30, 30, XW_GREYS), 0);
    xw.window_opened = true;
    std::vector<unsigned char> buf(30 * 30, 100);
    xw_put_image(buf.data(), 30, 30, 0, 0);
    xw_width();
    xw_height();
    xw_clear();
    xw_flush();
    auto p = grab();
    EXPECT_EQ(p.greys(), std::set<int>{0});
    XGCValues v;
    XGetGCValues(xw.display, xw.gc, GCForeground, &v);
    EXPECT_EQ(v.foreground, xw.grey_pixels[0]);
}

TEST_P(layer, ProtocolErrorsAreReportedNotFatal) {
    ASSERT_EQ(xw_open(30, 30, XW_GREYS), 0);
    xw.window_opened = true;
    std::string text = run(
        [] {
            XFreePixmap(xw.display, 0x1234567);
            xw_flush();
        },
        true);
    EXPECT_NE(text.find("X error: BadPixmap"), std::string::npos) << text;
    EXPECT_TRUE(xw.window_opened);
    XPoint a[4] = {{2, 2}, {25, 2}, {2, 25}, {}};
    xw_polygon(3, a, 0, 77);
    xw_flush();
    EXPECT_EQ(grab().at(5, 5), 77);
}

// The window destroyed by another client: reported, and the next show opens
// a new one.
TEST_P(layer, DestroyedWindowIsReplacedAtTheNextShow) {
    push_real(2, 1, {0, 1});
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    Window first = xw.window;
    XDestroyWindow(probe.d, first);
    XSync(probe.d, False);
    std::string text = run([] { EXPECT_EQ(show(stack_top(), words("show")), 0); }, true);
    EXPECT_EQ(text, "The display window was closed.\n");
    EXPECT_TRUE(xw.window_opened);
    EXPECT_EQ(probe.find_window(), xw.window);
    EXPECT_EQ(grab().at(299, 0), 127);
}

// The connection killed (as a window manager does to close the window of a
// client that does not ask to be told): reported, the program goes on.
TEST_P(layer, KilledConnectionIsReplacedAtTheNextShow) {
    push_real(2, 1, {0, 1});
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    XKillClient(probe.d, xw.window);
    XSync(probe.d, False);
    std::string text = run([] { EXPECT_EQ(show(stack_top(), words("show")), 0); }, true);
    EXPECT_EQ(text, "Lost the connection to the X display; the window is gone.\n");
    EXPECT_TRUE(xw.window_opened);
    EXPECT_EQ(probe.find_window(), xw.window);
    EXPECT_EQ(grab().at(299, 0), 127);
}

INSTANTIATE_TEST_SUITE_P(visuals, layer, ::testing::Values(24, 8), depth_name);

// Images on further TrueColor depths (16 bits: 5-6-5 pixels, 30 bits: 10 per channel).
class deep_layer : public display_test {};
TEST_P(deep_layer, ImagesShowEveryGreyIndex) {
    ASSERT_EQ(xw_open(130, 10, XW_GREYS), 0);
    xw.window_opened = true;
    std::vector<unsigned char> buf(128);
    for (int x = 0; x < 128; x++) buf[size_t(x)] = (unsigned char)(127 - x);
    xw_put_image(buf.data(), 128, 1, 0, 0);
    xw_flush();
    XImage* im = XGetImage(probe.d, xw.window, 0, 0, 128, 1, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    for (int x = 0; x < 128; x++) EXPECT_EQ(XGetPixel(im, x, 0), xw.grey_pixels[127 - x]) << x;
    XDestroyImage(im);
}
INSTANTIATE_TEST_SUITE_P(visuals, deep_layer, ::testing::Values(16, 30), depth_name);

// An 8-bit colormap with only a few free cells: the window still opens, the
// first grey that found no cell is named once, and it and the later failing
// greys use their own index as pixel value.
class full_colormap : public display_test {};
TEST_P(full_colormap, FailingGreysUseTheirIndex) {
    Colormap cmap = DefaultColormap(probe.d, 0);
    std::vector<unsigned long> taken;
    unsigned long pixel, planes;
    while (XAllocColorCells(probe.d, cmap, False, &planes, 0, &pixel, 1)) taken.push_back(pixel);
    const int free_cells = 10;
    ASSERT_GT(taken.size(), size_t(free_cells));
    XFreeColors(probe.d, cmap, taken.data() + taken.size() - free_cells, free_cells, 0);
    taken.resize(taken.size() - free_cells);
    XSync(probe.d, False);

    std::string text = run([] { EXPECT_EQ(xw_open(20, 20, XW_GREYS), 0); });
    // Grey 0 shares the black cell; greys 1 .. 10 take the free cells.
    EXPECT_EQ(text, "Can not alloc color 11:  colormap full\n");
    // Later greys either share a read-only cell that already holds their colour
    // or failed as well and use their index.
    EXPECT_EQ(xw.grey_pixels[11], 11u);
    int failed = 0;
    for (int i = 1; i < XW_GREYS; i++) {
        XColor c;
        c.pixel = xw.grey_pixels[i];
        XQueryColor(probe.d, cmap, &c);
        if (xw.grey_pixels[i] == (unsigned long)i && c.red >> 8 != 2 * i) failed++;
        else EXPECT_EQ(c.red >> 8, 2 * i) << "grey " << i;
    }
    EXPECT_GT(failed, 100);

    // Reopened in the same run: the message is not repeated.
    xw_close();
    text = run([] { EXPECT_EQ(xw_open(20, 20, XW_GREYS), 0); });
    EXPECT_EQ(text, "");
    xw_close();
    XFreeColors(probe.d, cmap, taken.data(), int(taken.size()), 0);
    XSync(probe.d, False);
}
INSTANTIATE_TEST_SUITE_P(visuals, full_colormap, ::testing::Values(8), depth_name);

}  // namespace
