// Two-operand operations: X laid onto Y and combined element by element.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "arith/arith.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "grid/edge.h"
#include "grid/finite.h"
#include "store/hf.h"

namespace {

enum class op2 { add, sub, mul, div, exp, rmag, compos, comneg, unknown };

// The words that must be typed exactly (lower case, nothing more).
struct exact_word {
    const char* word;
    op2 op;
};
const exact_word exact_words[] = {
    {"add", op2::add}, {"sub", op2::sub}, {"mul", op2::mul}, {"div", op2::div}, {"exp", op2::exp}, {"rmag", op2::rmag},
};

op2 decode(const char* word) {
    for (const exact_word& w : exact_words)
        if (std::strcmp(word, w.word) == 0) return w.op;
    if (cmd_match(word, "comneg", 4)) return op2::comneg;
    if (cmd_match(word, "com", 3)) return op2::compos;
    return op2::unknown;
}

// A run of consecutive positions of X along one axis that land inside Y:
// X positions from .. from + count - 1 go to Y positions to .. to + count - 1.
struct run {
    int from = 0, to = 0, count = 0;
};

// The runs of X positions 0 .. len - 1 placed at `off` on an axis of Y of
// `size` positions (len <= size). Without wrapping the positions outside Y are
// dropped: one run at most. With wrapping they continue at Y's other edge: two
// runs at most.
int place(int len, int size, int off, bool wrap, run out[2]) {
    if (wrap) {
        int start = wrap_index(off, size);
        int first = size - start < len ? size - start : len;
        out[0] = {0, start, first};
        if (first == len) return 1;
        out[1] = {first, 0, len - first};
        return 2;
    }
    long long lo = off < 0 ? -(long long)off : 0;                              // first X position inside
    long long hi = (long long)size - off < len ? (long long)size - off : len;  // one past the last
    if (hi <= lo) return 0;
    out[0] = {int(lo), int(lo + off), int(hi - lo)};
    return 1;
}

// R(xx, yy) = f(X(i, j), Y(xx, yy)) for every element of X that lands in Y,
// computed in double and stored as a float; R's real plane `r` may be Y's own.
// The rows are shared out over the threads; each row's range is taken while
// it is in cache, and the ranges of the rows are folded in storage order, so
// R's min and max come with no further pass. Not stopped by an interrupt (R
// may be Y itself).
template <class F>
void combine(float* r, const hf_entry& x, const hf_entry& y, const run rows[2], int nrows, const run* cols, int ncols,
             F f, float& lo, float& hi) {
    size_t width = size_t(y.xsize);
    std::vector<range_part> parts(size_t(y.ysize));
    parallel_for_all(0, y.ysize, 1, [&](long y0, long y1) {
        for (int yy = int(y0); yy < y1; yy++) {
            float* row = r + size_t(yy) * width;
            for (int a = 0; a < nrows; a++) {
                if (yy < rows[a].to || yy >= rows[a].to + rows[a].count) continue;
                const float* xrow = x.re() + size_t(rows[a].from + yy - rows[a].to) * size_t(x.xsize);
                const float* yrow = y.re() + size_t(yy) * width;
                for (int b = 0; b < ncols; b++) {
                    const float* xp = xrow + cols[b].from;
                    const float* yp = yrow + cols[b].to;
                    float* rp = row + cols[b].to;
                    for (int i = 0; i < cols[b].count; i++) rp[i] = float(f(double(xp[i]), double(yp[i])));
                }
            }
            range_part_fold(row, width, parts[size_t(yy)]);
        }
    });
    range_parts_merge(parts, r[0], lo, hi);
    range_settle(r, y.count(), lo, hi);
}

}  // namespace

// composit(word, xoff, yoff)
// Reads X (top) and Y (below it). X is laid onto Y with its first element at
// column xoff, row yoff; each covered element of Y becomes f(X element, Y
// element), the others keep Y's value. When Y counts as tileable the part of X
// beyond Y's right or bottom edge continues at the left or top edge; otherwise
// it is dropped (as is the part before the first row or column when an offset
// is negative). Words: add (Y + X), sub (Y - X), mul (Y * X), div (Y / X, 0
// where X is 0), exp (Y to the power X), rmag (the magnitude of the pair),
// exact and lower case; comneg (min 4 letters, the smaller) and com... (the
// larger) in any case. At most one operand may be complex; the result is then
// complex too, with that operand's imaginary plane. Leaves the result, named
// after the word, in Y's place; X is released.
// Messages (the word as typed; standard output unless noted):
//   "%s: two matrices required for operation.\n"
//   "%s: X matrix dim's must equal to or less than Y dim.\n"
//   "error: %s can't handle two complex operands\n"
//   "can't %s real & complex matrices of different size.\n"
//   "%s: offset is larger than HF dimension.\n" (the top moves down one place;
//      X is not released and becomes the deepest entry)
//   "Unknown operation type %s.\n" (standard error)
// Every failure returns 1 and, except for the offset, leaves the stack as it was.
int composit(const char* word, int xoff, int yoff) {
    hf_entry& x = stack_slot(0);
    hf_entry& y = stack_slot(1);
    if (x.empty() || y.empty()) {
        out("%s: two matrices required for operation.\n", word);
        return 1;
    }
    if (x.xsize > y.xsize || x.ysize > y.ysize) {
        out("%s: X matrix dim's must equal to or less than Y dim.\n", word);
        return 1;
    }
    if (x.complex && y.complex) {
        out("error: %s can't handle two complex operands\n", word);
        return 1;
    }
    bool same_size = x.xsize == y.xsize && x.ysize == y.ysize;
    if ((x.complex || y.complex) && !same_size) {
        out("can't %s real & complex matrices of different size.\n", word);
        return 1;
    }
    bool wrap = hf_tilable(y, 0) != 0;

    // The result has Y's size, and is complex when either operand is. Unless
    // only X is complex it is built in Y's own array: each element of Y is read
    // just before its result is stored there, and the uncovered ones are
    // already what they must be.
    hf_entry fresh;
    bool in_place = !x.complex;
    if (!in_place && hf_alloc_result(fresh, y.xsize, y.ysize, word, 1)) return 1;

    if (xoff >= y.xsize || yoff >= y.ysize) {
        out("%s: offset is larger than HF dimension.\n", word);
        stack.top = (stack.top - 1 + stack.stacksize) % stack.stacksize;
        return 1;
    }
    op2 op = decode(word);
    if (op == op2::unknown) {
        err("Unknown operation type %s.\n", word);
        return 1;
    }

    float* r = in_place ? y.re() : fresh.re();
    // With equal sizes a wrapped or unshifted X covers every element of R.
    if (!in_place && !(same_size && (wrap || (xoff == 0 && yoff == 0))))
        std::memcpy(r, y.re(), y.count() * sizeof(float));

    run rows[2], cols[2];
    int nrows = place(x.ysize, y.ysize, yoff, wrap, rows);
    int ncols = place(x.xsize, y.xsize, xoff, wrap, cols);
    float lo = 0, hi = 0;
    auto apply = [&](auto f) { combine(r, x, y, rows, nrows, cols, ncols, f, lo, hi); };
    switch (op) {
    case op2::add: apply([](double xv, double yv) { return yv + xv; }); break;
    case op2::sub: apply([](double xv, double yv) { return yv - xv; }); break;
    case op2::mul: apply([](double xv, double yv) { return yv * xv; }); break;
    // Division by an X of 0 gives 0, and a power whose exponent is not a
    // number, or 0, still gives a number: an element that is not a number
    // is carried first.
    case op2::div: apply([](double xv, double yv) { return xv == 0 ? (yv == yv ? 0.0 : yv) : yv / xv; }); break;
    case op2::exp:
        apply([](double xv, double yv) {
            if (xv != xv || yv != yv) return xv + yv;
            if (xv < 0) xv = 0;
            return yv < 0 ? 0.0 : std::pow(yv, xv);
        });
        break;
    case op2::rmag: apply([](double xv, double yv) { return std::sqrt(xv * xv + yv * yv); }); break;
    case op2::compos: apply([](double xv, double yv) { return yv < xv ? xv : yv; }); break;
    case op2::comneg: apply([](double xv, double yv) { return yv > xv ? xv : yv; }); break;
    case op2::unknown: break;
    }
    // A complex X has Y's size (a complex Y keeps its own imaginary plane).
    if (!in_place) std::memcpy(fresh.im(), x.im(), x.count() * sizeof(float));

    // The result lies on Y's grid: Y's geography, or X's when only X has one
    // and the grids are the same.
    hf_geo_ptr geo = y.geo ? y.geo : same_size && !xoff && !yoff ? x.geo : nullptr;
    fresh.geo = geo ? geo : geo_dropped();
    hf_pop();
    if (!in_place) hf_replace_top(std::move(fresh));
    hf_entry& result = stack_top();
    result.geo = geo;
    result.set_name(word);
    result.min = lo;
    result.max = hi;
    return 0;
}
