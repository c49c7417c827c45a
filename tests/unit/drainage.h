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
    long sinks = 0;          // interior points with no lower neighbour
    double share_100 = 0;    // share of the points draining 100 points or more (themselves included)
    long largest = 0;        // the largest accumulation
};

inline drainage measure_drainage(const float* z, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    std::vector<long> to(n, -1);  // the receiver of each point, -1 for none
    std::vector<int> donors(n, 0);
    drainage d;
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
                        to[i] = long(j);
                    }
                }
            if (to[i] >= 0)
                donors[size_t(to[i])]++;
            else if (x > 0 && y > 0 && x < w - 1 && y < h - 1)
                d.sinks++;
        }
    // Points whose donors are all done pass their water on, from the sources down.
    std::vector<long> acc(n, 1), ready;
    for (size_t i = 0; i < n; i++)
        if (donors[i] == 0) ready.push_back(long(i));
    while (!ready.empty()) {
        const long i = ready.back();
        ready.pop_back();
        const long j = to[size_t(i)];
        if (j < 0) continue;
        acc[size_t(j)] += acc[size_t(i)];
        if (--donors[size_t(j)] == 0) ready.push_back(j);
    }
    long big = 0;
    for (size_t i = 0; i < n; i++) {
        big += acc[i] >= 100;
        if (acc[i] > d.largest) d.largest = acc[i];
    }
    d.share_100 = double(big) / double(n);
    return d;
}
