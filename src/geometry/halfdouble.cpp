// half: averaging 2 x 2 blocks; double: fractal enlargement by displaced midpoints.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "geometry/geometry.h"
#include "grid/edge.h"
#include "store/hf.h"
#include "synth/rng.h"

// half: X shrunk to (xsize/2) x (ysize/2), each element the mean of a 2 x 2
// block; an odd last row or column is dropped. Refuses complex fields.
int half() {
    const hf_entry& src = stack_top();
    int nw = src.xsize / 2, nh = src.ysize / 2;
    hf_entry r;
    if (hf_alloc_result(r, nw, nh, src.name)) return 1;
    r.geo = geo_resampled(src.geo, 0, 2, 0, 0, 0, 2);
    if (interrupted()) return 1;
    out("Diminishing to %dx%d\n", nw, nh);
    flush_out();
    if (parallel_for(0, nh, 1, [&](long j0, long j1) {
            for (int j = int(j0); j < j1; j++)
                for (int i = 0; i < nw; i++) {
                    double s = double(src.at(2 * i, 2 * j)) + src.at(2 * i + 1, 2 * j) + src.at(2 * i, 2 * j + 1) +
                               src.at(2 * i + 1, 2 * j + 1);
                    r.at(i, j) = float(s / 4);
                }
        }))
        return 1;
    hf_replace_top(std::move(r));
    return hf_update_range();
}

namespace {

// One pass of double: every point (r, c) with r in rows and c in columns
// (both by steps of 2 from the given start) becomes the mean of four
// neighbours plus a displacement scaled by their spread.
struct doubler {
    hf_entry& g;
    bool tiled;
    double roughness, k;

    float get(int r, int c) const { return g.at(edge_index(c, g.xsize, tiled), edge_index(r, g.ysize, tiled)); }

    // The new value of (r, c) from the draw u. No point reads another point
    // of its own pass (under the edge rule an outside neighbour is the point
    // itself or one of another pass), so the points of a pass may be made in
    // any order once their draws are made.
    void point(int r, int c, const int (*nb)[2], double scale, double u) {
        double p[4];
        for (int n = 0; n < 4; n++) p[n] = get(r + nb[n][0], c + nb[n][1]);
        double mean = (p[0] + p[1] + p[2] + p[3]) / 4;
        double spread = std::max({p[0], p[1], p[2], p[3]}) - std::min({p[0], p[1], p[2], p[3]});
        g.at(c, r) = float(mean + scale * (roughness * spread + k) * (u - 0.5));
    }

    // Rows r0, r0 + 2, ... and columns c0, c0 + 2, ...: the draws are one
    // sequence in row order, made on one thread a band of rows ahead while
    // the other threads make the points of the band before. 0, or 1 when an
    // interrupt stopped the pass.
    int pass(int r0, int c0, bool diagonal, double scale) {
        static const int diag[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        static const int cross[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
        const int(*nb)[2] = diagonal ? diag : cross;
        const int rows = (g.ysize - r0 + 1) / 2, cols = (g.xsize - c0 + 1) / 2;
        if (rows <= 0 || cols <= 0) return 0;
        // A quarter of a million draws a band for the threads to share; one
        // thread alone keeps its bands small enough to stay in cache.
        const int band = std::max(1, (thread_count() == 1 ? 1 << 13 : 1 << 18) / cols);
        std::vector<double> current, next;
        auto draw = [&](std::vector<double>& u, int first) {
            int last = std::min(rows, first + band);
            u.resize(size_t(last - first) * size_t(cols));
            for (double& v : u) v = avg4_rand();
        };
        auto make = [&](const std::vector<double>& u, int first, long a, long b) {
            for (long i = a; i < b; i++) {
                int r = r0 + 2 * (first + int(i));
                const double* ur = u.data() + size_t(i) * size_t(cols);
                for (int j = 0; j < cols; j++) point(r, c0 + 2 * j, nb, scale, ur[j]);
            }
        };
        const int threads = thread_count();
        draw(current, 0);
        for (int first = 0; first < rows; first += band) {
            if (interrupted()) return 1;
            const long count = std::min(rows, first + band) - first;
            const bool more = first + band < rows;
            if (threads == 1) {
                make(current, first, 0, count);
                if (more) draw(next, first + band);
            } else {
                const long pieces = threads - 1;
                parallel_for_all(0, threads, 1, [&](long t0, long t1) {
                    for (long t = t0; t < t1; t++) {
                        if (t == 0) {
                            if (more) draw(next, first + band);
                        } else {
                            make(current, first, count * (t - 1) / pieces, count * t / pieces);
                        }
                    }
                });
            }
            std::swap(current, next);
        }
        return 0;
    }
};

}  // namespace

// double: X enlarged to 2w x 2h (tileable) or 2w-1 x 2h-1 by four passes of
// displaced midpoints, one avg4_rand draw per point. Refuses complex fields.
int double_hf(double roughness, double offset) {
    const hf_entry& src = stack_top();
    bool tiled = hf_tilable(src, 0) == 1;
    int64_t w64 = tiled ? 2 * int64_t(src.xsize) : 2 * int64_t(src.xsize) - 1;
    int64_t h64 = tiled ? 2 * int64_t(src.ysize) : 2 * int64_t(src.ysize) - 1;
    int W = w64 > INT32_MAX ? -1 : int(w64), H = h64 > INT32_MAX ? -1 : int(h64);
    hf_entry g;
    if (W < 0 || H < 0) {
        out("Error: out of memory.\n");
        return 1;
    }
    if (hf_alloc_result(g, W, H, src.name)) return 1;
    // Old element x becomes new element 2x, centre on centre.
    g.geo = geo_resampled(src.geo, 0.25, 0.5, 0, 0.25, 0, 0.5);
    double k = offset / std::sqrt(double(W) * H);
    out("doubling to %dx%d ", W, H);
    flush_out();
    if (parallel_for(0, src.ysize, 1, [&](long y0, long y1) {
            for (int y = int(y0); y < y1; y++)
                for (int x = 0; x < src.xsize; x++) g.at(2 * x, 2 * y) = src.at(x, y);
        }))
        return 1;
    if (!tiled) {
        for (int r = 1; r < H; r += 2) {
            g.at(0, r) = g.at(0, r - 1);
            g.at(W - 1, r) = g.at(W - 1, r - 1);
        }
        for (int c = 1; c < W; c += 2) {
            g.at(c, 0) = g.at(c - 1, 0);
            g.at(c, H - 1) = g.at(c - 1, H - 1);
        }
    }
    init_rand();
    doubler d{g, tiled, roughness, k};
    if (d.pass(1, 1, true, 1)) return 1;
    out("cent1...");
    flush_out();
    if (d.pass(0, 1, false, 1)) return 1;
    out("edge1...");
    flush_out();
    if (d.pass(1, 0, false, 1)) return 1;
    out("edge2...");
    flush_out();
    if (d.pass(0, 0, true, 0.5)) return 1;
    out("\n");
    hf_replace_top(std::move(g));
    return hf_update_range();
}
