// The Fourier filters of a real field (lpf hpf bpf brf) by real-to-complex
// transforms: the half spectrum of the field (rows by real-to-complex
// transforms), then, a band of columns at a time, each column transformed,
// filtered and transformed back while it is in cache, then the rows back to
// real values. The filter is the complex filter's, folded into the half
// spectrum: the result is the real part of what the complex path gives, to
// float rounding.
#include "spectral/real_filter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/msg.h"
#include "core/parallel.h"
#include "store/hf.h"

namespace {

// Lines per band: rows of a band start 16 rows apart, so every band of the
// field and of the spectrum has the first band's SIMD alignment and the same
// plans serve all of them.
constexpr ptrdiff_t band = 16;
// Columns in a band's scratch lie this many complex values further apart than
// their length, so that those of a power-of-two length miss each other's
// cache sets.
constexpr ptrdiff_t pad = 8;

struct plan_closer {
    void operator()(fftwf_plan_s* p) const {
        if (p) fftwf_destroy_plan(p);
    }
};
using plan_ptr = std::unique_ptr<fftwf_plan_s, plan_closer>;

struct fftw_closer {
    void operator()(fftwf_complex* p) const { fftwf_free(p); }
};
using complex_buffer = std::unique_ptr<fftwf_complex[], fftw_closer>;

// A plan for a full band and one for the narrower last band, if any.
struct band_plans {
    plan_ptr full, last;
    fftwf_plan for_lines(ptrdiff_t lines) const { return lines == band ? full.get() : last.get(); }
};

}  // namespace

int real_fourier_filter(const hf_entry& x, hf_entry& result, const filter_gain& gain,
                        const std::function<void(const char*)>& step) {
    const ptrdiff_t w = x.xsize, h = x.ysize, hw = w / 2 + 1, col_len = h + pad;
    const int half = int(w / 2), hhalf = int(h / 2);
    if (hf_alloc_result(result, int(w), int(h), x.name)) return 1;
    auto refused = [] {
        out("Error: out of memory.\n");
        return 1;
    };
    float_array spectrum_floats = hf_scratch(size_t(h) * size_t(hw) * 2);
    if (!spectrum_floats) return refused();
    fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(spectrum_floats.get());
    const int threads = thread_count();
    std::vector<complex_buffer> scratch(static_cast<size_t>(threads));
    for (complex_buffer& s : scratch) {
        s.reset(fftwf_alloc_complex(size_t(band * col_len)));
        if (!s) return refused();
    }
    const ptrdiff_t last_rows = h % band, last_cols = hw % band;
    auto rows_plan = [&](ptrdiff_t lines, bool forward) {
        fftw_iodim64 dim{w, 1, 1};
        if (forward) {
            fftw_iodim64 loop{lines, w, hw};
            return plan_ptr(
                fftwf_plan_guru64_dft_r2c(1, &dim, 1, &loop, const_cast<float*>(x.re()), spectrum, FFTW_ESTIMATE));
        }
        fftw_iodim64 loop{lines, hw, w};
        return plan_ptr(
            fftwf_plan_guru64_dft_c2r(1, &dim, 1, &loop, spectrum, result.re(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT));
    };
    auto cols_plan = [&](ptrdiff_t lines, int sign) {
        fftw_iodim64 dim{h, 1, 1};
        fftw_iodim64 loop{lines, col_len, col_len};
        return plan_ptr(
            fftwf_plan_guru64_dft(1, &dim, 1, &loop, scratch[0].get(), scratch[0].get(), sign, FFTW_ESTIMATE));
    };
    band_plans row_fwd, row_inv, col_fwd, col_inv;
    row_fwd.full = rows_plan(band, true);
    row_inv.full = rows_plan(band, false);
    col_fwd.full = cols_plan(band, FFTW_FORWARD);
    col_inv.full = cols_plan(band, FFTW_BACKWARD);
    if (last_rows) {
        row_fwd.last = rows_plan(last_rows, true);
        row_inv.last = rows_plan(last_rows, false);
    }
    if (last_cols) {
        col_fwd.last = cols_plan(last_cols, FFTW_FORWARD);
        col_inv.last = cols_plan(last_cols, FFTW_BACKWARD);
    }
    bool planned = (h < band || (row_fwd.full && row_inv.full)) && (hw < band || (col_fwd.full && col_inv.full)) &&
                   (!last_rows || (row_fwd.last && row_inv.last)) && (!last_cols || (col_fwd.last && col_inv.last));
    if (!planned) return refused();
    const long row_bands = long((h + band - 1) / band), col_bands = long((hw + band - 1) / band);

    step("FFT...");
    if (parallel_for(0, row_bands, 1, [&](long b0, long b1) {
            for (long b = b0; b < b1; b++) {
                ptrdiff_t y0 = b * band, lines = std::min(band, h - y0);
                fftwf_execute_dft_r2c(row_fwd.for_lines(lines), const_cast<float*>(x.re()) + y0 * w,
                                      spectrum + y0 * hw);
            }
        }))
        return 1;

    // The complex filter scales coefficient (c, r) of the whole spectrum by
    // F(c, r), a product of gains g(i, j) of folded frequencies (the constant
    // and Nyquist terms twice), and then clears the imaginary part at three
    // places Z. The real part of the inverse of that spectrum is the inverse
    // of its Hermitian part, which the half spectrum holds: at k, with -k the
    // mirrored coefficient, the real part scaled by (F(k) + F(-k)) / 2 and the
    // imaginary part by (F(k) [k not in Z] + F(-k) [-k not in Z]) / 2. Every
    // g that column c needs is g(c, j): one row of gains a column.
    step("filter...");
    const double inv_count = 1.0 / (double(w) * double(h));
    // The gains g(i, j), i <= half, j <= hhalf, made once on every core; a
    // gain depends on the radius alone, so where (j, i) is in the table too
    // it is taken from there rather than made again.
    const size_t rows_g = size_t(hhalf) + 1;
    float_array table = hf_scratch((size_t(half) + 1) * rows_g);
    if (!table) return refused();
    float* T = table.get();
    auto mirrored = [&](int i, int j) { return j < i && j <= half && i <= hhalf; };
    for (int pass = 0; pass < 2; pass++)
        if (parallel_for(0, half + 1, 1, [&](long i0, long i1) {
                for (int i = int(i0); i < i1; i++)
                    for (int j = 0; j <= hhalf; j++) {
                        if (mirrored(i, j) != (pass == 1)) continue;
                        T[size_t(i) * rows_g + size_t(j)] =
                            pass ? T[size_t(j) * rows_g + size_t(i)] : float(gain(i, j));
                    }
            }))
            return 1;
    if (parallel_for(0, col_bands, 1, [&](long b0, long b1) {
            fftwf_complex* s = scratch[size_t(worker_index())].get();
            std::vector<double> factor(static_cast<size_t>(h));
            for (long b = b0; b < b1; b++) {
                ptrdiff_t c0 = b * band, lines = std::min(band, hw - c0);
                for (ptrdiff_t y = 0; y < h; y++)
                    for (ptrdiff_t k = 0; k < lines; k++) {
                        s[k * col_len + y][0] = spectrum[y * hw + c0 + k][0];
                        s[k * col_len + y][1] = spectrum[y * hw + c0 + k][1];
                    }
                fftwf_execute_dft(col_fwd.for_lines(lines), s, s);
                for (ptrdiff_t k = 0; k < lines; k++) {
                    const int c = int(c0 + k);
                    const float* g = T + size_t(c) * rows_g;
                    fftwf_complex* col = s + k * col_len;
                    if (c >= 1 && c <= half - 1) {
                        // Inside the half spectrum a coefficient and its
                        // mirror get the same product, twice g(c, r) folded:
                        // one factor for both parts.
                        for (int r = 0; r < int(h); r++) {
                            const int rm = r ? int(h) - r : 0;
                            double f = r <= hhalf ? double(g[r]) : 1.0;
                            if (r >= 1 && rm >= 1 && rm <= hhalf - 1) f *= double(g[rm]);
                            factor[size_t(r)] = f * inv_count;
                        }
                        for (ptrdiff_t r = 0; r < h; r++) {
                            col[r][0] = float(double(col[r][0]) * factor[size_t(r)]);
                            col[r][1] = float(double(col[r][1]) * factor[size_t(r)]);
                        }
                        continue;
                    }
                    auto G = [&](int i, int j) {
                        return i == c ? double(g[j]) : double(T[size_t(i) * rows_g + size_t(j)]);
                    };
                    // F of (cc, r) whose mirror is (cm, rm); every index below
                    // stays inside the field.
                    auto F = [&](int cc, int r, int cm, int rm) {
                        double f = 1;
                        if (cc <= half && r <= hhalf) f *= G(cc, r);
                        if (cm <= half && rm <= hhalf) f *= G(cm, rm);
                        if (cc >= 1 && cc <= half - 1 && r >= 1 && rm <= hhalf - 1 && rm >= 1) f *= G(cc, rm);
                        if (cc >= 1 && cm <= half - 1 && cm >= 1 && r >= 1 && r <= hhalf - 1) f *= G(cm, r);
                        return f;
                    };
                    auto Z = [&](int cc, int r) {
                        return (cc == half && r == 0) || (cc == 0 && r == hhalf) || (cc == half && r == hhalf);
                    };
                    const int cm = c ? int(w) - c : 0;
                    for (int r = 0; r < int(h); r++) {
                        const int rm = r ? int(h) - r : 0;
                        double fk = F(c, r, cm, rm), fm = F(cm, rm, c, r);
                        double a = (fk + fm) * 0.5 * inv_count;
                        double bi = ((Z(c, r) ? 0 : fk) + (Z(cm, rm) ? 0 : fm)) * 0.5 * inv_count;
                        col[r][0] = float(double(col[r][0]) * a);
                        col[r][1] = float(double(col[r][1]) * bi);
                    }
                }
                fftwf_execute_dft(col_inv.for_lines(lines), s, s);
                for (ptrdiff_t y = 0; y < h; y++)
                    for (ptrdiff_t k = 0; k < lines; k++) {
                        spectrum[y * hw + c0 + k][0] = s[k * col_len + y][0];
                        spectrum[y * hw + c0 + k][1] = s[k * col_len + y][1];
                    }
            }
        }))
        return 1;

    step("IFFT...");
    return parallel_for(0, row_bands, 1, [&](long b0, long b1) {
        for (long b = b0; b < b1; b++) {
            ptrdiff_t y0 = b * band, lines = std::min(band, h - y0);
            fftwf_execute_dft_c2r(row_inv.for_lines(lines), spectrum + y0 * hw, result.re() + y0 * w);
        }
    });
}
