// The priority flood and the flow accumulation on many small random fields,
// with flats, ties and nodata: the fill against its definition, the routes
// across flats, and the water that reaches the outlets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "hydro/flow.h"
#include "hydro/priority_flood.h"

namespace {

constexpr int ndx[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
constexpr int ndy[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};
const float nan_value = std::numeric_limits<float>::quiet_NaN();

struct field {
    int w, h;
    std::vector<float> z;
};

// Heights from a few levels (flats and ties), some nodata.
field random_field(std::mt19937& rng) {
    field f;
    f.w = 2 + int(rng() % 14);
    f.h = 2 + int(rng() % 14);
    const int levels = 2 + int(rng() % 6);
    const bool holes = rng() % 2;
    for (int i = 0; i < f.w * f.h; i++)
        f.z.push_back(holes && rng() % 9 == 0 ? nan_value : float(rng() % unsigned(levels)) * 0.5f);
    return f;
}

bool outlet(const field& f, int x, int y) {
    if (x == 0 || y == 0 || x == f.w - 1 || y == f.h - 1) return true;
    for (int k = 1; k <= 8; k++)
        if (std::isnan(f.z[size_t((y + ndy[k]) * f.w + x + ndx[k])])) return true;
    return false;
}

// The definition: the outlets keep their heights, every other element
// settles at max(own, lowest neighbour's level), found by relaxation.
std::vector<float> fill_by_definition(const field& f) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v(f.z.size());
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            size_t i = size_t(y * f.w + x);
            v[i] = std::isnan(f.z[i]) || outlet(f, x, y) ? f.z[i] : inf;
        }
    for (bool changed = true; changed;) {
        changed = false;
        for (int y = 1; y < f.h - 1; y++)
            for (int x = 1; x < f.w - 1; x++) {
                size_t i = size_t(y * f.w + x);
                if (std::isnan(f.z[i]) || outlet(f, x, y)) continue;
                float low = inf;
                for (int k = 1; k <= 8; k++) low = std::min(low, v[size_t((y + ndy[k]) * f.w + x + ndx[k])]);
                float want = std::max(f.z[i], low);
                if (want < v[i]) {
                    v[i] = want;
                    changed = true;
                }
            }
    }
    return v;
}

TEST(PriorityFlood, FillsEveryFieldAsTheDefinitionSays) {
    std::mt19937 rng(7);
    for (int run = 0; run < 1000; run++) {
        field f = random_field(rng);
        std::vector<float> want = fill_by_definition(f);
        // One band, and bands of rows flooded apart and joined.
        for (int bands : {1, 2, 3, f.h}) {
            std::vector<float> got = f.z;
            size_t raised = 0;
            ASSERT_EQ(priority_flood(got.data(), f.w, f.h, false, &raised, bands), 0);
            size_t changed = 0;
            for (size_t i = 0; i < got.size(); i++) {
                if (std::isnan(want[i])) {
                    ASSERT_TRUE(std::isnan(got[i])) << run;
                    continue;
                }
                ASSERT_EQ(got[i], want[i]) << "run " << run << " bands " << bands << " element " << i;
                changed += got[i] != f.z[i];
            }
            EXPECT_EQ(raised, changed);
        }
    }
}

// With epsilon every element that is not an outlet has a strictly lower
// neighbour, and none lies below the flat fill or far above it.
TEST(PriorityFlood, EpsilonLeavesNoFlatAndStaysCloseToTheFill) {
    std::mt19937 rng(11);
    for (int run = 0; run < 400; run++) {
        field f = random_field(rng);
        std::vector<float> got = f.z, flat = f.z;
        ASSERT_EQ(priority_flood(got.data(), f.w, f.h, true), 0);
        ASSERT_EQ(priority_flood(flat.data(), f.w, f.h, false), 0);
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                size_t i = size_t(y * f.w + x);
                if (std::isnan(f.z[i])) continue;
                ASSERT_GE(got[i], flat[i]);
                ASSERT_LE(got[i], flat[i] + 1e-3f);
                if (outlet(f, x, y)) {
                    ASSERT_EQ(got[i], f.z[i]);
                    continue;
                }
                bool lower = false;
                for (int k = 1; k <= 8; k++) lower |= got[size_t((y + ndy[k]) * f.w + x + ndx[k])] < got[i];
                ASSERT_TRUE(lower) << "run " << run << " element " << i;
            }
    }
}

// Breaching lowers and never raises, and leaves nothing for a fill to do:
// every element then drains. With a depth no channel keeps to, nothing
// changes and every bottom is counted.
TEST(PriorityBreach, LeavesNothingToFillAndNeverRaises) {
    std::mt19937 rng(13);
    for (int run = 0; run < 400; run++) {
        field f = random_field(rng);
        std::vector<float> got = f.z;
        size_t left = 1;
        ASSERT_EQ(priority_breach(got.data(), f.w, f.h, -1, &left), 0);
        EXPECT_EQ(left, 0u);
        std::vector<float> filled = got;
        size_t raised = 1;
        ASSERT_EQ(priority_flood(filled.data(), f.w, f.h, false, &raised, 1), 0);
        EXPECT_EQ(raised, 0u) << "run " << run;
        for (size_t i = 0; i < got.size(); i++) {
            if (std::isnan(f.z[i])) {
                ASSERT_TRUE(std::isnan(got[i]));
                continue;
            }
            ASSERT_LE(got[i], f.z[i]) << "run " << run << " element " << i;
        }
        std::vector<float> kept = f.z;
        ASSERT_EQ(priority_breach(kept.data(), f.w, f.h, 0, &left), 0);
        for (size_t i = 0; i < kept.size(); i++) {
            if (std::isnan(f.z[i])) continue;
            ASSERT_EQ(kept[i], f.z[i]);
        }
    }
}

// On a filled field every element drains to an outlet (flats routed, no
// cycles), and whatever the method, what the outlets receive is one for
// every element that is a number.
TEST(FlowAccumulation, EveryElementReachesAnOutletByEveryMethod) {
    std::mt19937 rng(5);
    for (int run = 0; run < 300; run++) {
        field f = random_field(rng);
        ASSERT_EQ(priority_flood(f.z.data(), f.w, f.h, false), 0);
        flow_spacing s;
        s.dx.assign(size_t(f.h), 30.0);
        s.area.assign(size_t(f.h), 900.0);
        s.dy = 30;
        std::vector<uint8_t> dir(f.z.size());
        ASSERT_EQ(flow_directions(f.z.data(), f.w, f.h, s, dir.data()), 0);
        double finite = 0;
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                size_t i = size_t(y * f.w + x);
                if (std::isnan(f.z[i])) continue;
                finite++;
                // No direction only at an outlet; a route across a flat stays level.
                if (!(dir[i] & DIR_MASK)) {
                    ASSERT_TRUE(outlet(f, x, y)) << "run " << run << " element " << i;
                }
                if (dir[i] & FLAT_ROUTED) {
                    int k = dir[i] & DIR_MASK;
                    ASSERT_EQ(f.z[size_t((y + ndy[k]) * f.w + x + ndx[k])], f.z[i]);
                }
            }
        for (flow_method m : {FLOW_D8, FLOW_DINF, FLOW_MFD}) {
            std::vector<float> acc(f.z.size());
            ASSERT_EQ(flow_accumulate(m, f.z.data(), f.w, f.h, s, dir.data(), false, acc.data()), 0);
            double out = 0;
            for (int y = 0; y < f.h; y++)
                for (int x = 0; x < f.w; x++) {
                    size_t i = size_t(y * f.w + x);
                    if (std::isnan(f.z[i])) {
                        ASSERT_TRUE(std::isnan(acc[i]));
                        continue;
                    }
                    ASSERT_GE(acc[i], 1.0f - 1e-4f);
                    if (!(dir[i] & DIR_MASK)) out += acc[i];
                }
            ASSERT_NEAR(out, finite, 1e-3) << "run " << run << " method " << int(m);
        }
    }
}

}  // namespace

// The flats routed from a list of elements (in any order, the field's other
// elements left out) come out as flow_directions routes them on the whole
// field: for each random field, the sets of one height that hold an element
// without a way down are listed, shuffled, with raw (not filled) heights so
// that some flats have no way out.
TEST(FlowAccumulation, ListedFlatsAreRoutedAsOnTheWholeField) {
    std::mt19937 rng(11);
    for (int run = 0; run < 300; run++) {
        field f = random_field(rng);
        if (run % 2) {
            ASSERT_EQ(priority_flood(f.z.data(), f.w, f.h, false), 0);
        }
        flow_spacing s;
        s.dx.assign(size_t(f.h), 1.0);
        s.area.assign(size_t(f.h), 1.0);
        std::vector<uint8_t> dir(f.z.size());
        ASSERT_EQ(flow_directions(f.z.data(), f.w, f.h, s, dir.data()), 0);
        const size_t n = f.z.size();
        auto no_way_down = [&](int x, int y) {
            const float v = f.z[size_t(y * f.w + x)];
            if (std::isnan(v) || outlet(f, x, y)) return false;
            for (int k = 1; k <= 8; k++)
                if (f.z[size_t((y + ndy[k]) * f.w + x + ndx[k])] < v) return false;
            return true;
        };
        // The sets of one height around the elements without a way down.
        std::vector<uint8_t> listed(n, 0);
        std::vector<size_t> todo;
        for (size_t i0 = 0; i0 < n; i0++) {
            if (listed[i0] || !no_way_down(int(i0 % size_t(f.w)), int(i0 / size_t(f.w)))) continue;
            listed[i0] = 1;
            todo.assign(1, i0);
            while (!todo.empty()) {
                const size_t c = todo.back();
                todo.pop_back();
                const int cx = int(c % size_t(f.w)), cy = int(c / size_t(f.w));
                for (int k = 1; k <= 8; k++) {
                    const int x = cx + ndx[k], y = cy + ndy[k];
                    if (x < 0 || y < 0 || x >= f.w || y >= f.h) continue;
                    const size_t j = size_t(y * f.w + x);
                    if (!listed[j] && f.z[j] == f.z[c]) {
                        listed[j] = 1;
                        todo.push_back(j);
                    }
                }
            }
        }
        std::vector<int64_t> index;
        for (size_t i = 0; i < n; i++)
            if (listed[i]) index.push_back(int64_t(i));
        std::shuffle(index.begin(), index.end(), rng);
        std::vector<float> z;
        std::vector<uint8_t> noflow, routed(index.size(), 0xff);
        for (int64_t i : index) {
            z.push_back(f.z[size_t(i)]);
            noflow.push_back(no_way_down(int(i % f.w), int(i / f.w)));
        }
        ASSERT_EQ(route_listed_flats(index.size(), index.data(), z.data(), noflow.data(), f.w, routed.data()), 0);
        for (size_t p = 0; p < index.size(); p++) {
            ASSERT_EQ(int(routed[p]), noflow[p] ? int(dir[size_t(index[p])]) : 0)
                << "run " << run << " element " << index[p];
        }
    }
    const int64_t twice[2] = {4, 4}, negative[1] = {-1};
    const float z[2] = {1, 1};
    const uint8_t noflow[2] = {1, 1};
    uint8_t routed[2];
    EXPECT_EQ(route_listed_flats(2, twice, z, noflow, 3, routed), 3);
    EXPECT_EQ(route_listed_flats(1, negative, z, noflow, 3, routed), 3);
}
