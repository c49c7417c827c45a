// The 3D renderer's arithmetic without a display: SLOPE's grey from the fast
// arctangent is exactly the grey of the library's atan2 (random profiles,
// and profiles whose angle lies within a hair of a grey boundary).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/settings.h"
#include "core/words.h"
#include "display/view3d.h"

namespace {

int exact_grey(double a, double b) {
    double t = (a == 0 && b == 0) ? 0 : std::atan2(a, b);
    return to_int((t - vars.sl_min) * 127 * vars.sl_scale);
}

TEST(slope_grey, SameGreyAsTheLibraryArctangent) {
    const double saved_min = vars.sl_min, saved_scale = vars.sl_scale;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0, 1), sign(-1, 1);
    struct {
        double min, scale;
    } settings[] = {{1, 1}, {0, 0.3}, {1.4, 25}, {-2, -3}, {1.5, 1e4}};
    long fails = 0, checked = 0;
    for (auto& s : settings) {
        vars.sl_min = s.min;
        vars.sl_scale = s.scale;
        for (int k = 0; k < 200000; k++) {
            // magnitudes from 1e-6 to 1e6, both signs of b
            double a = std::pow(10, 12 * unit(rng) - 6), b = sign(rng) * std::pow(10, 12 * unit(rng) - 6);
            if (k % 7 == 0) b = 0;
            fails += slope_grey(a, b) != exact_grey(a, b);
            // an angle just beside the boundary of a grey
            double g = std::floor(sign(rng) * 300);
            double theta = s.min + (g + 1e-13 * sign(rng)) / (127 * s.scale);
            if (theta > 0 && theta < M_PI) {
                double bb = a / std::tan(theta);
                fails += slope_grey(a, bb) != exact_grey(a, bb);
                fails += slope_grey(a, std::nextafter(bb, 0.0)) != exact_grey(a, std::nextafter(bb, 0.0));
                checked++;
            }
        }
    }
    EXPECT_EQ(fails, 0);
    EXPECT_GT(checked, 100000);
    // The unusual: both zero, not-a-number, infinities.
    vars.sl_min = 1;
    vars.sl_scale = 1;
    double odd[][2] = {{0, 0},   {0, 1},        {0, -1},        {-1, 2},      {NAN, 1},
                       {1, NAN}, {1, INFINITY}, {1, -INFINITY}, {INFINITY, 1}};
    for (auto& o : odd) EXPECT_EQ(slope_grey(o[0], o[1]), exact_grey(o[0], o[1])) << o[0] << " " << o[1];
    vars.sl_min = saved_min;
    vars.sl_scale = saved_scale;
}

}  // namespace
