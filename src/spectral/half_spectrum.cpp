// The inverse transform of a Hermitian spectrum into a real field, in place on
// one real plane.
//
// A real field's spectrum G(kx, ky) = conj G(-kx, -ky) is known from its
// columns kx = 0 .. xsize/2. Columns 0 and xsize/2 are each Hermitian along y
// on their own, so their transforms along y are real, and the two fit into
// one complex column, Z = G(0, ky) + i G(xsize/2, ky), whose transform holds
// the first in its real and the second in its imaginary part. The xsize/2
// complex columns (Z and kx = 1 .. xsize/2 - 1) then fill exactly the
// xsize x ysize floats of the field, and the transform needs no second copy:
//   - along y, bands of columns are gathered into a scratch area, transformed
//     with one batch of complex FFTW transforms and scattered back;
//   - along x, bands of rows are unpacked into xsize/2 + 1 complex values
//     each, transformed real-valued in one batch into a second scratch area
//     and copied back as xsize reals.
// The bands do not depend on the thread count and every band is transformed
// alone with the plan for its width, so the result is the same bytes on any
// number of threads. Plans are made with FFTW_ESTIMATE (the same on every run)
// and kept.
#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/parallel.h"
#include "spectral/spectral.h"

namespace {

// Columns or rows per band.
constexpr ptrdiff_t band = 16;
// Complex values of padding after each gathered column, so that the columns
// of a band do not share cache sets when ysize is a power of two.
constexpr ptrdiff_t pad = 8;

struct fftw_free_deleter {
    void operator()(void* p) const noexcept { fftwf_free(p); }
};

// One thread's scratch: `floats` floats on a 64-byte boundary.
struct half_scratch {
    std::unique_ptr<float[], fftw_free_deleter> data;
    size_t floats = 0;
    bool reserve(size_t want) {
        if (want <= floats) return true;
        want = (want + 15) / 16 * 16;
        float* p = fftwf_alloc_real(want);
        if (!p) return false;
        data.reset(p);
        floats = want;
        return true;
    }
};

std::vector<half_scratch> scratches;

struct plan_entry {
    int kind;  // 0 complex along y, 1 real along x
    ptrdiff_t n, howmany, idist, odist;
    fftwf_plan plan;
};
// The plans made so far (a size has four: two widths of band each way),
// destroyed at exit; beyond 32 the oldest go before a call makes its own.
struct plan_list : std::vector<plan_entry> {
    ~plan_list() {
        for (plan_entry& p : *this) fftwf_destroy_plan(p.plan);
    }
    void trim() {
        if (size() <= 32) return;
        size_t drop = size() - 32;
        for (size_t i = 0; i < drop; i++) fftwf_destroy_plan((*this)[i].plan);
        erase(begin(), begin() + ptrdiff_t(drop));
    }
};
plan_list plans;

// The plan for a batch on thread 0's scratch (every thread's scratch has the
// same alignment, so the plan runs on any of them). Null when FFTW fails.
fftwf_plan batch_plan(int kind, ptrdiff_t n, ptrdiff_t howmany, ptrdiff_t idist, ptrdiff_t odist, float* in,
                      float* out) {
    for (const plan_entry& p : plans)
        if (p.kind == kind && p.n == n && p.howmany == howmany && p.idist == idist && p.odist == odist) return p.plan;
    int len = int(n);
    fftwf_plan p;
    if (kind == 0)
        p = fftwf_plan_many_dft(1, &len, int(howmany), reinterpret_cast<fftwf_complex*>(in), nullptr, 1, int(idist),
                                reinterpret_cast<fftwf_complex*>(out), nullptr, 1, int(odist), FFTW_BACKWARD,
                                FFTW_ESTIMATE);
    else
        p = fftwf_plan_many_dft_c2r(1, &len, int(howmany), reinterpret_cast<fftwf_complex*>(in), nullptr, 1, int(idist),
                                    out, nullptr, 1, int(odist), FFTW_ESTIMATE);
    if (p) plans.push_back({kind, n, howmany, idist, odist, p});
    return p;
}

int run_bands(long bands, bool stoppable, const std::function<void(long, long)>& body) {
    if (stoppable) return parallel_for(0, bands, 1, body);
    parallel_for_all(0, bands, 1, body);
    return 0;
}

}  // namespace

int hermitian_inverse(float* plane, int xsize, int ysize, bool stoppable) {
    if (xsize < 2 || xsize % 2 || ysize < 1) return -1;
    const ptrdiff_t nx = xsize, ny = ysize, half = nx / 2;
    // Along y: a band of `band` complex columns of ld values each.
    const ptrdiff_t ld = ny + pad;
    // Along x: `band` rows of half + 1 complex values in, of nx + 16 floats out.
    const ptrdiff_t row_in = half + 1 + 7, row_out = nx + 16;
    const size_t col_floats = size_t(2 * band * ld);
    const size_t row_floats = size_t(2 * band * row_in + band * row_out);
    const int threads = thread_count();
    if (scratches.size() < size_t(threads)) scratches.resize(size_t(threads));
    for (int t = 0; t < threads; t++)
        if (!scratches[size_t(t)].reserve(std::max(col_floats, row_floats))) return -1;
    // Plans are made for thread 0's scratch; the others must start alike.
    for (int t = 1; t < threads; t++)
        if (fftwf_alignment_of(scratches[size_t(t)].data.get()) != fftwf_alignment_of(scratches[0].data.get()))
            return -1;
    plans.trim();
    float* s0 = scratches[0].data.get();
    float* s0_out = s0 + 2 * band * row_in;

    const ptrdiff_t col_rest = half % band, row_rest = ny % band;
    fftwf_plan col_full = batch_plan(0, ny, std::min(band, half), ld, ld, s0, s0);
    fftwf_plan col_last = col_rest ? batch_plan(0, ny, col_rest, ld, ld, s0, s0) : col_full;
    fftwf_plan row_full = batch_plan(1, nx, std::min(band, ny), row_in, row_out, s0, s0_out);
    fftwf_plan row_last = row_rest ? batch_plan(1, nx, row_rest, row_in, row_out, s0, s0_out) : row_full;
    if (!col_full || !col_last || !row_full || !row_last) return -1;

    if (ny > 1) {
        const long bands = long((half + band - 1) / band);
        int r = run_bands(bands, stoppable, [&](long b0, long b1) {
            float* s = scratches[size_t(worker_index())].data.get();
            for (long b = b0; b < b1; b++) {
                const ptrdiff_t c0 = b * band, w = std::min(band, half - c0);
                for (ptrdiff_t y = 0; y < ny; y++) {
                    const float* row = plane + y * nx + 2 * c0;
                    for (ptrdiff_t c = 0; c < w; c++) {
                        s[2 * (c * ld + y)] = row[2 * c];
                        s[2 * (c * ld + y) + 1] = row[2 * c + 1];
                    }
                }
                fftwf_complex* z = reinterpret_cast<fftwf_complex*>(s);
                fftwf_execute_dft(w == band ? col_full : col_last, z, z);
                for (ptrdiff_t y = 0; y < ny; y++) {
                    float* row = plane + y * nx + 2 * c0;
                    for (ptrdiff_t c = 0; c < w; c++) {
                        row[2 * c] = s[2 * (c * ld + y)];
                        row[2 * c + 1] = s[2 * (c * ld + y) + 1];
                    }
                }
            }
        });
        if (r) return 1;
    }
    const long bands = long((ny + band - 1) / band);
    return run_bands(bands, stoppable, [&](long b0, long b1) {
        float* s = scratches[size_t(worker_index())].data.get();
        float* out = s + 2 * band * row_in;
        for (long b = b0; b < b1; b++) {
            const ptrdiff_t y0 = b * band, h = std::min(band, ny - y0);
            for (ptrdiff_t r = 0; r < h; r++) {
                const float* row = plane + (y0 + r) * nx;
                float* in = s + 2 * r * row_in;
                in[0] = row[0];
                in[1] = 0;
                std::memcpy(in + 2, row + 2, size_t(nx - 2) * sizeof(float));
                in[2 * half] = row[1];
                in[2 * half + 1] = 0;
            }
            fftwf_execute_dft_c2r(h == band ? row_full : row_last, reinterpret_cast<fftwf_complex*>(s), out);
            for (ptrdiff_t r = 0; r < h; r++)
                std::memcpy(plane + (y0 + r) * nx, out + r * row_out, size_t(nx) * sizeof(float));
        }
    });
}
