// A plain, single-threaded landscape-evolution step of the textbook kind,
// written straight from the papers as a reference for evolve: at every step
// the priority flood with epsilon of Barnes, Lehman and Mulla (2014) over
// the whole field, steepest-descent receivers of eight neighbours, the
// donor lists and the stack of Braun and Willett (2013) by a depth-first
// walk from each base-level point, the drainage area summed up the stack,
// explicit diffusion on the four straight neighbours, and the implicit
// stream-power step (n = 1) down the stack, no element left below its
// receiver + epsilon. Heights in units of the range, distances in
// cells, square cells. Shared by the evolve tests and bench_evolve.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

struct reference_model {
    int w, h;
    bool wrap;
    double K, m, D, U, dt, eps;
    std::vector<double> z;     // heights
    std::vector<char> base;    // base level: held
    std::vector<char> nodata;  // not a number: left out

    // Neighbour k of (x, y), in the order up-left, up, up-right, right,
    // down-right, down, down-left, left; -1 off a field that does not wrap.
    long nb(int x, int y, int k) const {
        static const int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
        int u = x + dx[k], v = y + dy[k];
        if (u < 0 || v < 0 || u >= w || v >= h) {
            if (!wrap) return -1;
            u = (u + w) % w;
            v = (v + h) % h;
        }
        return long(v) * w + u;
    }
    static double dist(int k) { return k % 2 == 0 ? std::sqrt(2.0) : 1.0; }

    // Heights z (NaN for no data) scaled by their range; base level as
    // evolve puts it.
    void init(const float* src, int w_, int h_, bool wrap_) {
        w = w_;
        h = h_;
        wrap = wrap_;
        const size_t n = size_t(w) * size_t(h);
        double lo = INFINITY, hi = -INFINITY;
        for (size_t i = 0; i < n; i++)
            if (std::isfinite(src[i])) {
                lo = std::min(lo, double(src[i]));
                hi = std::max(hi, double(src[i]));
            }
        double range = hi - lo;
        if (!(range > 0)) range = 1;
        z.assign(n, 0);
        base.assign(n, 0);
        nodata.assign(n, 0);
        for (size_t i = 0; i < n; i++) {
            nodata[i] = !std::isfinite(src[i]);
            if (!nodata[i]) z[i] = (src[i] - lo) / range;
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = size_t(y) * w + x;
                if (nodata[i]) continue;
                if (!wrap && (x == 0 || y == 0 || x == w - 1 || y == h - 1)) base[i] = 1;
                for (int k = 0; k < 8; k++) {
                    const long j = nb(x, y, k);
                    if (j >= 0 && nodata[size_t(j)]) base[i] = 1;
                }
            }
        if (wrap) {
            long low = -1;
            for (size_t i = 0; i < n; i++)
                if (!nodata[i] && !base[i] && (low < 0 || z[i] < z[size_t(low)])) low = long(i);
            if (low >= 0) base[size_t(low)] = 1;
        }
    }

    void step() {
        const size_t n = z.size();
        // Priority flood with epsilon.
        std::vector<char> closed(n, 0);
        using item = std::pair<double, int32_t>;
        std::priority_queue<item, std::vector<item>, std::greater<item>> open;
        std::queue<int32_t> pit;
        for (size_t i = 0; i < n; i++) {
            if (nodata[i]) closed[i] = 1;
            if (base[i]) {
                closed[i] = 1;
                open.push({z[i], int32_t(i)});
            }
        }
        while (!open.empty() || !pit.empty()) {
            int32_t c;
            if (!pit.empty()) {
                c = pit.front();
                pit.pop();
            } else {
                c = open.top().second;
                open.pop();
            }
            for (int k = 0; k < 8; k++) {
                const long j = nb(c % w, c / w, k);
                if (j < 0 || closed[size_t(j)]) continue;
                closed[size_t(j)] = 1;
                if (z[size_t(j)] <= z[size_t(c)]) {
                    z[size_t(j)] = z[size_t(c)] + eps;
                    pit.push(int32_t(j));
                } else {
                    open.push({z[size_t(j)], int32_t(j)});
                }
            }
        }
        // Receivers and donors.
        std::vector<int32_t> rec(n);
        std::vector<int> rk(n, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const size_t i = size_t(y) * w + x;
                rec[i] = int32_t(i);
                if (nodata[i] || base[i]) continue;
                double best = 0;
                for (int k = 0; k < 8; k++) {
                    const long j = nb(x, y, k);
                    if (j < 0 || size_t(j) == i || nodata[size_t(j)]) continue;
                    const double s = (z[i] - z[size_t(j)]) * (1 / dist(k));
                    if (s > best) {
                        best = s;
                        rec[i] = int32_t(j);
                        rk[i] = k;
                    }
                }
            }
        std::vector<std::vector<int32_t>> donors(n);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 8; k++) {
                    const size_t i = size_t(y) * w + x;
                    const long j = nb(x, y, k);
                    if (j >= 0 && size_t(j) != i && !nodata[i] && !base[size_t(j)] && !nodata[size_t(j)] &&
                        size_t(rec[size_t(j)]) == i)
                        donors[i].push_back(int32_t(j));
                }
        // The stack: depth first from each base-level point.
        std::vector<int32_t> stack, walk;
        for (size_t r = 0; r < n; r++) {
            if (!base[r]) continue;
            walk.push_back(int32_t(r));
            while (!walk.empty()) {
                const int32_t c = walk.back();
                walk.pop_back();
                stack.push_back(c);
                for (size_t q = donors[size_t(c)].size(); q-- > 0;) walk.push_back(donors[size_t(c)][q]);
            }
        }
        std::vector<double> area(n, 1.0);
        for (size_t q = stack.size(); q-- > 0;) {
            const size_t c = size_t(stack[q]);
            if (!base[c]) area[size_t(rec[c])] += area[c];
        }
        // Diffusion in sub-steps that keep it stable.
        if (D > 0) {
            const int sub = std::max(1, int(std::ceil(2 * D * dt / 0.4)));
            const double a = D * dt / sub;
            std::vector<double> next(n);
            for (int s = 0; s < sub; s++) {
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const size_t i = size_t(y) * w + x;
                        next[i] = z[i];
                        if (nodata[i] || base[i]) continue;
                        double sum = 0;
                        for (int k = 1; k < 8; k += 2) {
                            const long j = nb(x, y, k);
                            if (j >= 0 && !nodata[size_t(j)]) sum += a * (z[size_t(j)] - z[i]);
                        }
                        next[i] = z[i] + sum;
                    }
                z.swap(next);
            }
        }
        for (size_t q = 0; q < stack.size(); q++) {
            const size_t c = size_t(stack[q]);
            if (base[c]) continue;
            const double f = dt * K * std::pow(area[c], m) / dist(rk[c]);
            const double zr = z[size_t(rec[c])];
            z[c] = std::max((z[c] + dt * U + f * zr) / (1 + f), zr + eps);
        }
    }
};
