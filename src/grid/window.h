// The 3 x 3 window of an element with the border rule of the terrain
// products: a row beyond the field is extrapolated from the two nearest rows
// (2 * edge - next), then, on the rows inside the field but not on its first
// or last row, a column beyond it likewise from the two nearest columns; on
// the first and last row the columns beyond are the edge column's. A
// neighbour that is not finite (nodata), or extrapolated from one, takes the
// element's own value. A tileable field takes its neighbours across the
// edges instead.
#pragma once

#include <cstddef>

#include "grid/edge.h"
#include "grid/finite.h"

// The window around (x, y), row by row from the upper left: a b c / d e f /
// g h i, on a field of at least one element.
struct window_reader {
    const float* s;
    int w, h;
    bool wrap;

    float at(int x, int y) const { return s[size_t(y) * size_t(w) + size_t(x)]; }

    // Row yy (maybe beyond the field) at column xx inside it; *bad when a
    // value it comes from is not finite.
    double row_value(int xx, int yy, bool* bad) const {
        if (yy >= 0 && yy < h) {
            float v = at(xx, yy);
            *bad = !finite_value(v);
            return v;
        }
        int edge = yy < 0 ? 0 : h - 1, next = yy < 0 ? 1 : h - 2;
        float a = at(xx, edge);
        if (h < 2) {
            *bad = !finite_value(a);
            return a;
        }
        float b = at(xx, next);
        *bad = !(finite_value(a) && finite_value(b));
        return 2.0 * a - b;
    }

    void read(int x, int y, double win[9]) const {
        const double centre = at(x, y);
        const bool inside = x > 0 && y > 0 && x < w - 1 && y < h - 1;
        for (int dy = -1, k = 0; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++, k++) {
                int xx = x + dx, yy = y + dy;
                double v;
                bool bad;
                if (inside) {
                    float f = at(xx, yy);
                    v = f;
                    bad = !finite_value(f);
                } else if (wrap) {
                    float f = at(wrap_index(xx, w), wrap_index(yy, h));
                    v = f;
                    bad = !finite_value(f);
                } else if (xx >= 0 && xx < w) {
                    v = row_value(xx, yy, &bad);
                } else if (y == 0 || y == h - 1 || w < 2) {
                    v = row_value(clamp_index(xx, w), yy, &bad);
                } else {
                    bool bad_b;
                    int edge = xx < 0 ? 0 : w - 1, next = xx < 0 ? 1 : w - 2;
                    double a = row_value(edge, yy, &bad), b = row_value(next, yy, &bad_b);
                    v = 2.0 * a - b;
                    bad = bad || bad_b;
                }
                win[k] = bad ? centre : v;
            }
    }
};
