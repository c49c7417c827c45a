// Nodata (NaN) and infinities inside the program: ranges, the distribution
// operations, the tile test, element-wise operations and the neighbour
// operations leave them out or carry them, and a clean field is not touched
// by any of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "test_util.h"

namespace {

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float pinf = std::numeric_limits<float>::infinity();

void push_values(int xs, int ys, const std::vector<float>& v, const char* name = "t") {
    hf_entry e;
    hf_alloc_real(e, xs, ys, name);
    std::memcpy(e.re(), v.data(), v.size() * sizeof(float));
    hf_range(e);
    hf_push(std::move(e));
}

// A smooth, irregular test surface of w x h.
std::vector<float> surface(int w, int h) {
    std::vector<float> v(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            v[size_t(y) * w + x] = float(std::sin(0.37 * x) * std::cos(0.23 * y) + 0.01 * x * y);
    return v;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Nodata, AllFiniteSeesEveryKindOfNonFiniteElement) {
    for (size_t n : {1, 3, 4, 7, 16, 33, 100}) {
        std::vector<float> v(n, 1.5f);
        EXPECT_TRUE(all_finite(v.data(), n));
        for (float bad : {qnan, pinf, -pinf, -qnan}) {
            for (size_t at : {size_t(0), n / 2, n - 1}) {
                std::vector<float> w = v;
                w[at] = bad;
                EXPECT_FALSE(all_finite(w.data(), n)) << n << " " << at;
            }
        }
        // The largest finite values and denormals are finite.
        v[0] = std::numeric_limits<float>::max();
        v[n - 1] = -std::numeric_limits<float>::denorm_min();
        EXPECT_TRUE(all_finite(v.data(), n));
    }
}

TEST(Nodata, RangesLeaveOutNaNAndInfinities) {
    struct range_case {
        std::vector<float> v;
        float lo, hi;
    };
    const range_case cases[] = {
        {{qnan, 2, -1, 3}, -1, 3},  // NaN first
        {{2, qnan, -1, 3}, -1, 3},  // NaN inside
        {{2, pinf, -1, 3}, -1, 3},  // one infinity
        {{-pinf, 0.5f, pinf, 0.25f}, 0.25f, 0.5f},
        {{qnan, qnan, 7, qnan}, 7, 7},  // one finite element
    };
    for (const range_case& c : cases) {
        fresh_stack();
        push_values(int(c.v.size()), 1, c.v);
        EXPECT_EQ(stack_top().min, c.lo);
        EXPECT_EQ(stack_top().max, c.hi);
    }
    // Without a finite element the range is that of the values.
    fresh_stack();
    push_values(2, 1, {pinf, pinf});
    EXPECT_EQ(stack_top().min, pinf);
    push_values(2, 1, {qnan, qnan});
    EXPECT_TRUE(std::isnan(stack_top().min));
    // A large field, the extremes in different parts of it, on several threads.
    std::vector<float> big = surface(700, 300);
    big[5] = qnan;
    big[0] = pinf;
    big[150000] = -pinf;
    big[200001] = 1e4f;
    big[99999] = -1e4f;
    push_values(700, 300, big);
    EXPECT_EQ(stack_top().min, -1e4f);
    EXPECT_EQ(stack_top().max, 1e4f);
}

TEST(Nodata, OneInfinityStillNormalisesTheFinitePart) {
    fresh_stack();
    push_values(5, 1, {-2, pinf, 0, qnan, 6});
    ASSERT_EQ(hf_normalize(0, 1), 0);
    std::vector<float> v = top_values();
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], pinf);
    EXPECT_EQ(v[2], 0.25f);
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_EQ(v[4], 1);
    EXPECT_EQ(stack_top().min, 0);
    EXPECT_EQ(stack_top().max, 1);
    // Nothing finite to normalise: refused as a constant field.
    push_values(2, 1, {qnan, qnan});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_normalize(0, 1), 1); }),
              "Error: cannot normalize constant matrix (min = max).\n");
}

// Equalize and the histogram count the finite elements only: the field with
// nodata gives what the field without those elements gives, and keeps its
// nodata where it was.
TEST(Nodata, EqualizeAndHistogramCountTheFiniteElementsOnly) {
    const std::vector<float> clean = {0, 0.1f, 0.15f, 0.2f, 1, 0.9f};
    std::vector<float> holey = clean;
    holey.insert(holey.begin() + 2, qnan);
    holey.push_back(pinf);

    fresh_stack();
    push_values(int(clean.size()), 1, clean);
    std::string want_chart = capture_output([] { hf_histogram(5); });
    capture_output([] { hf_equalize(1); });
    std::vector<float> want = top_values();

    push_values(int(holey.size()), 1, holey);
    EXPECT_EQ(capture_output([] { hf_histogram(5); }), want_chart);
    std::string said = capture_output([] { EXPECT_EQ(hf_equalize(1), 0); });
    EXPECT_EQ(said, "total input range 0.00e+00 .. 1.00e+00\n");
    std::vector<float> got = top_values();
    ASSERT_EQ(got.size(), holey.size());
    EXPECT_TRUE(std::isnan(got[2]));
    EXPECT_EQ(got.back(), pinf);
    got.erase(got.begin() + 2);
    got.pop_back();
    EXPECT_EQ(got, want);
}

TEST(Nodata, TileTestLeavesOutTheLinesThatMeetNodata) {
    // A checkerboard tiles; NaN on an edge must not make it fail the test.
    fresh_stack();
    std::vector<float> v(36);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) v[size_t(y) * 6 + x] = float((x + y) % 2);
    v[0] = qnan;
    v[6 * 3 + 5] = pinf;
    push_values(6, 6, v);
    EXPECT_EQ(capture_output([] { hf_tilable_top(1); }),
              "horizontal difference = 0.000e+00\nvertical difference = 0.000e+00\n"
              "tile tolerance 1.000e-02\nHF should be tilable.\n"
              "seam lines used: 4 of 6 rows, 5 of 6 columns\n");
}

TEST(Nodata, ElementWiseOperationsCarryNaN) {
    struct one_case {
        const char* word;
        double value;
    };
    const one_case ones[] = {{"+", 1},        {"*", 2},         {"^", 1.5},       {"pow", 0.5},
                             {"abs", 1},      {"sin", 1},       {"log", 1},       {"tan", 1},
                             {"atan", 1},     {"invert", 1},    {"floor", 0.5},   {"floor", 5},
                             {"ceiling", -5}, {"ceiling", 0.5}, {"modulus", 0.3}, {"discrete", 4}};
    for (const one_case& c : ones) {
        fresh_stack();
        push_values(3, 1, {0.25f, qnan, 0.75f});
        ASSERT_EQ(oneop(c.word, c.value, 0), 0) << c.word;
        EXPECT_TRUE(std::isnan(top_values()[1])) << c.word << " " << c.value;
        EXPECT_TRUE(std::isfinite(stack_top().min) && std::isfinite(stack_top().max)) << c.word;
    }
    // Two fields: NaN in either operand carries, also where the operation
    // would otherwise give a number whatever the other operand is (division
    // by 0, a power of 0 or of a negative base). The larger and the smaller
    // keep Y against an X that is not a number.
    for (const char* word : {"add", "sub", "mul", "div", "exp", "rmag"}) {
        fresh_stack();
        push_values(4, 1, {qnan, 2, qnan, -1}, "y");
        push_values(4, 1, {0, qnan, 1, qnan}, "x");
        ASSERT_EQ(composit(word, 0, 0), 0);
        for (float v : top_values()) EXPECT_TRUE(std::isnan(v)) << word;
    }
}

// The neighbour operations: NaN stays where the element is NaN, the others
// use only their finite neighbours, elements away from nodata come out as on
// the clean field, and the clean field comes out as it always did.
TEST(Nodata, NeighbourOperationsUseOnlyTheFiniteNeighbours) {
    struct op_case {
        const char* name;
        std::function<int()> run;
    };
    const op_case ops[] = {
        {"smooth", [] { return hf_smooth(0.5); }},
        {"smooth1", [] { return hf_smooth(1); }},
        {"nsmooth", [] { return capture_output([] { hf_nsmooth(2, -1e9, 1e9); }).empty(); }},
        {"diff", [] { return hf_diff("diff"); }},
        {"dif2", [] { return hf_diff("dif2"); }},
        {"lslope", [] { return capture_output([] { hf_lslope("lslope", 0.01, 2); }).empty(); }},
        {"lcurve", [] { return capture_output([] { hf_lslope("lcurve", 0.01, 2); }).empty(); }},
    };
    const int w = 40, h = 30;
    const std::vector<float> clean = surface(w, h);
    std::vector<float> holey = clean;
    const int hx = 12, hy = 9;  // the nodata cell
    holey[size_t(hy) * w + hx] = qnan;
    holey[size_t(20) * w + 30] = pinf;
    for (const op_case& op : ops) {
        SCOPED_TRACE(op.name);
        fresh_stack();
        push_values(w, h, clean);
        op.run();
        std::vector<float> want = top_values();
        for (int threads : {1, 4}) {
            set_thread_count(threads);
            push_values(w, h, holey);
            op.run();
            std::vector<float> got = top_values();
            EXPECT_TRUE(std::isnan(got[size_t(hy) * w + hx]));
            // Rows far from nodata (the kernels read one row and column around
            // each element; two passes may reach three).
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    bool near = (std::abs(x - hx) <= 4 && std::abs(y - hy) <= 4) ||
                                (std::abs(x - 30) <= 4 && std::abs(y - 20) <= 4);
                    size_t i = size_t(y) * w + x;
                    if (!near) {
                        EXPECT_TRUE(same_bits(got[i], want[i])) << x << "," << y;
                    } else if (i != size_t(hy) * w + hx && !(x == 30 && y == 20)) {
                        EXPECT_TRUE(std::isfinite(got[i])) << x << "," << y;
                    }
                }
        }
        set_thread_count(0);
    }
    // smooth 1 next to the hole: the mean of the three finite neighbours.
    fresh_stack();
    push_values(w, h, holey);
    hf_smooth(1);
    size_t right = size_t(hy) * w + hx + 1;
    double mean = (double(holey[right + 1]) + holey[right - w] + holey[right + w]) / 3;
    EXPECT_EQ(top_values()[right], float(mean));
}
