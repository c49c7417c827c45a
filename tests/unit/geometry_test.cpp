/*
 * Checks the doubling and the rescaling of the field on top of the stack against plain
 * recomputations that share none of their loops. Each test builds a small known field, pushes it,
 * runs the operation and demands exactly equal floats, not close ones, so the order of the
 * arithmetic and its rounding to float matter. The doubling also shares the random generator with
 * its reference, which therefore has to be seeded again between the two. Tile mode, seed and
 * thread count are global settings and must be in place before the operation runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "geometry/geometry.h"
#include "shell/settings.h"
#include "synth/rng.h"
#include "test_util.h"

namespace {

// An independent doubling of a w x h field (rows of `old`), drawing its
// displacements from the generator as it stands: the grid is filled pass by
// pass, row by row, one avg4_rand per point.
std::vector<float> reference_double(const std::vector<float>& old, int w, int h, bool tiled, double roughness,
                                    double offset, int* nw, int* nh) {
    // Clamped, the last old column lands on the last new one; wrapping needs one more column
    // between the last and the first. A 3 x 2 field becomes 5 x 3 or 6 x 4.
    int W = tiled ? 2 * w : 2 * w - 1, H = tiled ? 2 * h : 2 * h - 1;
    *nw = W;
    *nh = H;
    std::vector<float> g(size_t(W) * H, 0.0f);
    auto cell = [&](int r, int c) -> float& {
        if (tiled) {
            // The remainder of a negative number is negative in C++, hence the added H: with H =
            // 4, row -1 gives (-1 + 4) % 4 = 3.
            r = ((r % H) + H) % H;
            c = ((c % W) + W) % W;
        } else {
            r = std::clamp(r, 0, H - 1);
            c = std::clamp(c, 0, W - 1);
        }
        return g[size_t(r) * W + c];
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) cell(2 * y, 2 * x) = old[size_t(y) * w + x];
    // At a clamped edge a neighbour outside the grid resolves to the point itself, so the
    // in-between edge points need a value before the passes read them; they would count as 0
    // otherwise. This has to follow the copying, since it takes the copied point before each.
    if (!tiled) {
        for (int r = 1; r < H; r += 2) {
            cell(r, 0) = cell(r - 1, 0);
            cell(r, W - 1) = cell(r - 1, W - 1);
        }
        for (int c = 1; c < W; c += 2) {
            cell(0, c) = cell(0, c - 1);
            cell(H - 1, c) = cell(H - 1, c - 1);
        }
    }
    // For 3 x 2 and an offset of 0.4 this is 0.4 / sqrt(15) = 0.103 clamped and 0.4 / sqrt(24) =
    // 0.082 wrapping.
    double k = offset / std::sqrt(double(W) * H);
    // A pass visits every second row from r0 and every second column from c0; nb holds (row,
    // column) steps to the four points averaged.
    struct pass_def {
        int r0, c0;
        int nb[4][2];
        double scale;
    };
    // The order matters: block centres come from copied points, the two edge passes from copies
    // and centres, and only then are the copied points themselves replaced, as the earlier passes
    // still read them.
    const pass_def passes[4] = {
        {1, 1, {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}, 1},
        {0, 1, {{0, 1}, {0, -1}, {1, 0}, {-1, 0}}, 1},
        {1, 0, {{0, 1}, {0, -1}, {1, 0}, {-1, 0}}, 1},
        {0, 0, {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}, 0.5},
    };
    for (const pass_def& p : passes)
        for (int r = p.r0; r < H; r += 2)
            for (int c = p.c0; c < W; c += 2) {
                double v[4], sum = 0;
                for (int n = 0; n < 4; n++) sum += v[n] = cell(r + p.nb[n][0], c + p.nb[n][1]);
                double spread = *std::max_element(v, v + 4) - *std::min_element(v, v + 4);
                double u = avg4_rand();
                // The first clamped centre of the test field has neighbours 3, 2, 1, 0: mean 1.5,
                // spread 3. With roughness 0.7 a draw of 0.75 adds (2.1 + 0.103) * 0.25 = 0.55.
                cell(r, c) = float(sum / 4 + p.scale * (roughness * spread + k) * (u - 0.5));
            }
    return g;
}

}  // namespace

// With a fixed seed the displacements follow one draw per point in pass and
// row order, half-scale on the copied points, the offset divided by the
// square root of the new area.
TEST(Double, SeededDisplacementsFollowPassAndRowOrder) {
    const std::vector<float> old = {0.0f, 1.0f, 4.0f, 2.0f, 3.0f, 0.5f};  // 3 x 2
    for (int mode : {TILE_OFF, TILE_ON}) {
        SCOPED_TRACE(mode == TILE_ON ? "wrapping" : "clamped");
        fresh_stack();
        vars.tile_mode = mode;
        push_real(3, 2, {0.0f, 1.0f, 4.0f, 2.0f, 3.0f, 0.5f}, "src");
        vars.seed = 4242;
        seed_from_clock = 0;
        std::string text = capture_output([] { EXPECT_EQ(0, double_hf(0.7, 0.4)); });
        // Puts the generator back to where the doubling began, so both sides see the same draws.
        seed_rand(4242);
        int W, H;
        std::vector<float> want = reference_double(old, 3, 2, mode == TILE_ON, 0.7, 0.4, &W, &H);
        const hf_entry& e = stack_top();
        ASSERT_EQ(W, e.xsize);
        ASSERT_EQ(H, e.ysize);
        EXPECT_STREQ("src", e.name);
        EXPECT_EQ(want, top_values());
        EXPECT_EQ(*std::min_element(want.begin(), want.end()), e.min);
        EXPECT_EQ(*std::max_element(want.begin(), want.end()), e.max);
        std::string size = std::to_string(W) + "x" + std::to_string(H);
        EXPECT_EQ("doubling to " + size + " cent1...edge1...edge2...\n", text);
        EXPECT_EQ(4242, vars.seed);
    }
}

namespace {

// The bilinear resampling of a periodic field, row by row over whole rows:
// the rows blended into a line first, then the line sampled.
std::vector<float> reference_rescale(const std::vector<float>& src, int w, int h, int nx, int ny) {
    // The line has one element more than a row, to hold the first column again behind the last.
    std::vector<float> out(size_t(nx) * ny), line(size_t(w) + 1);
    double fx = double(w) / nx, fy = double(h) / ny;
    for (int j = 0; j < ny; j++) {
        double sy = j * fy;
        int iy = int(sy);
        double ty = sy - iy;
        int iy1 = iy + 1 < h ? iy + 1 : 0;
        // Rounding to float here, before the columns are blended, is part of the expected result;
        // keeping doubles could change the last bits.
        for (int x = 0; x < w; x++) line[x] = float((1 - ty) * src[size_t(iy) * w + x] + ty * src[size_t(iy1) * w + x]);
        // From 5 to 7 columns, i = 6 gives sx = 4.29 and reads line[4] and line[5], the latter
        // being column 0.
        line[w] = line[0];
        for (int i = 0; i < nx; i++) {
            double sx = i * fx;
            int ix = int(sx);
            double tx = sx - ix;
            out[size_t(j) * nx + i] = float((1 - tx) * line[ix] + tx * line[ix + 1]);
        }
    }
    return out;
}

}  // namespace

// The notes on the cases fit pieces of 65536 columns: 200000 is three of them and 3392 more, 65537
// leaves a single column, 65536 fills one exactly.
TEST(Rescale, WideRowsInPiecesEqualWholeRows) {
    struct {
        int w, h, nx, ny;
    } cases[] = {
        {5, 3, 7, 2},          {3, 3, 200000, 1},  // one row in four pieces
        {200000, 2, 3, 3},     {4, 4, 65537, 2},   // a last piece of one column
        {70000, 1, 140001, 1}, {7, 5, 65536, 3},
    };
    const int saved_threads = thread_count();
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.nx) + "x" +
                     std::to_string(c.ny));
        std::vector<float> src(size_t(c.w) * c.h);
        for (size_t k = 0; k < src.size(); k++) src[k] = float(std::sin(0.37 * double(k)) * 0.5 + 0.5);
        // Computed once per case, as the result must not depend on the number of threads.
        std::vector<float> want = reference_rescale(src, c.w, c.h, c.nx, c.ny);
        for (int threads : {1, 6}) {
            set_thread_count(threads);
            fresh_stack();
            hf_entry e;
            ASSERT_EQ(hf_alloc_real(e, c.w, c.h, "t"), 0);
            std::copy(src.begin(), src.end(), e.data.get());
            hf_range(e);
            hf_push(std::move(e));
            ASSERT_EQ(rescale(c.nx, c.ny), 0);
            const hf_entry& r = stack_top();
            ASSERT_EQ(r.xsize, c.nx);
            ASSERT_EQ(r.ysize, c.ny);
            EXPECT_EQ(std::memcmp(r.re(), want.data(), want.size() * sizeof(float)), 0) << threads << " threads";
        }
    }
    set_thread_count(saved_threads);
}
