// Shapes added to the top field in place: a ramp, a gaussian hill, a ring.
#include <cmath>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "store/hf.h"
#include "synth/synth.h"

// yslope frac scale exponent: adds scale * v^exponent, v the ramp falling
// from frac/(1-frac) at the top row to 0 at row frac * ysize.
int yslope(double frac, double scale, double exponent) {
    if (stack_empty()) return 1;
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
    if (stack_empty()) return 1;
    if (!(xpos >= 0 && xpos <= 1 && ypos >= 0 && ypos <= 1)) {  // not-a-number fails too
        out("%s: xpox, ypos must be within [0..1].\n", name);
        return 1;
    }
    hf_entry& e = stack_top();
    int w = e.xsize, h = e.ysize;
    bool tiled = hf_tilable(e, 0) == 1;
    if (!tiled) {
        for (int y = 0; y < h; y++) {
            double dy = (y + 0.5) / h - ypos;
            for (int x = 0; x < w; x++) {
                double dx = (x + 0.5) / w - xpos;
                e.at(x, y) = float(double(e.at(x, y)) + shape(dx, dy));
            }
        }
        hf_range(e);
        return 0;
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
    // A window larger than the field passes over it several times: keep the
    // elements, so that an interrupt can put them back.
    float_array before;
    if (double(x1 - x0) * double(y1 - y0) > double(e.count())) {
        before.reset(static_cast<float*>(std::malloc(e.count() * sizeof(float))));
        if (before) std::memcpy(before.get(), e.re(), e.count() * sizeof(float));
    }
    for (long y = y0; y < y1; y++) {
        if (before && interrupted()) {
            std::memcpy(e.re(), before.get(), e.count() * sizeof(float));
            return 1;
        }
        double dy = (y + 0.5) / h - ypos;
        int yy = wrap_index(int(y % h), h);
        for (long x = x0; x < x1; x++) {
            double dx = (x + 0.5) / w - xpos;
            int xx = wrap_index(int(x % w), w);
            e.at(xx, yy) = float(double(e.at(xx, yy)) + shape(dx, dy));
        }
    }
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
