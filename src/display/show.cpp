// show: the top height field (or the four nearest the top) as a grey image in
// the display window, stretched to fill it.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/words.h"
#include "display/display.h"
#include "display/xwin.h"
#include "grid/finite.h"

namespace {

using byte_buffer = std::unique_ptr<unsigned char[], free_deleter>;

byte_buffer alloc_bytes(size_t n) {
    byte_buffer b(static_cast<unsigned char*>(std::calloc(n ? n : 1, 1)));
    if (!b) out("Could not allocate memory for display.\n");
    return b;
}

// Heights lo .. hi onto greys 0 .. 127; a range of zero width paints grey 0,
// and values outside the range (a stale cache) stay within the ramp. Values
// that are not finite (nodata, infinities) take the no-data colour.
struct grey_scale {
    double offset, scale;
    bool flat;
    grey_scale(double lo, double hi) : offset(-lo), scale(127.0 / (hi - lo)), flat(!(hi > lo)) {}
    unsigned char operator()(float v) const {
        if (!finite_value(v)) return XW_NODATA;
        if (flat) return 0;
        int g = to_int((double(v) + offset) * scale);
        return (unsigned char)(g < 0 ? 0 : g > 127 ? 127 : g);
    }
};

// Fills bw x bh pixels, rows `pitch` bytes apart, from one plane: pixel
// (j, i) takes the nearest lower sample, column (step * j * xsize) / w and row
// (step * i * ysize) / h. Step 1 stretches the plane over a w x h rectangle,
// step 2 over a half-size picture of it.
void sample_plane(unsigned char* buf, size_t pitch, int bw, int bh, int w, int h, int step, const float* plane,
                  int xsize, int ysize, const grey_scale& gs) {
    std::vector<int> column(static_cast<size_t>(bw));
    for (int j = 0; j < bw; j++) column[size_t(j)] = int(int64_t(step) * j * xsize / w);
    for (int i = 0; i < bh; i++) {
        if (interrupted()) return;  // the caller sees the flag
        const float* row = plane + size_t(int64_t(step) * i * ysize / h) * size_t(xsize);
        unsigned char* dst = buf + size_t(i) * pitch;
        for (int j = 0; j < bw; j++) dst[j] = gs(row[column[size_t(j)]]);
    }
}

// The option words of show; see the table in show's contract.
void read_show_options(const command& c, bool* clear, bool* four, int* pause) {
    for (int k = 1; k < c.n; k++) {
        const char* w = c[k];
        int first = std::tolower((unsigned char)w[0]);
        if (first == 'p') scan_int(w + 1, &vars.nskip);
        else if (cmd_match(w, "nc", 2)) *clear = false;
        else if (first == '4') *four = true;
        else if (first == 'w') scan_int(w + 1, pause);
        else if (first == 't') scan_int(w + 1, &vars.v_tile);
        else if (first == 'x') scan_int(w + 1, &session.xwin_xsize);
        else if (first == 'y') scan_int(w + 1, &session.xwin_ysize);
        else if (first == 'g') scan_int(w + 1, &vars.graphmode);
        else out("show: %s not recognized.\n", w);
    }
}

// One plane's picture of bw x bh at (x, y): straight into the window's
// picture when it lies inside, else through a buffer that the X layer clips.
// 1 after a failed allocation.
int paint_plane(int x, int y, int bw, int bh, int w, int h, int step, const float* plane, int xsize, int ysize,
                const grey_scale& gs) {
    raster_picture& p = xw.picture;
    if (xw.window_opened && x >= 0 && y >= 0 && x + int64_t(bw) <= p.width && y + int64_t(bh) <= p.height) {
        sample_plane(p.row(y) + x, size_t(p.width), bw, bh, w, h, step, plane, xsize, ysize, gs);
        return 0;
    }
    byte_buffer buf = alloc_bytes(size_t(bw) * size_t(bh));
    if (!buf) return 1;
    sample_plane(buf.get(), size_t(bw), bw, bh, w, h, step, plane, xsize, ysize, gs);
    xw_put_image(buf.get(), bw, bh, x, y);
    return 0;
}

}  // namespace

int paint_hf(const hf_entry& e, int x0, int y0, int x1, int y1) {
    if (e.empty()) return 1;
    int w = x1 - x0, h = y1 - y0;
    if (w <= 0 || h <= 0) return 0;
    if (!e.complex) return paint_plane(x0, y0, w, h, w, h, 1, e.re(), e.xsize, e.ysize, grey_scale(e.min, e.max));
    // Complex: the real plane on the left, the imaginary plane on the right,
    // each half size, centred vertically. Both sample the plane at twice the
    // step over the whole rectangle, so an odd size keeps the full stretch.
    int hw = w / 2, hh = h / 2;
    if (hw <= 0 || hh <= 0) return 0;
    if (paint_plane(x0, y0 + h / 4, hw, hh, w, h, 2, e.re(), e.xsize, e.ysize, grey_scale(e.min, e.max))) return 1;
    const float* im = e.im();
    float lo = im[0], hi = im[0];
    for (size_t k = 1, n = e.count(); k < n; k++) {
        if (im[k] < lo) lo = im[k];
        if (im[k] > hi) hi = im[k];
    }
    range_settle(im, e.count(), lo, hi);
    return paint_plane(x0 + w / 2, y0 + h / 4, hw, hh, w, h, 2, im, e.xsize, e.ysize, grey_scale(lo, hi));
}

// show [options]: reads the top entry (and with `4` the three below it), leaves
// the stack unchanged. Options: Pn (nskip), nc (no clearing), 4 (four
// quarters), Wn (pause n seconds), Tn (v_tile), Xn / Yn (size of a window yet
// to be opened), Gn (graphmode); others: "show: %s not recognized.\n".
// `top` holds a field (the row refuses an empty stack with "No matrix to
// show.\n"). Messages: the window's opening messages
// (result 1 when it cannot be opened), "Could not allocate memory for
// display.\n" (the picture is skipped, result 0).
int show(const hf_entry& top, const command& c) {
    bool clear = true, four = false;
    int pause = 0;
    read_show_options(c, &clear, &four, &pause);

    bool fresh = false;
    if (xw_ready(session.xwin_xsize, session.xwin_ysize, &fresh)) return 1;
    // A new window is painted at the requested size; where opening raised a
    // small request to the least window size, the rest keeps the background.
    int W = std::min(session.xwin_xsize, xw.width), H = std::min(session.xwin_ysize, xw.height);
    if (!fresh) {
        W = session.xwin_xsize = xw_width();
        H = session.xwin_ysize = xw_height();
    }
    // What the window shows, put back in the picture if an interrupt stops
    // the new one half way, so that snap never writes a half-painted picture.
    std::vector<unsigned char> shown = xw.picture.pixels;
    if (!fresh && clear) xw_clear();

    if (!four) {
        paint_hf(top, 0, 0, W, H);
    } else {
        paint_hf(stack_slot(3), W / 2, H / 2, W, H);
        paint_hf(stack_slot(2), 0, H / 2, W / 2, H);
        paint_hf(stack_slot(1), W / 2, 0, W, H / 2);
        paint_hf(top, 0, 0, W / 2, H / 2);
    }
    // Interrupted: the window keeps its last picture; the interpreter reports it.
    if (interrupted()) {
        xw.picture.pixels = std::move(shown);
        return 1;
    }
    xw_flush();
    if (pause > 0) {
        flush_out();
        sleep(unsigned(pause));
    }
    return 0;
}
