// The slope-area relation of a landscape's rivers, as geomorphologists fit
// it: along D8 steepest descent (the receiver of each point is its steepest
// strictly lower neighbour inside the field, diagonal drops divided by
// sqrt 2), the drainage area A of a point (itself and every point upstream)
// and its slope S to the receiver; the least-squares line of log S against
// log A over the points draining at least `min_area` points. Its slope is
// minus the concavity (m / n in stream-power terms). Shared by the
// landscape-evolution tests and bench_evolve.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "drainage.h"

struct slope_area_fit {
    double concavity = 0;  // minus the slope of log S on log A
    double r2 = 0;         // the fit's coefficient of determination
    double ks = 0;         // the steepness: S = ks A^-concavity
    long points = 0;       // points in the fit
};

inline slope_area_fit fit_slope_area(const float* z, int w, int h, long min_area) {
    const size_t n = size_t(w) * size_t(h);
    const d8_flow flow = d8_accumulate(z, w, h);
    const std::vector<long>& to = flow.to;
    const std::vector<double>& slope = flow.slope;
    const std::vector<long>& acc = flow.acc;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    long k = 0;
    for (size_t i = 0; i < n; i++) {
        if (acc[i] < min_area || to[i] < 0 || !(slope[i] > 0)) continue;
        const double lx = std::log(double(acc[i])), ly = std::log(slope[i]);
        sx += lx;
        sy += ly;
        sxx += lx * lx;
        sxy += lx * ly;
        syy += ly * ly;
        k++;
    }
    slope_area_fit f;
    f.points = k;
    if (k < 2) return f;
    const double vx = sxx - sx * sx / double(k), vy = syy - sy * sy / double(k), cxy = sxy - sx * sy / double(k);
    if (!(vx > 0) || !(vy > 0)) return f;
    const double b = cxy / vx;
    f.concavity = -b;
    f.r2 = cxy * cxy / (vx * vy);
    f.ks = std::exp((sy - b * sx) / double(k));
    return f;
}
