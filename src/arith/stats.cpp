// Operations on the distribution of the values of the top field: linear
// normalisation, negation, histogram equalisation and the histogram chart.
// All use X's cached min and max and work on the real plane only.
#include "arith/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "arith/arith.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "grid/finite.h"
#include "store/hf.h"

namespace {

const char* const no_histogram_memory = "Could not allocate memory for histogram.\n";

template <class T>
using c_array = std::unique_ptr<T[], free_deleter>;

// A zeroed array of n entries, or null when it cannot be had.
template <class T>
c_array<T> alloc_array(size_t n) {
    return c_array<T>(static_cast<T*>(std::calloc(n, sizeof(T))));
}

}  // namespace

const char* const constant_matrix_text = "Error: cannot normalize constant matrix (min = max).";

void normalize_values(const float* s, float* t, size_t n, float lo, float hi, float min, float max, float* extremes) {
    const double dmin = min, base = lo;
    const double scale = (double(hi) - double(lo)) / (double(max) - dmin);
    const float inf = std::numeric_limits<float>::infinity();
    // Parts of the plane on every core, each with its own extremes, folded in
    // storage order afterwards: the extremes of one scan. Runs to its end (a
    // plane normalized in place is changed as it goes).
    const size_t part = 65536;
    struct part_extremes {
        float lo, hi;
    };
    std::vector<part_extremes> parts(extremes ? (n + part - 1) / part : 0, part_extremes{inf, -inf});
    parallel_for_all(0, long((n + part - 1) / part), 1, [&](long c0, long c1) {
        for (long c = c0; c < c1; c++) {
            size_t begin = size_t(c) * part, end = std::min(n, begin + part);
            float newmin = inf, newmax = -inf;
            for (size_t i = begin; i < end; i++) {
                float v = float((double(s[i]) - dmin) * scale + base);
                t[i] = v;
                if (v < newmin) newmin = v;
                if (v > newmax) newmax = v;
            }
            if (extremes) parts[size_t(c)] = {newmin, newmax};
        }
    });
    if (!extremes) return;
    extremes[0] = inf;
    extremes[1] = -inf;
    for (const part_extremes& e : parts) {
        if (e.lo < extremes[0]) extremes[0] = e.lo;
        if (e.hi > extremes[1]) extremes[1] = e.hi;
    }
}

// normalize [lo [hi]]: maps X's real plane linearly from [min, max] onto
// [lo, hi] in place; the new min and max are those of the stored values.
// X must be there (the command's row checks). Messages: "Error: cannot
// normalize constant matrix (min = max).\n" (X unchanged, 1), "Normalizing
// real part only.\n" (goes on).
int hf_normalize(float lo, float hi) {
    hf_entry& x = stack_top();
    if (!(x.max > x.min)) {  // also a field without a finite element
        out("%s\n", constant_matrix_text);
        return 1;
    }
    if (x.complex) out("Normalizing real part only.\n");
    float* p = x.re();
    const size_t n = x.count();
    float extremes[2];
    normalize_values(p, p, n, lo, hi, x.min, x.max, extremes);
    x.min = extremes[0];
    x.max = extremes[1];
    range_settle(p, n, x.min, x.max);  // an infinity stays one, out of the range
    return 0;
}

// negate: turns X upside down within its own range (v -> max + min - v), by
// normalizing onto the swapped range; its messages are those of normalize.
int hf_negate() {
    const hf_entry& x = stack_top();
    return hf_normalize(x.max, x.min);
}

// equalize [weight]: replaces X (real) by a same-sized matrix, same name, whose
// values are X's mapped through the blend (1 - weight) * identity + weight *
// cumulative histogram of `histbins` bins, brought back to X's range; X
// must be there and real (the command's row refuses others).
// Prints "total input range %1.2e .. %1.2e\n". Refusals: "Error: cannot equalize
// constant matrix (min = max).\n", "Could not allocate memory for
// histogram.\n", "equalize internal error! HF min/max inaccurate.\n"; each
// leaves the stack as it was.
int hf_equalize(float weight) {
    const hf_entry& x = stack_top();
    const double lo = x.min, hi = x.max, span = hi - lo;
    if (!(span > 0.0)) {  // nothing to spread, and the span cannot be divided by
        out("Error: cannot equalize constant matrix (min = max).\n");
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, x.xsize, x.ysize, x.name)) return 1;

    const int n = vars.histbins;
    const size_t entries = size_t(n) + 1;
    // Arrays beyond the machine's memory would only be promised, then fail
    // when touched, so they count as not allocated.
    // One count more than the bins: the elements that are not finite.
    const bool fits = hf_fits_memory(entries * (sizeof(long) + sizeof(float)) + sizeof(long));
    c_array<long> count = fits ? alloc_array<long>(entries + 1) : nullptr;
    c_array<float> map = fits ? alloc_array<float>(entries) : nullptr;
    if (!count || !map) {
        out("%s", no_histogram_memory);
        return 1;
    }

    // Position of an element in [0, 1], in double precision. The last pass
    // takes it again from X (still on the stack) rather than keeping it in a
    // float, whose rounding would move the interpolation visibly in steep bins.
    const float* src = x.re();
    auto position = [=](size_t i) { return (double(src[i]) - lo) / span; };

    // First pass: bin every value. With a modest number of bins each part of
    // the plane is binned on its own thread and the counts added (integers:
    // the order does not matter).
    const size_t total = x.count();
    bool bad = false;
    auto bin_range = [&](size_t begin, size_t end, long* into) {
        for (size_t i = begin; i < end; i++) {
            double v = src[i];
            double t = position(i);
            // Written so that a value that is not finite fails too; it is
            // nodata (or an infinity), not counted, and only an element
            // outside a stale range is refused.
            if (__builtin_expect(!(v <= hi && v >= lo && t >= 0.0 && t <= 1.0), 0)) {
                if (t - t == 0) return false;  // t is finite for a finite element
                into[entries]++;
                continue;
            }
            into[size_t(t * n)]++;  // the maximum falls into the extra bin n
        }
        return true;
    };
    const size_t part = size_t(1) << 20;
    const size_t parts = (total + part - 1) / part;
    if (entries <= 4096 && parts > 1) {
        std::vector<long> counts(parts * (entries + 1), 0);
        std::vector<char> ok(parts, 1);
        if (parallel_for(0, long(parts), 1, [&](long c0, long c1) {
                for (long c = c0; c < c1; c++) {
                    size_t begin = size_t(c) * part;
                    ok[size_t(c)] =
                        bin_range(begin, std::min(total, begin + part), counts.data() + size_t(c) * (entries + 1));
                }
            }))
            return 1;
        for (size_t c = 0; c < parts; c++) {
            bad = bad || !ok[c];
            for (size_t b = 0; b <= entries; b++) count[b] += counts[c * (entries + 1) + b];
        }
    } else {
        bad = !bin_range(0, total, count.get());
    }
    if (bad) {
        out("equalize internal error! HF min/max inaccurate.\n");
        return 1;
    }
    if (interrupted()) return 1;
    out("total input range %1.2e .. %1.2e\n", lo, hi);

    // The mapping: cum[i] counts the values in bins 0 .. i-1.
    // The index is wider than n, which may be as large as an int holds.
    const size_t bins = size_t(n);
    long cum = 0;
    long all = 0;
    for (size_t i = 0; i < bins; i++) all += count[i];
    for (size_t i = 0; i <= bins; i++) {
        float share = float(double(cum) / double(all));
        map[i] = float((1.0 - weight) * double(i) / n + double(weight) * share);
        if (i < bins) cum += count[i];
    }

    // Last pass: interpolate in the mapping. Elements that are not finite
    // (counted apart in the first pass) are kept as they are.
    float* res = r.re();
    const float* m = map.get();
    auto interpolate = [=](auto nodata, long i0, long i1) {
        for (size_t i = size_t(i0); i < size_t(i1); i++) {
            if (nodata && !finite_value(src[i])) {
                res[i] = src[i];
                continue;
            }
            double t = position(i) * n;
            int k = int(t);
            if (k > n - 1) k = n - 1;
            double f = t - k;
            res[i] = float(((1.0 - f) * m[k] + f * m[k + 1]) * span + lo);
        }
    };
    const bool nodata = count[entries] > 0;
    if (parallel_for(0, long(total), 65536, [=](long i0, long i1) {
            if (nodata) interpolate(std::true_type(), i0, i1);
            else interpolate(std::false_type(), i0, i1);
        }))
        return 1;
    hf_replace_top(std::move(r));
    hf_update_range();
    return 0;
}

// Counts X's real plane into `bins` equal bins from min to max (the maximum in
// the last bin); X must be there. Messages: "Could not allocate memory
// for histogram.\n", "histogram error: constant matrix (%3.5f)\n",
// "hh_hist: internal error: min/max inaccurate\n", " idx = %d\n". 0 or 1.
int hh_hist(int bins, std::vector<long>& counts) {
    std::vector<long> c;
    try {
        if (bins < 1) throw std::bad_alloc();
        c.assign(size_t(bins), 0);
    } catch (const std::exception&) {
        out("%s", no_histogram_memory);
        return 1;
    }
    const hf_entry& x = stack_top();
    if (x.max == x.min) {
        out("histogram error: constant matrix (%3.5f)\n", double(x.min));
        return 1;
    }
    const double min = x.min;
    const double scale = float(0.999999 / (double(x.max) - min));
    const float* p = x.re();
    const size_t n = x.count();
    for (size_t i = 0; i < n; i++) {
        double t = (double(p[i]) - min) * scale;
        if (__builtin_expect(!(t <= 1.0 && t >= 0.0), 0)) {
            if (!(t - t == 0)) continue;  // nodata and infinities (t is finite for a finite element)
            out("hh_hist: internal error: min/max inaccurate\n");
            return 1;
        }
        int idx = int(t * bins);
        if (idx >= bins) {
            out(" idx = %d\n", idx);
            return 1;
        }
        c[size_t(idx)]++;
    }
    counts.swap(c);
    return 0;
}

// histogram [rows]: prints a chart of X's value distribution, 79 bins wide and
// `rows` rows high, between a line with the largest count and the value axis.
// Messages: those of hh_hist, "Error: histogram has no elements!\n".
int hf_histogram(int rows) {
    const int bins = 79;
    std::vector<long> counts;
    if (hh_hist(bins, counts)) return 1;
    long top = 0;
    for (long c : counts)
        if (c > top) top = c;
    if (top == 0) {
        out("Error: histogram has no elements!\n");
        return 1;
    }
    const double scale = double(rows) / double(top);
    out("%ld ----------------------------------------------------------------------\n", top);
    char line[bins + 2];
    line[bins] = '\n';
    line[bins + 1] = '\0';
    for (int r = rows; r >= 1; r--) {
        if (interrupted()) return 1;
        for (int b = 0; b < bins; b++) line[b] = scale * double(counts[size_t(b)]) >= r - 0.5 ? '*' : ' ';
        out("%s", line);
    }
    const hf_entry& x = stack_top();
    out("%1.2e ----------------------------------------------------------- %1.2e\n", double(x.min), double(x.max));
    return 0;
}
