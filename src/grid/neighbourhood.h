// The one neighbourhood engine of every operation that reads the neighbours of
// each element (smooth, nsmooth, diff, dif2, lslope, lcurve, the fill passes
// and the flow directions).
//
// A kernel sees one row through a row_view: the row itself and the rows above
// and below it, chosen once per row by the shared edge rule, and for each
// column x the columns xl and xr of its left and right neighbours. Only the
// first and the last column go through the edge rule; the interior passes
// x - 1 and x + 1 as they are, so the inner loop has no edge test at all and
// the compiler sees plain neighbouring loads. The corners follow from the two
// choices: the upper-left neighbour is up[xl], and so on.
//
// Elements that are not finite (nodata, as NaN, and infinities) are met by a
// second, careful kernel on the rows near them only; every other row keeps
// the plain kernel, so a clean field runs as fast as it always did.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/parallel.h"
#include "grid/edge.h"
#include "grid/finite.h"

struct row_view {
    const float* up;    // the row above, under the edge rule
    const float* mid;   // the row itself
    const float* down;  // the row below, under the edge rule
    int y;              // the row's index
};

// Row y of the w x h field s, with its neighbour rows under the edge rule.
inline row_view view_row(const float* s, int w, int h, int y, bool wrap) {
    return {s + size_t(edge_index(y - 1, h, wrap)) * size_t(w), s + size_t(y) * size_t(w),
            s + size_t(edge_index(y + 1, h, wrap)) * size_t(w), y};
}

// The helpers of the careful kernels, which every NaN-aware neighbourhood
// operation uses. A neighbour that is not finite is met as the edge rule
// meets the border: it takes the centre's value.
inline double valid_or(double neighbour, double centre) { return finite_value(neighbour) ? neighbour : centre; }

// The mean of those of v[0 .. N) that are finite, added in the order given;
// `none` when none is. With all of them finite it is their plain mean, added
// in that order.
template <size_t N>
inline double valid_mean(const double (&v)[N], double none) {
    double sum = 0;
    int count = 0;
    for (double x : v)
        if (finite_value(x)) {
            sum += x;
            count++;
        }
    return count ? sum / count : none;
}

// Calls k(row, x, xl, xr) for every column of one row.
template <class Kernel>
inline void kernel_row(const row_view& r, int w, bool wrap, Kernel& k) {
    k(r, 0, edge_index(-1, w, wrap), edge_index(1, w, wrap));
    for (int x = 1; x < w - 1; x++) k(r, x, x - 1, x + 1);
    if (w > 1) k(r, w - 1, w - 2, edge_index(w, w, wrap));
}

// No careful kernel: every row takes the plain one.
struct plain_only {
    void operator()(const row_view&, int, int, int) const {}
};

// Whether the rows a thread meets hold only finite elements, each row tested
// once as it comes in (the three latest answers are kept), while it is about
// to be read anyway.
class finite_rows {
public:
    explicit finite_rows(int w) : w_(size_t(w)) {}
    bool clean(const float* row) {
        for (int i = 0; i < 3; i++)
            if (row_[i] == row) return ok_[i];
        bool f = all_finite(row, w_);
        row_[next_] = row;
        ok_[next_] = f;
        next_ = (next_ + 1) % 3;
        return f;
    }
    bool clean(const row_view& r) { return clean(r.up) & clean(r.mid) & clean(r.down); }

private:
    size_t w_;
    const float* row_[3] = {nullptr, nullptr, nullptr};
    bool ok_[3] = {true, true, true};
    int next_ = 0;
};

// Calls k(row, x, xl, xr) for every column of rows y0 .. y1 - 1, in row order.
// With a careful kernel c, a row whose neighbourhood (the row and the rows
// above and below it) holds an element that is not finite goes through c
// instead; c must give what k gives wherever all five elements it reads are
// finite, so that the choice never shows in a result.
template <class Kernel, class Careful = plain_only>
inline void neighbour_rows(const float* s, int w, int h, bool wrap, long y0, long y1, Kernel& k, Careful& c) {
    constexpr bool careful = !std::is_same<Careful, plain_only>::value;
    finite_rows fin(w);
    for (long yy = y0; yy < y1; yy++) {
        const row_view r = view_row(s, w, h, int(yy), wrap);
        if (!careful || fin.clean(r)) kernel_row(r, w, wrap, k);
        else kernel_row(r, w, wrap, c);
    }
}

template <class Kernel>
inline void neighbour_rows(const float* s, int w, int h, bool wrap, long y0, long y1, Kernel& k) {
    plain_only none;
    neighbour_rows(s, w, h, wrap, y0, y1, k, none);
}

// The whole field, rows shared out over the threads (core/parallel.h). Each
// call of the kernel must write only what belongs to its own element. 0, or 1
// when an interrupt stopped the pass part way.
template <class Kernel, class Careful = plain_only>
inline int neighbour_pass(const float* s, int w, int h, bool wrap, Kernel k, Careful c = Careful()) {
    return parallel_for(0, h, 1, [&](long y0, long y1) {
        Kernel mine = k;
        Careful mine_c = c;
        neighbour_rows(s, w, h, wrap, y0, y1, mine, mine_c);
    });
}

// The same for kernels that return 1 for the elements they count (pits,
// changed elements) and 0 otherwise; the count goes to *total.
template <class Kernel, class Careful = plain_only>
inline int neighbour_count(const float* s, int w, int h, bool wrap, Kernel k, long* total, Careful c = Careful()) {
    constexpr bool careful = !std::is_same<Careful, plain_only>::value;
    return parallel_count(
        0, h, 1,
        [&](long y0, long y1) {
            long n = 0;
            auto counting = [&](const row_view& r, int x, int xl, int xr) { n += k(r, x, xl, xr); };
            auto counting_c = [&](const row_view& r, int x, int xl, int xr) {
                if constexpr (careful) n += c(r, x, xl, xr);
            };
            if constexpr (careful) neighbour_rows(s, w, h, wrap, y0, y1, counting, counting_c);
            else neighbour_rows(s, w, h, wrap, y0, y1, counting);
            return n;
        },
        total);
}
