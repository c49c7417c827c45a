#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "synth/rng.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

// The crater's height at squared normalised radius q, times its depth.
double profile(double q) {
    const double rim = std::sin(0.6152285613280012), h_rim = 0.85 - std::cos(0.6152285613280012);
    double s = std::sqrt(q);
    return s > rim ? h_rim * std::exp(-50 * (s - rim) * (s - rim)) : 0.85 - std::sqrt(1 - q);
}

// A seed whose single crater on a w x h field is centred within two columns of
// the left edge, and that centre.
int seed_near_left_edge(int w, int h, long* cx, long* cy) {
    for (int s = 1;; s++) {
        seed_rand(s);
        ran1();  // the size draw
        *cx = long(ran1() * w);
        *cy = long(ran1() * h);
        if (*cx <= 2 && *cy > 20 && *cy < h - 20) return s;
    }
}

}  // namespace

// On a flat zero ground every point of a crater takes depth * profile, so one
// crater shows its radius, depth, profile and where its parts land: cut off at
// the edge of an untileable field, continued at the opposite edge of a
// tileable one.
TEST(Crater, OneCraterOnFlatGroundAtTheEdge) {
    const int w = 64, h = 64;
    long cx, cy;
    int seed = seed_near_left_edge(w, h, &cx, &cy);
    const long R = long(0.15 * 64) + 3;  // count 1: full size
    const double depth = 80 * std::pow(R / (3 + 0.15 * 64), 0.9) * std::pow(64 / 256.0, 0.1) / 256 / 0.15;
    for (int mode : {TILE_OFF, TILE_ON}) {
        fresh_stack();
        vars.tile_mode = mode;
        push_real(w, h, {});
        vars.seed = seed;
        seed_from_clock = 0;
        std::string printed = capture_output([] { EXPECT_EQ(crater(1, 1.0, 1.0, 10.0), 0); });
        EXPECT_EQ(printed, "\n");
        const hf_entry& e = stack_top();
        int changed_right = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                long dx = x - cx, dy = y - cy;
                if (mode == TILE_ON && dx > w / 2) dx -= w;
                double q = double(dx * dx + dy * dy) / R / R;
                float want = q <= 1 ? float(depth * profile(q)) : 0.0f;
                ASSERT_EQ(e.at(x, y), want) << "tile " << mode << " at " << x << "," << y;
                if (x >= w - 10 && e.at(x, y) != 0) changed_right++;
            }
        EXPECT_EQ(changed_right > 0, mode == TILE_ON);
        EXPECT_FLOAT_EQ(e.min, float(-0.15 * depth));
    }
}

// A negative size scale shrinks the radius, at most to nothing: the field
// stays finite and, on flat ground, unchanged.
TEST(Crater, NegativeSizeScaleLeavesFlatGroundAlone) {
    for (double scale : {-1e6, -1e30}) {
        fresh_stack();
        push_real(16, 16, {});
        vars.seed = 5;
        seed_from_clock = 0;
        capture_output([&] { EXPECT_EQ(crater(20, 1.0, scale, 2.0), 0); });
        for (float v : top_values()) ASSERT_EQ(v, 0.0f) << scale;
    }
}
