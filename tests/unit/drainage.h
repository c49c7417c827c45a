// How well a height field drains, as a geomorphologist would judge it: the
// D8 sinks (interior points without a strictly lower neighbour) and the
// accumulation of the D8 flow (each point passes its water, its own and what
// it received, to its steepest lower neighbour inside the field). Shared by
// the erosion tests and bench_erode.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

struct drainage {
    long sinks = 0;        // interior points with no lower neighbour
    double share_100 = 0;  // share of the points draining 100 points or more (themselves included)
    long largest = 0;      // the largest accumulation
};

// D8 steepest descent over a field: the receiver of each point (its
// steepest strictly lower neighbour inside the field, diagonal drops divided
// by sqrt 2; -1 for none), the drop to it in that sense, and the
// accumulation (each point passes its water, its own and what it received,
// to its receiver).
struct d8_flow {
    std::vector<long> to;
    std::vector<double> slope;
    std::vector<long> acc;
};

inline d8_flow d8_accumulate(const float* z, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    d8_flow f{std::vector<long>(n, -1), std::vector<double>(n, 0), std::vector<long>(n, 1)};
    std::vector<int> donors(n, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            double best = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int u = x + dx, v = y + dy;
                    if ((dx == 0 && dy == 0) || u < 0 || v < 0 || u >= w || v >= h) continue;
                    const size_t j = size_t(v) * size_t(w) + size_t(u);
                    const double drop = (double(z[i]) - z[j]) / (dx && dy ? std::sqrt(2.0) : 1.0);
                    if (drop > best) {
                        best = drop;
                        f.to[i] = long(j);
                    }
                }
            f.slope[i] = best;
            if (f.to[i] >= 0) donors[size_t(f.to[i])]++;
        }
    // Points whose donors are all done pass their water on, from the sources down.
    std::vector<long> ready;
    for (size_t i = 0; i < n; i++)
        if (donors[i] == 0) ready.push_back(long(i));
    while (!ready.empty()) {
        const long i = ready.back();
        ready.pop_back();
        const long j = f.to[size_t(i)];
        if (j < 0) continue;
        f.acc[size_t(j)] += f.acc[size_t(i)];
        if (--donors[size_t(j)] == 0) ready.push_back(j);
    }
    return f;
}

inline drainage measure_drainage(const float* z, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    const d8_flow f = d8_accumulate(z, w, h);
    drainage d;
    long big = 0;
    for (size_t i = 0; i < n; i++) {
        const int x = int(i % size_t(w)), y = int(i / size_t(w));
        if (f.to[i] < 0 && x > 0 && y > 0 && x < w - 1 && y < h - 1) d.sinks++;
        big += f.acc[i] >= 100;
        if (f.acc[i] > d.largest) d.largest = f.acc[i];
    }
    d.share_100 = double(big) / double(n);
    return d;
}
