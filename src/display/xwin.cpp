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

xw_state xw;

namespace {

int x_errors = 0;  // protocol errors reported since the last xw_check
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

bool drawable() { return xw.display && xw.window_opened && !xw.lost; }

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

    // X sizes and coordinates are 16-bit.
    if (width < 10) width = 10;
    if (height < 10) height = 10;
    if (width > 32767) width = 32767;
    if (height > 32767) height = 32767;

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
    a.border_pixmap = None;                // the border pixel below wins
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
    const unsigned long mask = CWBackPixmap | CWBackPixel | CWBorderPixmap | CWBorderPixel |
                               CWBitGravity | CWWinGravity | CWBackingStore | CWBackingPlanes |
                               CWBackingPixel | CWOverrideRedirect | CWSaveUnder | CWEventMask |
                               CWDontPropagate | CWColormap | CWCursor;
    xw.window = XCreateWindow(d, xw.root, 0, 0, unsigned(width), unsigned(height), 8, xw.depth,
                              CopyFromParent, xw.visual, mask, &a);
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
}

int xw_width() {
    XWindowAttributes a;
    if (drawable() && XGetWindowAttributes(xw.display, xw.window, &a)) xw.width = a.width;
    return xw.width;
}

int xw_height() {
    XWindowAttributes a;
    if (drawable() && XGetWindowAttributes(xw.display, xw.window, &a)) xw.height = a.height;
    return xw.height;
}

void xw_set_colour(int g) {
    if (!drawable()) return;
    if (g < 0) g = 0;
    if (g >= XW_GREYS) g = XW_GREYS - 1;
    XSetForeground(xw.display, xw.gc, xw.grey_pixels[g]);
}

void xw_point(int x, int y) {
    if (drawable()) XDrawPoint(xw.display, xw.window, xw.gc, x, y);
}

void xw_polygon(int count, XPoint* points, int outline, int fill) {
    if (!drawable()) return;
    xw_set_colour(fill);
    XFillPolygon(xw.display, xw.window, xw.gc, points, count, Convex, CoordModeOrigin);
    if (outline != 0) {
        xw_set_colour(outline);
        points[count] = points[0];
        XDrawLines(xw.display, xw.window, xw.gc, points, count + 1, CoordModeOrigin);
    }
}

// On an 8-bit default visual each grey index becomes the low byte of its pixel
// in place and the buffer itself is the image. Deeper visuals get an image of
// their own depth, each grey index turned into the visual's pixel value.
void xw_put_image(unsigned char* buffer, int w, int h, int x, int y) {
    if (!drawable() || w <= 0 || h <= 0) return;
    Display* d = xw.display;
    size_t n = size_t(w) * size_t(h);
    for (size_t k = 0; k < n; k++)
        if (buffer[k] >= XW_GREYS) buffer[k] = XW_GREYS - 1;

    if (xw.depth == 8) {
        for (size_t k = 0; k < n; k++) buffer[k] = (unsigned char)(xw.grey_pixels[buffer[k]] & 0xff);
        XImage* im = XCreateImage(d, xw.visual, 8, ZPixmap, 0, reinterpret_cast<char*>(buffer),
                                  unsigned(w), unsigned(h), 8, 0);
        if (!im) return;
        XPutImage(d, xw.window, xw.gc, im, 0, 0, x, y, unsigned(w), unsigned(h));
        im->data = nullptr;  // the buffer is the caller's
        XDestroyImage(im);
        return;
    }

    XImage* im = XCreateImage(d, xw.visual, unsigned(xw.depth), ZPixmap, 0, nullptr, unsigned(w),
                              unsigned(h), 32, 0);
    if (!im) return;
    size_t bytes = size_t(im->bytes_per_line) * size_t(h);
    std::unique_ptr<char, void (*)(void*)> pixels(static_cast<char*>(std::calloc(bytes, 1)),
                                                  std::free);
    if (!pixels) {
        out("Could not allocate memory for display.\n");
        XDestroyImage(im);
        return;
    }
    im->data = pixels.get();
    bool native32 = im->bits_per_pixel == 32 &&
                    (im->byte_order == LSBFirst) == host_is_lsb_first();
    for (int r = 0; r < h; r++) {
        const unsigned char* src = buffer + size_t(r) * size_t(w);
        if (native32) {
            char* row = im->data + size_t(r) * size_t(im->bytes_per_line);
            for (int c = 0; c < w; c++) {
                uint32_t p = uint32_t(xw.grey_pixels[src[c]]);
                std::memcpy(row + 4 * size_t(c), &p, 4);
            }
        } else {
            for (int c = 0; c < w; c++) XPutPixel(im, c, r, xw.grey_pixels[src[c]]);
        }
    }
    XPutImage(d, xw.window, xw.gc, im, 0, 0, x, y, unsigned(w), unsigned(h));
    im->data = nullptr;  // released by `pixels`
    XDestroyImage(im);
}

void xw_clear() {
    if (!drawable()) return;
    xw_set_colour(0);
    XFillRectangle(xw.display, xw.window, xw.gc, 0, 0, unsigned(xw.width + 1),
                   unsigned(xw.height + 1));
}

void xw_flush() {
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
    if (xw_open(width, height, XW_GREYS)) return 1;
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
}
