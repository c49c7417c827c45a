// The software rasteriser against the X server itself: a table of primitives
// drawn into the window by X requests and into a picture in memory by the
// rasteriser must agree in every pixel, at depth 24 and on an 8-bit
// PseudoColor screen. Also, without a server: clipping never changes a pixel.
#include <random>

#include "../display/display_fixture.h"
#include "display/raster.h"

namespace {

// One primitive of the table, drawn either way.
struct primitive {
    enum kind_t { FILL, OUTLINE, POINT, IMAGE, TRIANGLE } kind;
    int grey;
    int outline = 0;                   // a triangle's outline grey (0: none)
    std::vector<raster_pt> pts;        // corners, outline points or the point
    int w = 0, h = 0;                  // image size
    std::vector<unsigned char> image;  // grey indices
};

// Random corners on a circle around a centre, in order: a convex polygon of
// either orientation.
std::vector<raster_pt> convex(std::mt19937& rng, double cx, double cy, double r, int n, bool clockwise) {
    std::uniform_real_distribution<double> u(0, 2 * M_PI);
    std::vector<double> a(static_cast<size_t>(n));
    for (double& v : a) v = u(rng);
    std::sort(a.begin(), a.end());
    if (clockwise) std::reverse(a.begin(), a.end());
    std::vector<raster_pt> pts;
    for (double v : a) pts.push_back({int(std::lround(cx + r * std::cos(v))), int(std::lround(cy + r * std::sin(v)))});
    return pts;
}

// The table for one seed: polygons of 3 to 6 corners in both orientations,
// slivers and collinear triangles, one-pixel and two-pixel polygons, shapes
// partly or wholly outside the window (out to the 16-bit coordinate limit),
// closed outlines, points in and out of the window and clipped images.
std::vector<primitive> table(unsigned seed, int W, int H) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grey(1, 127), small(-3, 3);
    std::uniform_real_distribution<double> px(-0.3 * W, 1.3 * W), py(-0.3 * H, 1.3 * H), radius(1, 60);
    std::vector<primitive> t;
    for (int k = 0; k < 60; k++) {
        primitive p;
        p.grey = grey(rng);
        int choice = k % 10;
        double cx = px(rng), cy = py(rng);
        if (choice <= 2) {  // convex polygons, and the viewer's triangles
            p.kind = choice == 2 ? primitive::TRIANGLE : primitive::FILL;
            p.pts = convex(rng, cx, cy, radius(rng), choice == 2 ? 3 : 3 + k % 4, k % 2 == 0);
            p.outline = k % 4 == 2 ? 0 : grey(rng);
        } else if (choice == 3) {  // a sliver: long and thin, or three points on a line
            p.kind = primitive::FILL;
            int dx = std::uniform_int_distribution<int>(-200, 200)(rng);
            int dy = std::uniform_int_distribution<int>(-200, 200)(rng);
            int x0 = int(cx), y0 = int(cy);
            if (k % 20 == 3) p.pts = std::vector<raster_pt>{{x0, y0}, {x0 + dx, y0 + dy}, {x0 + 2 * dx, y0 + 2 * dy}};
            else p.pts = std::vector<raster_pt>{{x0, y0}, {x0 + dx, y0 + dy}, {x0 + dx + small(rng), y0 + dy + 1}};
        } else if (choice == 4) {  // one or two pixels across
            p.kind = primitive::FILL;
            int x0 = int(cx), y0 = int(cy);
            p.pts = std::vector<raster_pt>{{x0, y0}, {x0 + 1 + (k % 2), y0}, {x0, y0 + 1 + (k % 3 == 0)}};
        } else if (choice == 5) {  // far outside, crossing the window
            p.kind = k % 20 == 5 ? primitive::FILL : primitive::OUTLINE;
            // Out to the 16-bit limit less the window's origin in the screen
            // (its border): the server adds the origin to every corner in
            // 16 bits, and beyond that it wraps round (the rasteriser does not).
            const int limit = k % 30 == 5 ? 32767 - 8 : 3000;
            std::uniform_int_distribution<int> far(-limit, limit);
            p.pts = std::vector<raster_pt>{{far(rng), far(rng)}, {far(rng), far(rng)}, {far(rng), far(rng)}};
            if (p.kind == primitive::OUTLINE) p.pts.push_back(p.pts[0]);
        } else if (choice <= 7) {  // closed outlines
            p.kind = primitive::OUTLINE;
            p.pts = convex(rng, cx, cy, radius(rng), 3 + k % 3, k % 2 == 0);
            p.pts.push_back(p.pts[0]);
        } else if (choice == 8) {
            p.kind = primitive::POINT;
            p.pts = std::vector<raster_pt>{{int(cx), int(cy)}};
        } else {
            p.kind = primitive::IMAGE;
            p.w = 1 + int(radius(rng)), p.h = 1 + int(radius(rng)) / 2;
            p.pts = std::vector<raster_pt>{{int(cx), int(cy)}};
            for (int i = 0; i < p.w * p.h; i++) p.image.push_back((unsigned char)grey(rng));
        }
        t.push_back(std::move(p));
    }
    return t;
}

class raster_vs_server : public display_test {
protected:
    // Draws the table through X requests into the window.
    void draw_by_server(const std::vector<primitive>& t) {
        Display* d = xw.display;
        for (const primitive& p : t) {
            XSetForeground(d, xw.gc, xw.grey_pixels[p.grey]);
            std::vector<XPoint> xp;
            for (const raster_pt& q : p.pts) xp.push_back({short(q.x), short(q.y)});
            switch (p.kind) {
            case primitive::FILL:
                XFillPolygon(d, xw.window, xw.gc, xp.data(), int(xp.size()), Convex, CoordModeOrigin);
                break;
            case primitive::OUTLINE: XDrawLines(d, xw.window, xw.gc, xp.data(), int(xp.size()), CoordModeOrigin); break;
            case primitive::POINT: XDrawPoint(d, xw.window, xw.gc, xp[0].x, xp[0].y); break;
            case primitive::TRIANGLE:
                XFillPolygon(d, xw.window, xw.gc, xp.data(), 3, Convex, CoordModeOrigin);
                if (p.outline) {
                    xp.push_back(xp[0]);
                    XSetForeground(d, xw.gc, xw.grey_pixels[p.outline]);
                    XDrawLines(d, xw.window, xw.gc, xp.data(), 4, CoordModeOrigin);
                }
                break;
            case primitive::IMAGE: {
                XImage* im = XCreateImage(d, xw.visual, unsigned(xw.depth), ZPixmap, 0, nullptr, unsigned(p.w),
                                          unsigned(p.h), 32, 0);
                ASSERT_NE(im, nullptr);
                std::vector<char> bytes(size_t(im->bytes_per_line) * size_t(p.h));
                im->data = bytes.data();
                for (int y = 0; y < p.h; y++)
                    for (int x = 0; x < p.w; x++) XPutPixel(im, x, y, xw.grey_pixels[p.image[size_t(y * p.w + x)]]);
                XPutImage(d, xw.window, xw.gc, im, 0, 0, xp[0].x, xp[0].y, unsigned(p.w), unsigned(p.h));
                im->data = nullptr;
                XDestroyImage(im);
                break;
            }
            }
        }
        XSync(d, False);
    }
    static void draw_by_rasteriser(raster_picture& pic, const std::vector<primitive>& t) {
        for (const primitive& p : t) {
            switch (p.kind) {
            case primitive::FILL: raster_fill_convex(pic, p.pts.data(), int(p.pts.size()), p.grey); break;
            case primitive::OUTLINE: raster_polyline(pic, p.pts.data(), int(p.pts.size()), p.grey); break;
            case primitive::POINT: raster_point(pic, p.pts[0].x, p.pts[0].y, p.grey); break;
            case primitive::TRIANGLE: raster_triangle(pic, p.pts.data(), p.grey, p.outline); break;
            case primitive::IMAGE: raster_image(pic, p.image.data(), p.w, p.h, p.pts[0].x, p.pts[0].y, 127); break;
            }
        }
    }
};

TEST_P(raster_vs_server, EveryPixelOfTheTableAgrees) {
    const int W = 240, H = 180;
    ASSERT_EQ(xw_open(W, H, XW_GREYS), 0);
    xw.window_opened = true;
    XSetLineAttributes(xw.display, xw.gc, 0, LineSolid, CapNotLast, JoinMiter);
    for (unsigned seed = 1; seed <= 40; seed++) {
        XSetForeground(xw.display, xw.gc, xw.grey_pixels[0]);
        XFillRectangle(xw.display, xw.window, xw.gc, 0, 0, W, H);
        std::vector<primitive> t = table(seed, W, H);
        draw_by_server(t);
        raster_picture pic;
        ASSERT_TRUE(raster_resize(pic, W, H));
        draw_by_rasteriser(pic, t);
        auto screen = grab();
        ASSERT_EQ(screen.width, W);
        int differ = 0, first = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (screen.at(x, y) != pic.at(x, y) && differ++ == 0) first = y * W + x;
        EXPECT_EQ(differ, 0) << "seed " << seed << ", first at (" << first % W << ", " << first / W << ")";
    }
}

// Each octant and every tie: lines from one centre to every point of a
// square ring, drawn one at a time.
TEST_P(raster_vs_server, ZeroWidthLinesInEveryDirection) {
    const int W = 64, H = 64;
    ASSERT_EQ(xw_open(W, H, XW_GREYS), 0);
    xw.window_opened = true;
    XSetLineAttributes(xw.display, xw.gc, 0, LineSolid, CapNotLast, JoinMiter);
    std::vector<raster_pt> ends;
    for (int k = -12; k <= 12; k++) {
        ends.push_back({32 + k, 20});
        ends.push_back({32 + k, 44});
        ends.push_back({20, 32 + k});
        ends.push_back({44, 32 + k});
    }
    for (int from = 0; from < 2; from++) {
        // from the centre outwards, then from the ring inwards
        for (const raster_pt& e : ends) {
            raster_pt a = from ? e : raster_pt{32, 32}, b = from ? raster_pt{32, 32} : e;
            XSetForeground(xw.display, xw.gc, xw.grey_pixels[0]);
            XFillRectangle(xw.display, xw.window, xw.gc, 0, 0, W, H);
            primitive p{primitive::OUTLINE, 99, 0, {a, b}, 0, 0, {}};
            draw_by_server({p});
            raster_picture pic;
            raster_resize(pic, W, H);
            draw_by_rasteriser(pic, {p});
            auto screen = grab();
            int differ = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) differ += screen.at(x, y) != pic.at(x, y);
            EXPECT_EQ(differ, 0) << "(" << a.x << ", " << a.y << ") to (" << b.x << ", " << b.y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(visuals, raster_vs_server, ::testing::Values(24, 8), depth_name);

// Clipping: a primitive drawn into a small picture gives exactly the pixels
// of the same primitive drawn into a large one around it, cut out.
TEST(raster_clipping, ClippedPixelsAreThoseOfTheWholeShape) {
    const int W = 50, H = 40, margin = 700;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> c(-margin + 1, margin + W - 2);
    for (int trial = 0; trial < 300; trial++) {
        raster_pt pts[4] = {{c(rng), c(rng)}, {c(rng), c(rng)}, {c(rng), c(rng)}, {}};
        pts[3] = pts[0];
        raster_pt shifted[4];
        for (int k = 0; k < 4; k++) shifted[k] = {pts[k].x + margin, pts[k].y + margin};
        raster_picture small, big;
        raster_resize(small, W, H);
        raster_resize(big, W + 2 * margin, H + 2 * margin);
        bool lines = trial % 2;
        if (lines) {
            raster_polyline(small, pts, 4, 5);
            raster_polyline(big, shifted, 4, 5);
        } else {
            raster_fill_convex(small, pts, 3, 5);
            raster_fill_convex(big, shifted, 3, 5);
        }
        int differ = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) differ += small.at(x, y) != big.at(x + margin, y + margin);
        ASSERT_EQ(differ, 0) << (lines ? "outline" : "fill") << " (" << pts[0].x << ", " << pts[0].y << ") ("
                             << pts[1].x << ", " << pts[1].y << ") (" << pts[2].x << ", " << pts[2].y << ")";
    }
}

// The scan rule on shapes whose pixels are known: a rectangle covers
// [x0, x1) x [y0, y1); a segment leaves out its last point; a resized
// picture keeps what both sizes share.
TEST(raster_rules, HalfOpenFillsLastPointsAndResizing) {
    raster_picture p;
    raster_resize(p, 10, 10);
    raster_pt rect[4] = {{2, 3}, {7, 3}, {7, 8}, {2, 8}};
    raster_fill_convex(p, rect, 4, 9);
    int n = 0;
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            bool inside = x >= 2 && x < 7 && y >= 3 && y < 8;
            EXPECT_EQ(p.at(x, y), inside ? 9 : 0) << x << "," << y;
            n += inside;
        }
    EXPECT_EQ(n, 25);
    raster_pt seg[2] = {{0, 0}, {4, 0}};
    raster_polyline(p, seg, 2, 3);
    EXPECT_EQ(p.at(3, 0), 3);
    EXPECT_EQ(p.at(4, 0), 0);
    ASSERT_TRUE(raster_resize(p, 6, 12));
    EXPECT_EQ(p.at(2, 3), 9);
    EXPECT_EQ(p.at(5, 7), 9);
    EXPECT_EQ(p.at(2, 11), 0);
    raster_image(p, std::vector<unsigned char>{200, 1}.data(), 2, 1, 4, 0, 127);
    EXPECT_EQ(p.at(4, 0), 127);  // above the ramp: its top
    EXPECT_EQ(p.at(5, 0), 1);
}

}  // namespace
