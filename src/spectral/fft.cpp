// The two-dimensional (in general n-dimensional) complex Fourier transform on
// the split real and imaginary planes of a matrix, in place.
//
// Each dimension is transformed in turn with batches of one-dimensional FFTW
// transforms over contiguous data:
//   - the fastest dimension (x) directly on the planes, one batch over all rows;
//   - every other dimension through a small scratch block: a band of up to
//     `band` columns is copied into the scratch with each column made
//     contiguous, transformed there while it sits in cache, and copied back.
// Quick planning (FFTW_ESTIMATE) of such contiguous batches is nearly as good as
// a measured plan of the whole transform, costs no planning time and gives the
// same plan, and so the same bits, on every run. The plans are cached by shape
// and reused; the scratch is one band, never a copy of the matrix.
//
// The kernel sign is chosen by swapping the planes: FFTW's forward transform is
// exp(-2 pi i ...); exchanging real and imaginary parts of input and output
// turns it into exp(+2 pi i ...).
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/msg.h"
#include "spectral/fft_plan.h"
#include "spectral/spectral.h"
#include "store/hf.h"

namespace {

// Columns per band of the scratch pass: 16 floats are one 64-byte cache line
// of each row, and a band of 16 columns of 4096 complex values is 512 KiB.
constexpr int band = 16;
// Plans kept between calls; the oldest are dropped beyond this.
constexpr size_t max_plans = 32;

// A batch of `howmany` in-place transforms of length n, `dist` floats apart.
// FFTW reuses a plan on other arrays only if their SIMD alignment and the
// distance from the real to the imaginary array are those it was made for.
struct plan_key {
    ptrdiff_t n, howmany, dist, separation;
    int align_re, align_im;
    bool operator==(const plan_key& o) const {
        return n == o.n && howmany == o.howmany && dist == o.dist && separation == o.separation &&
               align_re == o.align_re && align_im == o.align_im;
    }
};

struct plan_cache {
    struct entry {
        plan_key key;
        fftwf_plan plan;
    };
    std::vector<entry> plans;
    bool fail_for_test = false;

    ~plan_cache() {
        for (auto& e : plans) fftwf_destroy_plan(e.plan);
    }
    // Drops the oldest plans so that a call can add its own without evicting them.
    void trim() {
        if (plans.size() <= max_plans) return;
        size_t drop = plans.size() - max_plans;
        for (size_t i = 0; i < drop; i++) fftwf_destroy_plan(plans[i].plan);
        plans.erase(plans.begin(), plans.begin() + ptrdiff_t(drop));
    }
    // The plan for a batch on the arrays (re, im), given in the order they are
    // handed to FFTW; null when FFTW cannot make one.
    fftwf_plan get(ptrdiff_t n, ptrdiff_t howmany, ptrdiff_t dist, float* re, float* im) {
        plan_key key{n, howmany, dist, im - re, fftwf_alignment_of(re), fftwf_alignment_of(im)};
        for (auto& e : plans)
            if (e.key == key) return e.plan;
        if (fail_for_test) return nullptr;
        fftw_iodim64 dim{n, 1, 1};
        fftw_iodim64 loop{howmany, dist, dist};
        fftwf_plan p = fftwf_plan_guru64_split_dft(1, &dim, 1, &loop, re, im, re, im,
                                                   FFTW_ESTIMATE);
        if (p) plans.push_back({key, p});
        return p;
    }
};

plan_cache cache;

struct fftw_deleter {
    void operator()(float* p) const noexcept { fftwf_free(p); }
};

// The scratch band, kept and grown as needed.
struct scratch_band {
    std::unique_ptr<float[], fftw_deleter> data;
    size_t floats = 0;
    // Room for two planes of `per_plane` floats; false when out of memory. The
    // second plane starts on a 64-byte boundary, like the first.
    bool reserve(size_t per_plane) {
        if (per_plane <= floats / 2) return true;
        if (per_plane > SIZE_MAX / 4 / sizeof(float)) return false;
        per_plane = (per_plane + 15) / 16 * 16;
        float* p = fftwf_alloc_real(2 * per_plane);
        if (!p) return false;
        data.reset(p);
        floats = 2 * per_plane;
        return true;
    }
    float* re() { return data.get(); }
    float* im() { return data.get() + floats / 2; }
};

scratch_band scratch;

// The planes in the order FFTW takes them for the kernel sign asked for.
struct plane_pair {
    float* first;
    float* second;
};
plane_pair order(float* re, float* im, bool positive) {
    return positive ? plane_pair{im, re} : plane_pair{re, im};
}

// Runs plan p in place on (re, im) with the kernel sign it was made for.
void run(fftwf_plan p, float* re, float* im, bool positive) {
    plane_pair a = order(re, im, positive);
    fftwf_execute_split_dft(p, a.first, a.second, a.first, a.second);
}

// The planned work on one dimension of length n whose elements lie `inner`
// floats apart, repeated over `outer` blocks of n * inner floats.
struct dim_pass {
    ptrdiff_t n, inner, outer;
    fftwf_plan direct = nullptr;  // inner == 1: the batch over all blocks
    fftwf_plan full = nullptr;    // a band of `band` columns (or fewer if inner is smaller)
    fftwf_plan last = nullptr;    // the narrower band at the end, if any
    ptrdiff_t width = 0, rest = 0;
};

void scale_planes(float* re, float* im, size_t total, double m) {
    for (size_t i = 0; i < total; i++) re[i] = float(double(re[i]) * m);
    for (size_t i = 0; i < total; i++) im[i] = float(double(im[i]) * m);
}

// Copies columns x0 .. x0+w-1 of an n x inner block into the scratch, one
// contiguous column after another.
void gather(const float* src, float* dst, ptrdiff_t n, ptrdiff_t inner, ptrdiff_t w) {
    for (ptrdiff_t y = 0; y < n; y++) {
        const float* row = src + y * inner;
        for (ptrdiff_t c = 0; c < w; c++) dst[c * n + y] = row[c];
    }
}

// The reverse of gather, multiplying by m when m is not 1.
void scatter(const float* src, float* dst, ptrdiff_t n, ptrdiff_t inner, ptrdiff_t w, double m) {
    if (m == 1.0) {
        for (ptrdiff_t y = 0; y < n; y++) {
            float* row = dst + y * inner;
            for (ptrdiff_t c = 0; c < w; c++) row[c] = src[c * n + y];
        }
    } else {
        for (ptrdiff_t y = 0; y < n; y++) {
            float* row = dst + y * inner;
            for (ptrdiff_t c = 0; c < w; c++) row[c] = float(double(src[c * n + y]) * m);
        }
    }
}

void banded_pass(const dim_pass& d, float* re, float* im, bool positive, double m) {
    float* sre = scratch.re();
    float* sim = scratch.im();
    const ptrdiff_t block = d.n * d.inner;
    for (ptrdiff_t o = 0; o < d.outer; o++) {
        float* bre = re + o * block;
        float* bim = im + o * block;
        for (ptrdiff_t x0 = 0; x0 < d.inner; x0 += d.width) {
            ptrdiff_t w = std::min(d.width, d.inner - x0);
            gather(bre + x0, sre, d.n, d.inner, w);
            gather(bim + x0, sim, d.n, d.inner, w);
            run(w == d.width ? d.full : d.last, sre, sim, positive);
            scatter(sre, bre + x0, d.n, d.inner, w, m);
            scatter(sim, bim + x0, d.n, d.inner, w, m);
        }
    }
}

// The normalisation factor for `scaling` and an element count.
double norm_factor(double scaling, double count) {
    if (scaling == 0.0 || scaling == 1.0) return 1.0;
    if (scaling > 0.0) return 1.0 / scaling;
    if (scaling >= -1.0) return 1.0 / count;
    if (scaling < -1.0) return 1.0 / std::sqrt(count);
    return 1.0;  // not a number: no normalisation
}

}  // namespace

void fft_fail_plans(bool on) { cache.fail_for_test = on; }

// Replaces (re, im) by m * sum f(x) exp(isign * 2 pi i k.x / dims), dimension
// dims[0] first. Everything that can fail (dimensions, plans, scratch) is
// settled before the data is touched, so a failure leaves the data as it was.
// Messages on standard error: "Error: fftnf() - dimension error\n",
// "Error: fftradixf() - insufficient memory.\n". Returns 0 or -1.
int fftnf(int ndim, const int* dims, float* re, float* im, int isign, double scaling) {
    size_t total = 1;
    bool bad = ndim < 1 || !dims;
    for (int k = 0; !bad && k < ndim; k++) {
        if (dims[k] < 1 || total > size_t(PTRDIFF_MAX) / sizeof(float) / size_t(dims[k]))
            bad = true;
        else
            total *= size_t(dims[k]);
    }
    if (bad) {
        err("Error: fftnf() - dimension error\n");
        return -1;
    }

    // The scratch band first, so that every plan below sees its final address.
    size_t scratch_floats = 0;
    ptrdiff_t inner = 1;
    for (int k = 0; k < ndim; k++) {
        if (inner > 1 && dims[k] > 1)
            scratch_floats = std::max(scratch_floats, size_t(std::min<ptrdiff_t>(band, inner)) *
                                                          size_t(dims[k]));
        inner *= dims[k];
    }
    bool failed = scratch_floats && !scratch.reserve(scratch_floats);

    const bool positive = isign > 0;
    const plane_pair data = order(re, im, positive);
    const plane_pair band_planes = order(scratch.re(), scratch.im(), positive);
    cache.trim();
    std::vector<dim_pass> passes;
    inner = 1;
    for (int k = 0; k < ndim && !failed; k++) {
        dim_pass d;
        d.n = dims[k];
        d.inner = inner;
        d.outer = ptrdiff_t(total) / (d.n * inner);
        inner *= d.n;
        if (d.n == 1) continue;  // a transform of length 1 is the identity
        if (d.inner == 1) {
            d.direct = cache.get(d.n, d.outer, d.n, data.first, data.second);
            failed = !d.direct;
        } else {
            d.width = std::min<ptrdiff_t>(band, d.inner);
            d.rest = d.inner % d.width;
            d.full = cache.get(d.n, d.width, d.n, band_planes.first, band_planes.second);
            if (d.rest) d.last = cache.get(d.n, d.rest, d.n, band_planes.first, band_planes.second);
            failed = !d.full || (d.rest && !d.last);
        }
        passes.push_back(d);
    }
    if (failed) {
        err("Error: fftradixf() - insufficient memory.\n");
        return -1;
    }

    const double m = norm_factor(scaling, double(total));
    bool scaled = m == 1.0;
    for (size_t p = 0; p < passes.size(); p++) {
        const dim_pass& d = passes[p];
        if (d.direct) {
            run(d.direct, re, im, positive);
        } else {
            bool last_pass = p + 1 == passes.size();
            banded_pass(d, re, im, positive, last_pass && !scaled ? m : 1.0);
            if (last_pass) scaled = true;
        }
    }
    if (!scaled) scale_planes(re, im, total, m);
    return 0;
}

// fft / ifft: transforms X, which must be complex, in place (kernel sign isign,
// normalisation by scaling, see fftnf), then refreshes its range. X keeps its
// name and size. A failing transform reports itself and still counts as done.
// Messages: "Oops: stack empty.\n", "fft: error: complex matrix is required.\n".
int fft_top(int isign, double scaling) {
    if (stack_empty()) return 1;
    hf_entry& x = stack_top();
    if (!x.complex) {
        out("fft: error: complex matrix is required.\n");
        return 1;
    }
    const int dims[2] = {x.xsize, x.ysize};
    fftnf(2, dims, x.re(), x.im(), isign, scaling);
    hf_update_range();
    return 0;
}

// Drops X's imaginary plane (the storage shrinks in place); name, size and
// range stay. A real X is left alone. 1 only on an empty stack.
int keep_real() {
    if (stack_empty()) return 1;
    hf_entry& x = stack_top();
    if (!x.complex) return 0;
    float* p = x.data.release();
    float* q = static_cast<float*>(std::realloc(p, x.count() * sizeof(float)));
    x.data.reset(q ? q : p);  // a refused shrink keeps the larger block
    x.complex = 0;
    return 0;
}
