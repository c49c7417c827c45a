/*
 * Checks the random field, the spectral fill and the fractal surface built on it by redrawing the
 * same random numbers and comparing the results. A typical test empties the stack, fixes the seed,
 * runs one generator and reads the top entry. It then calls seed_rand with the same number and
 * repeats the draws by hand, so the order of draws matters as much as the values. The generators
 * share the global vars, the seed_from_clock flag and the random stream, so the seed has to be
 * fixed again before a generation that must repeat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arith/stats.h"
#include "spectral/spectral.h"
#include "synth/rng.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

// The next generation uses seed s.
void fix_seed(int s) {
    vars.seed = s;
    // The setting lasts for one generation: after hf_random the flag is expected back at 1 while
    // vars.seed keeps its number.
    seed_from_clock = 0;
}

// Copies e.floats() values, so a complex entry gives its real plane followed by its imaginary
// plane, the layout reference_fill returns.
std::vector<float> all_floats(const hf_entry& e) { return std::vector<float>(e.data.get(), e.data.get() + e.floats()); }

}  // namespace

TEST(Random, OneDrawPerElementRowByRow) {
    for (int gauss : {1, 0}) {
        fresh_stack();
        vars.randgauss = gauss;
        fix_seed(7);
        ASSERT_EQ(hf_random(5, 3), 0);
        const hf_entry& x = stack_top();
        EXPECT_STREQ(x.name, "rand");
        EXPECT_EQ(vars.seed, 7);
        EXPECT_EQ(seed_from_clock, 1);
        // Rewinds the stream that hf_random has advanced, so the loop draws the same 15 numbers
        // again in storage order.
        seed_rand(7);
        // Both start outside the range of the draws, so the first draw replaces them.
        float lo = 2, hi = -1;
        for (size_t i = 0; i < 15; i++) {
            float want = float(gauss ? avg4_rand() : ran1());
            EXPECT_EQ(x.data[i], want) << i;
            lo = std::min(lo, want);
            hi = std::max(hi, want);
        }
        EXPECT_EQ(x.min, lo);
        EXPECT_EQ(x.max, hi);
    }
}

TEST(Random, DistributionFollowsRandgauss) {
    // A uniform value on 0 .. 1 has variance 1/12; the mean of four independent ones has a quarter
    // of that, 1/48.
    struct {
        int gauss;
        double variance;
    } table[] = {{1, 1.0 / 48}, {0, 1.0 / 12}};
    std::vector<float> first;
    for (auto& row : table) {
        fresh_stack();
        vars.randgauss = row.gauss;
        fix_seed(99);
        ASSERT_EQ(hf_random(200, 100), 0);
        std::vector<float> v = top_values();
        double sum = 0, sq = 0;
        for (float f : v) {
            ASSERT_GE(f, 0.0f);
            ASSERT_LT(f, 1.0f);
            sum += f;
            sq += double(f) * f;
        }
        double mean = sum / double(v.size());
        EXPECT_NEAR(mean, 0.5, 0.01);
        // The variance is the mean square less the squared mean. For 1/48, about 0.0208, the 5 %
        // tolerance is about 0.001, far too small to confuse it with 1/12.
        EXPECT_NEAR(sq / double(v.size()) - mean * mean, row.variance, row.variance * 0.05);
        if (first.empty()) first = v;
        else EXPECT_NE(first, v);  // the same seed, another distribution
    }
}

TEST(Random, RefusedSizeLeavesTheStack) {
    fresh_stack();
    push_real(1, 1, {0.5f}, "keep");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_random(0, 5), 1); }), "Error: matrix size 0 x 5 is not positive.\n");
    // The product, 4 x 10^18 elements, does not fit an int, yet the request must end in a message
    // and status 1.
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_random(2000000000, 2000000000), 1); }), "Error: out of memory.\n");
    EXPECT_STREQ(stack_top().name, "keep");
    // An empty slot below "keep" shows that no partial entry was pushed.
    EXPECT_TRUE(stack_slot(1).empty());
}

TEST(SpectralFill, PositionsLeftAtZero) {
    // 8 x 4: n = 1, so columns 2 .. 5 are never written, nor the last element;
    // the zero-frequency values (row 0 col 0, row 3 col 0, row 0 col 7) have
    // zero amplitude. 4 x 4: only those four.
    struct {
        int xs, ys;
        std::vector<std::pair<int, int>> zero;  // (row, column) beyond the empty band
        // Bounds are inclusive. The 4 x 4 case gives 4 .. 3, which no column satisfies, so it has
        // no empty band.
        int band_lo, band_hi;
    } table[] = {{8, 4, {{0, 0}, {3, 0}, {0, 7}, {3, 7}}, 2, 5}, {4, 4, {{0, 0}, {3, 0}, {0, 3}, {3, 3}}, 4, 3}};
    for (auto& row : table) {
        fresh_stack();
        fix_seed(3);
        ASSERT_EQ(spectral_fill(row.xs, row.ys, 0.9f), 0);
        const hf_entry& x = stack_top();
        EXPECT_STREQ(x.name, "1/fnoise");
        ASSERT_EQ(x.complex, 1);
        for (int r = 0; r < row.ys; r++)
            for (int c = 0; c < row.xs; c++) {
                bool zero = (c >= row.band_lo && c <= row.band_hi);
                for (auto& z : row.zero) zero = zero || (z.first == r && z.second == c);
                size_t i = size_t(r) * row.xs + c;
                // The sum of the magnitudes is 0 only if both parts are 0. An element with just
                // its imaginary part cleared, such as row 2 column 0 of the 8 x 4 field, still
                // counts as written.
                float mag = std::fabs(x.re()[i]) + std::fabs(x.im()[i]);
                if (zero) EXPECT_EQ(mag, 0.0f) << row.xs << "x" << row.ys << " row " << r << " col " << c;
                else EXPECT_GT(mag, 0.0f) << row.xs << "x" << row.ys << " row " << r << " col " << c;
            }
    }
}

// The fill as its definition reads: the four values of each (i, j) in turn,
// each stored at its position and its point reflection, later stores winning.
std::vector<float> reference_fill(int xs, int ys, float h, int seed) {
    // Real plane first, imaginary plane N floats later; elements that are not stored below keep
    // this 0.
    std::vector<float> m(2 * size_t(xs) * ys, 0.0f);
    const size_t N = size_t(xs) * ys;
    auto put = [&](int r, int c, const float* v) {
        m[size_t(r) * xs + c] = v[0];
        m[N + size_t(r) * xs + c] = v[1];
    };
    auto make = [h](int i, int j, float* v) {
        // The phase is drawn before the gaussian deviate; swapping the two would give each a
        // different part of the stream.
        double phase = ran1() * 32767.0 / rand_max * (2.0 * M_PI);
        double a = 0;
        // The zero frequency skips the power, which would be infinite for h above -1, and also
        // skips the gaussian draws. For i = j = 1 and h = 0.9 the factor is 2^-0.95, about 0.52.
        if (i != 0 || j != 0) a = std::pow(double(i * i + j * j), -(h + 1.0) / 2) * gauss_rand();
        v[0] = float(a * std::cos(phase));
        v[1] = float(a * std::sin(phase));
    };
    // The smaller side sets the limit: 8 x 8 gives 3, 8 x 4 gives 1, and 5 x 7 gives min(2, 3) =
    // 2.
    const int n = std::min(int(xs / 2.0 - 0.5), int(ys / 2.0 - 0.5));
    const int X = xs - 1, Y = ys - 1;
    seed_rand(seed);
    float v[2];
    for (int i = 0; i <= n; i++) {
        // Two values are drawn even when i equals j. Both then go to the same element and the
        // second one stays, so dropping the first would shift the later draws.
        for (int j = 0; j <= i; j++) {
            make(i, j, v);
            put(i, j, v);
            // The zero frequency has no reflection stored here, which is why the last element of
            // the field stays 0.
            if (i || j) put(Y - i, X - j, v);
            make(i, j, v);
            put(j, i, v);
            if (i || j) put(Y - j, X - i, v);
        }
        // Fills the other two corners in a loop of its own. Merged with the loop above, it would
        // take its numbers from the stream in another order.
        for (int j = 0; j <= i; j++) {
            make(i, j, v);
            put(Y - i, j, v);
            put(i, X - j, v);
            make(i, j, v);
            put(Y - j, i, v);
            put(j, X - i, v);
        }
    }
    // The imaginary parts are cleared after the loops, which may have stored there. For 8 x 8
    // these are floats 64 + 4, 64 + 32 and 64 + 36.
    m[N + size_t(xs / 2)] = 0;
    m[N + size_t(ys / 2) * xs] = 0;
    m[N + size_t(ys / 2) * xs + size_t(xs / 2)] = 0;
    return m;
}

TEST(SpectralFill, DrawOrderAndAmplitudes) {
    const float h = 0.9f;
    for (auto s : {std::make_pair(8, 8), std::make_pair(8, 4), std::make_pair(5, 7), std::make_pair(4, 4),
                   std::make_pair(3, 3), std::make_pair(12, 9), std::make_pair(64, 48)}) {
        fresh_stack();
        fix_seed(12345);
        ASSERT_EQ(spectral_fill(s.first, s.second, h), 0);
        // Compares bit-equal values and both planes, so the order of stores, the draws and the
        // rounding to float all have to match.
        EXPECT_EQ(all_floats(stack_top()), reference_fill(s.first, s.second, h, 12345)) << s.first << " x " << s.second;
    }

    // Draw count: 4 (i + 1) values for each i, five draws each, but no gaussian
    // deviate for the four values of the zero frequency.
    seed_rand(12345);
    int draws = 0;
    // For n = 3 this is 20 x (1 + 2 + 3 + 4) = 200 draws, less the 16 skipped at the zero
    // frequency: 184. The fill must leave the stream so that the next call gives number 185.
    for (int i = 0; i <= 3; i++) draws += 4 * (i + 1) * 5;
    draws -= 4 * 4;
    for (int k = 0; k < draws; k++) ran1();
    double want_next = ran1();
    fresh_stack();
    fix_seed(12345);
    ASSERT_EQ(spectral_fill(8, 8, h), 0);
    EXPECT_EQ(ran1(), want_next);

    // The imaginary parts cleared at the half-size positions.
    const hf_entry& y = stack_top();
    for (auto rc : {std::make_pair(0, 4), std::make_pair(4, 0), std::make_pair(4, 4)}) {
        size_t i = size_t(rc.first) * 8 + rc.second;
        EXPECT_EQ(y.im()[i], 0.0f);
        // A nonzero real part shows that the element was written and only its imaginary part
        // cleared.
        EXPECT_NE(y.re()[i], 0.0f);
    }
    hf_entry copy;
    hf_copy(copy, y);
    // A fresh scan of the copy must agree with the range the fill stored, so clearing the
    // imaginary parts may not leave that range stale.
    hf_range(copy);
    EXPECT_EQ(copy.min, y.min);
    EXPECT_EQ(copy.max, y.max);
}

// Every value away from the zero frequency draws its gaussian deviate, even
// when its amplitude factor underflows to 0 (a dimension far below 0).
TEST(SpectralFill, UnderflowingAmplitudeStillDrawsItsDeviate) {
    seed_rand(77);
    int draws = 0;
    for (int i = 0; i <= 3; i++) draws += 4 * (i + 1) * 5;
    draws -= 4 * 4;
    for (int k = 0; k < draws; k++) ran1();
    double want_next = ran1();
    fresh_stack();
    fix_seed(77);
    // With h = 2003 the exponent is -1002. At i = 2, j = 0 the factor 4^-1002 is below the
    // smallest double and becomes 0, while at i = 1, j = 0 it stays 1.
    ASSERT_EQ(spectral_fill(8, 8, 3.0f + 2000.0f), 0);
    EXPECT_EQ(ran1(), want_next);
    EXPECT_EQ(all_floats(stack_top()), reference_fill(8, 8, 2003.0f, 77));
}

TEST(SpectralFill, OblongAndTinySizes) {
    // The first three sizes give n = 0, so just the zero frequency is visited. Only status and
    // size are checked, hence no fixed seed.
    for (auto s : {std::make_pair(1, 1), std::make_pair(2, 1), std::make_pair(1, 9), std::make_pair(3, 17),
                   std::make_pair(30, 5)}) {
        fresh_stack();
        ASSERT_EQ(spectral_fill(s.first, s.second, 1.0f), 0) << s.first << "x" << s.second;
        EXPECT_EQ(stack_top().xsize, s.first);
        EXPECT_EQ(stack_top().ysize, s.second);
    }
}

TEST(Fracsyn, EqualsFillInverseRealPartNormalized) {
    // Small and odd sizes take the full transform, large even ones the real one.
    for (int n : {16, 15, 3, 512, 642}) {
        fresh_stack();
        fix_seed(7);
        std::string msg = capture_output([n] { EXPECT_EQ(fracsyn(n, 2.3f), 0); });
        EXPECT_EQ(msg, "filling array...taking IFFT....\n");
        const hf_entry& f = stack_top();
        EXPECT_STREQ(f.name, "fsyn2.30");
        EXPECT_EQ(f.complex, 0);
        EXPECT_EQ(f.min, 0.0f);
        EXPECT_EQ(f.max, 1.0f);
        std::vector<float> surface = top_values();
        EXPECT_TRUE(stack_slot(1).empty());  // no spectrum left behind

        // fracsyn used up the fixed seed, so it is set again before the same surface is built step
        // by step.
        fix_seed(7);
        // The fill takes 3 less the dimension: 2.3 becomes h = 0.7.
        ASSERT_EQ(spectral_fill(n, n, 3.0f - 2.3f), 0);
        ASSERT_EQ(fft_top(-1, -2.0), 0);
        ASSERT_EQ(keep_real(), 0);
        ASSERT_EQ(hf_normalize(0, 1), 0);
        std::vector<float> manual = top_values();
        // A tolerance is needed because the two transforms may round differently.
        for (size_t i = 0; i < surface.size(); i++) ASSERT_NEAR(surface[i], manual[i], 2e-6) << i;
    }
}

TEST(Fracsyn, FixedSeedReproducesTheBits) {
    fresh_stack();
    fix_seed(0);
    capture_output([] { fracsyn(64, 2.1f); });
    std::vector<float> a = all_floats(stack_top());
    // Zero is a seed like any other and is not replaced.
    EXPECT_EQ(vars.seed, 0);
    fix_seed(0);
    capture_output([] { fracsyn(64, 2.1f); });
    EXPECT_EQ(all_floats(stack_top()), a);
    EXPECT_STREQ(stack_top().name, "fsyn2.10");
}

TEST(Fracsyn, DimensionLimitsAndRefusals) {
    fresh_stack();
    // Both limits are allowed. Dimension 4 gives h = -1 and exponent 0, so the amplitude factor is
    // 1 away from the zero frequency; dimension 0 gives h = 3 and exponent -2.
    for (float d : {0.0f, 4.0f}) {
        capture_output([d] { EXPECT_EQ(fracsyn(8, d), 0); });
        EXPECT_EQ(stack_top().min, 0.0f);
        EXPECT_EQ(stack_top().max, 1.0f);
    }
    EXPECT_STREQ(stack_top().name, "fsyn4.00");
    EXPECT_STREQ(stack_slot(1).name, "fsyn0.00");

    // The cases sit just outside the limits. NaN compares false with everything, so a plain check
    // for below 0 or above 4 would let it pass. The last case fails after the progress text has
    // begun, so its error follows on the same line.
    struct {
        int n;
        float d;
        const char* msg;
    } table[] = {{2, 2.1f, "Fracsyn error: minimum array size is 3.\n"},
                 {-5, 2.1f, "Fracsyn error: minimum array size is 3.\n"},
                 {8, 4.01f, "Fracsyn error: dimension must be in range of [0..4]\n"},
                 {8, -0.01f, "Fracsyn error: dimension must be in range of [0..4]\n"},
                 {8, NAN, "Fracsyn error: dimension must be in range of [0..4]\n"},
                 {100000, 2.1f, "filling array...Error: out of memory.\n"}};
    for (auto& row : table) {
        EXPECT_EQ(capture_output([&] { EXPECT_EQ(fracsyn(row.n, row.d), 1); }), row.msg) << row.n;
        // The two surfaces made above serve as markers: a refusal may neither replace, remove nor
        // add an entry.
        EXPECT_STREQ(stack_top().name, "fsyn4.00");
        EXPECT_STREQ(stack_slot(1).name, "fsyn0.00");
        EXPECT_TRUE(stack_slot(2).empty());
    }
}
