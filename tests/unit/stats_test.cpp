/*
 * Checks the commands that remap or count the values of the top field: normalize, negate,
 * equalize, and the histogram with its text chart. Each test starts from fresh_stack, pushes a
 * field, runs the command directly or through exec_line, and compares the values, the cached min
 * and max, or the exact printed text. A command returns 0 when done and 1 when it refuses. The
 * commands work from the range cached in the entry, so tests that fill an array by hand call
 * hf_range before hf_push.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arith/stats.h"
#include "shell/shell.h"
#include "test_util.h"

// The range -2 .. 6 spans 8, so 0 maps to (0 + 2) / 8 = 0.25. The second call starts from the 0 ..
// 1 the first one left, so it holds only if the cached range was renewed along with the values.
TEST(Normalize, MapsTheCachedRangeOntoTheTarget) {
    fresh_stack();
    push_real(4, 1, {-2, 0, 2, 6}, "n");
    ASSERT_EQ(hf_normalize(0, 1), 0);
    EXPECT_EQ(top_values(), (std::vector<float>{0, 0.25f, 0.5f, 1}));
    EXPECT_EQ(stack_top().min, 0.0f);
    EXPECT_EQ(stack_top().max, 1.0f);
    ASSERT_EQ(hf_normalize(10, 20), 0);
    EXPECT_EQ(top_values(), (std::vector<float>{10, 12.5f, 15, 20}));
    EXPECT_EQ(stack_top().min, 10.0f);
    EXPECT_EQ(stack_top().max, 20.0f);
    EXPECT_STREQ(stack_top().name, "n");
}

TEST(Normalize, ComplexConstantAndEmpty) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("normalize"), 1); }), "Oops: stack empty.\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("negate"), 1); }), "Oops: stack empty.\n");
    push_real(3, 1, {4, 4, 4});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_normalize(0, 1), 1); }),
              "Error: cannot normalize constant matrix (min = max).\n");
    // negate refuses a constant field with normalize's own message.
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_negate(), 1); }),
              "Error: cannot normalize constant matrix (min = max).\n");
    EXPECT_EQ(top_values(), (std::vector<float>{4, 4, 4}));

    // The range comes from the real plane alone, so 1 and 3 become 0 and 1.
    push_complex(2, 1, {1, 3}, {5, 6});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_normalize(0, 1), 0); }), "Normalizing real part only.\n");
    const hf_entry& x = stack_top();
    EXPECT_EQ(x.re()[0], 0.0f);
    EXPECT_EQ(x.re()[1], 1.0f);
    EXPECT_EQ(x.im()[0], 5.0f);  // the imaginary plane is left alone
    EXPECT_EQ(x.im()[1], 6.0f);
}

// Each value v becomes min + max - v, which keeps the range: 0.5 turns into 0.2 + 0.9 - 0.5 = 0.6.
TEST(Negate, TurnsTheFieldOverWithinItsRange) {
    fresh_stack();
    push_real(3, 1, {0.2f, 0.5f, 0.9f});
    ASSERT_EQ(hf_negate(), 0);
    std::vector<float> v = top_values();
    EXPECT_FLOAT_EQ(v[0], 0.9f);
    EXPECT_FLOAT_EQ(v[1], 0.6f);
    EXPECT_FLOAT_EQ(v[2], 0.2f);
    EXPECT_FLOAT_EQ(stack_top().min, 0.2f);
    EXPECT_FLOAT_EQ(stack_top().max, 0.9f);
}

TEST(Equalize, TwoBinsByHand) {
    // u = 0, .1, .2, .3, 1 -> counts {4, 0, 1}; cum = {0, 4, 4}.
    // weight 1: map = {0, 1, 1}; weight 0.5: map = {0, 0.75, 1}.
    struct {
        // The value 3 lies at 0.3 * 2 = 0.6 of the way through bin 0. Weight 1 gives 0.6 * 1 * 10
        // = 6, weight 0.5 gives 0.6 * 0.75 * 10 = 4.5, and weight 0 has the map {0, 0.5, 1} and
        // gives back 3.
        float weight;
        std::vector<float> want;
    } table[] = {{1.0f, {0, 2, 4, 6, 10}}, {0.5f, {0, 1.5f, 3, 4.5f, 10}}, {0.0f, {0, 1, 2, 3, 10}}};
    for (auto& row : table) {
        fresh_stack();
        vars.histbins = 2;
        push_real(5, 1, {0, 1, 2, 3, 10}, "eq");
        std::string msg = capture_output([&] { EXPECT_EQ(hf_equalize(row.weight), 0); });
        EXPECT_EQ(msg, "total input range 0.00e+00 .. 1.00e+01\n");
        std::vector<float> got = top_values();
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i], row.want[i], 1e-5) << "weight " << row.weight << " element " << i;
        EXPECT_STREQ(stack_top().name, "eq");
        EXPECT_FLOAT_EQ(stack_top().min, 0);
        EXPECT_FLOAT_EQ(stack_top().max, 10);
    }
}

// The mapping built step by step from the counts, and each element's place in
// it taken from its position u = (v - lo) / span in full double precision.
std::vector<float> equalized(const std::vector<float>& in, int n, float weight) {
    // The input must hold two different values, since every position is divided by the span.
    double lo = *std::min_element(in.begin(), in.end());
    double hi = *std::max_element(in.begin(), in.end());
    double span = hi - lo;
    // One counter more than there are bins: the maximum has u = 1 and so index n.
    std::vector<long> count(size_t(n) + 1, 0);
    for (float v : in) count[size_t((v - lo) / span * n)]++;
    std::vector<long> cum(size_t(n) + 1, 0);
    // cum[i] counts the values in the bins below i. The total cum[n] leaves out the maxima in
    // count[n], and is never zero because the minimum falls into bin 0.
    for (int i = 1; i <= n; i++) cum[size_t(i)] = cum[size_t(i) - 1] + count[size_t(i) - 1];
    std::vector<float> map(size_t(n) + 1);
    for (int i = 0; i <= n; i++) {
        float share = float(double(cum[size_t(i)]) / double(cum[size_t(n)]));
        // Blends the straight line i / n with the cumulative share, so weight 0 is the identity
        // and weight 1 full equalization.
        map[size_t(i)] = float((1.0 - weight) * i / n + double(weight) * share);
    }
    std::vector<float> out;
    for (float v : in) {
        double t = (v - lo) / span * n;
        // The maximum has t = n. Held to the last bin it gets f = 1 and reads map[n]; without the
        // limit, map[k + 1] would lie past the end.
        int k = std::min(int(t), n - 1);
        double f = t - k;
        out.push_back(float(((1 - f) * map[size_t(k)] + f * map[size_t(k) + 1]) * span + lo));
    }
    return out;
}

TEST(Equalize, InterpolatesAtTheUnroundedPosition) {
    // Most values share a few steep bins, where a position rounded to single
    // precision before the interpolation would move the result visibly.
    std::vector<float> in = {0, 3};
    // Forty values within 0.0007 of each other, while 0 and 3 stretch the range, so the map climbs
    // almost its whole height in very few bins.
    for (int i = 0; i < 40; i++) in.push_back(2.1f + 0.0007f * float(i) / 40.0f);
    for (float weight : {1.0f, 0.6f}) {
        SCOPED_TRACE(weight);
        fresh_stack();
        hf_entry e;
        hf_alloc_real(e, int(in.size()), 1, "steep");
        std::copy(in.begin(), in.end(), e.data.get());
        // The copy writes the array directly, so the cached range must be taken again before
        // hf_equalize relies on it.
        hf_range(e);
        hf_push(std::move(e));
        capture_output([&] { EXPECT_EQ(hf_equalize(weight), 0); });
        std::vector<float> want = equalized(in, vars.histbins, weight);
        std::vector<float> got = top_values();
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    }
}

TEST(Equalize, FullWeightFlattensBunchedValues) {
    fresh_stack();
    hf_entry e;
    hf_alloc_real(e, 100, 100, "bunch");
    for (size_t i = 0; i < e.count(); i++) {
        double u = (double(i) + 0.5) / double(e.count());
        // u^3 stays below 0.1 up to u = 0.464, so about 4640 of the 10000 values share the first
        // of ten bins.
        e.data[i] = float(u * u * u);  // most values near the minimum
    }
    hf_range(e);
    // The range and the values are saved here because hf_push takes the entry over.
    const float lo = e.min, hi = e.max;
    std::vector<float> before(e.data.get(), e.data.get() + e.count());
    hf_push(std::move(e));

    // Weight 0 must give the input back, so the field is still bunched for the count that follows.
    capture_output([] { EXPECT_EQ(hf_equalize(0), 0); });
    std::vector<float> same = top_values();
    for (size_t i = 0; i < same.size(); i++) ASSERT_NEAR(same[i], before[i], 1e-6) << i;

    std::vector<long> counts;
    ASSERT_EQ(hh_hist(10, counts), 0);
    EXPECT_GT(counts[0], 4000);  // bunched before

    capture_output([] { EXPECT_EQ(hf_equalize(1), 0); });
    EXPECT_FLOAT_EQ(stack_top().min, lo);
    EXPECT_NEAR(stack_top().max, hi, 1e-6);
    ASSERT_EQ(hh_hist(10, counts), 0);
    // 10000 values spread evenly over ten bins make 1000 in each.
    for (long c : counts) EXPECT_NEAR(c, 1000, 20);
}

TEST(Equalize, Refusals) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("equalize"), 1); }), "Oops: stack empty.\n");
    push_complex(2, 1, {0, 1}, {0, 0});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("equalize"), 1); }), "equalize error: matrix is complex.\n");
    push_real(2, 2, {3, 3, 3, 3}, "flat");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_equalize(1), 1); }),
              "Error: cannot equalize constant matrix (min = max).\n");
    EXPECT_EQ(top_values(), (std::vector<float>{3, 3, 3, 3}));

    // A cached range that does not enclose the values: refused, the field
    // kept. (A value that is not a number is nodata: not counted, see below.)
    for (float bad : {5.0f}) {
        push_real(3, 1, {0, 1, 0.5f}, "stale");
        // Written after push_real has cached 0 .. 1, so 5 has the position u = 5, far beyond the
        // last bin.
        stack_top().data[2] = bad;
        EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_equalize(1), 1); }),
                  "equalize internal error! HF min/max inaccurate.\n");
        EXPECT_STREQ(stack_top().name, "stale");
        EXPECT_EQ(stack_top().data[0], 0.0f);
    }
}

TEST(Equalize, BinsBeyondTheMachinesMemoryAreRefused) {
    // The largest histbins asks for (2^31 + 1) * 12 bytes of working arrays.
    const double need = (double(INT_MAX) + 1) * double(sizeof(long) + sizeof(float));
    // Physical memory in bytes. The product is formed in double, like the need above, so neither
    // can overflow an integer.
    const double have = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    if (have >= need) GTEST_SKIP() << "this machine could hold the arrays";
    fresh_stack();
    vars.histbins = INT_MAX;
    push_real(3, 1, {0, 1, 0.5f}, "big");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_equalize(1), 1); }), "Could not allocate memory for histogram.\n");
    EXPECT_EQ(top_values(), (std::vector<float>{0, 1, 0.5f}));
    EXPECT_STREQ(stack_top().name, "big");
}

TEST(Histogram, CountsAndTheExactChart) {
    // Values 0 .. 78 once each plus 21 more zeros: bin 0 holds 22, the others 1.
    fresh_stack();
    hf_entry e;
    hf_alloc_real(e, 10, 10, "h");
    // The other 21 elements keep the zeros of the allocation.
    for (int i = 0; i < 79; i++) e.data[size_t(i)] = float(i);
    hf_range(e);
    hf_push(std::move(e));

    std::vector<long> counts;
    // With 79 bins over 0 .. 78, value i lies at i * 79 / 78 = i + i / 78, which is still bin i;
    // 78 itself reaches 79 and must be counted in bin 78.
    ASSERT_EQ(hh_hist(79, counts), 0);
    ASSERT_EQ(counts.size(), 79u);
    EXPECT_EQ(counts[0], 22);
    for (int b = 1; b < 79; b++) EXPECT_EQ(counts[size_t(b)], 1) << b;

    // Scale 20/22: bin 0 reaches every row, a count of 1 (0.91) only the lowest.
    std::string want = "22 ----------------------------------------------------------------------\n";
    for (int r = 20; r >= 2; r--) want += "*" + std::string(78, ' ') + "\n";
    want += std::string(79, '*') + "\n";
    want += "0.00e+00 ----------------------------------------------------------- 7.80e+01\n";
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_histogram(20), 0); }), want);

    // Ten rows: the count of 1 scales to 0.45, below the half-row threshold.
    std::string ten = capture_output([] { hf_histogram(10); });
    EXPECT_EQ(ten.substr(0, 3), "22 ");
    // Twelve lines are the header, ten rows and the footer; the ten stars all belong to bin 0.
    EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 12);
    EXPECT_EQ(std::count(ten.begin(), ten.end(), '*'), 10);
}

TEST(Histogram, MaximumFallsIntoTheLastBinAndRefusals) {
    fresh_stack();
    std::vector<long> counts;
    EXPECT_EQ(capture_output([&] { EXPECT_EQ(exec_line("histogram 4"), 1); }), "Oops: stack empty.\n");
    push_real(4, 1, {-1, 0, 0.5f, 1});
    // The bins are 0.5 wide, and a value on an inner edge counts in the bin below: 0 lies at
    // position 2 and goes to bin 1, 0.5 at 3 to bin 2, and the maximum at 4 to bin 3.
    ASSERT_EQ(hh_hist(4, counts), 0);
    EXPECT_EQ(counts, (std::vector<long>{1, 1, 1, 1}));

    push_real(2, 1, {0.25f, 0.25f});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_histogram(20), 1); }), "histogram error: constant matrix (0.25000)\n");

    for (float bad : {2.0f}) {
        push_real(3, 1, {0, 1, 0.5f});
        // The cached maximum stays 1, so the 2 falls outside the bins and the count must be
        // refused.
        stack_top().data[1] = bad;
        EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_histogram(20), 1); }),
                  "hh_hist: internal error: min/max inaccurate\n");
    }
}
