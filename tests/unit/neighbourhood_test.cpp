// The neighbourhood engine against the edge rule applied to every element:
// narrow, odd and tiled fields, every neighbour operation, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "core/settings.h"
#include "grid/edge.h"
#include "hydro/hydro.h"
#include "test_util.h"

namespace {

// A field read through the edge rule one element at a time.
struct per_element {
    // Row by row, w values to a row.
    std::vector<float> v;
    int w, h;
    bool wrap;
    // Coordinates may lie outside the field, as edge_index maps each one back in, y against h and
    // x against w. The result is a double, so the formulas below work in double and round to float
    // only when stored.
    double at(int x, int y) const { return v[size_t(edge_index(y, h, wrap)) * w + edge_index(x, w, wrap)]; }
    // The order of adding (left, up, right, down) is part of the expected result: another order
    // can round differently, and the comparison is bit for bit.
    double mean4(int x, int y) const {
        double sum = at(x - 1, y) + at(x, y - 1) + at(x + 1, y) + at(x, y + 1);
        return sum / 4;
    }
    // Without curve, the differences to the left and upper neighbours; with it, the centre minus
    // the mean of each opposite pair. For c=5, l=1, u=2, r=7, d=8 the first gives sqrt(16+9)=5,
    // the second sqrt(1+0)=1.
    double slope(int x, int y, bool curve) const {
        double c = at(x, y), l = at(x - 1, y), u = at(x, y - 1), r = at(x + 1, y), d = at(x, y + 1);
        double a = curve ? c - (l + r) / 2 : c - l, b = curve ? c - (u + d) / 2 : c - u;
        return std::sqrt(a * a + b * b);
    }
};

using pass_fn = std::vector<float> (*)(const per_element&);

std::vector<float> smooth_ref(const per_element& s) {
    std::vector<float> t(s.v.size());
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            double v = s.at(x, y);
            t[size_t(y) * s.w + x] = float(v + 0.3 * (s.mean4(x, y) - v));
        }
    return t;
}

std::vector<float> slope_ref(const per_element& s, bool curve) {
    std::vector<float> t(s.v.size());
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) t[size_t(y) * s.w + x] = float(s.slope(x, y, curve));
    return t;
}

// One cycle pair of lslope / lcurve (threshold a): the first pass's result.
std::vector<float> lslope_ref(const per_element& s, bool curve, double a) {
    // The mean is added left, right, up, down, unlike mean4; swapping in mean4 could change the
    // last bit. Results go to a separate array, so later elements still read the old values.
    std::vector<float> t(s.v.size());
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
            t[size_t(y) * s.w + x] =
                s.slope(x, y, curve) > a
                    ? float((s.at(x - 1, y) + s.at(x + 1, y) + s.at(x, y - 1) + s.at(x, y + 1)) / 4)
                    : float(s.at(x, y));
    return t;
}

// Both bounds are strict: a value equal to lo or hi is kept.
std::vector<float> nsmooth_ref(const per_element& s, double lo, double hi) {
    std::vector<float> t(s.v.size());
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            double v = s.at(x, y);
            t[size_t(y) * s.w + x] = (lo < v && v < hi) ? float(s.mean4(x, y)) : float(v);
        }
    return t;
}

std::vector<float> fill_ref(const per_element& s) {
    // The eight neighbours clockwise from the upper left, which also fixes the order of the sum.
    static const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    std::vector<float> t(s.v.size());
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            double here = s.at(x, y), sum = 0;
            bool pit = true;
            for (int k = 0; k < 8; k++) {
                double n = s.at(x + dx[k], y + dy[k]);
                // Only a lower neighbour rules out a pit, so an equal one does not: a 2 among
                // eight 3s becomes 3, and a flat patch counts as a pit but keeps its value.
                if (n < here) pit = false;
                sum += n;
            }
            t[size_t(y) * s.w + x] = pit ? float(sum / 8) : float(here);
        }
    return t;
}

// v must hold no more than w * h values, since the copy is bounded only by v. The range is worked
// out before the entry is moved onto the stack.
void push_values(int w, int h, const std::vector<float>& v) {
    hf_entry e;
    hf_alloc_real(e, w, h, "t");
    std::copy(v.begin(), v.end(), e.re());
    hf_range(e);
    hf_push(std::move(e));
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct shape {
    const char* name;
    int w, h;
    bool tiles;  // a field that wraps (periodic values)
};

// The same shape gives the same values on each call, so a failure can be repeated.
std::vector<float> values(const shape& s) {
    std::vector<float> v(size_t(s.w) * s.h);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            // The product wraps modulo 2^32 and its top 24 bits become a fraction in [0, 1), which
            // a float holds exactly. For the 1x1 field k is 2654435761, k >> 8 is 10368889 and the
            // noise about 0.618.
            uint32_t k = uint32_t(x * 7919 + y * 104729 + s.w) * 2654435761u;
            double noise = (k >> 8) / 16777216.0;
            v[size_t(y) * s.w + x] =
                s.tiles ? float(std::sin(6.2831853 * x / s.w) * std::cos(6.2831853 * y / s.h) + 0.001 * noise)
                        : float(noise);
        }
    return v;
}

}  // namespace

TEST(Neighbourhood, EveryOperationMatchesTheRuleAppliedPerElement) {
    const shape shapes[] = {
        {"1x1", 1, 1, false},     {"1-wide", 1, 17, false}, {"1-high", 19, 1, false}, {"2-wide", 2, 11, false},
        {"2-high", 13, 2, false}, {"odd", 37, 23, false},   {"tiled", 32, 24, true},  {"tiled odd", 33, 21, true},
    };
    for (const shape& s : shapes) {
        for (int mode : {TILE_OFF, TILE_ON, TILE_AUTO}) {
            std::string what = std::string(s.name) + " tile mode " + std::to_string(mode);
            fresh_stack();
            // Set before hf_tilable is asked and before any operation runs, so the reference and
            // the operations work under one mode.
            vars.tile_mode = mode;
            std::vector<float> v = values(s);
            push_values(s.w, s.h, v);
            // The field is pushed only to learn whether the program would wrap it; the reference
            // then follows that answer.
            bool wrap = hf_tilable(stack_top(), 0) == 1;
            // Without this check a tiled field judged not tilable would still match its reference,
            // and wrapping under TILE_AUTO would go untested.
            if (s.tiles && mode == TILE_AUTO) {
                EXPECT_TRUE(wrap) << what;
            }
            per_element ref{v, s.w, s.h, wrap};
            hf_pop();

            struct op_case {
                const char* name;
                std::function<int()> run;
                std::vector<float> want;
            } ops[] = {
                {"smooth", [] { return hf_smooth(0.3); }, smooth_ref(ref)},
                {"diff", [] { return hf_diff("diff"); }, slope_ref(ref, false)},
                {"dif2", [] { return hf_diff("dif2"); }, slope_ref(ref, true)},
                {"lslope", [] { return hf_lslope("lslope", 0.2, 1); }, lslope_ref(ref, false, 0.2)},
                {"lcurve", [] { return hf_lslope("lcurve", 0.1, 1); }, lslope_ref(ref, true, 0.1)},
                {"nsmooth", [] { return hf_nsmooth(1, 0.2, 0.7); }, nsmooth_ref(ref, 0.2, 0.7)},
            };
            // Each operation replaces the top, so each one gets a newly pushed copy of the same
            // values.
            for (op_case& op : ops) {
                push_values(s.w, s.h, v);
                // Starts at a value other than the expected 0, so success has to come from the
                // operation.
                int rc = -1;
                capture_output([&] { rc = op.run(); });
                EXPECT_EQ(rc, 0) << op.name << " " << what;
                EXPECT_TRUE(same_bits(top_values(), op.want)) << op.name << " " << what;
                hf_pop();
            }
            // fillbasin: two passes, the second read through the work
            // matrix's own tile test.
            push_values(s.w, s.h, v);
            // The first pass's expected result, which is also the input of the second.
            std::vector<float> once = fill_ref(ref);
            hf_entry probe;
            hf_alloc_real(probe, s.w, s.h, "temp");
            std::copy(once.begin(), once.end(), probe.re());
            // The first pass can change edge values and with them the answer of the tile test, so
            // wrap is asked again for the new values rather than taken from ref.
            per_element second{once, s.w, s.h, hf_tilable(probe, 0) == 1};
            capture_output([] { fillbasin(1, 1.0); });
            EXPECT_TRUE(same_bits(top_values(), fill_ref(second))) << "fillbasin " << what;
        }
    }
}
