// crater: impact craters with power-law sizes scattered over the top field.
#include <cmath>
#include <cstring>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

const double rim_angle = 0.6152285613280012;  // 35.25 degrees
const double r_rim = std::sin(rim_angle);
const double h_rim = 0.85 - std::cos(rim_angle);

// Height of the crater shape at squared normalised radius q (0..1).
double crater_profile(double q) {
    double s = std::sqrt(q);
    if (s > r_rim) return h_rim * std::exp(-50 * (s - r_rim) * (s - r_rim));
    return 0.85 - std::sqrt(1 - q);
}

// Share of the current surface kept at squared normalised radius q.
double crater_blend(double q) {
    double s = std::sqrt(q);
    if (q > 0.36) return 1 - 0.9 * std::exp(-30 * (s - 0.6) * (s - 0.6));
    return 0.1 * std::exp(-25 * (s - 0.6) * (s - 0.6));
}

struct crater_field {
    hf_entry& e;
    const float* prior;  // the ground before the first crater
    bool tiled;

    // Index of (x, y) after wrapping, or -1 outside an untileable field.
    long index(long x, long y) const {
        if (tiled)
            return long(wrap_index(int(x % e.xsize), e.xsize)) + long(e.xsize) * wrap_index(int(y % e.ysize), e.ysize);
        if (x < 0 || y < 0 || x >= e.xsize || y >= e.ysize) return -1;
        return x + long(e.xsize) * y;
    }

    void update(long x, long y, double p, double w, double a_prior, double a_cur) {
        long i = index(x, y);
        if (i < 0) return;
        double cur = e.data[size_t(i)];
        e.data[size_t(i)] = float(w * cur + p + (1 - w) * ((prior[i] - a_prior) / 1.3 + a_cur));
    }
};

}  // namespace

// crater count depth_scale size_scale D: craters one after another; each
// replaces the ground inside it by the damped prior relief on the local mean
// and blends into the surface towards its rim. D below 1 is refused (result 0,
// field unchanged). An interrupt puts the field back as it was (from the
// copy of the ground kept anyway) and returns 1.
int crater(int count, double depth_scale, double size_scale, double d) {
    hf_entry& e = stack_top();
    hf_entry prior;
    if (hf_alloc_result(prior, e.xsize, e.ysize, "i_temp")) return 1;
    bool tiled = hf_tilable(e, 0) == 1;
    init_rand();
    if (!(d >= 1)) {
        out("Crater: distribution factor must be >= 1\n");
        return hf_update_range();
    }
    int w = e.xsize, h = e.ysize;
    double S = std::trunc(std::sqrt(double(w) * h));
    // The copies run on every core: on a field of gigabytes a copy on one
    // would keep an interrupt waiting for seconds.
    parallel_copy(prior.re(), e.re(), e.count() * sizeof(float));
    crater_field f{e, prior.re(), tiled};
    double inv_d = 1 / d, inv_d4 = 1 / std::pow(d, 4);
    auto give_up = [&] {
        parallel_copy(e.re(), prior.re(), e.count() * sizeof(float));
        return 1;
    };
    for (int n = 1; n <= count; n++) {
        if (interrupted()) return give_up();
        double u = ran1();
        double size = count == 1 ? 1.0 : inv_d4 / std::pow(u + inv_d, 4);
        long cx = long(ran1() * w), cy = long(ran1() * h);
        double rr = size * 0.15 * S * size_scale;
        // A radius beyond the field's diagonal adds nothing new: cap absurd
        // scales. A negative scale can shrink the radius to 0 (a crater that
        // changes nothing) but not below, where the depth is not a number.
        if (!(rr < 4.0 * S + 4)) rr = rr > 0 ? 4.0 * S + 4 : 0;
        if (rr < -3) rr = -3;
        long R = long(rr) + 3;
        double depth = 80 * depth_scale * std::pow(R / (3 + 0.15 * S), 0.9) * std::pow(S / 256, 0.1) / 256 / 0.15;

        long m = R * R / 5;
        if (m < 1) m = 1;
        double sum_cur = 0, sum_prior = 0;
        for (long accepted = 0, tries = 0; accepted < m; tries++) {
            if ((tries & 0xffff) == 0xffff && interrupted()) return give_up();
            long dx = long(2.0 * R * ran1() - R), dy = long(2.0 * R * ran1() - R);
            if (dx * dx + dy * dy > R * R) continue;
            long i = f.index(cx + dx, cy + dy);
            if (i < 0) continue;
            sum_cur += e.data[size_t(i)];
            sum_prior += prior.data[size_t(i)];
            accepted++;
        }
        double a_cur = sum_cur / m, a_prior = sum_prior / m;

        for (long i = R; i >= 1; i--) {
            if ((i & 63) == 0 && interrupted()) return give_up();
            for (long j = i; j >= 0; j--) {
                double q = double(i * i + j * j) / R / R;
                if (q > 1) continue;
                double p = depth * crater_profile(q), wt = crater_blend(q);
                const long pts[8][2] = {{cx + i, cy + j}, {cx - j, cy + i}, {cx - i, cy - j}, {cx + j, cy - i},
                                        {cx + j, cy + i}, {cx - i, cy + j}, {cx - j, cy - i}, {cx + i, cy - j}};
                int k = (j == 0 || j == i) ? 4 : 8;
                for (int t = 0; t < k; t++) f.update(pts[t][0], pts[t][1], p, wt, a_prior, a_cur);
            }
        }
        f.update(cx, cy, depth * crater_profile(0), crater_blend(0), a_prior, a_cur);
        if (n % 1000 == 0) out(".");
        flush_out();
    }
    if (count >= 1) out("\n");
    return hf_update_range();
}
