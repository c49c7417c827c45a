/*
 * Tests thermal erosion at two levels: thermal_field working in place on a bare matrix, and
 * hf_thermal as a command parsing words and acting on the stack. Small hand-made fields give exact
 * expected values, while seeded fractals serve the checks of sum, slope, repeatability and
 * interruption. Base fields live outside the stack, and each run works on a copy, so the base
 * stays available for comparison. The stack, random seed, thread count and interrupt flag are
 * shared state that the helpers and tests set before use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "hydro/erode.h"
#include "hydro/thermal.h"
#include "synth/rng.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

// Fills a matrix from f(column, row) and brings its range up to date; the result is handed to the
// caller and not pushed.
hf_entry field(int w, int h, const std::function<double(int, int)>& f) {
    hf_entry e;
    hf_alloc_real(e, w, h, "t");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(f(x, y));
    hf_range(e);
    return e;
}

// Replaces the current stack. The seed is fixed and the clock seed switched off so that equal
// arguments give the same field; the copy outlives the next fresh_stack.
hf_entry fractal(int n, double dim, int seed) {
    fresh_stack();
    vars.seed = seed;
    seed_from_clock = 0;
    capture_output([&] { fracsyn(n, float(dim)); });
    hf_entry e;
    hf_copy(e, stack_top());
    return e;
}

// Adds up in double, so that float rounding in the sum itself does not mask lost or gained
// material.
double sum_of(const hf_entry& e) {
    double s = 0;
    for (size_t i = 0; i < e.count(); i++) s += e.data[i];
    return s;
}

// The steepest drop between straight neighbours inside the field.
double steepest(const hf_entry& e) {
    double most = 0;
    for (int y = 0; y < e.ysize; y++)
        for (int x = 0; x < e.xsize; x++) {
            // Looking only right and down visits each straight pair once. Pairs across the border
            // are left out even for wrapped runs, and a 1 x 1 field gives 0.
            if (x + 1 < e.xsize) most = std::max(most, double(std::fabs(e.at(x, y) - e.at(x + 1, y))));
            if (y + 1 < e.ysize) most = std::max(most, double(std::fabs(e.at(x, y) - e.at(x, y + 1))));
        }
    return most;
}

// Runs the command on a copy of base in a new stack of four slots, with the words of line filling
// the command from word 0. Results stay on the stack for the caller to inspect; printed, if given,
// receives the output.
int run_thermal(const hf_entry& base, const std::vector<const char*>& line, std::string* printed = nullptr) {
    fresh_stack();
    hf_entry e;
    hf_copy(e, base);
    hf_push(std::move(e));
    command c;
    for (const char* w : line) std::strcpy(c.word[c.n++], w);
    int result = 0;
    std::string text = capture_output([&] { result = hf_thermal(c); });
    if (printed) *printed = text;
    return result;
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
    // 0.5 + 8 * 0.0625 is exact in binary, so the sum can be compared without a tolerance.
    EXPECT_EQ(sum_of(e), 1.0);
}

// Slopes within the talus do not move; steeper ones come down towards it,
// and the sum stays, on every kind of field and edge rule.
TEST(Thermal, SlopesComeDownToTheTalusAndTheSumStays) {
    // Each column rises 0.01, just under the talus of 0.0101, which leaves room for float rounding
    // of the steps. Ten passes must then leave every bit alone.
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
    shapes.push_back({"fractal", fractal(128, 2.4, 3)});
    shapes.push_back({"spiky", field(40, 30, [](int x, int y) { return (x * 7 + y * 13) % 29 == 0 ? 50.0 : 0.0; })});
    shapes.push_back({"column", field(1, 50, [](int, int y) { return std::sin(y * 0.9); })});
    shapes.push_back({"two", field(2, 2, [](int x, int y) { return x + 2 * y; })});
    shapes.push_back({"point", field(1, 1, [](int, int) { return 0.5; })});
    for (bool wrap : {false, true})
        for (shape& s : shapes) {
            hf_entry e;
            hf_copy(e, s.e);
            const double before = sum_of(e), steep = steepest(e);
            // The limit is a tenth of the starting steepest drop, so a field already at rest
            // cannot pass the slope check below.
            const double talus = 0.1 * steep;
            ASSERT_EQ(thermal_field(e, wrap, 200, talus, 0.5, nullptr), 0);
            for (size_t i = 0; i < e.count(); i++) ASSERT_TRUE(std::isfinite(e.data[i])) << s.name;
            // The cell count is part of the tolerance because a field such as the sine column can
            // sum to nearly zero while its cells still round.
            EXPECT_NEAR(sum_of(e), before, 1e-6 * (std::fabs(before) + e.count())) << s.name << " " << wrap;
            // The 2 x 2 and 1 x 1 fields are checked only for finite values and their sum.
            if (e.count() > 4) {
                EXPECT_LT(steepest(e), 0.6 * steep) << s.name << " " << wrap;
            }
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
        // The half that moves is split over eight neighbours when wrapped, 0.5 / 8 = 0.0625, but
        // over five at the closed edge, 0.5 / 5 = 0.1.
        EXPECT_EQ(e.at(1, 3), wrap ? 0.0625f : 0.1f);  // five neighbours inside share it
        EXPECT_NEAR(sum_of(e), 1.0, 1e-7);
    }
}

// The same bits on 1, 2, 3 and 8 threads and from run to run, the moved
// material too; points that are not numbers stay so and nothing else
// becomes one.
TEST(Thermal, SameBitsOnAnyNumberOfThreads) {
    const int saved = thread_count();
    hf_entry base = fractal(300, 2.3, 7);
    for (int y = 100; y < 130; y++)
        for (int x = 40; x < 90; x++) base.at(x, y) = NAN;
    for (bool wrap : {false, true}) {
        std::vector<float> first, first_moved;
        // The first run is the reference for its edge rule; the second 8 repeats a count to catch
        // differences between runs.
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
            // Bytes are compared because the field holds NAN, which does not equal itself.
            EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(float)), 0) << threads;
            EXPECT_EQ(std::memcmp(moved.data(), first_moved.data(), moved.size() * sizeof(float)), 0) << threads;
        }
    }
    set_thread_count(saved);
}

// The command: defaults, masks under the result, refused words naming the
// bad word and changing nothing, a field that tiles staying seamless.
TEST(Thermal, TheCommand) {
    const hf_entry base = fractal(64, 2.4, 2);
    ASSERT_EQ(run_thermal(base, {"thermal"}), 0);
    std::vector<float> plain = top_values();
    EXPECT_NE(plain, std::vector<float>(base.re(), base.re() + base.count()));
    EXPECT_NEAR(sum_of(stack_top()), sum_of(base), 1e-6 * base.count());
    EXPECT_EQ(hf_tilable(stack_top(), 0), 1);
    // Matching the plain run shows both that 50 passes are the default and that asking for masks
    // does not alter the result. The result and three masks fill all four slots.
    ASSERT_EQ(run_thermal(base, {"thermal", "50", "masks"}), 0);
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
    // Besides the exact message, each refusal must leave the top field unchanged and push no masks
    // beneath it.
    for (const auto& r : refused) {
        std::string printed;
        EXPECT_EQ(run_thermal(base, r.first, &printed), 1) << r.second;
        EXPECT_EQ(printed, r.second);
        EXPECT_EQ(top_values(), std::vector<float>(base.re(), base.re() + base.count()));
        EXPECT_TRUE(stack_slot(1).empty());
    }
    // run_thermal pushes a field first, so the empty stack needs a direct call.
    fresh_stack();
    std::string printed = capture_output([] {
        command c;
        std::strcpy(c.word[c.n++], "thermal");
        EXPECT_EQ(hf_thermal(c), 1);
    });
    EXPECT_EQ(printed, "Oops: stack empty.\n");
}

// Ctrl-C, raised before or while it runs: 1, silently, the field as it was.
TEST(Thermal, InterruptLeavesTheFieldAsItWas) {
    const hf_entry base = fractal(256, 2.2, 6);
    // -1 raises the request before the command starts; 30 raises it from another thread during a
    // run of the largest accepted pass count.
    for (int delay_ms : {-1, 30}) {
        clear_interrupt();
        if (delay_ms < 0) request_interrupt();
        std::thread raiser([&] {
            if (delay_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            request_interrupt();
        });
        std::string printed;
        const int result = run_thermal(base, {"thermal", "1000000"}, &printed);
        // Joining before the flag is read and cleared keeps a late request from reaching the next
        // round.
        raiser.join();
        // The command must leave the request set, so that its callers can see it too.
        EXPECT_TRUE(interrupted());
        clear_interrupt();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(std::memcmp(stack_top().re(), base.re(), base.count() * sizeof(float)), 0);
        EXPECT_TRUE(stack_slot(1).empty());
    }
}
