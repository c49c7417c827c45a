// The two-dimensional (in general n-dimensional) complex Fourier transform on
// the split real and imaginary planes of a matrix, in place.
//
// Each dimension is transformed in turn, a band of `band` lines at a time,
// through a small scratch area that stays in cache:
//   - along the fastest dimension (x) a band of rows is transformed from the
//     planes into the scratch and copied back;
//   - along any other dimension a band of columns is copied into the scratch
//     with each column made contiguous, transformed into a second scratch
//     area and copied back.
// Both are batches of one-dimensional FFTW transforms over contiguous data, for
// which quick planning (FFTW_ESTIMATE) chooses nearly as well as a measured
// plan of the whole transform, at no planning cost, and chooses the same on
// every run, so that results repeat bit for bit. The plans are cached by shape
// and reused; the scratch is a few bands, never a copy of the matrix.
//
// The kernel sign is chosen by swapping the planes: FFTW's forward transform is
// exp(-2 pi i ...); exchanging real and imaginary parts of input and output
// turns it into exp(+2 pi i ...).
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/msg.h"
#include "core/parallel.h"
#include "spectral/fft_plan.h"
#include "spectral/spectral.h"
#include "store/hf.h"

namespace {

// Lines per band: 16 floats are one 64-byte cache line of each row, and a band
// of 16 columns of 4096 complex values is 512 KiB.
constexpr ptrdiff_t band = 16;
// Columns in the scratch are this many floats longer than the transform, so
// that the 16 columns of a band do not fall on the same cache sets when the
// length is a power of two.
constexpr ptrdiff_t pad = 16;
// Plans kept between calls; the oldest are dropped beyond this.
constexpr size_t max_plans = 32;

// A pair of planes in the order FFTW takes them (see the kernel sign above).
struct planes {
    float* first;
    float* second;
};
planes order(float* re, float* im, bool positive) { return positive ? planes{im, re} : planes{re, im}; }

// A batch of `howmany` transforms of length n from `in` (lines `idist` floats
// apart) to `out` (`odist` apart). FFTW reuses a plan on other arrays only if
// their SIMD alignment, the distance from the first to the second array of each
// pair and the distance from input to output are those it was made for.
struct plan_key {
    ptrdiff_t n, howmany, idist, odist, sep_in, sep_out, in_to_out;
    int align[4];
    bool operator==(const plan_key& o) const {
        return n == o.n && howmany == o.howmany && idist == o.idist && odist == o.odist && sep_in == o.sep_in &&
               sep_out == o.sep_out && in_to_out == o.in_to_out && std::equal(align, align + 4, o.align);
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
    // The plan for a batch; null when FFTW cannot make one.
    fftwf_plan get(ptrdiff_t n, ptrdiff_t howmany, planes in, ptrdiff_t idist, planes out, ptrdiff_t odist) {
        plan_key key{n,
                     howmany,
                     idist,
                     odist,
                     in.second - in.first,
                     out.second - out.first,
                     out.first - in.first,
                     {fftwf_alignment_of(in.first), fftwf_alignment_of(in.second), fftwf_alignment_of(out.first),
                      fftwf_alignment_of(out.second)}};
        for (auto& e : plans)
            if (e.key == key) return e.plan;
        if (fail_for_test) return nullptr;
        fftw_iodim64 dim{n, 1, 1};
        fftw_iodim64 loop{howmany, idist, odist};
        fftwf_plan p =
            fftwf_plan_guru64_split_dft(1, &dim, 1, &loop, in.first, in.second, out.first, out.second, FFTW_ESTIMATE);
        if (p) plans.push_back({key, p});
        return p;
    }
};

plan_cache cache;

struct fftw_deleter {
    void operator()(float* p) const noexcept { fftwf_free(p); }
};

// The scratch: four planes (two complex bands), kept and grown as needed.
struct scratch_area {
    std::unique_ptr<float[], fftw_deleter> data;
    size_t per_plane = 0;
    // Room for four planes of at least `want` floats each; false when out of
    // memory. Each plane starts on a 64-byte boundary.
    bool reserve(size_t want) {
        if (want <= per_plane) return true;
        if (want > SIZE_MAX / 8 / sizeof(float)) return false;
        want = (want + 15) / 16 * 16;
        float* p = fftwf_alloc_real(4 * want);
        if (!p) return false;
        data.reset(p);
        per_plane = want;
        return true;
    }
    float* plane(int k) { return data.get() + size_t(k) * per_plane; }
};

// One scratch per thread, all with the same layout (the plans are made for
// the first and run on every one).
std::vector<scratch_area> scratches;

// Room for `want` floats per plane on `threads` scratches of one layout.
bool reserve_scratches(size_t want, int threads) {
    if (scratches.size() < size_t(threads)) scratches.resize(size_t(threads));
    if (!scratches[0].reserve(want)) return false;
    size_t layout = scratches[0].per_plane;
    for (size_t t = 1; t < scratches.size(); t++)
        if (scratches[t].per_plane != layout) {
            scratches[t] = scratch_area();
            if (!scratches[t].reserve(layout)) return false;
        }
    return true;
}

// The planned work on one dimension of length n whose elements lie `inner`
// floats apart, repeated over `outer` blocks of n * inner floats.
struct dim_pass {
    ptrdiff_t n, inner, outer;
    ptrdiff_t lines;                            // rows (inner == 1) or columns per block, cut into bands
    fftwf_plan full = nullptr, last = nullptr;  // a whole band, the narrower last one
};

void copy_scaled(const float* src, float* dst, size_t count, double m) {
    if (m == 1.0) std::memcpy(dst, src, count * sizeof(float));
    else
        for (size_t i = 0; i < count; i++) dst[i] = float(double(src[i]) * m);
}

void scale_planes(float* re, float* im, size_t total, double m) {
    copy_scaled(re, re, total, m);
    copy_scaled(im, im, total, m);
}

// Copies columns x0 .. x0+w-1 of an n x inner block into the scratch, column c
// at dst + c * ld.
void gather(const float* src, float* dst, ptrdiff_t n, ptrdiff_t inner, ptrdiff_t w, ptrdiff_t ld) {
    for (ptrdiff_t y = 0; y < n; y++) {
        const float* row = src + y * inner;
        for (ptrdiff_t c = 0; c < w; c++) dst[c * ld + y] = row[c];
    }
}

// The reverse of gather, multiplying by m when m is not 1.
void scatter(const float* src, float* dst, ptrdiff_t n, ptrdiff_t inner, ptrdiff_t w, ptrdiff_t ld, double m) {
    if (m == 1.0) {
        for (ptrdiff_t y = 0; y < n; y++) {
            float* row = dst + y * inner;
            for (ptrdiff_t c = 0; c < w; c++) row[c] = src[c * ld + y];
        }
    } else {
        for (ptrdiff_t y = 0; y < n; y++) {
            float* row = dst + y * inner;
            for (ptrdiff_t c = 0; c < w; c++) row[c] = float(double(src[c * ld + y]) * m);
        }
    }
}

// The bands of a pass on every core; a stoppable pass leaves at an interrupt
// (1), the others always finish (0).
int run_bands(long begin, long end, bool stoppable, const std::function<void(long, long)>& body) {
    if (stoppable) return parallel_for(begin, end, 1, body);
    parallel_for_all(begin, end, 1, body);
    return 0;
}

// Along x: each band of rows is transformed into scratch planes 2 and 3 and
// copied back. The bands are shared out over the threads, each with its own
// scratch; every band is transformed alone, so the split changes nothing.
int row_pass(const dim_pass& d, float* re, float* im, bool positive, double m, bool stoppable) {
    long bands = long((d.lines + band - 1) / band);
    return run_bands(0, bands, stoppable, [&](long b0, long b1) {
        scratch_area& scratch = scratches[size_t(worker_index())];
        float* out_re = scratch.plane(2);
        float* out_im = scratch.plane(3);
        planes out = order(out_re, out_im, positive);
        for (ptrdiff_t y0 = b0 * band; y0 < b1 * band; y0 += band) {
            ptrdiff_t h = std::min(band, d.lines - y0);
            float* bre = re + y0 * d.n;
            float* bim = im + y0 * d.n;
            planes in = order(bre, bim, positive);
            fftwf_execute_split_dft(h == band ? d.full : d.last, in.first, in.second, out.first, out.second);
            copy_scaled(out_re, bre, size_t(h * d.n), m);
            copy_scaled(out_im, bim, size_t(h * d.n), m);
        }
    });
}

// Along another dimension: each band of columns is gathered into scratch
// planes 0 and 1, transformed into planes 2 and 3 and scattered back.
int column_pass(const dim_pass& d, float* re, float* im, bool positive, double m, bool stoppable) {
    const ptrdiff_t ld = d.n + pad;
    const long per_block = long((d.inner + band - 1) / band);
    return run_bands(0, long(d.outer) * per_block, stoppable, [&](long j0, long j1) {
        scratch_area& scratch = scratches[size_t(worker_index())];
        float* in_re = scratch.plane(0);
        float* in_im = scratch.plane(1);
        float* out_re = scratch.plane(2);
        float* out_im = scratch.plane(3);
        planes in = order(in_re, in_im, positive);
        planes out = order(out_re, out_im, positive);
        const ptrdiff_t block = d.n * d.inner;
        for (long j = j0; j < j1; j++) {
            ptrdiff_t o = j / per_block, x0 = (j % per_block) * band;
            float* bre = re + o * block;
            float* bim = im + o * block;
            {
                ptrdiff_t w = std::min(band, d.inner - x0);
                gather(bre + x0, in_re, d.n, d.inner, w, ld);
                gather(bim + x0, in_im, d.n, d.inner, w, ld);
                fftwf_execute_split_dft(w == band ? d.full : d.last, in.first, in.second, out.first, out.second);
                scatter(out_re, bre + x0, d.n, d.inner, w, ld, m);
                scatter(out_im, bim + x0, d.n, d.inner, w, ld, m);
            }
        }
    });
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
namespace {

int transform(int ndim, const int* dims, float* re, float* im, int isign, double scaling, bool stoppable) {
    size_t total = 1;
    bool bad = ndim < 1 || !dims;
    for (int k = 0; !bad && k < ndim; k++) {
        if (dims[k] < 1 || total > size_t(PTRDIFF_MAX) / sizeof(float) / size_t(dims[k])) bad = true;
        else total *= size_t(dims[k]);
    }
    if (bad) {
        err("Error: fftnf() - dimension error\n");
        return -1;
    }

    // The scratch first, so that every plan below sees its final address.
    size_t need = 0;
    for (int k = 0; k < ndim; k++)
        if (dims[k] > 1) need = std::max(need, size_t(band) * (size_t(dims[k]) + pad));
    if (scratches.empty()) scratches.resize(1);
    bool failed = need && !reserve_scratches(need, thread_count());
    scratch_area& scratch = scratches[0];

    const bool positive = isign > 0;
    cache.trim();
    std::vector<dim_pass> passes;
    ptrdiff_t inner = 1;
    for (int k = 0; k < ndim && !failed; k++) {
        dim_pass d;
        d.n = dims[k];
        d.inner = inner;
        d.outer = ptrdiff_t(total) / (d.n * inner);
        inner *= d.n;
        if (d.n == 1) continue;  // a transform of length 1 is the identity
        planes out = order(scratch.plane(2), scratch.plane(3), positive);
        ptrdiff_t idist, odist;
        planes in;
        if (d.inner == 1) {  // rows straight from the planes
            d.lines = d.outer;
            in = order(re, im, positive);
            idist = odist = d.n;
        } else {  // columns gathered into the scratch
            d.lines = d.inner;
            in = order(scratch.plane(0), scratch.plane(1), positive);
            idist = odist = d.n + pad;
        }
        ptrdiff_t width = std::min(band, d.lines), rest = d.lines % band;
        d.full = cache.get(d.n, width, in, idist, out, odist);
        if (rest && rest != width) d.last = cache.get(d.n, rest, in, idist, out, odist);
        failed = !d.full || (rest && rest != width && !d.last);
        if (!d.last) d.last = d.full;
        passes.push_back(d);
    }
    if (failed) {
        err("Error: fftradixf() - insufficient memory.\n");
        return -1;
    }

    const double m = norm_factor(scaling, double(total));
    for (size_t p = 0; p < passes.size(); p++) {
        const dim_pass& d = passes[p];
        double mp = p + 1 == passes.size() ? m : 1.0;  // normalise on the way out of the last pass
        if (d.inner == 1 ? row_pass(d, re, im, positive, mp, stoppable)
                         : column_pass(d, re, im, positive, mp, stoppable))
            return 1;
    }
    if (passes.empty() && m != 1.0) scale_planes(re, im, total, m);
    return 0;
}

}  // namespace

int fftnf(int ndim, const int* dims, float* re, float* im, int isign, double scaling) {
    return transform(ndim, dims, re, im, isign, scaling, false);
}

int fftnf_stoppable(int ndim, const int* dims, float* re, float* im, int isign, double scaling) {
    return transform(ndim, dims, re, im, isign, scaling, true);
}

// fft / ifft: transforms X, which must be complex, in place (kernel sign isign,
// normalisation by scaling, see fftnf), then refreshes its range. X keeps its
// name and size. A failing transform reports itself and still counts as done.
// X must be there (the command's row checks). Message: "fft: error: complex
// matrix is required.\n".
int fft_top(int isign, double scaling) {
    hf_entry& x = stack_top();
    if (!x.complex) {
        out("fft: error: complex matrix is required.\n");
        return 1;
    }
    // The transform runs on a copy, so that an interrupt leaves X as it was;
    // the copy then takes X's place.
    hf_entry r;
    if (hf_alloc_result(r, x.xsize, x.ysize, x.name, 1)) return 1;
    parallel_copy(r.data.get(), x.data.get(), x.floats() * sizeof(float));
    const int dims[2] = {x.xsize, x.ysize};
    if (fftnf_stoppable(2, dims, r.re(), r.im(), isign, scaling) == 1) return 1;
    hf_replace_top(std::move(r));
    hf_update_range();
    return 0;
}

// Drops X's imaginary plane (the storage shrinks in place); name, size and
// range stay. A real X is left alone. 1 only on an empty stack.
int keep_real() {
    if (stack_empty()) return 1;
    hf_entry& x = stack_top();
    drop_imaginary(x);
    return 0;
}

void drop_imaginary(hf_entry& x) {
    if (!x.complex) return;
    x.data.reset(hf_shrink_elements(x.data.release(), x.count()));
    x.complex = 0;
}
