#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "drainage.h"
#include "hydro/erode.h"
#include "hydro/thermal.h"
#include "shell/shell.h"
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

// A fractal surface of the given fractal dimension, normalised to 0..1 (the
// usual input of erode).
hf_entry fractal_d(int n, double dim, int seed) {
    fresh_stack();
    vars.seed = seed;
    seed_from_clock = 0;
    capture_output([&] { fracsyn(n, float(dim)); });
    hf_entry e;
    hf_copy(e, stack_top());
    return e;
}

hf_entry fractal(int n, int seed) { return fractal_d(n, 2.1, seed); }

// Runs the command `line` on a copy of `base` alone on the stack, the seed
// fixed; what it printed goes to *printed.
int run_on(const hf_entry& base, const std::vector<const char*>& line, int (*op)(const command&),
           std::string* printed = nullptr, int seed = 5) {
    fresh_stack();
    hf_entry e;
    hf_copy(e, base);
    hf_push(std::move(e));
    vars.seed = seed;
    seed_from_clock = 0;
    int result = 0;
    command c;
    for (const char* w : line) std::strcpy(c.word[c.n++], w);
    std::string text = capture_output([&] { result = op(c); });
    if (printed) *printed = text;
    return result;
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
        std::string printed;
        EXPECT_EQ(run_on(base, {"erode", "4000"}, hf_erode, &printed, seed), 0);
        // The even layer of what the droplets still carried is reported.
        EXPECT_EQ(printed.rfind("\nlaid ", 0), 0u) << printed;
        EXPECT_NE(printed.find(" over every cell\n"), std::string::npos) << printed;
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
        std::string printed;
        const int result = run_on(base, b.line, hf_erode, &printed, 99);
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
    std::string printed = capture_output([] { EXPECT_EQ(exec_line("erode"), 1); });
    EXPECT_EQ(printed, "Oops: stack empty.\n");
    push_complex(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8});
    printed = capture_output([] { EXPECT_EQ(exec_line("erode 5"), 1); });
    EXPECT_EQ(printed, "erode error: matrix is complex.\n");
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
}

// Ctrl-C: raised before the command or while the droplets run (thermal: the
// passes), the command returns 1 without a word and leaves the field exactly
// as it was.
TEST(Erode, InterruptLeavesTheFieldAsItWas) {
    hf_entry base = fractal(256, 6);
    // Far more work than could be done before the interrupt arrives, and
    // fewer droplets than a progress dot before it.
    const std::pair<std::vector<const char*>, int (*)(const command&)> commands[] = {
        {{"erode", "1000000000"}, hf_erode},
        {{"thermal", "1000000"}, hf_thermal}};
    for (const auto& command_line : commands)
        for (int delay_ms : {-1, 30}) {
            clear_interrupt();
            if (delay_ms < 0) request_interrupt();
            std::thread raiser([&] {
                if (delay_ms < 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                request_interrupt();
            });
            std::string printed;
            const int result = run_on(base, command_line.first, command_line.second, &printed);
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
            EXPECT_TRUE(stack_slot(1).empty());
        }
}

// One progress dot per 100000 droplets, then the line end.
TEST(Erode, ProgressDots) {
    hf_entry base = field(8, 8, [](int x, int y) { return x * 0.1 + y * 0.01; });
    const std::pair<const char*, const char*> expect[] = {{"0", ""},
                                                          {"99999", "\n"},
                                                          {"100000", ".\n"},
                                                          {"250000", "..\n"}};
    for (const auto& ex : expect) {
        fresh_stack();
        hf_entry e;
        hf_copy(e, base);
        hf_push(std::move(e));
        std::string printed = capture_output([&] { EXPECT_EQ(hf_erode(words({"erode", ex.first})), 0); });
        // The dots and their line end, then the line of the even layer.
        const size_t end = printed.find('\n');
        EXPECT_EQ(printed.substr(0, end == std::string::npos ? 0 : end + 1), ex.second) << ex.first;
        if (end != std::string::npos) {
            double layer = -1;
            char tail[32] = {};
            EXPECT_EQ(std::sscanf(printed.c_str() + end + 1, "laid %lf over every %31s", &layer, tail), 2) << printed;
            EXPECT_STREQ(tail, "cell");
            EXPECT_GE(layer, 0);
        }
    }
}

// The droplets carve: on fractal surfaces the defaults leave fewer D8 sinks
// and far more points that drain 100 points or more (at least 1.3 times the
// share), with the sum kept.
TEST(Erode, DefaultsCarveConnectedValleys) {
    struct surface {
        int n;
        double dim;
        int seed;
    };
    std::vector<surface> surfaces = {{512, 2.2, 1}, {512, 2.1, 2}};
#ifndef __SANITIZE_ADDRESS__
    for (const surface& s : std::vector<surface>{{512, 2.1, 3},
                                                 {512, 2.3, 2},
                                                 {512, 2.4, 3},
                                                 {1024, 2.1, 1},
                                                 {1024, 2.2, 1},
                                                 {1024, 2.4, 1}})
        surfaces.push_back(s);
#endif
    for (const surface& s : surfaces) {
        hf_entry e = fractal_d(s.n, s.dim, s.seed);
        const drainage before = measure_drainage(e.re(), e.xsize, e.ysize);
        const double sum = sum_of(e);
        const bool wrap = hf_tilable(e, 0) == 1;
        EXPECT_TRUE(wrap);  // fracsyn surfaces tile; the command would wrap
        capture_output([&] { erode_field(e, wrap, erode_params(), (long long)e.count(), 77); });
        const drainage after = measure_drainage(e.re(), e.xsize, e.ysize);
        const std::string what =
            std::to_string(s.n) + " D " + std::to_string(s.dim) + " seed " + std::to_string(s.seed);
        EXPECT_LT(after.sinks, before.sinks) << what;
        EXPECT_GE(after.share_100, 1.3 * before.share_100) << what;
        EXPECT_LT(std::fabs(sum_of(e) - sum) / std::fabs(sum), 1e-6) << what;
    }
}

// The same seed gives the same bits on 1, 2, 3 and 8 threads and from run to
// run, the flow too, on fields that wrap and that do not, with tiles enough
// for every thread.
TEST(Erode, SameBitsOnAnyNumberOfThreads) {
    const int saved = thread_count();
    const hf_entry base = fractal_d(400, 2.2, 4);
    for (bool wrap : {false, true}) {
        std::vector<float> first, first_flow;
        for (int threads : {1, 2, 3, 8, 8, 1}) {
            set_thread_count(threads);
            hf_entry e;
            hf_copy(e, base);
            std::vector<float> flow(e.count(), 0.0f);
            double layer = -1;
            capture_output([&] { erode_field(e, wrap, erode_params(), 60000, 9, flow.data(), &layer); });
            EXPECT_GT(layer, 0);
            std::vector<float> v(e.re(), e.re() + e.count());
            if (first.empty()) {
                first = v;
                first_flow = flow;
                continue;
            }
            EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(float)), 0) << threads << " " << wrap;
            EXPECT_EQ(std::memcmp(flow.data(), first_flow.data(), flow.size() * sizeof(float)), 0) << threads;
        }
    }
    set_thread_count(saved);
}

// Eroding a field that tiles leaves it tiling: droplets cross the edges, and
// the seam shows no more than any other column boundary.
TEST(Erode, AFieldThatTilesStaysSeamless) {
    hf_entry e = fractal_d(256, 2.3, 6);
    fresh_stack();
    ASSERT_EQ(hf_tilable(e, 0), 1);
    capture_output([&] { erode_field(e, true, erode_params(), 200000, 3); });
    hf_range(e);
    EXPECT_EQ(hf_tilable(e, 0), 1);
    // The mean jump across the vertical seam against the mean jump between
    // neighbouring columns inside.
    double seam = 0, inside = 0;
    for (int y = 0; y < e.ysize; y++) {
        seam += std::fabs(e.at(0, y) - e.at(e.xsize - 1, y));
        for (int x = 1; x < e.xsize; x++) inside += std::fabs(e.at(x, y) - e.at(x - 1, y));
    }
    seam /= e.ysize;
    inside /= double(e.ysize) * (e.xsize - 1);
    EXPECT_LT(seam, 1.5 * inside);
}

// No data: droplets stop before points that are not numbers, never take from
// or lay on them, and the numbers keep their sum; the NaN stay where they
// were and no new one appears.
TEST(Erode, DropletsStopAtNoData) {
    const int w = 60, h = 21;
    hf_entry plane = field(w, h, [](int x, int) { return x >= 20 ? NAN : (w - 1 - x) / double(w - 1); });
    hf_entry one;
    hf_copy(one, plane);
    // From 18.5 the next step would enter the cell of columns 19 and 20.
    droplet_end end = erode_droplet(one, false, erode_params(), 4.5, 10.25);
    EXPECT_EQ(end.steps, 14);
    EXPECT_NEAR(end.x, 18.5, 0.01);
    hf_entry lake = fractal_d(128, 2.2, 8);
    for (int y = 40; y < 70; y++)
        for (int x = 50; x < 90; x++) lake.at(x, y) = NAN;
    for (hf_entry* base : {&plane, &lake}) {
        for (bool wrap : {false, true}) {
            hf_entry e;
            hf_copy(e, *base);
            double sum = 0, after = 0;
            for (size_t i = 0; i < e.count(); i++)
                if (!std::isnan(e.data[i])) sum += e.data[i];
            capture_output([&] { erode_field(e, wrap, erode_params(), 20000, 5); });
            for (size_t i = 0; i < e.count(); i++) {
                ASSERT_EQ(std::isnan(e.data[i]), std::isnan(base->data[i])) << i;
                if (!std::isnan(e.data[i])) {
                    ASSERT_TRUE(std::isfinite(e.data[i]));
                    after += e.data[i];
                }
            }
            EXPECT_NEAR(after, sum, 1e-6 * std::fabs(sum));
        }
    }
}

// erode ... masks: under the eroded field (X, its name kept) lie flow, wear
// and deposit, each 0..1 with 1 reached; scaled back, wear and deposit are
// the change of every point, and what was taken is what was laid (the even
// layer of what droplets still carried aside).
TEST(Erode, MasksAreTheChangeOfEveryPoint) {
    const hf_entry base = fractal_d(128, 2.2, 3);
    ASSERT_EQ(run_on(base, {"erode", "30000", "masks"}, hf_erode), 0);
    EXPECT_STREQ(stack_slot(0).name, base.name);
    EXPECT_STREQ(stack_slot(1).name, "flow");
    EXPECT_STREQ(stack_slot(2).name, "wear");
    EXPECT_STREQ(stack_slot(3).name, "deposit");
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(stack_slot(k).min, 0.0f) << k;
        EXPECT_EQ(stack_slot(k).max, 1.0f) << k;
    }
    // The same run without masks gives the same field.
    std::vector<float> eroded = top_values();
    ASSERT_EQ(run_on(base, {"erode", "30000"}, hf_erode), 0);
    EXPECT_EQ(top_values(), eroded);
    // The raw figures, from the same droplets.
    hf_entry e;
    hf_copy(e, base);
    std::vector<float> flow(e.count(), 0.0f);
    double layer = 0;
    capture_output([&] { erode_field(e, true, erode_params(), 30000, 5, flow.data(), &layer); });
    EXPECT_EQ(std::vector<float>(e.re(), e.re() + e.count()), eroded);
    erosion_masks m;
    ASSERT_EQ(make_masks(base, e, flow.data(), layer, m), 0);
    double taken = 0, laid = 0, most_taken = 0, most_laid = 0, most_flow = 0;
    for (size_t i = 0; i < e.count(); i++) {
        const double d = double(e.data[i]) - base.data[i] - layer;
        taken += d < 0 ? -d : 0;
        laid += d > 0 ? d : 0;
        most_taken = std::max(most_taken, -d);
        most_laid = std::max(most_laid, d);
        most_flow = std::max(most_flow, double(flow[i]));
    }
    double wear = 0, deposit = 0;
    for (size_t i = 0; i < e.count(); i++) {
        const double d = double(e.data[i]) - base.data[i] - layer;
        ASSERT_NEAR(m.deposit.data[i] * most_laid - m.wear.data[i] * most_taken, d, 1e-6) << i;
        ASSERT_TRUE(m.wear.data[i] == 0 || m.deposit.data[i] == 0) << i;
        ASSERT_NEAR(m.flow.data[i], flow[i] / most_flow, 1e-6) << i;
        wear += m.wear.data[i] * most_taken;
        deposit += m.deposit.data[i] * most_laid;
    }
    EXPECT_NEAR(wear, taken, 1e-4 * taken);
    EXPECT_NEAR(deposit, laid, 1e-4 * laid);
    // Taken = laid + the layer; the sum is kept.
    EXPECT_NEAR(taken, laid + layer * double(e.count()), 1e-3 * taken);
    EXPECT_GT(taken, 0);
}

// The words of the masks and what may follow: "masks" last, nothing more.
TEST(Erode, MasksWordAndExtraWords) {
    const hf_entry base = fractal_d(16, 2.2, 2);
    const std::pair<std::vector<const char*>, const char*> refused[] = {
        {{"erode", "10", "masks", "3"}, "erode: unexpected word 3\n"},
        {{"erode", "masks", "masks"}, "erode: unexpected word masks\n"},
        {{"erode", "10", "0.05", "4", "0.3", "0.3", "0.01", "2", "30", "0.01", "4", "7"}, "erode: unexpected word 7\n"},
        {{"erode", "10", "mask"}, "erode: inertia must be a number from 0 to 1, not mask\n"},
    };
    for (const auto& r : refused) {
        std::string printed;
        EXPECT_EQ(run_on(base, r.first, hf_erode, &printed), 1) << r.second;
        EXPECT_EQ(printed, r.second);
        EXPECT_EQ(top_values(), std::vector<float>(base.re(), base.re() + base.count())) << r.second;
        EXPECT_EQ(stack_slot(1).empty(), true);
    }
    EXPECT_EQ(run_on(base, {"erode", "masks"}, hf_erode), 0);
    EXPECT_STREQ(stack_slot(3).name, "deposit");
    EXPECT_EQ(
        run_on(base, {"erode", "10", "0.05", "4", "0.3", "0.3", "0.01", "2", "30", "0.01", "4", "MASKS"}, hf_erode), 0);
    EXPECT_STREQ(stack_slot(1).name, "flow");
}

namespace {

// The steepest drop between straight neighbours inside the field.
double steepest(const hf_entry& e) {
    double most = 0;
    for (int y = 0; y < e.ysize; y++)
        for (int x = 0; x < e.xsize; x++) {
            if (x + 1 < e.xsize) most = std::max(most, double(std::fabs(e.at(x, y) - e.at(x + 1, y))));
            if (y + 1 < e.ysize) most = std::max(most, double(std::fabs(e.at(x, y) - e.at(x, y + 1))));
        }
    return most;
}

}  // namespace

// One pass on a spike: its largest excess is 1 (talus 0), half of it goes to
// the eight neighbours in proportion to their drops, all 1: 1/16 each.
TEST(Thermal, ASpikeGivesHalfItsExcessToItsNeighbours) {
    hf_entry e = field(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 1.0 : 0.0; });
    ASSERT_EQ(thermal_field(e, false, 1, 0, 0.5, nullptr), 0);
    EXPECT_EQ(e.at(2, 2), 0.5f);
    for (int y = 1; y <= 3; y++)
        for (int x = 1; x <= 3; x++) EXPECT_EQ(e.at(x, y), x == 2 && y == 2 ? 0.5f : 0.0625f) << x << "," << y;
    EXPECT_EQ(e.at(0, 0), 0.0f);
    EXPECT_EQ(sum_of(e), 1.0);
}

// Slopes within the talus do not move; steeper ones come down towards it,
// and the sum stays, on every kind of field and edge rule.
TEST(Thermal, SlopesComeDownToTheTalusAndTheSumStays) {
    const hf_entry ramp = field(20, 10, [](int x, int) { return 0.01 * x; });
    {
        hf_entry e;
        hf_copy(e, ramp);
        thermal_field(e, false, 10, 0.0101, 0.5, nullptr);
        EXPECT_EQ(std::memcmp(e.re(), ramp.re(), e.count() * sizeof(float)), 0);
    }
    struct shape {
        const char* name;
        hf_entry e;
    };
    std::vector<shape> shapes;
    shapes.push_back({"fractal", fractal_d(128, 2.4, 3)});
    shapes.push_back({"spiky", field(40, 30, [](int x, int y) { return (x * 7 + y * 13) % 29 == 0 ? 50.0 : 0.0; })});
    shapes.push_back({"column", field(1, 50, [](int, int y) { return std::sin(y * 0.9); })});
    shapes.push_back({"two", field(2, 2, [](int x, int y) { return x + 2 * y; })});
    shapes.push_back({"point", field(1, 1, [](int, int) { return 0.5; })});
    for (bool wrap : {false, true})
        for (shape& s : shapes) {
            hf_entry e;
            hf_copy(e, s.e);
            const double before = sum_of(e), steep = steepest(e);
            const double talus = 0.1 * steep;
            ASSERT_EQ(thermal_field(e, wrap, 200, talus, 0.5, nullptr), 0);
            for (size_t i = 0; i < e.count(); i++) ASSERT_TRUE(std::isfinite(e.data[i])) << s.name;
            EXPECT_NEAR(sum_of(e), before, 1e-6 * (std::fabs(before) + e.count())) << s.name << " " << wrap;
            if (e.count() > 4) {
                EXPECT_LT(steepest(e), 0.6 * steep) << s.name << " " << wrap;
            }
        }
}

namespace {

// The pairs a pass reversed: a point that gave to a neighbour (its drop
// beyond the talus, the same rule as the pass) and ended below it.
// The points that rose in a pass above the highest of the neighbours that
// could give to them (higher by more than the talus when it began).
int risen_above_their_givers(const hf_entry& before, const hf_entry& after, bool wrap, double talus) {
    int count = 0;
    const int w = before.xsize, h = before.ysize;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            bool gets = false;
            float top = -HUGE_VALF;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int u = x + dx, v = y + dy;
                    if ((!dx && !dy) || (!wrap && (u < 0 || u >= w || v < 0 || v >= h))) continue;
                    u = (u + w) % w;
                    v = (v + h) % h;
                    const float lim = float(talus * (dx && dy ? std::sqrt(2.0) : 1.0));
                    if (before.at(u, v) - before.at(x, y) > lim) {
                        gets = true;
                        top = std::max(top, after.at(u, v));
                    }
                }
            if (gets && after.at(x, y) > before.at(x, y) && after.at(x, y) > top) count++;
        }
    return count;
}

}  // namespace

// A pit takes from all its higher neighbours at once; by itself each of
// them would fill it far above their own heights. It may fill, but never rise
// above the highest of them, and the sum stays: closed, at a border that does
// not wrap and across the seam of a field that does.
TEST(Thermal, APitFillsButNeverRisesAboveItsGivers) {
    struct pit {
        const char* name;
        int w, h, px, py;
        bool wrap;
    };
    const pit pits[] = {{"alone", 3, 3, 1, 1, false},
                        {"at the border", 6, 5, 0, 2, false},
                        {"in a corner", 5, 5, 0, 0, false},
                        {"across the seam", 6, 6, 0, 5, true}};
    for (const pit& p : pits)
        for (double talus : {0.0, 0.05}) {
            SCOPED_TRACE(std::string(p.name) + " talus " + std::to_string(talus));
            const hf_entry start =
                field(p.w, p.h, [&](int x, int y) { return x == p.px && y == p.py ? 0.0 : 1.0 + 0.01 * (x + y); });
            hf_entry e;
            hf_copy(e, start);
            ASSERT_EQ(thermal_field(e, p.wrap, 1, talus, 0.5, nullptr), 0);
            EXPECT_GT(e.at(p.px, p.py), 0.0f);
            EXPECT_EQ(risen_above_their_givers(start, e, p.wrap, talus), 0);
            EXPECT_LE(steepest(e), steepest(start));
            EXPECT_NEAR(sum_of(e), sum_of(start), 1e-5);
        }
    // Alone, each of the eight would give it 0.5: a centre of 4, the rim at
    // 0.5. Its intake is cut to what brings it level with the rim as that
    // stands (1/8 of it), and the rim gives only that: the centre at 0.5, the
    // rim at 15/16.
    hf_entry e = field(3, 3, [](int x, int y) { return x == 1 && y == 1 ? 0.0 : 1.0; });
    ASSERT_EQ(thermal_field(e, false, 1, 0, 0.5, nullptr), 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) EXPECT_NEAR(e.at(x, y), x == 1 && y == 1 ? 0.5 : 15 / 16.0, 1e-6) << x << "," << y;
}

// A point that gives a little to a gentle neighbour and much down its
// steepest drop falls below the gentle one, as a cliff's edge crumbles; the
// gentle one then takes nothing that pass, and nothing steepens.
TEST(Thermal, ACliffsEdgeCrumblesWithoutSteepening) {
    const hf_entry start = field(3, 1, [](int x, int) { return x == 0 ? 0.9 : x == 1 ? 1.0 : -10.0; });
    hf_entry e;
    hf_copy(e, start);
    ASSERT_EQ(thermal_field(e, false, 1, 0, 0.5, nullptr), 0);
    EXPECT_EQ(e.at(0, 0), 0.9f);
    EXPECT_LT(e.at(1, 0), 0.9f);
    EXPECT_GT(e.at(2, 0), -10.0f);
    EXPECT_LT(steepest(e), steepest(start));
    EXPECT_NEAR(sum_of(e), sum_of(start), 1e-5);
}

// Pass after pass over rough fractal fields, at amounts 0.5 and 1 (which
// moves as 0.5), closed and wrapping, with and without a talus: no point
// rises above all its givers, the steepest drop does not grow, and the sum
// stays.
TEST(Thermal, NoPointRisesAboveItsGiversPassAfterPass) {
    const hf_entry rough = fractal_d(96, 2.6, 11);
    for (bool wrap : {false, true})
        for (double amount : {0.5, 1.0})
            for (double talus : {0.0, 0.004}) {
                SCOPED_TRACE(std::string(wrap ? "wrap" : "closed") + " amount " + std::to_string(amount) + " talus " +
                             std::to_string(talus));
                hf_entry e, before;
                hf_copy(e, rough);
                const double sum = sum_of(e), steep = steepest(e);
                int bad = 0;
                for (int pass = 0; pass < 40; pass++) {
                    hf_copy(before, e);
                    ASSERT_EQ(thermal_field(e, wrap, 1, talus, amount, nullptr), 0);
                    bad += risen_above_their_givers(before, e, wrap, talus);
                }
                EXPECT_EQ(bad, 0);
                EXPECT_LE(steepest(e), steep);
                EXPECT_NEAR(sum_of(e), sum, 1e-6 * e.count());
            }
}

// Nothing crosses the border of a field that does not wrap; on one that
// wraps a spike at the edge feeds the opposite edge.
TEST(Thermal, TheBorderIsClosedUnlessTheFieldWraps) {
    const hf_entry edge = field(8, 8, [](int x, int y) { return x == 0 && y == 3 ? 1.0 : 0.0; });
    for (bool wrap : {false, true}) {
        hf_entry e;
        hf_copy(e, edge);
        thermal_field(e, wrap, 1, 0, 0.5, nullptr);
        EXPECT_EQ(e.at(7, 3), wrap ? 0.0625f : 0.0f);
        EXPECT_EQ(e.at(1, 3), wrap ? 0.0625f : 0.1f);  // five neighbours inside share it
        EXPECT_NEAR(sum_of(e), 1.0, 1e-7);
    }
}

// The same bits on 1, 2, 3 and 8 threads and from run to run, the moved
// material too; points that are not numbers stay so and nothing else
// becomes one.
TEST(Thermal, SameBitsOnAnyNumberOfThreads) {
    const int saved = thread_count();
    hf_entry base = fractal_d(300, 2.3, 7);
    for (int y = 100; y < 130; y++)
        for (int x = 40; x < 90; x++) base.at(x, y) = NAN;
    for (bool wrap : {false, true}) {
        std::vector<float> first, first_moved;
        for (int threads : {1, 2, 3, 8, 8}) {
            set_thread_count(threads);
            hf_entry e;
            hf_copy(e, base);
            std::vector<float> moved(e.count(), 0.0f);
            ASSERT_EQ(thermal_field(e, wrap, 20, 0.002, 0.5, moved.data()), 0);
            for (size_t i = 0; i < e.count(); i++) ASSERT_EQ(std::isnan(e.data[i]), std::isnan(base.data[i]));
            std::vector<float> v(e.re(), e.re() + e.count());
            if (first.empty()) {
                first = v;
                first_moved = moved;
                continue;
            }
            EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(float)), 0) << threads;
            EXPECT_EQ(std::memcmp(moved.data(), first_moved.data(), moved.size() * sizeof(float)), 0) << threads;
        }
    }
    set_thread_count(saved);
}

// The command: defaults, masks under the result, refused words naming the
// bad word and changing nothing, a field that tiles staying seamless.
TEST(Thermal, TheCommand) {
    const hf_entry base = fractal_d(64, 2.4, 2);
    ASSERT_EQ(run_on(base, {"thermal"}, hf_thermal), 0);
    std::vector<float> plain = top_values();
    EXPECT_NE(plain, std::vector<float>(base.re(), base.re() + base.count()));
    EXPECT_NEAR(sum_of(stack_top()), sum_of(base), 1e-6 * base.count());
    EXPECT_EQ(hf_tilable(stack_top(), 0), 1);
    ASSERT_EQ(run_on(base, {"thermal", "50", "masks"}, hf_thermal), 0);
    EXPECT_EQ(top_values(), plain);
    EXPECT_STREQ(stack_slot(1).name, "flow");
    EXPECT_STREQ(stack_slot(2).name, "wear");
    EXPECT_STREQ(stack_slot(3).name, "deposit");
    for (int k = 1; k <= 3; k++) EXPECT_EQ(stack_slot(k).max, 1.0f);
    const std::pair<std::vector<const char*>, const char*> refused[] = {
        {{"thermal", "-1"}, "thermal: the number of iterations must be a whole number from 0 to 1000000, not -1\n"},
        {{"thermal", "2.5"}, "thermal: the number of iterations must be a whole number from 0 to 1000000, not 2.5\n"},
        {{"thermal", "10", "steep"}, "thermal: talus must be a number of 0 or more, not steep\n"},
        {{"thermal", "10", "0.01", "1.5"}, "thermal: amount must be a number from 0 to 1, not 1.5\n"},
        {{"thermal", "10", "0.01", "0.5", "4"}, "thermal: unexpected word 4\n"},
        {{"thermal", "10", "masks", "4"}, "thermal: unexpected word 4\n"},
    };
    for (const auto& r : refused) {
        std::string printed;
        EXPECT_EQ(run_on(base, r.first, hf_thermal, &printed), 1) << r.second;
        EXPECT_EQ(printed, r.second);
        EXPECT_EQ(top_values(), std::vector<float>(base.re(), base.re() + base.count()));
        EXPECT_TRUE(stack_slot(1).empty());
    }
    fresh_stack();
    std::string printed = capture_output([] { EXPECT_EQ(exec_line("thermal"), 1); });
    EXPECT_EQ(printed, "Oops: stack empty.\n");
}
