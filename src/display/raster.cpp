// The software rasteriser (see raster.h). The polygon scan and the line
// stepping follow the X server's integer algorithms step for step, so that
// every tie falls the same way as on the screen.
#include "display/raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

unsigned char grey_byte(int g) { return (unsigned char)(g < 0 ? 0 : g > 255 ? 255 : g); }

// One pixel row span [x0, x1) of row y, clipped (unless the caller knows it
// lies inside).
template <bool clip = true>
inline void span(raster_picture& p, int y, int x0, int x1, unsigned char g) {
    if (clip) {
        if (y < 0 || y >= p.height) return;
        if (x0 < 0) x0 = 0;
        if (x1 > p.width) x1 = p.width;
    }
    if (x1 - x0 > 16) {
        std::memset(p.row(y) + x0, g, size_t(x1 - x0));
    } else {
        unsigned char* d = p.row(y);
        for (int x = x0; x < x1; x++) d[x] = g;
    }
}

// An edge of a polygon walked one scan line at a time: x moves by m or m1
// whole pixels per line as the error term d decides (the server's
// Bresenham edge, which rounds the crossing of each line towards the right).
struct poly_edge {
    int x = 0, d = 0, m = 0, m1 = 0, incr1 = 0, incr2 = 0;
    int x1 = 0, dx = 0, dy = 0, taken = 0;  // the edge's start and the lines walked

    // The edge from x1 to x2 over dy lines; a horizontal edge (dy 0) is
    // never walked and leaves the edge as it was.
    void start(int dy, int x1, int x2) {
        if (dy == 0) return;
        x = x1;
        this->x1 = x1;
        this->dy = dy;
        taken = 0;
        const int dx = this->dx = x2 - x1;
        m = (dx < dy && -dx < dy) ? 0 : dx / dy;  // the quotient, without a division when small
        if (dx < 0) {
            m1 = m - 1;
            incr1 = -2 * dx + 2 * dy * m1;
            incr2 = -2 * dx + 2 * dy * m;
            d = 2 * m * dy - 2 * dx - 2 * dy;
        } else {
            m1 = m + 1;
            incr1 = 2 * dx - 2 * dy * m1;
            incr2 = 2 * dx - 2 * dy * m;
            d = -2 * m * dy + 2 * dx;
        }
    }
    void step() {
        bool big = m1 > 0 ? d > 0 : d >= 0;
        if (big) {
            x += m1;
            d += incr1;
        } else {
            x += m;
            d += incr2;
        }
        taken++;
    }
    // n steps at once. With r = dx - m dy, after n lines the walk has taken
    // ceil(n r / dy) steps of m1 (dx >= 0), or floor(n s / dy) with s = -r
    // (dx < 0); x and d follow from that count.
    void advance(int n) {
        if (n <= 0) return;
        const int64_t lines = int64_t(taken) + n, r = int64_t(dx) - int64_t(m) * dy;
        if (dx >= 0) {
            int64_t k = (lines * r + dy - 1) / dy;
            x = int(x1 + lines * m + k);
            d = int(2 * (lines + 1) * r - 2 * int64_t(dy) * k);
        } else {
            int64_t s = -r, j = lines * s / dy;
            x = int(x1 + lines * m - j);
            d = int(2 * (lines + 1) * s - 2 * int64_t(dy) - 2 * int64_t(dy) * j);
        }
        taken = int(lines);
    }
};

// The segment below for one that lies wholly inside the picture: the plain
// loop.
// The lengths of a segment along x and y and the directions of its steps.
struct segment_steps {
    int64_t adx, ady;
    int sx, sy;
};
inline segment_steps steps_of(int x1, int y1, int x2, int y2) {
    segment_steps st{int64_t(x2) - x1, int64_t(y2) - y1, 1, 1};
    if (st.adx < 0) {
        st.adx = -st.adx;
        st.sx = -1;
    }
    if (st.ady < 0) {
        st.ady = -st.ady;
        st.sy = -1;
    }
    return st;
}

inline void segment_inside(raster_picture& p, int x1, int y1, int x2, int y2, unsigned char g) {
    const segment_steps st = steps_of(x1, y1, x2, y2);
    const int adx = int(st.adx), ady = int(st.ady), sx = st.sx, sy = st.sy;
    const bool xmajor = adx > ady;
    const int major = xmajor ? adx : ady, minor = xmajor ? ady : adx;
    const ptrdiff_t w = p.width;
    const ptrdiff_t amove = xmajor ? sx : sy * w, bmove = xmajor ? sy * w : sx;
    unsigned char* d = p.pixels.data() + ptrdiff_t(y1) * w + x1;
    const int e1 = 2 * minor, e3 = -2 * major;
    int e = -major;
    for (int k = major; k > 0; k--) {
        *d = g;
        d += amove;
        e += e1;
        if (e >= 0) {
            d += bmove;
            e += e3;
        }
    }
}

// The zero-width segment (x1, y1) .. (x2, y2) without its last point, by the
// server's error-term loop: the error starts at -major, grows by 2 minor per
// major step and takes a minor step once it reaches 0, so an exact tie takes
// the minor step early, towards the end point, in every octant (the server
// sets no tie-breaking bias). Pixel k (k = 0 .. major - 1) therefore lies k
// steps along the major axis and n(k) = floor((2 k minor + major) / (2 major))
// along the minor one, and the loop can start at the first step inside the
// picture and stop after the last. A line whose steps are equal in both axes
// is taken as y-major; its pixels are the diagonal either way.
inline void segment(raster_picture& p, int x1, int y1, int x2, int y2, unsigned char g) {
    const segment_steps st = steps_of(x1, y1, x2, y2);
    const int64_t adx = st.adx, ady = st.ady;
    const int sx = st.sx, sy = st.sy;
    const bool xmajor = adx > ady;
    const int64_t major = xmajor ? adx : ady, minor = xmajor ? ady : adx;
    if (major == 0) return;

    if (x1 >= 0 && y1 >= 0 && x2 >= 0 && y2 >= 0 && x1 < p.width && x2 < p.width && y1 < p.height && y2 < p.height) {
        segment_inside(p, x1, y1, x2, y2, g);
        return;
    }

    // Major-axis start, step and the extent of the picture along it.
    const int64_t a0 = xmajor ? x1 : y1, b0 = xmajor ? y1 : x1;
    const int sa = xmajor ? sx : sy, sb = xmajor ? sy : sx;
    const int64_t alimit = xmajor ? p.width : p.height, blimit = xmajor ? p.height : p.width;
    int64_t kfirst = 0, klast = major - 1;
    // a0 + sa k within 0 .. alimit - 1
    if (sa > 0) {
        kfirst = std::max<int64_t>(kfirst, -a0);
        klast = std::min<int64_t>(klast, alimit - 1 - a0);
    } else {
        kfirst = std::max<int64_t>(kfirst, a0 - (alimit - 1));
        klast = std::min<int64_t>(klast, a0);
    }
    if (kfirst > klast) return;

    int64_t n = (2 * kfirst * minor + major) / (2 * major);
    int64_t e = -major + 2 * kfirst * minor - 2 * major * n;  // in -2 major .. -1
    int64_t a = a0 + sa * kfirst, b = b0 + sb * n;
    const int64_t e1 = 2 * minor, e3 = -2 * major;
    const int stride = p.width;
    for (int64_t k = kfirst; k <= klast; k++) {
        if (b >= 0 && b < blimit) {
            size_t at = xmajor ? size_t(b) * size_t(stride) + size_t(a) : size_t(a) * size_t(stride) + size_t(b);
            p.pixels[at] = g;
        } else if ((sb > 0 && b >= blimit) || (sb < 0 && b < 0)) {
            break;  // the minor coordinate only moves further away
        }
        a += sa;
        e += e1;
        if (e >= 0) {
            b += sb;
            e += e3;
        }
    }
}

// The convex scan: from the topmost corner (the first of equal ones) a left
// edge walks forward through the corners and a right edge backward; each
// scan line between them is one span, until the bottom line, which is not
// drawn. An input that is not convex after all stops the scan.
template <bool clip = true>
inline void fill_convex(raster_picture& p, const raster_pt* pts, int count, unsigned char g) {
    if (count < 3) return;
    int imin = 0, ymin = pts[0].y, ymax = pts[0].y;
    for (int k = 1; k < count; k++) {
        if (pts[k].y < ymin) {
            imin = k;
            ymin = pts[k].y;
        }
        if (pts[k].y > ymax) ymax = pts[k].y;
    }
    poly_edge l, r;
    int nextleft = imin, nextright = imin;
    int y = pts[imin].y;
    do {
        if (pts[nextleft].y == y) {
            int left = nextleft;
            if (++nextleft >= count) nextleft = 0;
            l.start(pts[nextleft].y - pts[left].y, pts[left].x, pts[nextleft].x);
        }
        if (pts[nextright].y == y) {
            int right = nextright;
            if (--nextright < 0) nextright = count - 1;
            r.start(pts[nextright].y - pts[right].y, pts[right].x, pts[nextright].x);
        }
        int lines = std::min(pts[nextleft].y, pts[nextright].y) - y;
        if (lines < 0) return;
        // Lines above the picture are skipped in one step; below it nothing
        // more can be drawn.
        if (clip && y < 0) {
            int skip = std::min(lines, -y);
            l.advance(skip);
            r.advance(skip);
            y += skip;
            lines -= skip;
        }
        if (clip && y >= p.height) return;
        for (; lines > 0; lines--) {
            if (l.x < r.x) span<clip>(p, y, l.x, r.x, g);
            else span<clip>(p, y, r.x, l.x, g);
            y++;
            l.step();
            r.step();
        }
    } while (y != ymax);
}

}  // namespace

bool raster_resize(raster_picture& p, int w, int h) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    if (w == p.width && h == p.height) return true;
    std::vector<unsigned char> fresh;
    try {
        fresh.assign(size_t(w) * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int cw = std::min(w, p.width), ch = std::min(h, p.height);
    for (int y = 0; y < ch; y++) std::memcpy(fresh.data() + size_t(y) * size_t(w), p.row(y), size_t(cw));
    p.pixels.swap(fresh);
    p.width = w;
    p.height = h;
    return true;
}

void raster_point(raster_picture& p, int x, int y, int grey) {
    if (x >= 0 && y >= 0 && x < p.width && y < p.height) p.row(y)[x] = grey_byte(grey);
}

void raster_fill_rect(raster_picture& p, int x, int y, int w, int h, int grey) {
    int64_t y1 = int64_t(y) + h, x1 = int64_t(x) + w;
    int top = std::max(y, 0), bottom = int(std::min<int64_t>(y1, p.height));
    int left = std::max(x, 0), right = int(std::min<int64_t>(x1, p.width));
    for (int r = top; r < bottom; r++) span(p, r, left, right, grey_byte(grey));
}

void raster_fill_convex(raster_picture& p, const raster_pt* pts, int count, int grey) {
    fill_convex(p, pts, count, grey_byte(grey));
}

void raster_triangle(raster_picture& p, const raster_pt* corners, int fill, int outline) {
    const raster_pt &a = corners[0], &b = corners[1], &c = corners[2];
    if ((a.x < 0 && b.x < 0 && c.x < 0) || (a.y < 0 && b.y < 0 && c.y < 0) ||
        (a.x >= p.width && b.x >= p.width && c.x >= p.width) || (a.y >= p.height && b.y >= p.height && c.y >= p.height))
        return;  // fill and outline stay within the corners' bounding box
    const bool inside = a.x >= 0 && b.x >= 0 && c.x >= 0 && a.y >= 0 && b.y >= 0 && c.y >= 0 && a.x < p.width &&
                        b.x < p.width && c.x < p.width && a.y < p.height && b.y < p.height && c.y < p.height;
    const unsigned char g = grey_byte(outline);
    if (inside) {  // so is every pixel: nothing to clip
        fill_convex<false>(p, corners, 3, grey_byte(fill));
        if (outline == 0) return;
        segment_inside(p, a.x, a.y, b.x, b.y, g);
        segment_inside(p, b.x, b.y, c.x, c.y, g);
        segment_inside(p, c.x, c.y, a.x, a.y, g);
        return;
    }
    fill_convex(p, corners, 3, grey_byte(fill));
    if (outline == 0) return;
    segment(p, a.x, a.y, b.x, b.y, g);
    segment(p, b.x, b.y, c.x, c.y, g);
    segment(p, c.x, c.y, a.x, a.y, g);
}

void raster_polyline(raster_picture& p, const raster_pt* pts, int count, int grey) {
    const unsigned char g = grey_byte(grey);
    for (int k = 1; k < count; k++) segment(p, pts[k - 1].x, pts[k - 1].y, pts[k].x, pts[k].y, g);
}

void raster_image(raster_picture& p, const unsigned char* image, int w, int h, int x, int y, int top) {
    if (w <= 0 || h <= 0) return;
    int c0 = std::max(0, -x), c1 = int(std::min<int64_t>(w, int64_t(p.width) - x));
    if (c0 >= c1) return;
    for (int r = 0; r < h; r++) {
        int64_t yy = int64_t(y) + r;
        if (yy < 0) continue;
        if (yy >= p.height) break;
        const unsigned char* src = image + size_t(r) * size_t(w);
        unsigned char* dst = p.row(int(yy)) + x;
        for (int c = c0; c < c1; c++) dst[c] = src[c] > top ? (unsigned char)top : src[c];
    }
}
