// erode with maps from the stack (erodibility, rain) and masks in the
// field's own units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "store/hf.h"
#include "test_util.h"

namespace {

std::string run(const std::string& line) {
    return capture_output([&] { exec_line(line.c_str()); });
}

std::vector<float> slot_values(int depth) {
    const hf_entry& e = stack_slot(depth);
    return std::vector<float>(e.re(), e.re() + e.count());
}

// The largest value in columns x0 .. x1 - 1 of a w-wide plane.
float most_in_columns(const std::vector<float>& v, int w, int x0, int x1) {
    float m = 0;
    for (size_t i = 0; i < v.size(); i++) {
        const int x = int(i % size_t(w));
        if (x >= x0 && x < x1) m = std::max(m, v[i]);
    }
    return m;
}

}  // namespace

TEST(ErodeMaps, AbsoluteMasksKeepTheFieldsUnits) {
    // before + layer = after + wear - deposit, in the field's heights (a
    // field of 0..840, as a DEM in metres); the flow is counted in droplets.
    fresh_stack();
    const std::string field = "set tile_mode off;seed 7;fracsyn 48 2.2;* 840;";
    run(field);
    std::vector<float> before = top_values();
    std::string printed = run("seed 1;erode 3000 masks absolute");
    double layer = -1;
    ASSERT_EQ(std::sscanf(printed.c_str(), "\nlaid %lf over every cell", &layer), 1) << printed;
    std::vector<float> after = slot_values(0), flow = slot_values(1), wear = slot_values(2), deposit = slot_values(3);
    double lo = 1e30, hi = -1e30, water = 0;
    for (size_t i = 0; i < before.size(); i++) {
        const double laid = double(after[i]) + wear[i] - deposit[i] - before[i];
        lo = std::min(lo, laid);
        hi = std::max(hi, laid);
        water += flow[i];
    }
    EXPECT_LT(hi - lo, 1e-3);               // one even layer, to the rounding of heights near 840
    EXPECT_NEAR(lo, layer, 0.005 * layer);  // as printed, to three digits
    EXPECT_GT(stack_slot(2).max, 1);        // metres, not a 0..1 mask
    EXPECT_GT(water, 3000);                 // every droplet brings at least its first step's water
    // The same run with 0..1 masks: each mask is the absolute one over its largest value.
    run("clear;" + field + "seed 1;erode 3000 masks");
    std::vector<float> scaled = slot_values(2);
    float top = 0;
    for (float v : wear) top = std::max(top, v);
    for (size_t i = 0; i < wear.size(); i++) EXPECT_NEAR(scaled[i], wear[i] / top, 1e-6);
}

TEST(ErodeMaps, ErodibilityAndRainSayWhereDropletsWork) {
    fresh_stack();
    // Erodibility 1 on the left half, 0 on the right: nothing is worn more
    // than a brush and a cell from the left half.
    const std::string land = "set tile_mode off;seed 7;fracsyn 64 2.2;";
    run("clear;" + land + "const 0 32 64;mul 32 0;" + land + "seed 1;erode 4000 erodibility absolute");
    std::vector<float> wear = slot_values(2);
    EXPECT_GT(most_in_columns(wear, 64, 0, 30), 0);
    EXPECT_LT(most_in_columns(wear, 64, 35, 64), 1e-6);  // the rounding of the even layer alone
    // Rain only in the first 8 columns of a wide field: no droplet reaches
    // beyond its steps (30) and the brush from there.
    const std::string wide = "set tile_mode off;seed 7;fracsyn 128 2.2;clip 0 0 128 32;";
    run("clear;zero 128 32;const 1 8 32;add 0 0;" + wide + "seed 1;erode 4000 rain absolute");
    std::vector<float> flow = slot_values(1);
    wear = slot_values(2);
    EXPECT_GT(most_in_columns(flow, 128, 0, 8), 0);
    EXPECT_EQ(most_in_columns(flow, 128, 40, 128), 0);
    EXPECT_LT(most_in_columns(wear, 128, 42, 128), 1e-6);
    // Both maps, in the order of their words: erodibility under X, rain under it.
    run("clear;zero 64 64;const 1 8 64;add 0 0;const 1 64 64;" + land + "seed 1;erode 3000 erodibility rain absolute");
    flow = slot_values(1);
    EXPECT_EQ(most_in_columns(flow, 64, 40, 64), 0);
}

TEST(ErodeMaps, WrongMapsAreRefusedAndChangeNothing) {
    struct refused {
        const char* setup;
        const char* line;
        const char* message;
    } cases[] = {
        {"zero 32 64;seed 7;fracsyn 64 2.2", "erode 100 rain",
         "erode: the rain map (Y) must be a real field of 64 x 64\n"},
        {"seed 7;fracsyn 64 2.2", "erode 100 erodibility",
         "erode: the erodibility map (Y) must be a real field of 64 x 64\n"},
        {"const 1 64 64;seed 7;fracsyn 64 2.2", "erode 100 erodibility rain",
         "erode: the rain map (Z) must be a real field of 64 x 64\n"},
        {"zero 64 64;seed 7;fracsyn 64 2.2", "erode 100 rain", "erode: the rain map has no point above 0\n"},
        {"const 1 64 64;const 0 64 64;cjoin;seed 7;fracsyn 64 2.2", "erode 100 rain",
         "erode: the rain map (Y) must be a real field of 64 x 64\n"},
        {"seed 7;fracsyn 64 2.2", "erode 100 masks masks", "erode: unexpected word masks\n"},
        {"seed 7;fracsyn 64 2.2", "erode 100 rain 3", "erode: unexpected word 3\n"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.line);
        fresh_stack();
        run(c.setup);
        std::vector<float> before = top_values();
        EXPECT_EQ(run(c.line), c.message);
        EXPECT_EQ(top_values(), before);
    }
}
