// The X display layer: one window on the default screen, a ramp of 128 greys
// and the few drawing operations that show and view3d need. Callers speak only
// in grey indices 0 .. 127.
//
// Every operation draws into the picture, a copy of the window's contents in
// memory (raster.h), pixel for pixel as the server would; xw_flush sends the
// whole picture to the window as one image. Off screen (-offscreen) there is
// no display at all: the picture of the requested size is the window.
//
// The layer reads no input from the window. A window closed from outside (its
// connection killed by the window manager, or the window destroyed) and a lost
// connection to the server are noticed at the next check (xw_ready, xw_flush):
// they are reported on standard error and the window is forgotten, so that the
// next show or view3d opens a new one. Protocol errors are reported, not fatal.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "display/raster.h"

enum { XW_GREYS = 128 };
// The index of the no-data colour, just above the greys: elements that are
// not finite (nodata) are drawn in it.
enum { XW_NODATA = XW_GREYS };

struct xw_state {
    Display* display = nullptr;                // the connection; null while none is open
    int screen = 0;                            // the default screen
    Window root = 0;                           // its root window
    GC gc = nullptr;                           // the screen's default graphics context (shared)
    int depth = 0;                             // default depth of the screen
    Visual* visual = nullptr;                  // default visual
    Colormap colormap = 0;                     // default colormap
    Cursor cursor = 0;                         // the arrow cursor shown in the window
    Window window = 0;                         // the window, also the drawable of every operation
    unsigned long grey_pixels[XW_GREYS] = {};  // pixel value of each grey index
    unsigned long nodata_pixel = 0;            // pixel value of XW_NODATA
    bool window_opened = false;                // true once the window exists
    bool colour_warned = false;                // the colormap-full message is printed once a run
    int width = 0;                             // window size read last (xw_width, xw_height)
    int height = 0;
    volatile bool lost = false;     // set by the I/O error handlers: connection gone
    bool offscreen = false;         // the "window" is the picture alone, no display
    raster_picture picture;         // what the window shows, in grey indices
    int grey = 0;                   // the current grey (the foreground)
    bool picture_drawn = false;     // a picture has been completed (xw_flush)
    std::vector<char> image_bytes;  // the picture in the visual's pixels, for sending
};

extern xw_state xw;

// Opens the display named by the environment and a width x height window
// (sizes below 10 become 10, above 32767 become 32767) with `ncolours` greys.
// 0 when the window is open; " Cannot open XDisplay.\n" and 1 otherwise.
// The caller marks xw.window_opened.
int xw_open(int width, int height, int ncolours);
// The off-screen "window": a picture of width x height (limited as above)
// and no display. 0, or "Could not allocate memory for display.\n" and 1.
int xw_open_offscreen(int width, int height);
// Fills grey_pixels with n levels (called by xw_open); on the first failure of
// the run prints "Can not alloc color %d:  colormap full\n".
void xw_alloc_greys(int ncolours);
// The window's present size, read from the server (also kept in xw.width/height).
int xw_width();
int xw_height();
// Foreground of the graphics context = grey index g.
void xw_set_colour(int g);
// One pixel in the current foreground.
void xw_point(int x, int y);
// Fills the convex polygon of `count` points in grey `fill`; if `outline` is not
// 0, also draws its closed outline in that grey. `points` has room for count + 1
// entries (the first point is copied behind the last).
void xw_polygon(int count, XPoint* points, int outline, int fill);
// Puts a w x h image of grey indices (one byte each, row after row) at (x, y);
// indices above 127 are drawn as 127. The buffer stays the caller's.
void xw_put_image(unsigned char* buffer, int w, int h, int x, int y);
// Grey 0 over (0, 0) .. (width, height) inclusive, the size read last.
void xw_clear();
// Completes a picture: sends it to the window as one image and waits until
// the server has shown it; reports a connection lost meanwhile (see xw_check).
void xw_flush();

// Notices a window that was closed or a connection that was lost since the last
// look: reports it on standard error, forgets the window (and the connection)
// and leaves xw.window_opened false. Pending events are discarded.
void xw_check();
// Makes sure a window exists: after xw_check, opens one with the requested
// size when needed (off screen with session.offscreen). 0 when the window can
// be drawn in (*fresh is true when it was just opened), 1 after the open
// failed (its message printed).
int xw_ready(int width, int height, bool* fresh);
// Closes the window and the connection (used when they are lost, and by tests).
// The last picture stays in memory for snap.
void xw_close();
