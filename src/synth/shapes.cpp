// Shapes added to the top field in place: a ramp, a gaussian hill, a ring.
#include <cmath>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "store/hf.h"
#include "synth/synth.h"

// yslope frac scale exponent: adds scale * v^exponent, v the ramp falling
// from frac/(1-frac) at the top row to 0 at row frac * ysize.
int yslope(double frac, double scale, double exponent) {
    if (frac < 0 || frac > 1) {
        out("yslope: frac must be within [0..1].\n");
        return 1;
    }
    if (exponent < 0) {
        out("yslope: exponent must be positive.\n");
        return 1;
    }
    hf_entry& e = stack_top();
    double t0 = 1 - frac, k = frac == 1 ? 1 : 1 / (1 - frac);
    for (int r = 0; r < e.ysize; r++) {
        double v = ((1 - double(r) / e.ysize) - t0) * k;
        if (v < 0) v = 0;
        double add = scale * std::pow(v, exponent);  // rounded only with the sum
        for (int x = 0; x < e.xsize; x++) e.at(x, r) = float(double(e.at(x, r)) + add);
    }
    hf_range(e);
    return 0;
}

namespace {

// The profile of a shape as a function of the distance from its centre.
struct hill {
    double w2, height;
    double operator()(double dx, double dy) const { return height * std::exp(-(dx * dx + dy * dy) / w2); }
};
struct ridge {
    double radius, w2, height;
    double operator()(double dx, double dy) const {
        double t = (std::sqrt(dx * dx + dy * dy) - radius) / w2;
        return height * std::exp(-t * t);
    }
};

// Adds the shape centred at (xpos, ypos) to X. On a tileable field every
// position within `m` (a fraction of the size) of the centre is visited and
// wraps onto the field, so copies across the edges add up.
template <class Shape>
int add_shape(const char* name, double xpos, double ypos, double m, const Shape& shape) {
    if (!(xpos >= 0 && xpos <= 1 && ypos >= 0 && ypos <= 1)) {  // not-a-number fails too
        out("%s: xpox, ypos must be within [0..1].\n", name);
        return 1;
    }
    // The shape is added to a copy that replaces X once it is whole, so that
    // an interrupt leaves X as it was.
    hf_entry e;
    if (hf_copy(e, stack_top())) return 1;
    int w = e.xsize, h = e.ysize;
    bool tiled = hf_tilable(e, 0) == 1;
    if (!tiled) {
        // Every element once: rows on every core.
        int stopped = parallel_for(0, h, 16, [&](long lo, long hi) {
            for (long y = lo; y < hi; y++) {
                double dy = (y + 0.5) / h - ypos;
                float* row = e.re() + size_t(y) * size_t(w);
                for (int x = 0; x < w; x++) {
                    double dx = (x + 0.5) / w - xpos;
                    row[x] = float(double(row[x]) + shape(dx, dy));
                }
            }
        });
        if (stopped) return 1;
        hf_replace_top(std::move(e));
        return hf_update_range();
    }
    // The window is centred on the shape, as wide as the shape reaches.
    auto window = [](double pos, double m, int size, long* lo, long* hi) {
        double c = pos * size, half = m * size;
        if (!(half >= 0)) half = 0;
        if (half > 32.0 * size) half = 32.0 * size;  // at most 64 copies of a huge shape
        *lo = long(c - half);
        *hi = long(c + half);
    };
    long x0, x1, y0, y1;
    window(xpos, m, w, &x0, &x1);
    window(ypos, m, h, &y0, &y1);
    // Copies of the shape across the edges may land on the same element.
    // Each row of the field is one thread's, and adds what falls on it in
    // the order of one pass over the window (its window rows downwards, each
    // from the left), so the sums do not depend on the split.
    int stopped = parallel_for(0, h, 1, [&](long lo, long hi) {
        for (long yy = lo; yy < hi; yy++) {
            float* row = e.re() + size_t(yy) * size_t(w);
            long first = y0 + ((yy - y0) % h + h) % h;  // the first window row on this row
            for (long y = first; y < y1; y += h) {
                if (interrupted()) return;  // a wide shape's window rows are long
                double dy = (y + 0.5) / h - ypos;
                for (long x = x0; x < x1; x++) {
                    double dx = (x + 0.5) / w - xpos;
                    int xx = wrap_index(int(x % w), w);
                    row[xx] = float(double(row[xx]) + shape(dx, dy));
                }
            }
        }
    });
    if (stopped || interrupted()) return 1;
    hf_replace_top(std::move(e));
    return hf_update_range();
}

}  // namespace

// gauss xpos ypos width height: adds height * exp(-d^2 / width^2).
int gauss(double xpos, double ypos, double width, double height) {
    return add_shape("gauss", xpos, ypos, 4 * std::fabs(width), hill{width * width, height});
}

// ring xpos ypos radius width height: adds a ridge along the circle of the radius.
int ring(double xpos, double ypos, double radius, double width, double height) {
    return add_shape("gauss", xpos, ypos, std::fabs(radius) + 4 * std::fabs(width),
                     ridge{radius, width * width, height});
}
