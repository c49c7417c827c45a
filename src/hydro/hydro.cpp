// Basin filling and the steepest-descent flow-accumulation ("river") map.
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/edge.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "hydro/hydro.h"
#include "core/msg.h"
#include "store/hf.h"

namespace {

// The eight neighbours, numbered 1..8 clockwise from the upper left:
//
//     1 2 3
//     8 . 4
//     7 6 5
//
// Odd k are the diagonals. Index 0 is no offset.
constexpr int ndx[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
constexpr int ndy[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};

struct grid {
    const float* v;
    int w, h;
    bool wrap;
    float at(int x, int y) const { return v[size_t(edge_index(y, h, wrap)) * w + edge_index(x, w, wrap)]; }
};

// One fill pass from s into t: every pit (no neighbour strictly lower) takes
// the mean of its eight neighbours. Returns the number of pits.
long fill_pass(const hf_entry& s, hf_entry& t) {
    grid g{s.re(), s.xsize, s.ysize, hf_tilable(s, 0) == 1};
    long pits = 0;
    for (int y = 0; y < s.ysize; y++)
        for (int x = 0; x < s.xsize; x++) {
            double here = g.at(x, y), sum = 0;
            bool pit = true;
            for (int k = 1; k <= 8; k++) {
                double n = g.at(x + ndx[k], y + ndy[k]);
                if (n < here) pit = false;
                sum += n;
            }
            t.at(x, y) = pit ? float(sum / 8) : float(here);
            pits += pit;
        }
    return pits;
}

}  // namespace

// fillbasin count: count iterations of two fill passes (X into a work matrix
// and back), X changed in place; with count > 1 each iteration prints its
// second pass's pit count. Refuses complex fields.
int fillbasin(int count, double) {
    if (stack_empty()) return 1;
    hf_entry& top = stack_top();
    if (top.complex) {
        out("fillb error: matrix is complex.\n");
        return 1;
    }
    hf_entry work;
    if (hf_alloc_real(work, top.xsize, top.ysize, "temp")) return 1;
    for (int i = 0; i < count; i++) {
        fill_pass(top, work);
        long pits = fill_pass(work, top);
        if (count > 1) out("%ld.", pits);
        flush_out();
    }
    hf_update_range();
    if (count > 1) out("\n");
    return 0;
}

// flowmap: pushes "river", for every point the number of points draining
// through it (each point drains to its steepest-descent neighbour),
// square-rooted and normalised to 0..1. The source field stays below it.
int flowmap() {
    if (stack_empty()) return 1;
    const hf_entry& src = stack_top();
    int w = src.xsize, h = src.ysize;
    size_t n = src.count();
    std::unique_ptr<unsigned char[]> dir(new (std::nothrow) unsigned char[n]());
    std::unique_ptr<unsigned char[]> done(new (std::nothrow) unsigned char[n]());
    if (!dir || !done) {
        out("Error: find_ua: out of memory.\n");
        return 1;
    }
    hf_entry river;
    if (hf_alloc_real(river, w, h, "river")) return 1;
    grid g{src.re(), w, h, hf_tilable(src, 0) == 1};

    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double here = g.at(x, y);
            int best = 1;
            double best_slope = 0;
            for (int k = 1; k <= 8; k++) {
                double s = g.at(x + ndx[k], y + ndy[k]) - here;
                if (k % 2) s = float(s / 1.414);
                if (k == 1 || s < best_slope) {
                    best = k;
                    best_slope = s;
                }
            }
            dir[size_t(y) * w + x] = (unsigned char)best;
        }

    // A neighbour at offset k drains into (x, y) when its direction points back.
    auto drains_in = [&](int x, int y, int k) {
        int nx = x + ndx[k], ny = y + ndy[k];
        int d = dir[size_t(ny) * w + nx];
        return ndx[d] == -ndx[k] && ndy[d] == -ndy[k];
    };
    const unsigned char DONE = 0x10;
    for (int y = 0; y < h; y++) {
        if ((y + 1) % 101 == 0) {  // just before the 101st row, the 202nd, ...
            out(".");
            flush_out();
        }
        for (int x = 0; x < w; x++) {
            int inflow = 0;
            for (int k = 1; k <= 8; k++) {
                int nx = x + ndx[k], ny = y + ndy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                inflow += drains_in(x, y, k);
            }
            if (!inflow) {
                river.at(x, y) = 1.0f;
                done[size_t(y) * w + x] |= DONE;
            }
        }
    }
    out(".");
    flush_out();

    // Sweeps over the interior until one completes no point.
    for (long sweep = 1;; sweep++) {
        long completed = 0;
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                size_t i = size_t(y) * w + x;
                if (done[i] & DONE) continue;
                bool ready = true;
                double sum = 1;
                for (int k = 1; k <= 8 && ready; k++) {
                    if (!drains_in(x, y, k)) continue;
                    size_t j = size_t(y + ndy[k]) * w + (x + ndx[k]);
                    if (!(done[j] & DONE)) ready = false;
                    sum += river.data[j];
                }
                if (!ready) continue;
                river.data[i] = float(sum);
                done[i] |= DONE;
                completed++;
            }
        if (sweep % 11 == 0) {
            out(".");
            flush_out();
        }
        if (!completed) break;
    }
    out("\n");
    dir.reset();
    done.reset();

    hf_push(std::move(river));
    hf_update_range();
    oneop("pow", 0.5, 0);
    hf_normalize(0, 1);
    return 0;
}
