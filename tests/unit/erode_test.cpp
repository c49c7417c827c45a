#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/interrupt.h"
#include "hydro/erode.h"
#include "synth/rng.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

command words(std::initializer_list<const char*> list) {
    command c;
    for (const char* w : list) std::strcpy(c.word[c.n++], w);
    return c;
}

// A real w x h field with heights f(x, y).
hf_entry field(int w, int h, const std::function<double(int, int)>& f) {
    hf_entry e;
    hf_alloc_real(e, w, h, "t");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(f(x, y));
    hf_range(e);
    return e;
}

double sum_of(const hf_entry& e) {
    double s = 0;
    for (size_t i = 0; i < e.count(); i++) s += e.data[i];
    return s;
}

double abs_sum_of(const hf_entry& e) {
    double s = 0;
    for (size_t i = 0; i < e.count(); i++) s += std::fabs(e.data[i]);
    return s;
}

// A fractal surface normalised to 0..1 (the usual input of erode).
hf_entry fractal(int n, int seed) {
    fresh_stack();
    vars.seed = seed;
    seed_from_clock = 0;
    capture_output([&] { fracsyn(n, 2.1f); });
    hf_entry e;
    hf_copy(e, stack_top());
    return e;
}

}  // namespace

// Material only moves: the field's sum before and after agrees to float
// rounding, and nothing turns into NaN or infinity, on every kind of field
// (rough, flat, constant, spiky, one element wide or high) and edge rule.
TEST(Erode, ConservesMaterialAndStaysFinite) {
    struct shape {
        const char* name;
        hf_entry e;
    };
    std::vector<shape> shapes;
    shapes.push_back({"fractal", fractal(64, 3)});
    shapes.push_back({"flat", field(32, 24, [](int, int) { return 0.0; })});
    shapes.push_back({"constant", field(17, 33, [](int, int) { return 0.75; })});
    shapes.push_back({"spiky", field(40, 40, [](int x, int y) { return (x * 7 + y * 13) % 29 == 0 ? 1e6 : 0.0; })});
    shapes.push_back({"column", field(1, 50, [](int, int y) { return std::sin(y * 0.3); })});
    shapes.push_back({"row", field(50, 1, [](int x, int) { return std::cos(x * 0.2) * 3; })});
    shapes.push_back({"point", field(1, 1, [](int, int) { return 0.5; })});
    shapes.push_back({"two", field(2, 2, [](int x, int y) { return x + 2 * y; })});
    for (bool wrap : {false, true})
        for (shape& s : shapes) {
            hf_entry e;
            hf_copy(e, s.e);
            const double before = sum_of(e), scale = abs_sum_of(e) + 1;
            std::string printed;
            printed = capture_output([&] { EXPECT_EQ(erode_field(e, wrap, erode_params(), 3000, 11), 0); });
            EXPECT_EQ(printed, "");
            for (size_t i = 0; i < e.count(); i++)
                ASSERT_TRUE(std::isfinite(e.data[i])) << s.name << " wrap " << wrap << " at " << i;
            EXPECT_NEAR(sum_of(e), before, 2e-6 * scale) << s.name << " wrap " << wrap;
        }
}

// Extreme but valid parameters keep the field finite and its sum.
TEST(Erode, ExtremeParametersStayFinite) {
    erode_params extremes[4];
    extremes[0].inertia = 1;  // never turns: always a random direction on its own
    extremes[1].evaporation = 1;
    extremes[1].deposition = 1;
    extremes[1].erosion = 1;
    extremes[2].capacity = 1e30;
    extremes[2].gravity = 1e30;
    extremes[2].radius = 32;
    extremes[3].min_slope = 0;
    extremes[3].capacity = 0;
    extremes[3].max_steps = 1000;
    for (const erode_params& p : extremes)
        for (bool wrap : {false, true}) {
            hf_entry e = fractal(32, 8);
            const double before = sum_of(e), scale = abs_sum_of(e) + 1;
            capture_output([&] { erode_field(e, wrap, p, 500, 2); });
            for (size_t i = 0; i < e.count(); i++) ASSERT_TRUE(std::isfinite(e.data[i])) << i;
            EXPECT_NEAR(sum_of(e), before, 2e-6 * scale);
        }
}

// A droplet on a plane falling to the right runs to the right along its row,
// takes material from the upper part of the slope and leaves it lower down.
TEST(Erode, DropletRunsDownAPlaneAndLowersItsUpperPart) {
    const int w = 60, h = 21;
    hf_entry plane = field(w, h, [](int x, int) { return (w - 1 - x) / double(w - 1); });
    hf_entry e;
    hf_copy(e, plane);
    droplet_end end = erode_droplet(e, false, erode_params(), 4.5, 10.25);
    EXPECT_EQ(end.steps, 30);
    EXPECT_NEAR(end.x, 4.5 + 30, 0.01);  // one element length a step
    // The brush's centre may lie 1/8 of an element beside the droplet, and the
    // channel it digs pulls the droplet over by about that much.
    EXPECT_NEAR(end.y, 10.25, 0.25);
    // What it still carried at the end lies as an even layer over the field.
    EXPECT_GT(end.carried, 0);
    const double layer = end.carried / (w * h);
    double upper = 0, upper_before = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 20; x++) {
            upper += e.at(x, y);
            upper_before += plane.at(x, y);
            EXPECT_LE(e.at(x, y), float(plane.at(x, y) + layer)) << x << "," << y;
        }
    EXPECT_LT(upper, upper_before - 1e-3);
    EXPECT_NEAR(sum_of(e), sum_of(plane), 5e-5);  // the layer rounds at every point
    // The start of the path is lowered most where the droplet passed.
    EXPECT_LT(e.at(8, 10), plane.at(8, 10));
    EXPECT_EQ(e.at(8, 0), float(plane.at(8, 0) + layer));  // beyond the radius
}

// A one-point pit in level ground fills up: droplets that fall in climb out
// and drop their load there.
TEST(Erode, APitFills) {
    const int n = 21, c = 10;
    hf_entry e = field(n, n, [](int x, int y) { return (x == c && y == c) ? 0.0 : 1.0; });
    const double before = sum_of(e);
    capture_output([&] { erode_field(e, false, erode_params(), 20000, 4); });
    EXPECT_GT(e.at(c, c), 0.5f);
    EXPECT_NEAR(sum_of(e), before, 1e-4);
}

// A droplet leaving a field that wraps comes in at the opposite edge and goes
// on; on a field that does not wrap it stops at the border, where it drops
// what it carries.
TEST(Erode, DropletsWrapOnlyOnATiledField) {
    const int w = 32, h = 8;
    // Highest at 3/4 of the width, lowest at 1/4: from x = 26 the way down
    // leads to the right, across the edge.
    hf_entry wave = field(w, h, [](int x, int) { return -std::sin(2 * M_PI * x / w); });
    for (bool wrap : {false, true}) {
        hf_entry e;
        hf_copy(e, wave);
        droplet_end end = erode_droplet(e, wrap, erode_params(), 26.0, 4.0);
        const double layer = end.carried / (w * h);
        int changed_left = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < 4; x++) changed_left += e.at(x, y) != float(wave.at(x, y) + layer);
        if (wrap) {
            EXPECT_GT(end.x, 4.0);
            EXPECT_LT(end.x, 16.0);
            EXPECT_GT(end.steps, 8);
            EXPECT_GT(changed_left, 0);
        } else {
            EXPECT_GT(end.x, w - 2.0);
            EXPECT_LT(end.steps, 6);
            EXPECT_EQ(changed_left, 0);
        }
        EXPECT_NEAR(sum_of(e), sum_of(wave), 1e-5) << wrap;
    }
}

// The command on the stack: a fixed seed reproduces the result bit for bit,
// another seed gives another result, the listing shows the seed used, and the
// field keeps its name with a current range.
TEST(Erode, SeedReproducesTheResult) {
    hf_entry base = fractal(48, 5);
    auto run = [&](int seed) {
        fresh_stack();
        hf_entry e;
        hf_copy(e, base);
        hf_push(std::move(e));
        vars.seed = seed;
        seed_from_clock = 0;
        std::string printed = capture_output([] { EXPECT_EQ(hf_erode(words({"erode", "4000"})), 0); });
        EXPECT_EQ(printed, "\n");
        EXPECT_EQ(vars.seed, seed);
        EXPECT_EQ(seed_from_clock, 1);
        EXPECT_STREQ(stack_top().name, base.name);
        float lo = stack_top().min, hi = stack_top().max;
        hf_range(stack_top());
        EXPECT_EQ(lo, stack_top().min);
        EXPECT_EQ(hi, stack_top().max);
        return top_values();
    };
    std::vector<float> a = run(7), b = run(7), c = run(8);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_NE(a, c);
    EXPECT_NE(a, std::vector<float>(base.re(), base.re() + base.count()));
}

// Every refused argument prints why, returns 1 and changes nothing: not the
// field, and not the seed fixed for the next random command.
TEST(Erode, RefusedArgumentsChangeNothing) {
    struct bad {
        std::vector<const char*> line;
        const char* message;
    };
    const bad cases[] = {
        {{"erode", "-1"}, "erode: the number of droplets must be a whole number of 0 or more, not -1\n"},
        {{"erode", "2.5"}, "erode: the number of droplets must be a whole number of 0 or more, not 2.5\n"},
        {{"erode", "many"}, "erode: the number of droplets must be a whole number of 0 or more, not many\n"},
        {{"erode", "10x"}, "erode: the number of droplets must be a whole number of 0 or more, not 10x\n"},
        {{"erode", "10", "1.5"}, "erode: inertia must be a number from 0 to 1, not 1.5\n"},
        {{"erode", "10", "-0.1"}, "erode: inertia must be a number from 0 to 1, not -0.1\n"},
        {{"erode", "10", "nan"}, "erode: inertia must be a number from 0 to 1, not nan\n"},
        {{"erode", "10", "0.1", "-4"}, "erode: capacity must be a number of 0 or more, not -4\n"},
        {{"erode", "10", "0.1", "inf"}, "erode: capacity must be a number of 0 or more, not inf\n"},
        {{"erode", "10", "0.1", "4", "2"}, "erode: deposition must be a number from 0 to 1, not 2\n"},
        {{"erode", "10", "0.1", "4", "0.1", "-1"}, "erode: erosion must be a number from 0 to 1, not -1\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "1.01"},
         "erode: evaporation must be a number from 0 to 1, not 1.01\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "0"},
         "erode: radius must be a whole number from 1 to 32, not 0\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "33"},
         "erode: radius must be a whole number from 1 to 32, not 33\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "2.5"},
         "erode: radius must be a whole number from 1 to 32, not 2.5\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "3", "0"},
         "erode: steps must be a whole number from 1 to 100000, not 0\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "3", "30", "-0.01"},
         "erode: min slope must be a number of 0 or more, not -0.01\n"},
        {{"erode", "10", "0.1", "4", "0.1", "0.1", "0.1", "3", "30", "0.01", "-4"},
         "erode: gravity must be a number of 0 or more, not -4\n"},
    };
    hf_entry base = fractal(16, 2);
    for (const bad& b : cases) {
        fresh_stack();
        hf_entry e;
        hf_copy(e, base);
        hf_push(std::move(e));
        vars.seed = 99;
        seed_from_clock = 0;
        command c;
        for (const char* w : b.line) std::strcpy(c.word[c.n++], w);
        int result = 0;
        std::string printed = capture_output([&] { result = hf_erode(c); });
        EXPECT_EQ(result, 1) << b.message;
        EXPECT_EQ(printed, b.message);
        EXPECT_EQ(top_values(), std::vector<float>(base.re(), base.re() + base.count())) << b.message;
        EXPECT_EQ(vars.seed, 99);
        EXPECT_EQ(seed_from_clock, 0) << b.message;
    }
}

// Fields erode does not take: none at all, and a complex one.
TEST(Erode, RefusesAnEmptyStackAndAComplexField) {
    fresh_stack();
    std::string printed = capture_output([] { EXPECT_EQ(hf_erode(words({"erode"})), 1); });
    EXPECT_EQ(printed, "Oops: stack empty.\n");
    push_complex(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8});
    printed = capture_output([] { EXPECT_EQ(hf_erode(words({"erode", "5"})), 1); });
    EXPECT_EQ(printed, "erode error: matrix is complex.\n");
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
}

// Ctrl-C: raised before the command or while the droplets run, the command
// returns 1 without a word and leaves the field exactly as it was.
TEST(Erode, InterruptLeavesTheFieldAsItWas) {
    hf_entry base = fractal(256, 6);
    for (int delay_ms : {-1, 30}) {
        fresh_stack();
        hf_entry e;
        hf_copy(e, base);
        hf_push(std::move(e));
        clear_interrupt();
        if (delay_ms < 0) request_interrupt();
        std::thread raiser([&] {
            if (delay_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            request_interrupt();
        });
        int result = 0;
        // Far more droplets than could run before the interrupt arrives, and
        // fewer than a progress dot before it.
        std::string printed = capture_output([&] { result = hf_erode(words({"erode", "1000000000"})); });
        raiser.join();
        EXPECT_TRUE(interrupted());
        clear_interrupt();
        EXPECT_EQ(result, 1);
        if (delay_ms < 0) {
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(std::memcmp(stack_top().re(), base.re(), base.count() * sizeof(float)), 0);
        EXPECT_EQ(stack_top().min, base.min);
        EXPECT_EQ(stack_top().max, base.max);
    }
}

// One progress dot per 100000 droplets, then the line end.
TEST(Erode, ProgressDots) {
    hf_entry base = field(8, 8, [](int x, int y) { return x * 0.1 + y * 0.01; });
    const std::pair<const char*, const char*> expect[] = {{"0", ""}, {"99999", "\n"}, {"100000", ".\n"},
                                                          {"250000", "..\n"}};
    for (const auto& ex : expect) {
        fresh_stack();
        hf_entry e;
        hf_copy(e, base);
        hf_push(std::move(e));
        std::string printed = capture_output([&] { EXPECT_EQ(hf_erode(words({"erode", ex.first})), 0); });
        EXPECT_EQ(printed, ex.second) << ex.first;
    }
}
