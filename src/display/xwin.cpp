// The X display layer over Xlib (see xwin.h).
#include "display/xwin.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/msg.h"
#include "core/session.h"
#include "store/hf.h"

xw_state xw;

namespace {

int x_errors = 0;              // protocol errors reported since the last xw_check
enum { MAX_ERROR_LINES = 5 };  // a window lost mid-picture must not flood the console

// A protocol error is reported and the program goes on.
int on_x_error(Display* d, XErrorEvent* e) {
    if (x_errors++ < MAX_ERROR_LINES) {
        char text[160] = "";
        XGetErrorText(d, e->error_code, text, int(sizeof text));
        err("X error: %s (request %d.%d)\n", text, int(e->request_code), int(e->minor_code));
    }
    return 0;
}

// A fatal I/O error (server gone, connection killed) only marks the connection
// as lost; xw_check reports it and forgets the window. Returning from both
// handlers keeps Xlib from ending the process.
int on_io_error(Display*) {
    xw.lost = true;
    return 0;
}

void on_io_exit(Display*, void*) { xw.lost = true; }

bool connected() { return xw.display && xw.window_opened && !xw.lost; }
// Drawing goes into the picture whenever a window (or the off-screen
// picture) exists.
bool drawable() { return xw.window_opened && (xw.offscreen || !xw.lost); }

// X sizes and coordinates are 16-bit; a window is at least 10 x 10.
int window_extent(int n) { return n < 10 ? 10 : n > 32767 ? 32767 : n; }

// A fresh picture of w x h, all grey 0 like a new window's background.
bool fresh_picture(int w, int h) {
    if (!hf_fits_memory((unsigned long long)w * (unsigned long long)h)) return false;
    raster_resize(xw.picture, 0, 0);
    return raster_resize(xw.picture, w, h);
}

// The picture follows the window when the user resized it; the part both
// sizes share keeps its pixels, as the window does (static bit gravity).
void follow_window_size(int w, int h) {
    if (w == xw.picture.width && h == xw.picture.height) return;
    if (hf_fits_memory((unsigned long long)w * (unsigned long long)h)) raster_resize(xw.picture, w, h);
}

bool host_is_lsb_first() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Under a window manager the window becomes viewable a moment after the map
// request; what is drawn before that is lost, since the layer never repaints.
// Waits (at most about a second) for the window's MapNotify.
void wait_for_map(Display* d) {
    XFlush(d);
    for (int tries = 0; tries < 100 && !xw.lost; tries++) {
        XEvent ev;
        if (XCheckTypedWindowEvent(d, xw.window, MapNotify, &ev)) return;
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 10);
    }
}

// The picture as one image in the window: on an 8-bit visual each grey index
// becomes the low byte of its pixel, deeper visuals get an image of their own
// depth with each grey index turned into the visual's pixel value.
void send_picture() {
    Display* d = xw.display;
    const raster_picture& p = xw.picture;
    const int w = p.width, h = p.height;
    if (w <= 0 || h <= 0) return;
    const bool eight = xw.depth == 8;
    XImage* im = XCreateImage(d, xw.visual, unsigned(eight ? 8 : xw.depth), ZPixmap, 0, nullptr, unsigned(w),
                              unsigned(h), eight ? 8 : 32, 0);
    if (!im) return;
    size_t bytes = size_t(im->bytes_per_line) * size_t(h);
    if (xw.image_bytes.size() != bytes) {
        std::vector<char>().swap(xw.image_bytes);
        if (!hf_fits_memory(bytes)) {
            out("Could not allocate memory for display.\n");
            XDestroyImage(im);
            return;
        }
        xw.image_bytes.resize(bytes);
    }
    im->data = xw.image_bytes.data();
    const bool native32 = im->bits_per_pixel == 32 && (im->byte_order == LSBFirst) == host_is_lsb_first();
    // Indices above the no-data colour are drawn as the lightest grey.
    unsigned long pixel_of[XW_NODATA + 1];
    for (int g = 0; g < XW_GREYS; g++) pixel_of[g] = xw.grey_pixels[g];
    pixel_of[XW_NODATA] = xw.nodata_pixel;
    uint32_t lut32[XW_NODATA + 1];
    unsigned char lut8[256];
    for (int g = 0; g < 256; g++) {
        int i = g <= XW_NODATA ? g : XW_GREYS - 1;
        lut8[g] = (unsigned char)(pixel_of[i] & 0xff);
        if (g <= XW_NODATA) lut32[g] = uint32_t(pixel_of[g]);
    }
    for (int r = 0; r < h; r++) {
        const unsigned char* src = p.row(r);
        char* row = im->data + size_t(r) * size_t(im->bytes_per_line);
        if (eight) {
            for (int c = 0; c < w; c++) row[c] = char(lut8[src[c]]);
        } else if (native32) {
            for (int c = 0; c < w; c++) {
                uint32_t px = lut32[src[c] <= XW_NODATA ? src[c] : XW_GREYS - 1];
                std::memcpy(row + 4 * size_t(c), &px, 4);
            }
        } else {
            for (int c = 0; c < w; c++) XPutPixel(im, c, r, pixel_of[src[c] <= XW_NODATA ? src[c] : XW_GREYS - 1]);
        }
    }
    XPutImage(d, xw.window, xw.gc, im, 0, 0, 0, 0, unsigned(w), unsigned(h));
    im->data = nullptr;  // the bytes stay in xw.image_bytes
    XDestroyImage(im);
}

}  // namespace

int xw_open(int width, int height, int ncolours) {
    xw_close();  // a connection left from a window that is gone
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        out(" Cannot open XDisplay.\n");
        return 1;
    }
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(d, on_io_exit, nullptr);
    xw.display = d;
    xw.lost = false;
    x_errors = 0;

    width = window_extent(width);
    height = window_extent(height);

    if (!fresh_picture(width, height)) {
        xw_close();
        out("Could not allocate memory for display.\n");
        return 1;
    }

    xw.root = XDefaultRootWindow(d);
    xw.screen = XDefaultScreen(d);
    xw.gc = XDefaultGC(d, xw.screen);
    xw.depth = XDefaultDepth(d, xw.screen);
    xw.visual = XDefaultVisual(d, xw.screen);
    xw.colormap = XDefaultColormap(d, xw.screen);
    xw.cursor = XCreateFontCursor(d, XC_arrow);

    XSetWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    a.background_pixmap = ParentRelative;  // the background pixel below wins
    a.background_pixel = 0;
    a.border_pixmap = None;  // the border pixel below wins
    a.border_pixel = 0;
    a.bit_gravity = StaticGravity;
    a.win_gravity = NorthWestGravity;
    a.backing_store = Always;
    a.backing_planes = 1;
    a.backing_pixel = 1;
    a.save_under = True;
    a.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;
    a.do_not_propagate_mask = 0;
    a.override_redirect = False;
    a.colormap = CopyFromParent;
    a.cursor = xw.cursor;
    const unsigned long mask = CWBackPixmap | CWBackPixel | CWBorderPixmap | CWBorderPixel | CWBitGravity |
                               CWWinGravity | CWBackingStore | CWBackingPlanes | CWBackingPixel | CWOverrideRedirect |
                               CWSaveUnder | CWEventMask | CWDontPropagate | CWColormap | CWCursor;
    xw.window = XCreateWindow(d, xw.root, 0, 0, unsigned(width), unsigned(height), 8, xw.depth, CopyFromParent,
                              xw.visual, mask, &a);
    XStoreName(d, xw.window, "Altorra");
    XSetIconName(d, xw.window, "Altorra 0.9");
    XMapWindow(d, xw.window);
    wait_for_map(d);
    XSetLineAttributes(d, xw.gc, 0, LineSolid, CapNotLast, JoinMiter);
    xw.window_opened = true;  // for the drawing calls below; the caller keeps it
    xw_alloc_greys(ncolours);
    xw_set_colour(ncolours - 2);
    XSync(d, False);
    xw.width = width;
    xw.height = height;
    // A window the server refused (or a connection that died while opening)
    // cannot be drawn in: give up now rather than fail on every request later.
    if (xw.lost || x_errors) {
        xw_close();
        out(" Cannot open XDisplay.\n");
        return 1;
    }
    xw.window_opened = false;
    return 0;
}

int xw_open_offscreen(int width, int height) {
    xw_close();
    width = window_extent(width);
    height = window_extent(height);
    if (!fresh_picture(width, height)) {
        out("Could not allocate memory for display.\n");
        return 1;
    }
    xw.offscreen = true;
    xw.width = width;
    xw.height = height;
    xw.grey = XW_GREYS - 2;
    return 0;
}

void xw_alloc_greys(int n) {
    if (n > XW_GREYS) n = XW_GREYS;
    for (int i = 0; i < n; i++) {
        XColor c;
        std::memset(&c, 0, sizeof c);
        c.red = c.green = c.blue = (unsigned short)((i * 65536) / n);
        c.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(xw.display, xw.colormap, &c)) {
            xw.grey_pixels[i] = c.pixel;
        } else {
            xw.grey_pixels[i] = (unsigned long)i;
            if (!xw.colour_warned) out("Can not alloc color %d:  colormap full\n", i);
            xw.colour_warned = true;
        }
    }
    // The no-data colour: a magenta that no grey and no terrain is; black
    // when the colormap has no room for it.
    XColor c;
    std::memset(&c, 0, sizeof c);
    c.red = 0xc000;
    c.green = 0x2800;
    c.blue = 0xa000;
    c.flags = DoRed | DoGreen | DoBlue;
    xw.nodata_pixel = XAllocColor(xw.display, xw.colormap, &c) ? c.pixel : xw.grey_pixels[0];
}

int xw_width() {
    XWindowAttributes a;
    if (connected() && XGetWindowAttributes(xw.display, xw.window, &a)) {
        xw.width = a.width;
        follow_window_size(a.width, a.height);
    }
    return xw.width;
}

int xw_height() {
    XWindowAttributes a;
    if (connected() && XGetWindowAttributes(xw.display, xw.window, &a)) {
        xw.height = a.height;
        follow_window_size(a.width, a.height);
    }
    return xw.height;
}

void xw_set_colour(int g) {
    if (!drawable()) return;
    if (g < 0) g = 0;
    if (g >= XW_GREYS) g = XW_GREYS - 1;
    xw.grey = g;
    if (connected()) XSetForeground(xw.display, xw.gc, xw.grey_pixels[g]);
}

void xw_point(int x, int y) {
    if (drawable()) raster_point(xw.picture, x, y, xw.grey);
}

void xw_polygon(int count, XPoint* points, int outline, int fill) {
    if (!drawable() || count <= 0) return;
    std::vector<raster_pt> pts(size_t(count) + 1);
    for (int k = 0; k < count; k++) pts[size_t(k)] = {points[k].x, points[k].y};
    xw_set_colour(fill);
    raster_fill_convex(xw.picture, pts.data(), count, xw.grey);
    if (outline != 0) {
        xw_set_colour(outline);
        points[count] = points[0];
        pts[size_t(count)] = pts[0];
        raster_polyline(xw.picture, pts.data(), count + 1, xw.grey);
    }
}

void xw_put_image(unsigned char* buffer, int w, int h, int x, int y) {
    if (drawable()) raster_image(xw.picture, buffer, w, h, x, y, XW_NODATA);
}

void xw_clear() {
    if (!drawable()) return;
    xw_set_colour(0);
    raster_fill_rect(xw.picture, 0, 0, xw.width + 1, xw.height + 1, 0);
}

void xw_flush() {
    if (drawable()) xw.picture_drawn = true;
    if (xw.offscreen) return;
    if (connected()) send_picture();
    if (!xw.display || xw.lost) {
        xw_check();
        return;
    }
    XSync(xw.display, False);
    if (xw.lost) xw_check();
}

void xw_check() {
    Display* d = xw.display;
    if (!d) return;
    bool destroyed = false;
    if (!xw.lost) XSync(d, False);
    while (!xw.lost && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == xw.window) destroyed = true;
    }
    x_errors = 0;
    if (xw.lost) {
        err("Lost the connection to the X display; the window is gone.\n");
        xw_close();
    } else if (destroyed) {
        err("The display window was closed.\n");
        xw_close();
    }
}

int xw_ready(int width, int height, bool* fresh) {
    *fresh = false;
    xw_check();
    if (xw.window_opened) return 0;
    if (session.offscreen ? xw_open_offscreen(width, height) : xw_open(width, height, XW_GREYS)) return 1;
    xw.window_opened = true;
    *fresh = true;
    return 0;
}

void xw_close() {
    if (xw.display) XCloseDisplay(xw.display);
    xw.display = nullptr;
    xw.window = 0;
    xw.cursor = 0;
    xw.gc = nullptr;
    xw.window_opened = false;
    xw.lost = false;
    xw.offscreen = false;
}
