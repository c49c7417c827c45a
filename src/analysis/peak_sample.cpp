// peak: a cyclic shift that brings the highest element to a chosen place;
// sample: the value at one point.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "store/hf.h"

// peak: X shifted cyclically so that its first highest element (row order)
// lands at (fx * xsize, fy * ysize); replaces X, keeps its name and range.
int hf_peak(double fx, double fy) {
    const hf_entry& src = stack_top();
    int w = src.xsize, h = src.ysize;
    hf_entry r;
    if (hf_alloc_result(r, w, h, src.name)) return 1;
    r.min = src.min;
    r.max = src.max;
    // The first highest element of each band of rows, then the first highest
    // of those in row order: the element one scan finds.
    struct highest {
        double value = -9e99;
        int x = -1, y = -1;
    };
    std::vector<highest> bands(static_cast<size_t>(h));
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++) {
                highest& b = bands[size_t(y)];
                const float* row = src.re() + size_t(y) * w;
                for (int x = 0; x < w; x++)
                    if (row[x] > b.value) b = {row[x], x, y};
            }
        }))
        return 1;
    int px = w / 2, py = h / 2;
    double best = -9e99;
    for (const highest& b : bands)
        if (b.x >= 0 && b.value > best) {
            best = b.value;
            px = b.x;
            py = b.y;
        }
    // Fractions outside 0..1 still give a shift reduced into the field.
    int dx = wrap_index(int((int64_t(px) - to_int(fx * w)) % w), w);
    int dy = wrap_index(int((int64_t(py) - to_int(fy * h)) % h), h);
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++) {
                int sy = (y + dy) % h;
                for (int x = 0; x < w; x++) r.at(x, y) = src.at((x + dx) % w, sy);
            }
        }))
        return 1;
    // Wrapped round, the elements no longer lie where the georeference says.
    if (dx || dy) r.geo = geo_dropped();
    hf_replace_top(std::move(r));
    return 0;
}

// Clamps a coordinate into 0..size-1, reads it as a fraction below 1 and as
// an index from 1 on, and rounds it to the nearest index.
static int sample_index(double a, int size) {
    if (!(a > 0)) a = 0;  // negative, or not a number
    if (a > size - 1) a = size - 1;
    double p = a < 1 ? a * size : a;
    if (p > size - 1) p = size - 1;
    return int(p + 0.5);
}

// sample x [y]: prints the value of X at one point; 1 without coordinates.
// X is there (the command's row checks it).
// A coordinate word that is not a number reads as 0.
int hf_sample(const command& c) {
    if (c.n == 1) {
        out("%s needs 1 or 2 arguments\n", c[0]);
        return 1;
    }
    if (c.n > 3) out("%s warning: extra arguments ignored\n", c[0]);
    double a = 0, b;
    scan_double(c[1], &a);
    b = a;
    if (c.has(2)) {
        b = 0;
        scan_double(c[2], &b);
    }
    const hf_entry& e = stack_top();
    int col = sample_index(a, e.xsize), row = sample_index(b, e.ysize);
    out("%s at [%d,%d] (%4.3f,%4.3f) is %1.3e", e.name, col, row, double(col) / e.xsize, double(row) / e.ysize,
        double(e.at(col, row)));
    if (e.complex) out(" + %1.3e i", double(e.im()[size_t(row) * e.xsize + col]));
    out("\n");
    return 0;
}
