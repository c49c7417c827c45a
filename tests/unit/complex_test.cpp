#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "spectral/spectral.h"
#include "test_util.h"

namespace {

std::vector<float> all_floats() {
    const hf_entry& e = stack_top();
    return std::vector<float>(e.data.get(), e.data.get() + e.floats());
}

}  // namespace

// Round trips: cswap twice, csplit then cjoin, cpolar then crect.
TEST(Complex, RoundTrips) {
    fresh_stack();
    push_complex(3, 2, {1, -2, 0, 4.5f, 0, -7}, {0.5f, 3, 0, -1, 2, 0}, "z");
    const std::vector<float> z = all_floats();
    ASSERT_EQ(cswap(), 0);
    ASSERT_EQ(cswap(), 0);
    EXPECT_EQ(all_floats(), z);
    EXPECT_STREQ(stack_top().name, "z");

    ASSERT_EQ(csplit(), 0);
    EXPECT_STREQ(stack_top().name, "real");
    EXPECT_STREQ(stack_slot(1).name, "imag");
    ASSERT_EQ(cjoin(), 0);
    EXPECT_EQ(all_floats(), z);
    EXPECT_STREQ(stack_top().name, "cjoin");
    EXPECT_TRUE(stack_slot(1).empty());

    ASSERT_EQ(cconvert(0), 0);
    const hf_entry& p = stack_top();
    EXPECT_EQ(p.re()[2], 0.0f);  // 0 + 0i: magnitude 0, angle 0
    EXPECT_EQ(p.im()[2], 0.0f);
    EXPECT_FLOAT_EQ(p.im()[4], float(M_PI / 2));
    EXPECT_FLOAT_EQ(p.im()[5], float(M_PI));
    ASSERT_EQ(cconvert(1), 0);
    std::vector<float> back = all_floats();
    for (size_t i = 0; i < z.size(); i++) EXPECT_NEAR(back[i], z[i], 1e-6) << i;
}

// A real matrix made complex by cswap holds its values in the imaginary plane,
// so cmag gives their absolute values.
TEST(Complex, MagnitudeOfSwappedRealIsAbsoluteValue) {
    fresh_stack();
    push_real(2, 2, {-3, 0.25f, 0, 7}, "r");
    ASSERT_EQ(cswap(), 0);
    EXPECT_EQ(stack_top().complex, 1);
    EXPECT_EQ(top_values(), (std::vector<float>{0, 0, 0, 0}));
    ASSERT_EQ(cmag(), 0);
    EXPECT_EQ(stack_top().complex, 0);
    EXPECT_STREQ(stack_top().name, "cmag");
    EXPECT_EQ(top_values(), (std::vector<float>{3, 0.25f, 0, 7}));
    EXPECT_EQ(stack_top().min, 0.0f);
    EXPECT_EQ(stack_top().max, 7.0f);
}

// cdiff of a constant is 0 in both planes, tileable or not; cdiff then cint on
// an untileable field gives the field minus its first value.
TEST(Complex, DifferencesAndTheirIntegral) {
    for (int mode : {TILE_OFF, TILE_ON}) {
        fresh_stack();
        vars.tile_mode = mode;
        push_real(3, 3, {2, 2, 2, 2, 2, 2, 2, 2, 2});
        ASSERT_EQ(cdiff(), 0);
        EXPECT_STREQ(stack_top().name, "cdiff");
        for (float v : all_floats()) EXPECT_EQ(v, 0.0f);
    }
    fresh_stack();
    vars.tile_mode = TILE_OFF;
    push_real(4, 3, {1, 5, -2, 0.5f, 3, 3, 8, -1, 0, 2, 4, 6});
    const std::vector<float> f = top_values();
    ASSERT_EQ(cdiff(), 0);
    ASSERT_EQ(cint(), 0);
    EXPECT_STREQ(stack_top().name, "cint");
    std::vector<float> g = top_values();
    for (size_t i = 0; i < f.size(); i++) EXPECT_NEAR(g[i], f[i] - f[0], 1e-6) << i;
}
