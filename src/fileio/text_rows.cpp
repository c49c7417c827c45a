/*
 * Rows are formatted in parallel into a reused buffer of row_bound-byte slots, and the calling
 * thread writes each batch out before the next one overwrites it.
 */
#include "fileio/text_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/parallel.h"

int write_text_rows(FILE* f, long rows, size_t row_bound, const std::function<char*(long y, char* p)>& format_row) {
    const size_t batch_bytes = size_t(64) << 20;
    // With a row_bound of 100 this gives 67108864 / 100 = 671088 rows; a bound above 64 MiB still
    // gives one.
    long batch = long(std::max<size_t>(1, batch_bytes / std::max<size_t>(row_bound, 1)));
    batch = std::min(batch, std::max(rows, 1L));
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(batch) * row_bound]);
    std::vector<size_t> length(static_cast<size_t>(batch));
    if (!text) return 1;
    for (long y0 = 0; y0 < rows; y0 += batch) {
        long n = std::min(batch, rows - y0);
        if (parallel_for(0, n, 1, [&](long lo, long hi) {
                for (long k = lo; k < hi; k++) {
                    char* slot = text.get() + size_t(k) * row_bound;
                    length[size_t(k)] = size_t(format_row(y0 + k, slot) - slot);
                }
            }))
            return 2;
        // A failed write does not change the result; it shows in f's error flag, which
        // save_file::commit tests.
        for (long k = 0; k < n; k++) std::fwrite(text.get() + size_t(k) * row_bound, 1, length[size_t(k)], f);
    }
    return 0;
}

char* put_exponent_form(char* p, double v) {
    // printf writes "inf", "-inf", "nan" and "-nan"; to_chars gives the same
    // letters for them, and for every number the digits of "%e".
    if (std::isnan(v)) {
        // Ordering comparisons with NaN are false, so the sign bit is tested instead.
        const char* s = std::signbit(v) ? "-nan" : "nan";
        size_t n = std::strlen(s);
        std::memcpy(p, s, n);
        return p + n;
    }
    // No terminating zero is written; the longest number, such as -1.797693e+308, takes 14 bytes.
    return std::to_chars(p, p + 32, v, std::chars_format::scientific, 6).ptr;
}
