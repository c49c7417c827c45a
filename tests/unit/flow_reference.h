// The flow map computed literally by sweeps: sources first, then sweeps over
// the interior in row order, each completing the points whose upstream
// neighbours are all done, until a sweep completes nothing. Slow (one sweep per
// step of the longest path against the row order), kept only to check the
// linear accumulation of flowmap against it, values and progress dots alike.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "grid/edge.h"
#include "store/hf.h"

namespace flow_reference {

constexpr int ndx[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
constexpr int ndy[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};

struct result {
    std::vector<float> river;  // before the square root and the normalisation
    std::string dots;          // the progress flowmap prints
    long sweeps = 0;
};

inline result sweeps(const hf_entry& src) {
    int w = src.xsize, h = src.ysize;
    size_t n = src.count();
    bool wrap = hf_tilable(src, 0) == 1;
    auto at = [&](int x, int y) {
        return double(src.re()[size_t(edge_index(y, h, wrap)) * w + edge_index(x, w, wrap)]);
    };
    std::vector<unsigned char> dir(n), done(n);
    result r;
    r.river.assign(n, 0.0f);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double here = at(x, y);
            int best = 1;
            double best_slope = 0;
            for (int k = 1; k <= 8; k++) {
                double s = at(x + ndx[k], y + ndy[k]) - here;
                if (k % 2) s = float(s / 1.414);
                if (k == 1 || s < best_slope) {
                    best = k;
                    best_slope = s;
                }
            }
            dir[size_t(y) * w + x] = (unsigned char)best;
        }
    auto drains_in = [&](int x, int y, int k) {
        int d = dir[size_t(y + ndy[k]) * w + (x + ndx[k])];
        return ndx[d] == -ndx[k] && ndy[d] == -ndy[k];
    };
    for (int y = 0; y < h; y++) {
        if ((y + 1) % 101 == 0) r.dots += ".";
        for (int x = 0; x < w; x++) {
            int inflow = 0;
            for (int k = 1; k <= 8; k++) {
                int nx = x + ndx[k], ny = y + ndy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                inflow += drains_in(x, y, k);
            }
            if (!inflow) {
                r.river[size_t(y) * w + x] = 1.0f;
                done[size_t(y) * w + x] = 1;
            }
        }
    }
    r.dots += ".";
    for (long sweep = 1;; sweep++) {
        long completed = 0;
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                size_t i = size_t(y) * w + x;
                if (done[i]) continue;
                bool ready = true;
                double sum = 1;
                for (int k = 1; k <= 8 && ready; k++) {
                    if (!drains_in(x, y, k)) continue;
                    size_t j = size_t(y + ndy[k]) * w + (x + ndx[k]);
                    if (!done[j]) ready = false;
                    sum += r.river[j];
                }
                if (!ready) continue;
                r.river[i] = float(sum);
                done[i] = 1;
                completed++;
            }
        if (sweep % 11 == 0) r.dots += ".";
        r.sweeps = sweep;
        if (!completed) break;
    }
    r.dots += "\n";
    return r;
}

}  // namespace flow_reference
