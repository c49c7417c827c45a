#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "drainage.h"
#include "evolve_reference.h"
#include "hydro/evolve.h"
#include "slope_area.h"
#include "synth/rng.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

command words(std::initializer_list<const char*> list) {
    command c;
    for (const char* w : list) c.set_word(c.n++, w, std::strlen(w));
    return c;
}

hf_entry field(int w, int h, const std::function<double(int, int)>& f) {
    hf_entry e;
    hf_alloc_real(e, w, h, "t");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(f(x, y));
    hf_range(e);
    return e;
}

hf_entry fractal(int n, int seed) {
    fresh_stack();
    vars.seed = seed;
    seed_from_clock = 0;
    capture_output([&] { fracsyn(n, 2.2f); });
    hf_entry e;
    hf_copy(e, stack_top());
    return e;
}

evolve_result run(hf_entry& e, bool wrap, const evolve_params& p, const evolve_maps& maps = evolve_maps(),
                  cell_spacing sp = cell_spacing()) {
    evolve_result r;
    EXPECT_EQ(evolve_field(e, wrap, sp, p, maps, &r), 0);
    hf_range(e);
    return r;
}

evolve_params steps(long long n) {
    evolve_params p;
    p.steps = n;
    return p;
}

// The model against the plain textbook implementation of the same step
// (whole-field priority flood, stack, implicit incision, diffusion), on a
// field that does not wrap, one that wraps, and one with a hole of no data.
TEST(Evolve, MatchesTheTextbookImplementation) {
    struct scenario {
        const char* name;
        bool wrap, hole;
        double D;
    } cases[] = {{"border", false, false, 0.05},
                 {"wraps", true, false, 0.05},
                 {"nodata", false, true, 0.2},
                 {"no diffusion", false, false, 0}};
    for (const scenario& s : cases) {
        SCOPED_TRACE(s.name);
        hf_entry e = fractal(64, 3);
        if (s.hole)
            for (int y = 20; y < 30; y++)
                for (int x = 30; x < 37; x++) e.at(x, y) = std::numeric_limits<float>::quiet_NaN();
        hf_range(e);
        reference_model ref;
        ref.init(e.re(), 64, 64, s.wrap);
        evolve_params p = steps(30);
        p.D = s.D;
        ref.K = p.K;
        ref.m = p.m;
        ref.D = p.D;
        ref.U = p.U;
        ref.dt = p.dt;
        ref.eps = 1e-6;
        for (int k = 0; k < 30; k++) ref.step();
        const double lo = e.min, range = double(e.max) - e.min;
        run(e, s.wrap, p);
        double worst = 0;
        for (size_t i = 0; i < e.count(); i++) {
            if (ref.nodata[i]) {
                EXPECT_TRUE(std::isnan(e.re()[i]));
                continue;
            }
            worst = std::max(worst, std::fabs((e.re()[i] - lo) / range - ref.z[i]));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// Rivers as real mountains have them: run to the steady state on a fractal
// surface that does not wrap, the drainage is connected (few D8 sinks, one
// catchment of a tenth of the field or more) and the rivers' slope-area
// relation has the concavity m / n = 0.5.
TEST(Evolve, SteadyStateDrainsLikeRealRivers) {
    hf_entry e = fractal(128, 7);
    const drainage before = measure_drainage(e.re(), 128, 128);
    const evolve_result r = run(e, false, evolve_params());
    EXPECT_TRUE(r.steady);
    EXPECT_LT(r.steps, 10000);
    const drainage d = measure_drainage(e.re(), 128, 128);
    const slope_area_fit f = fit_slope_area(e.re(), 128, 128, 100);
    EXPECT_GT(before.sinks, 100);
    EXPECT_LE(d.sinks, 50);
    EXPECT_GE(double(d.largest), 0.1 * 128 * 128);
    EXPECT_GE(f.concavity, 0.4);
    EXPECT_LE(f.concavity, 0.6);
    EXPECT_GE(f.r2, 0.8);
}

// Detachment-limited steady state, n = 1: wherever a point drains, its slope
// to its receiver is (U / K) A^-m, on a tilted plane with a little roughness.
TEST(Evolve, TiltedPlaneReachesTheSteadyStateSlope) {
    struct scenario {
        double K, U, m;
    } cases[] = {{0.5, 0.01, 0.5}, {2, 0.1, 0.4}};
    for (const scenario& s : cases) {
        SCOPED_TRACE(s.m);
        hf_entry e = field(48, 24, [](int x, int y) { return 0.02 * x + 0.001 * ((x * 7 + y * 13) % 5); });
        evolve_params p;
        p.K = s.K;
        p.U = s.U;
        p.m = s.m;
        p.D = 0;
        p.stop = 1e-10;
        p.cap = 20000;
        const double range = double(e.max) - e.min;
        ASSERT_TRUE(run(e, false, p).steady);
        // The heights in units of the first range, and the reference's D8.
        std::vector<float> z(e.count());
        for (size_t i = 0; i < e.count(); i++) z[i] = float(e.re()[i] / range);
        std::vector<long> acc(e.count(), 1);
        const int w = 48, h = 24;
        std::vector<long> to(e.count(), -1);
        std::vector<double> slope(e.count(), 0);
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                const size_t i = size_t(y) * w + x;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const size_t j = size_t(y + dy) * w + (x + dx);
                        const double sl = (double(z[i]) - z[j]) / std::hypot(dx, dy);
                        if ((dx || dy) && sl > slope[i]) {
                            slope[i] = sl;
                            to[i] = long(j);
                        }
                    }
            }
        // Accumulation by repeated passes (the field is small).
        std::vector<long> a(e.count(), 1);
        for (int pass = 0; pass < w * h; pass++) {
            std::vector<long> next(e.count(), 1);
            for (size_t i = 0; i < e.count(); i++)
                if (to[i] >= 0) next[size_t(to[i])] += a[i];
            if (next == a) break;
            a = next;
        }
        int checked = 0;
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                const size_t i = size_t(y) * w + x;
                ASSERT_GE(to[i], 0) << x << "," << y;
                const double expect = s.U / s.K * std::pow(double(a[i]), -s.m);
                EXPECT_NEAR(slope[i] / expect, 1, 0.01) << x << "," << y << " A " << a[i];
                checked++;
            }
        EXPECT_EQ(checked, 46 * 22);
    }
}

// Diffusion alone spreads a step as the error function does, and moves no
// material where no base level is near.
TEST(Evolve, DiffusionOfAStepIsTheErrorFunction) {
    hf_entry e = field(128, 48, [](int x, int) { return x < 64 ? 0.0 : 1.0; });
    evolve_params p = steps(40);
    p.K = 0;
    p.U = 0;
    p.D = 0.5;
    run(e, false, p);
    const double t = 40;
    for (int x = 0; x < 128; x++) {
        const double expect = 0.5 * (1 + std::erf((x - 63.5) / (2 * std::sqrt(p.D * t))));
        EXPECT_NEAR(e.at(x, 24), expect, 0.005) << x;
    }
}

TEST(Evolve, DiffusionAloneConservesTheSum) {
    hf_entry e = field(64, 64, [](int x, int y) {
        const double r2 = (x - 32) * (x - 32) + (y - 30) * (y - 30);
        return std::exp(-r2 / 40);
    });
    double before = 0;
    for (size_t i = 0; i < e.count(); i++) before += e.re()[i];
    evolve_params p = steps(20);
    p.K = 0;
    p.U = 0;
    p.D = 0.3;
    run(e, true, p);  // wrapping: the base level is a corner, far from the bump
    double after = 0;
    for (size_t i = 0; i < e.count(); i++) after += e.re()[i];
    EXPECT_NEAR(after, before, 1e-5 * before);
    EXPECT_LT(e.max, 0.9);  // it did spread
}

// Metres with a 30 m georeference, and the same field in 0..1 without
// one: the same shape.
TEST(Evolve, MetresAndUnitRangeEvolveToTheSameShape) {
    hf_entry unit = fractal(64, 5);
    hf_entry metres;
    hf_copy(metres, unit);
    for (size_t i = 0; i < metres.count(); i++) metres.re()[i] = float(300 + 1200 * double(unit.re()[i]));
    hf_range(metres);
    auto g = std::make_shared<hf_geo>();
    g->has_transform = true;
    g->gt[1] = 30;
    g->gt[5] = -30;
    metres.geo = g;
    cell_spacing sp;
    ASSERT_TRUE(geo_cell_spacing(metres, &sp));
    const double lo = metres.min, range = double(metres.max) - metres.min;
    const double ulo = unit.min, urange = double(unit.max) - unit.min;
    run(metres, false, steps(40), evolve_maps(), sp);
    run(unit, false, steps(40));
    for (size_t i = 0; i < unit.count(); i++)
        ASSERT_NEAR((metres.re()[i] - lo) / range, (unit.re()[i] - ulo) / urange, 2e-5) << i;
}

// Only the aspect of the cells counts: square cells of any size evolve as
// no georeference does; cells twice as long north-south drain otherwise.
TEST(Evolve, CellAspectFromTheGeoreference) {
    hf_entry src = fractal(48, 21);
    std::vector<std::vector<float>> out;
    for (cell_spacing sp :
         {cell_spacing{1, 1}, cell_spacing{30, 30}, cell_spacing{0.25, -0.25}, cell_spacing{30, 60}}) {
        hf_entry e;
        hf_copy(e, src);
        run(e, false, steps(20), evolve_maps(), sp);
        out.emplace_back(e.re(), e.re() + e.count());
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_NE(out[3], out[0]);
}

TEST(Evolve, NoDataStaysPutAndDoesNotSpread) {
    hf_entry e = fractal(64, 9);
    for (int y = 10; y < 20; y++)
        for (int x = 5; x < 60; x++) e.at(x, y) = std::numeric_limits<float>::quiet_NaN();
    e.at(40, 40) = std::numeric_limits<float>::quiet_NaN();
    hf_range(e);
    std::vector<bool> hole(e.count());
    for (size_t i = 0; i < e.count(); i++) hole[i] = std::isnan(e.re()[i]);
    evolve_params p = steps(50);
    p.D = 0.3;
    run(e, false, p);
    for (size_t i = 0; i < e.count(); i++) ASSERT_EQ(std::isnan(e.re()[i]), hole[i]) << i;
    for (size_t i = 0; i < e.count(); i++)
        if (!hole[i]) {
            ASSERT_TRUE(std::isfinite(e.re()[i])) << i;
        }
}

TEST(Evolve, SameBytesOnAnyThreadCount) {
    hf_entry src = fractal(96, 11);
    hf_entry map = fractal(96, 12);
    std::vector<float> k(map.re(), map.re() + map.count());
    evolve_maps maps;
    maps.k = k.data();
    maps.p = k.data();
    std::vector<float> first;
    for (bool wrap : {false, true})
        for (int threads : {1, 3, 8}) {
            set_thread_count(threads);
            hf_entry e;
            hf_copy(e, src);
            run(e, wrap, steps(25), maps);
            std::vector<float> v(e.re(), e.re() + e.count());
            if (threads == 1) first = v;
            else EXPECT_EQ(std::memcmp(v.data(), first.data(), v.size() * sizeof(float)), 0) << threads << wrap;
        }
    set_thread_count(thread_count());
}

// The maps: no erodibility leaves only the uplift (on a plane that drains,
// so that no lake fills); rain of 1 everywhere is no map at all.
TEST(Evolve, MapsScaleTheirParameter) {
    hf_entry src = field(48, 48, [](int x, int y) { return 0.02 * x + 0.003 * y; });
    std::vector<float> zeros(src.count(), 0.0f), ones(src.count(), 1.0f);
    evolve_params p = steps(3);
    p.D = 0;
    evolve_maps none;
    none.k = zeros.data();
    hf_entry e;
    hf_copy(e, src);
    run(e, false, p, none);
    const double range = double(src.max) - src.min;
    for (int y = 1; y < 47; y++)
        for (int x = 1; x < 47; x++) ASSERT_NEAR(e.at(x, y) - src.at(x, y), 3 * p.U * range, 1e-5) << x << "," << y;
    evolve_maps rain;
    rain.p = ones.data();
    hf_entry a, b;
    hf_entry f = fractal(48, 13);
    hf_copy(a, f);
    hf_copy(b, f);
    run(a, false, steps(10), rain);
    run(b, false, steps(10));
    EXPECT_EQ(std::memcmp(a.re(), b.re(), a.count() * sizeof(float)), 0);
}

// The command: options read, the field replaced in place, the maps left;
// an interrupt leaves the field as it was.
TEST(Evolve, CommandAndInterrupt) {
    fresh_stack();
    vars.tile_mode = 1;  // OFF
    vars.seed = 2;
    seed_from_clock = 0;
    capture_output([] { fracsyn(32, 2.2f); });
    std::vector<float> before = top_values();
    request_interrupt();
    std::string out = capture_output([] { EXPECT_EQ(hf_evolve(words({"evolve", "20"})), 1); });
    clear_interrupt();
    EXPECT_EQ(top_values(), before);
    out = capture_output([] { EXPECT_EQ(hf_evolve(words({"evolve", "K0.5", "dt2", "D0.01", "u0.05"})), 0); });
    EXPECT_NE(out.find("evolve: steady after "), std::string::npos) << out;
    EXPECT_NE(top_values(), before);
}

}  // namespace
