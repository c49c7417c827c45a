// Quarter turns, clipping, bilinear rescaling and edge tapering of the top field.
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "core/msg.h"
#include "core/parallel.h"
#include "geometry/geometry.h"
#include "store/hf.h"

// rotate: turns X clockwise by 90, 180 or 270 degrees; replaces X, keeps its
// name and range. Refuses other angles and complex fields.
int rotate(int angle) {
    if (angle != 90 && angle != 180 && angle != 270) {
        out("Error: rotate only supports 90, 180, or 270 degree rotations.\n");
        return 1;
    }
    const hf_entry& src = stack_top();
    if (src.complex) {
        out("rotate only works on real matrices\n");
        return 1;
    }
    int w = src.xsize, h = src.ysize;
    hf_entry r;
    if (angle == 180 ? hf_alloc_result(r, w, h, src.name) : hf_alloc_result(r, h, w, src.name)) return 1;
    r.min = src.min;
    r.max = src.max;
    // The corner of the new element (i, j) in the old grid's coordinates.
    if (angle == 90) r.geo = geo_resampled(src.geo, 0, 0, 1, h, -1, 0);
    else if (angle == 180) r.geo = geo_resampled(src.geo, w, -1, 0, h, 0, -1);
    else r.geo = geo_resampled(src.geo, w, 0, -1, 0, 1, 0);
    // Tiles of 64 x 64, so that the column walks of a quarter turn stay in
    // cache; bands of tile rows on every core.
    const int tile = 64;
    if (parallel_for(0, (h + tile - 1) / tile, 1, [&](long b0, long b1) {
            for (int y0 = int(b0) * tile; y0 < std::min(h, int(b1) * tile); y0 += tile)
                for (int x0 = 0; x0 < w; x0 += tile)
                    for (int y = y0; y < std::min(h, y0 + tile); y++)
                        for (int x = x0; x < std::min(w, x0 + tile); x++) {
                            float v = src.at(x, y);
                            if (angle == 90) r.at(h - 1 - y, x) = v;
                            else if (angle == 180) r.at(w - 1 - x, h - 1 - y) = v;
                            else r.at(y, w - 1 - x) = v;
                        }
        }))
        return 1;
    hf_replace_top(std::move(r));
    return 0;
}

// clip: the width x height rectangle of X starting at (x0, y0), named "clip".
int clip(int x0, int y0, int width, int height) {
    const hf_entry& src = stack_top();
    // Sums in 64 bits: huge typed sizes must not wrap into range.
    if (x0 < 0 || y0 < 0 || int64_t(x0) + width > src.xsize || int64_t(y0) + height > src.ysize) {
        out("clip: point falls outside of array.\n");
        return 1;
    }
    if (width <= 0 || height <= 0) {
        out("clip: specified rectangle has zero or negative area.\n");
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, width, height, "clip")) return 1;
    r.geo = geo_shifted(src.geo, x0, y0);
    if (parallel_for(0, height, 1, [&](long j0, long j1) {
            for (int j = int(j0); j < j1; j++)
                for (int i = 0; i < width; i++) r.at(i, j) = src.at(x0 + i, y0 + j);
        }))
        return 1;
    hf_replace_top(std::move(r));
    return hf_update_range();
}

// Output columns per piece of work: a wide row (a field of one row and two
// billion columns) is cut into pieces, so that every core takes part and an
// interrupt is seen between pieces.
enum { RESCALE_SPAN = 1 << 16 };

// Floats of the line buffer for one span: the source columns it reads.
static size_t rescale_buffer(int w, int nx) {
    double fx = double(w) / nx;
    return size_t(std::min(double(w) + 1, (RESCALE_SPAN - 1) * fx + 3));
}

// Resamples columns i0 .. i1 - 1 of row j of one plane; the field is treated
// as periodic (the last row and column blend towards the first). buf holds
// rescale_buffer() floats: the rows blended over the source columns read.
static void rescale_span(const float* src, int w, int h, float* dst, int nx, int ny, float* buf, int j, int i0,
                         int i1) {
    double fx = double(w) / nx, fy = double(h) / ny;
    double sy = j * fy;
    int iy = int(sy);
    double ty = sy - iy;
    int iy1 = iy + 1 < h ? iy + 1 : 0;
    const float* r0 = src + size_t(iy) * w;
    const float* r1 = src + size_t(iy1) * w;
    // Source columns x0 .. x1; column w is column 0 again.
    int x0 = int(i0 * fx), x1 = int((i1 - 1) * fx) + 1;
    for (int x = x0; x <= x1; x++) {
        int xs = x < w ? x : 0;
        buf[x - x0] = float((1 - ty) * r0[xs] + ty * r1[xs]);
    }
    float* out_row = dst + size_t(j) * nx;
    for (int i = i0; i < i1; i++) {
        double sx = i * fx;
        int ix = int(sx);
        double tx = sx - ix;
        out_row[i] = float((1 - tx) * buf[ix - x0] + tx * buf[ix - x0 + 1]);
    }
}

// rescale: X resampled to nx x ny by bilinear interpolation; complex fields
// keep both planes. Sizes of 0 or less are refused like any other matrix size.
int rescale(int nx, int ny) {
    const hf_entry& src = stack_top();
    hf_entry r;
    if (hf_alloc_result(r, nx, ny, src.name, src.complex)) return 1;
    r.geo = geo_resampled(src.geo, 0, double(src.xsize) / nx, 0, 0, 0, double(src.ysize) / ny);
    // One line buffer per thread, made before the work starts.
    int threads = thread_count();
    size_t per_thread = rescale_buffer(src.xsize, nx);
    std::vector<float> bufs;
    try {
        bufs.resize(per_thread * size_t(threads));
    } catch (const std::bad_alloc&) {
        out("Error: out of memory.\n");
        return 1;
    }
    // Pieces: each row in spans, in batches of at most 2^22 pieces, so that a
    // field of two billion rows of one column also sees an interrupt often.
    const long spans = (long(nx) + RESCALE_SPAN - 1) / RESCALE_SPAN, pieces = long(ny) * spans;
    const long batch = 1L << 22;
    for (int plane = 0; plane <= src.complex; plane++) {
        const float* from = plane ? src.im() : src.re();
        float* to = plane ? r.im() : r.re();
        for (long first = 0; first < pieces; first += batch) {
            if (parallel_for(first, std::min(pieces, first + batch), 1, [&](long k0, long k1) {
                    float* buf = bufs.data() + per_thread * size_t(worker_index());
                    for (long k = k0; k < k1; k++) {
                        int j = int(k / spans);
                        int i0 = int((k % spans) * RESCALE_SPAN);
                        int i1 = int(std::min<long>(nx, long(i0) + RESCALE_SPAN));
                        rescale_span(from, src.xsize, src.ysize, to, nx, ny, buf, j, i0, i1);
                    }
                }))
                return 1;
        }
    }
    hf_replace_top(std::move(r));
    return hf_update_range();
}

// Raised-cosine weight: 1 up to the distance `edge`, falling to 0 at 1.
static double taper(double d, double edge, double k) {
    return d <= edge ? 1.0 : (1 - std::sin((d - edge) * k - 1.5707963268)) / 2;
}

// zedge: tapers X's real plane towards zero at its borders, in place.
int zedge(double edge, double power) {
    hf_entry& e = stack_top();
    int w = e.xsize, h = e.ysize;
    double k = M_PI / (1 - edge);
    double hw = w / 2.0, hh = h / 2.0;
    // Rows on every core, into a copy that takes X's place at the end (an
    // interrupt leaves X as it was).
    hf_entry r;
    if (hf_alloc_result(r, w, h, e.name, e.complex)) return 1;
    if (e.complex) parallel_copy(r.im(), e.im(), e.count() * sizeof(float));
    if (parallel_for(0, h, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++) {
                double wy = taper(std::fabs(y - hh) / hh, edge, k);
                for (int x = 0; x < w; x++) {
                    double wx = taper(std::fabs(x - hw) / hw, edge, k);
                    double weight = wx * wy;
                    // A zero weight to a negative power would be infinite: the border stays 0.
                    double f = (weight == 0 && power < 0) ? 0.0 : std::pow(weight, power);
                    r.at(x, y) = float(e.at(x, y) * f);
                }
            }
        }))
        return 1;
    e.data = std::move(r.data);
    return hf_update_range();
}
