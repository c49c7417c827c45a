// The software rasteriser: a picture of grey indices in memory and the
// primitives the display draws into it (points, filled convex polygons,
// zero-width polylines, 8-bit images, filled rectangles). Every primitive
// chooses its pixels exactly as the X server does for the same request, so
// a picture drawn here and sent as one image looks the same as one drawn by
// the server request by request. Everything is clipped to the picture.
#pragma once

#include <cstddef>
#include <vector>

// A corner in window coordinates (those of X: origin top left, y downwards).
struct raster_pt {
    int x, y;
};

struct raster_picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // grey indices, row after row

    unsigned char* row(int y) { return pixels.data() + size_t(y) * size_t(width); }
    const unsigned char* row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
    unsigned char at(int x, int y) const { return row(y)[x]; }
};

// Gives the picture the size w x h: what lay inside both sizes stays, new
// pixels are grey 0. False when the memory could not be had (the picture is
// then unchanged).
bool raster_resize(raster_picture& p, int w, int h);

// One pixel.
void raster_point(raster_picture& p, int x, int y, int grey);
// The rectangle of w x h pixels with its top-left corner at (x, y).
void raster_fill_rect(raster_picture& p, int x, int y, int w, int h, int grey);
// A convex polygon of `count` corners, filled by the server's scan rule:
// spans from the left edge up to (not including) the right edge, rows from
// the top corner down to (not including) the bottom one.
void raster_fill_convex(raster_picture& p, const raster_pt* pts, int count, int grey);
// The triangle of three corners filled in `fill` and, unless `outline` is 0,
// then outlined in that grey: raster_fill_convex and the closed
// raster_polyline in one call.
void raster_triangle(raster_picture& p, const raster_pt* corners, int fill, int outline);
// The zero-width polyline through `count` points, each segment drawn without
// its last point (cap style CapNotLast), pixels chosen by the server's
// Bresenham stepping with its tie-breaking bias.
void raster_polyline(raster_picture& p, const raster_pt* pts, int count, int grey);
// A w x h image of grey indices (row after row) with its top-left corner at
// (x, y); indices above `top` are drawn as `top`.
void raster_image(raster_picture& p, const unsigned char* image, int w, int h, int x, int y, int top);
