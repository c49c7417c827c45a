// Radially symmetric Fourier filters: on a spectrum (fflp ffhp ffbp ffbr) and
// on a height field through its spectrum (lpf hpf bpf brf).
#include <cmath>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "spectral/real_filter.h"
#include "spectral/spectral.h"
#include "store/hf.h"

namespace {

enum filter_type { BAND_PASS = 1, BAND_REJECT = -1, LOW_PASS = 2, HIGH_PASS = -2 };

// Gain of the filter at normalised radius rho (1 at the corner frequency),
// in double precision for the complex filter, in float for the real path
// (whose result is float either way).
template <typename T>
T gain(int t, T rho, T f1, T f2) {
    if (t == LOW_PASS || t == HIGH_PASS) {
        T g = 1 / (1 + std::pow(rho / f1, f2));
        return t == LOW_PASS ? g : 1 - g;
    }
    T a = 1 / std::pow(f1 * f2, 2);
    T g = a / (a + std::pow(1 - rho / f1, 2));
    return t == BAND_PASS ? g : 1 - g;
}

// Multiplies every coefficient of the spectrum by the gain of its folded
// frequency (the constant and the Nyquist terms of even sizes twice). 0, or 1
// when an interrupt stopped it part way (the callers work on copies).
int filter_kernel(float* re, float* im, int xs, int ys, double f1, double f2, int t) {
    if (f1 == 0) f1 = -0.00001;
    double corner = std::sqrt(double((long long)xs * xs / 4 + (long long)ys * ys / 4));
    auto rho = [corner](int i, int j) {
        return (i == 0 && j == 0) ? 0.0 : std::sqrt(double(i) * i + double(j) * j) / corner;
    };
    auto scale = [&](int col, int row, double g) {
        size_t k = size_t(row) * xs + col;
        re[k] = float(re[k] * g);
        im[k] = float(im[k] * g);
    };
    // Each coefficient is scaled by one (i, j) only (the constant and Nyquist
    // terms twice by the same one), so the pairs can be worked in any order:
    // rows j are shared out over the threads.
    if (parallel_for(0, ys / 2 + 1, 1, [&](long j0, long j1) {
            for (int j = int(j0); j < j1; j++)
                for (int i = 0; i <= xs / 2; i++) {
                    double g = gain(t, rho(i, j), f1, f2);
                    scale(i, j, g);
                    scale((xs - i) % xs, (ys - j) % ys, g);
                }
        }))
        return 1;
    im[size_t(0) * xs + xs / 2] = 0;
    im[size_t(ys / 2) * xs + 0] = 0;
    im[size_t(ys / 2) * xs + xs / 2] = 0;
    return parallel_for(1, ys / 2, 1, [&](long j0, long j1) {
        for (int j = int(j0); j < j1; j++)
            for (int i = 1; i <= xs / 2 - 1; i++) {
                double g = gain(t, rho(i, j), f1, f2);
                scale(i, ys - j, g);
                scale(xs - i, j, g);
            }
    });
}

int filter_type_of(const char* word) {
    if (cmd_match(word, "ffbp", 4)) return BAND_PASS;
    if (cmd_match(word, "ffbr", 4)) return BAND_REJECT;
    if (cmd_match(word, "fflp", 4)) return LOW_PASS;
    if (cmd_match(word, "ffhp", 4)) return HIGH_PASS;
    return 0;
}

// The filter of a real X by way of its half spectrum (real_filter.h) into a
// matrix of its own that takes X's place at the end: an interrupt between
// or inside the steps leaves X as it was. The same progress texts and, to
// float rounding, the same result as the transform, filter and inverse
// transform of X made complex.
int real_filter(double f1, double f2, const char* name) {
    const hf_entry& x = stack_top();
    const int t = filter_type_of(name);
    if (f1 == 0) f1 = -0.00001;  // as filter_kernel does
    const double corner = std::sqrt(double((long long)x.xsize * x.xsize / 4 + (long long)x.ysize * x.ysize / 4));
    auto g = [=](int i, int j) {
        double rho = (i == 0 && j == 0) ? 0.0 : std::sqrt(double(i) * i + double(j) * j) / corner;
        return double(gain<float>(t, float(rho), float(f1), float(f2)));
    };
    hf_entry r;
    int failed = real_fourier_filter(x, r, g, [](const char* text) {
        out("%s", text);
        flush_out();
    });
    if (failed) return 1;
    out("\n");
    hf_replace_top(std::move(r));
    return hf_update_range();
}

}  // namespace

// ffbp ffbr fflp ffhp f1 f2: filters the complex spectrum X in place.
int h_fourfilt(double f1, double f2, const char* word) {
    hf_entry& top = stack_top();
    if (!top.complex) {
        out("fourfilt error: matrix must be complex.\n");
        return 1;
    }
    int t = filter_type_of(word);
    if (!t) {
        out("h_fourfilt: unknown filter type %s\n", word);
        return 1;
    }
    // On a copy that takes X's place, so that an interrupt leaves X.
    hf_entry r;
    if (hf_alloc_result(r, top.xsize, top.ysize, top.name, 1)) return 1;
    parallel_copy(r.data.get(), top.data.get(), top.floats() * sizeof(float));
    if (filter_kernel(r.re(), r.im(), top.xsize, top.ysize, f1, f2, t)) return 1;
    top.data = std::move(r.data);
    return hf_update_range();
}

// bpf brf lpf hpf [f1 f2]: X made complex, transformed, filtered, transformed
// back and reduced to its real part. -1 for f1 and 0 for f2 mean "default".
int h_realfilt(double f1, double f2, const char* word) {
    const char* name;
    if (cmd_match(word, "bp", 2)) {
        name = "ffbp";
        if (f2 == 0) f2 = 4;
    } else if (cmd_match(word, "br", 2)) {
        name = "ffbr";
        if (f1 == -1) f1 = 0;
        if (f2 == 0) f2 = 50;
    } else if (cmd_match(word, "lp", 2)) {
        name = "fflp";
    } else if (cmd_match(word, "hp", 2)) {
        name = "ffhp";
        if (f1 == -1) f1 = 0.05;
    } else {
        out("h_realfilt: unknown filter type %s\n", word);
        return 1;
    }
    if (f1 == -1) f1 = 0.1;
    if (f2 == 0) f2 = 1.0;
    if (!stack_top().complex) return real_filter(f1, f2, name);
    if (cswap() || cswap()) return 1;
    out("FFT...");
    flush_out();
    fft_top(+1, 1.0);
    out("filter...");
    flush_out();
    h_fourfilt(f1, f2, name);
    out("IFFT...");
    flush_out();
    fft_top(-1, -1.0);
    out("\n");
    return keep_real();
}
