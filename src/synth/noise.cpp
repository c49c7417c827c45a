// Random surfaces: white noise and fractal (1/f) surfaces by spectral synthesis.
// Each generation seeds the generator once (init_rand) and then draws in a
// fixed order, so a seed fixed with `set seed` reproduces the surface exactly.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "arith/stats.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

// random xsize ysize: pushes an xsize x ysize real matrix "rand" of values in
// [0, 1), one draw per element row by row: bell-shaped (mean of four uniform
// draws) while randgauss is TRUE, uniform otherwise. Message on a refused
// size: that of hf_alloc_real; the stack is then unchanged.
int hf_random(int xsize, int ysize) {
    hf_entry e;
    if (hf_alloc_real(e, xsize, ysize, "rand")) return 1;
    init_rand();
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    float* p = e.re();
    const size_t n = e.count();
    const bool bell = vars.randgauss != 0;
    for (size_t i = 0; i < n; i++) {
        // Nothing is on the stack yet: an interrupt just drops the field.
        if ((i & 0xffff) == 0 && interrupted()) return 1;
        float v = float(bell ? avg4_rand() : ran1());
        p[i] = v;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    e.min = lo;
    e.max = hi;
    hf_push(std::move(e));
    return 0;
}

namespace {

// Cosine and sine of the phase 2 pi u of a uniform draw u. A draw is k / 2^24
// for an integer k, so the angle splits into 2 pi hi / 2^10 + b with
// k = hi * 2^14 + lo and b = 2 pi lo / 2^24 below 0.0062: a table of 1024
// entries (small enough to stay in the first-level cache) gives the first
// part, short Taylor series (exact to double precision for such small b) the
// second, and the angle-sum rule combines them. As accurate as the library's
// routines, several times faster; anything else goes to the library.
class phase_table {
public:
    phase_table() {
        for (int k = 0; k < 1024; k++) coarse_[k] = {std::cos(2 * M_PI * k / 1024.0), std::sin(2 * M_PI * k / 1024.0)};
    }
    void cos_sin(double u, double* c, double* s) const {
        double scaled = u * 16777216.0;
        if (scaled >= 0 && scaled < 16777216.0 && scaled == double(int(scaled))) {
            int k = int(scaled);
            const pair& a = coarse_[k >> 14];
            double b = (k & 16383) * (2 * M_PI / 16777216.0), b2 = b * b;
            double cb = 1 - b2 / 2 * (1 - b2 / 12 * (1 - b2 / 30));
            double sb = b * (1 - b2 / 6 * (1 - b2 / 20 * (1 - b2 / 42)));
            *c = a.c * cb - a.s * sb;
            *s = a.s * cb + a.c * sb;
        } else {
            double phase = u * (2.0 * M_PI);
            *c = std::cos(phase);
            *s = std::sin(phase);
        }
    }

private:
    struct pair {
        double c, s;
    };
    pair coarse_[1024];
};

// The writer of spectral coefficients into the complex matrix.
struct spectrum {
    float* re;
    float* im;
    size_t xsize;

    void put(size_t row, size_t col, const float* v) const {
        size_t i = row * xsize + col;
        re[i] = v[0];
        im[i] = v[1];
    }
};

// The draws of one coefficient value: the uniform draw of its phase and its
// gaussian deviate (0 at the origin, which draws none).
struct spectral_draw {
    float phase;
    double gauss;
};

// The 4 (i + 1) values of row i of the fill, in the order of their draws,
// each stored at its two places (X = xsize - 1, Y = ysize - 1): next(origin)
// gives the draws of the next value, put(row, col, v) stores one. The
// amplitude factor of (i, j), j = 0 .. i, is made once for its four values.
template <typename Next, typename Put>
void make_row(size_t i, size_t X, size_t Y, double exponent, Next&& next, Put&& put) {
    static const phase_table trig;
    thread_local std::vector<double> powers;
    powers.resize(i + 1);
    float v[2];
    auto make = [&](double power, bool origin) {
        const spectral_draw r = next(origin);
        double u = double(r.phase) * 32767.0 / rand_max;
        double a = power * r.gauss;
        double c, sn;
        trig.cos_sin(u, &c, &sn);
        v[0] = float(a * c);
        v[1] = float(a * sn);
    };
    for (size_t j = 0; j <= i; j++) {
        double f2 = double(i * i + j * j);
        double power = powers[j] = f2 == 0.0 ? 0.0 : std::pow(f2, exponent);
        const bool origin = i == 0 && j == 0;
        make(power, origin);
        put(i, j, v);
        if (!origin) put(Y - i, X - j, v);
        make(power, origin);
        put(j, i, v);
        if (!origin) put(Y - j, X - i, v);
    }
    for (size_t j = 0; j <= i; j++) {
        const bool origin = i == 0 && j == 0;
        make(powers[j], origin);
        put(Y - i, j, v);
        put(i, X - j, v);
        make(powers[j], origin);
        put(Y - j, i, v);
        put(j, X - i, v);
    }
}

}  // namespace

// cfillarray xsize ysize [D], and the first stage of fracsyn: pushes the
// complex xsize x ysize random spectrum "1/fnoise" whose amplitudes fall as
// frequency^-(h+1). Coefficient (i, j) and its companion at the point
// reflection through the centre get the same value; elements outside the first
// and last n+1 rows and columns, and the last element, stay 0. Message on a
// refused size: that of hf_alloc_complex; the stack is then unchanged.
namespace {

// Draws the fill makes before those of row i (of its i loop): 4 for i = 0
// (phases only), then 20 (i + 1) for each i from 1.
unsigned long long draws_before(size_t i) { return i == 0 ? 0 : 10ull * i * (i + 1) - 16; }

// Rows 0 .. n of the fill on every core, for a square field of even size,
// where the elements stored for one row i are stored for no other (every
// element has one i: the larger of its two coordinates mirrored into the
// lower half). The rows are cut into parts of about equal draws; each part
// draws from its own copy of the generator taken ahead to where its draws
// begin, so the values are those of the one sequence wherever they are made.
// How many parts changes where values are made, not what they are. 1 on an
// interrupt.
template <typename Put>
int make_rows_in_parts(size_t n, size_t X, size_t Y, double exponent, const Put& put) {
    const unsigned long long total = draws_before(n + 1);
    const size_t parts = std::min<size_t>(n + 1, 4 * size_t(thread_count()));
    std::vector<size_t> first(parts + 1, n + 1);
    first[0] = 0;
    for (size_t i = 0, k = 1; i <= n && k < parts; i++)
        while (k < parts && draws_before(i) >= total * k / parts) first[k++] = i;
    int stopped = parallel_for(0, long(parts), 1, [&](long p0, long p1) {
        for (long p = p0; p < p1; p++) {
            const size_t i0 = first[size_t(p)], i1 = first[size_t(p) + 1];
            if (i0 >= i1) continue;
            ran1_stream rng = ran1_ahead(draws_before(i0));
            auto next = [&](bool origin) {
                float phase = float(rng.next());
                return spectral_draw{phase, origin ? 0.0 : rng.gauss()};
            };
            for (size_t i = i0; i < i1; i++) make_row(i, X, Y, exponent, next, put);
        }
    });
    // The generator ends where drawing the sequence on one thread leaves it.
    if (!stopped) ran1_skip(total);
    return stopped;
}

// Rows 0 .. n of the fill where the rows store into shared elements (an odd
// or oblong field), so that the later stores must win: the draws of a band of
// rows are made first on thread 0, in their one sequence, while one other
// thread stores the band before, in order. 1 on an interrupt.
template <typename Put>
int fill_in_order(size_t n, size_t X, size_t Y, double exponent, const Put& put) {
    using draw = spectral_draw;
    // Bands of about a million draws give the threads enough to share; one
    // thread alone keeps its bands small enough to stay in cache.
    const size_t band_draws = size_t(1) << (thread_count() == 1 ? 14 : 20);
    auto store = [&](size_t i, const draw* d) {
        make_row(
            i, X, Y, exponent, [&](bool) { return *d++; }, put);
    };
    // A band: the draws of rows i0 .. i1 - 1, and where those of each i begin.
    struct band {
        size_t i0 = 0, i1 = 0;
        std::vector<draw> draws;
        std::vector<size_t> first;
    };
    auto draw_band = [&](band& b, size_t i0) {
        b.draws.clear();
        b.first.clear();
        b.i0 = b.i1 = i0;
        while (b.i1 <= size_t(n) && (b.i1 == i0 || b.draws.size() + 4 * (b.i1 + 1) <= band_draws)) {
            b.first.push_back(b.draws.size());
            for (int loop = 0; loop < 2; loop++)
                for (size_t j = 0; j <= b.i1; j++)
                    for (int k = 0; k < 2; k++) {
                        const bool origin = b.i1 == 0 && j == 0;
                        float phase = float(ran1());
                        b.draws.push_back({phase, origin ? 0.0 : gauss_rand()});
                    }
            b.i1++;
        }
    };
    auto store_rows = [&](const band& b, size_t a, size_t e) {
        for (size_t i = a; i < e; i++) store(i, b.draws.data() + b.first[i - b.i0]);
    };
    const int threads = thread_count();
    band current, next;
    draw_band(current, 0);
    while (current.i0 < current.i1) {
        if (interrupted()) return 1;  // nothing is on the stack yet
        if (threads == 1) {
            store_rows(current, current.i0, current.i1);
            draw_band(next, current.i1);
        } else {
            parallel_for_all(0, 2, 1, [&](long c0, long c1) {
                for (long c = c0; c < c1; c++) {
                    if (c == 0) draw_band(next, current.i1);
                    else store_rows(current, current.i0, current.i1);
                }
            });
        }
        std::swap(current, next);
    }
    return 0;
}

// The spectrum into a new entry e; 1 on a refused size (the message of
// hf_alloc_complex) or an interrupt.
int fill_spectrum(hf_entry& e, int xsize, int ysize, float h) {
    if (hf_alloc_complex(e, xsize, ysize, "1/fnoise")) return 1;
    const int n = std::min(int(xsize / 2.0 - 0.5), int(ysize / 2.0 - 0.5));
    init_rand();
    if (interrupted()) return 1;

    // The fill writes down columns as much as along rows; on a large matrix every
    // row is on its own memory page, and with ordinary pages the column walks miss
    // the address-translation cache at nearly every store: the fill asks for huge
    // pages (core/parallel.h).
    prefer_huge_pages(e.data.get(), e.floats() * sizeof(float));
    const spectrum s{e.re(), e.im(), size_t(xsize)};
    const size_t X = size_t(xsize) - 1, Y = size_t(ysize) - 1;
    const double exponent = -(double(h) + 1.0) / 2.0;
    auto put = [&](size_t r, size_t c, const float* v) { s.put(r, c, v); };
    if (xsize == ysize && xsize % 2 == 0) {
        if (make_rows_in_parts(size_t(n), X, Y, exponent, put)) return 1;
    } else if (fill_in_order(size_t(n), X, Y, exponent, put)) {
        return 1;
    }
    const size_t hx = size_t(xsize / 2), hy = size_t(ysize / 2);
    s.im[hx] = 0;
    s.im[hy * size_t(xsize)] = 0;
    s.im[hy * size_t(xsize) + hx] = 0;
    return 0;
}

}  // namespace

namespace {

// The spectrum of an even-sized square field made straight as the Hermitian
// spectrum whose real-valued transform is the real part of the full one's.
//
// The fill's spectrum S has the same value at each element and at its point
// reflection, S(r, c) = S(N-1-r, N-1-c), except at the three elements whose
// imaginary part the fill sets to 0 (which are their own negatives modulo N,
// where only the real part counts). The real part of the transform of S is
// the transform of G(k) = (S(k) + conj S(-k)) / 2 (G Hermitian), and with the
// reflection S(-k) = S(k - (1, 1)), taken modulo N. So S is needed only in
// columns 0 .. N/2: the fill stores nothing else, columns 0 .. N/2 - 1 into
// the plane (N/2 complex values a row), column N/2 beside it. G is then made
// in place, conjugated for the transform's positive kernel, and packed as
// hermitian_inverse takes it.
// The rows of the fill are made on every core (make_rows_in_parts). 1 on an
// interrupt.
int fill_half_spectrum(float* plane, int size, float h) {
    const size_t N = size_t(size), half = N / 2, X = N - 1, Y = N - 1;
    const size_t n = half - 1;             // the fill's n for an even size
    std::vector<float> side(2 * N, 0.0f);  // column N/2
    init_rand();
    if (interrupted()) return 1;
    const double exponent = -(double(h) + 1.0) / 2.0;
    auto put = [&](size_t r, size_t c, const float* v) {
        if (c < half) {
            plane[r * N + 2 * c] = v[0];
            plane[r * N + 2 * c + 1] = v[1];
        } else if (c == half) {
            side[2 * r] = v[0];
            side[2 * r + 1] = v[1];
        }
    };
    if (make_rows_in_parts(n, X, Y, exponent, put)) return 1;

    // G in place, rows in parts: each part first keeps a copy of the row
    // before its first (another part changes it), then makes its rows from
    // the last up, so that the row before each is still S.
    std::vector<float> col0(2 * N);
    for (size_t r = 0; r < N; r++) {
        col0[2 * r] = plane[r * N];
        col0[2 * r + 1] = plane[r * N + 1];
    }
    const size_t row_parts = std::min<size_t>(N, 256);
    std::vector<float> before(row_parts * N);
    auto part_rows = [&](size_t p, size_t* a, size_t* b) {
        *a = N * p / row_parts;
        *b = N * (p + 1) / row_parts;
    };
    parallel_for_all(0, long(row_parts), 1, [&](long p0, long p1) {
        for (long p = p0; p < p1; p++) {
            size_t a, b;
            part_rows(size_t(p), &a, &b);
            std::memcpy(&before[size_t(p) * N], plane + ((a + N - 1) % N) * N, N * sizeof(float));
        }
    });
    parallel_for_all(0, long(row_parts), 1, [&](long p0, long p1) {
        for (long p = p0; p < p1; p++) {
            size_t a, b;
            part_rows(size_t(p), &a, &b);
            for (size_t r = b; r-- > a;) {
                float* row = plane + r * N;
                const float* prev = r == a ? &before[size_t(p) * N] : plane + (r - 1) * N;
                // conj G(k) = (conj S(k) + S(-k)) / 2, S(-k) = S(r - 1, kx - 1).
                for (size_t kx = half - 1; kx >= 1; kx--) {
                    float re = row[2 * kx], im = row[2 * kx + 1];
                    row[2 * kx] = (re + prev[2 * kx - 2]) * 0.5f;
                    row[2 * kx + 1] = (prev[2 * kx - 1] - im) * 0.5f;
                }
                // Columns 0 and N/2 are their own negatives' columns.
                const size_t m = (N - r) % N;
                float g0re = (col0[2 * r] + col0[2 * m]) * 0.5f;
                float g0im = (col0[2 * m + 1] - col0[2 * r + 1]) * 0.5f;
                float gnre = (side[2 * r] + side[2 * m]) * 0.5f;
                float gnim = (side[2 * m + 1] - side[2 * r + 1]) * 0.5f;
                row[0] = g0re - gnim;
                row[1] = g0im + gnre;
            }
        }
    });
    return 0;
}

}  // namespace

int spectral_fill(int xsize, int ysize, float h) {
    hf_entry e;
    if (fill_spectrum(e, xsize, ysize, h)) return 1;
    hf_push(std::move(e));
    hf_update_range();
    return 0;
}

// fracsyn [N [D]]: pushes an N x N fractal surface of dimension D, normalised
// to [0, 1] and named "fsyn" with D ("%1.2f"): a random spectrum, its
// unnormalised inverse transform, the real part. Progress on one line:
// "filling array...", "taking IFFT...", ".\n". Refusals, stack unchanged:
// "Fracsyn error: minimum array size is 3.\n", "Fracsyn error: dimension must
// be in range of [0..4]\n", and the out-of-memory message of the fill.
int fracsyn(int n, float d) {
    if (n < 3) {
        out("Fracsyn error: minimum array size is 3.\n");
        return 1;
    }
    if (!(d >= 0 && d <= 4)) {  // a dimension that is not a number is refused too
        out("Fracsyn error: dimension must be in range of [0..4]\n");
        return 1;
    }
    out("filling array...");
    flush_out();
    const float h = 3.0f - d;
    // The surface is made off the stack and pushed when done, so that an
    // interrupt leaves the stack as it was.
    hf_entry e;
    // An even size is made real-valued from the start: the half spectrum and
    // its real transform, in half the memory and a fraction of the time. It
    // gives the full transform's surface to within single-precision
    // rounding, not to the bit; below 512 x 512, where either takes a few
    // milliseconds, the full transform is kept, so that small surfaces (and
    // everything made from them, which erosion, say, makes sensitive to the
    // last bit) stay exactly what they have always been.
    if (n % 2 == 0 && n >= 512) {
        if (hf_alloc_real(e, n, n, "1/fnoise") || fill_half_spectrum(e.re(), n, h)) return 1;
        out("taking IFFT...");
        flush_out();
        int r = hermitian_inverse(e.re(), n, n, true);
        if (r == 1) return 1;
        if (r) err("Error: fftradixf() - insufficient memory.\n");
    } else {
        if (fill_spectrum(e, n, n, h)) return 1;
        out("taking IFFT...");
        flush_out();
        const int dims[2] = {n, n};
        if (fftnf_stoppable(2, dims, e.re(), e.im(), -1, 1.0) == 1) return 1;
    }
    out(".\n");
    drop_imaginary(e);
    hf_range(e);
    hf_push(std::move(e));
    hf_normalize(0.0f, 1.0f);
    char name[32];
    std::snprintf(name, sizeof name, "fsyn%1.2f", double(d));
    stack_top().set_name(name);
    return 0;
}
