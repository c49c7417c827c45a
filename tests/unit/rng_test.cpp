#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "shell/settings.h"
#include "shell/shell.h"
#include "synth/rng.h"
#include "test_util.h"

TEST(Rng, ReferenceSequenceAfter20000Draws) {
    seed_ran1(1802, 9373);
    for (int i = 0; i < 20000; i++) ran1();
    const double want[] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    for (double w : want) EXPECT_EQ(ran1() * 16777216.0, w);
}

// A stream taken any number of draws ahead goes on exactly as the generator
// itself does after that many draws, from a fresh seed and from the middle of
// a sequence (lag indices anywhere in the table).
TEST(Rng, StreamAheadContinuesTheSequence) {
    const unsigned long long aheads[] = {0, 1, 32, 33, 64, 96, 97, 98, 194, 1000, 123457, 2000003};
    for (int before : {0, 5, 71}) {
        for (unsigned long long ahead : aheads) {
            seed_ran1(1802, 9373);
            for (int k = 0; k < before; k++) ran1();
            ran1_stream s = ran1_ahead(ahead);
            for (unsigned long long k = 0; k < ahead; k++) ran1();
            for (int k = 0; k < 400; k++) {
                double want = k % 5 ? ran1() : gauss_rand();
                double got = k % 5 ? s.next() : s.gauss();
                ASSERT_EQ(got, want) << "before " << before << " ahead " << ahead << " draw " << k;
            }
        }
    }
}

TEST(Rng, DeviatesStayInTheirRanges) {
    seed_ran1(0, 0);
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 100000; i++) {
        double g = gauss_rand(), a = avg4_rand();
        lo = std::min(lo, g);
        hi = std::max(hi, g);
        ASSERT_GE(a, 0.0);
        ASSERT_LT(a, 1.0);
    }
    EXPECT_GE(lo, -2 * std::sqrt(3.0));
    EXPECT_LT(hi, 2 * std::sqrt(3.0));
}

TEST(Rng, FixedSeedIsUsedOnceThenTheClock) {
    settings_defaults();
    vars.seed = 12345;
    seed_from_clock = 0;
    init_rand();
    EXPECT_EQ(vars.seed, 12345);
    EXPECT_EQ(seed_from_clock, 1);
    double first = ran1();
    vars.seed = 12345;
    seed_from_clock = 0;
    init_rand();
    EXPECT_EQ(ran1(), first);
    init_rand();  // from the clock now
    EXPECT_GE(vars.seed, 0);
    EXPECT_LT(vars.seed, 1000000);
}

TEST(Rng, SeedRandReducesEveryIntegerIntoRange) {
    // s = 1 and s = 1000 as documented; the extremes must not end the program.
    for (int s : {1, 1000, 22139007, -22139007, 2147483647, -2147483647 - 1, 0}) seed_rand(s);
    seed_rand(1000);
    double a = ran1();
    seed_ran1(3013, 2918);
    EXPECT_EQ(ran1(), a);
}

TEST(Rng, SeedZeroIsASeedLikeAnyOther) {
    settings_defaults();
    ASSERT_EQ(set_var("seed", "0"), 0);
    EXPECT_EQ(seed_from_clock, 0);
    init_rand();
    EXPECT_EQ(vars.seed, 0);
    double first[3] = {ran1(), ran1(), ran1()};
    seed_ran1(0, 0);
    for (double f : first) EXPECT_EQ(ran1(), f);
}

TEST(RngDeathTest, SeedsOutOfRangeEndTheProgram) {
    for (auto seeds : {std::pair<int, int>{31329, 0}, {0, 30082}, {-1, 0}, {0, -1}})
        EXPECT_EXIT(seed_ran1(seeds.first, seeds.second), ::testing::ExitedWithCode(1), "");
    seed_ran1(31328, 30081);  // the largest seeds are accepted
    EXPECT_GE(ran1(), 0.0);
}

TEST(Rng, ClockSeedsNeverRepeatInARun) {
    // Many generations within the same instant: each draws a seed of its own,
    // all within the range the settings listing shows, and a seed the user
    // fixed is not handed out by the clock afterwards either.
    settings_defaults();
    vars.seed = 777;
    seed_from_clock = 0;
    init_rand();
    std::set<int> seen{777};
    for (int k = 0; k < 20000; k++) {
        init_rand();
        ASSERT_GE(vars.seed, 0);
        ASSERT_LT(vars.seed, 1000000);
        ASSERT_TRUE(seen.insert(vars.seed).second) << "seed " << vars.seed << " came twice";
    }
}

TEST(Rng, TwoSurfacesOfTheSameInstantDiffer) {
    fresh_stack();
    capture_output([] { exec_line("random 64; random 64; sub"); });
    ASSERT_FALSE(stack_top().empty());
    EXPECT_EQ(std::string(stack_top().name), "sub");
    EXPECT_LT(stack_top().min, 0.0f);
    EXPECT_GT(stack_top().max, 0.0f);
}
