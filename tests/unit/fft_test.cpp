/*
 * Checks the in-place transform fftnf against Fourier sums written out in double precision, then
 * the stack commands built around it. Each accuracy test fills a planes object, computes the
 * expected spectrum from it, and only then transforms, because the transform overwrites its input.
 * worst_error then reduces the comparison to one relative number. The later tests push matrices on
 * the shared stack and look at what fft_top and keep_real leave on top. Tests that call
 * fft_fail_plans(true) must switch it off again, since the setting outlasts the call that it is
 * meant to break.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "spectral/fft_plan.h"
#include "spectral/spectral.h"
#include "test_util.h"

namespace {

using cplx = std::complex<double>;

// Split planes of a complex xs x ys field with reproducible values in [-1, 1].
struct planes {
    int xs, ys;
    std::vector<float> re, im;
    // The real plane is filled first and the imaginary plane continues the same sequence, so one
    // seed fixes both. Two objects of equal shape and seed hold identical data.
    planes(int x, int y, unsigned seed = 1) : xs(x), ys(y), re(size_t(x) * y), im(size_t(x) * y) {
        unsigned s = seed;
        auto next = [&s] {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every
            // platform. Bits 8 to 23 give 0..65535; dividing by 32768 and subtracting 1 maps 0 to
            // -1 and 65535 to just under 1.
            s = s * 1103515245u + 12345u;
            return float((s >> 8) & 0xffff) / 32768.0f - 1.0f;
        };
        for (auto& v : re) v = next();
        for (auto& v : im) v = next();
    }
};

// The transform written out as its definition, in double precision: the sum
// over all elements for each output element. Quadratic in the element count.
std::vector<cplx> direct_dft(const planes& p, int isign) {
    std::vector<cplx> out(p.re.size());
    for (int ky = 0; ky < p.ys; ky++)
        for (int kx = 0; kx < p.xs; kx++) {
            cplx sum = 0;
            for (int y = 0; y < p.ys; y++)
                for (int x = 0; x < p.xs; x++) {
                    // isign is the sign of the exponent, and no normalisation is applied here;
                    // callers pass the expected factor to worst_error instead.
                    double a = isign * 2 * M_PI * (double(kx) * x / p.xs + double(ky) * y / p.ys);
                    size_t i = size_t(y) * p.xs + x;
                    sum += cplx(p.re[i], p.im[i]) * cplx(std::cos(a), std::sin(a));
                }
            out[size_t(ky) * p.xs + kx] = sum;
        }
    return out;
}

// The same in separable form (rows, then columns), fast enough for 200 x 200.
std::vector<cplx> separable_dft(const planes& p, int isign) {
    std::vector<cplx> a(p.re.size()), b(p.re.size());
    for (size_t i = 0; i < a.size(); i++) a[i] = cplx(p.re[i], p.im[i]);
    auto twiddles = [isign](int n) {
        std::vector<cplx> w(n);
        // w[k] is the k-th power of the n-th root of unity. Powers repeat after n, so the callers
        // reduce the exponent: for n = 7, kx = 3 and x = 5 the product 15 becomes entry 1.
        for (int k = 0; k < n; k++) w[k] = std::polar(1.0, isign * 2 * M_PI * k / n);
        return w;
    };
    std::vector<cplx> wx = twiddles(p.xs), wy = twiddles(p.ys);
    for (int y = 0; y < p.ys; y++)
        for (int kx = 0; kx < p.xs; kx++) {
            cplx s = 0;
            for (int x = 0; x < p.xs; x++) s += a[size_t(y) * p.xs + x] * wx[(size_t(kx) * x) % p.xs];
            b[size_t(y) * p.xs + kx] = s;
        }
    // The column pass reads only b, so a, whose input values are no longer needed, can take the
    // result.
    for (int kx = 0; kx < p.xs; kx++)
        for (int ky = 0; ky < p.ys; ky++) {
            cplx s = 0;
            for (int y = 0; y < p.ys; y++) s += b[size_t(y) * p.xs + kx] * wy[(size_t(ky) * y) % p.ys];
            a[size_t(ky) * p.xs + kx] = s;
        }
    return a;
}

// Largest difference between the transformed planes and want * m, relative to
// the largest magnitude of want.
double worst_error(const planes& got, const std::vector<cplx>& want, double m) {
    // The tiny starting scale keeps the division defined when every expected value is zero.
    double err = 0, scale = 1e-30;
    for (size_t i = 0; i < want.size(); i++) {
        cplx w = want[i] * m;
        err = std::max(err, std::abs(cplx(got.re[i], got.im[i]) - w));
        scale = std::max(scale, std::abs(w));
    }
    return err / scale;
}

int transform(planes& p, int isign, double scaling) {
    // The x size comes first because x is the index that varies fastest in memory.
    const int dims[2] = {p.xs, p.ys};
    return fftnf(2, dims, p.re.data(), p.im.data(), isign, scaling);
}

}  // namespace

TEST(Fft, DirectSumDefinesBothKernels) {
    // Small, odd, prime and degenerate shapes against the definition itself.
    const int shapes[][2] = {{1, 1}, {4, 1}, {1, 5}, {3, 7}, {7, 3}, {2, 2}, {5, 5}, {12, 9}, {17, 4}};
    for (auto& s : shapes)
        for (int isign : {+1, -1}) {
            // The seed depends on the order of the sizes, so a shape and its transpose get
            // different data: 3 x 7 uses 100 and 7 x 3 uses 224.
            planes p(s[0], s[1], unsigned(s[0] * 31 + s[1]));
            std::vector<cplx> want = direct_dft(p, isign);
            ASSERT_EQ(transform(p, isign, 1.0), 0);
            EXPECT_LT(worst_error(p, want, 1.0), 2e-6) << s[0] << " x " << s[1] << " sign " << isign;
        }
}

TEST(Fft, LargeAndPrimeSizesMatchTheSeparableSum) {
    // The separable reference is itself checked against the direct sum on 3 x 7.
    planes small(3, 7, 5);
    std::vector<cplx> a = direct_dft(small, 1), b = separable_dft(small, 1);
    // Both references work in double precision, so they must agree far more closely than the float
    // transform is asked to. A failure here blames the reference, not fftnf.
    for (size_t i = 0; i < a.size(); i++) ASSERT_LT(std::abs(a[i] - b[i]), 1e-12);

    // 199, 97 and 131 are primes, 200 is 2^3 * 5^2, and the 256 x 3 pair puts a long power of two
    // on either axis.
    const int shapes[][2] = {{199, 199}, {200, 200}, {256, 3}, {3, 256}, {97, 131}};
    for (auto& s : shapes) {
        planes p(s[0], s[1], 9);
        std::vector<cplx> want = separable_dft(p, -1);
        ASSERT_EQ(transform(p, -1, 1.0), 0);
        EXPECT_LT(worst_error(p, want, 1.0), 5e-6) << s[0] << " x " << s[1];
    }
}

TEST(Fft, ScalingChoosesTheNormalisation) {
    const int xs = 6, ys = 5;
    const double count = xs * ys;
    struct {
        // m is the factor expected on the plain sum. A positive scaling divides by itself, so 2
        // gives 0.5 and 0.25 gives 4, while 0 leaves the sum alone. Of the negative values, -0.5
        // and -1 divide by the 30 elements, and -1.5 and -2 by their square root.
        double scaling, m;
    } table[] = {{0.0, 1.0},
                 {1.0, 1.0},
                 {2.0, 0.5},
                 {0.25, 4.0},
                 {-0.5, 1.0 / count},
                 {-1.0, 1.0 / count},
                 {-1.5, 1.0 / std::sqrt(count)},
                 {-2.0, 1.0 / std::sqrt(count)}};
    for (auto& row : table) {
        planes p(xs, ys, 3);
        std::vector<cplx> want = direct_dft(p, +1);
        ASSERT_EQ(transform(p, +1, row.scaling), 0);
        EXPECT_LT(worst_error(p, want, row.m), 2e-6) << "scaling " << row.scaling;
    }
}

TEST(Fft, OneAndThreeDimensions) {
    // ndim 1 is a batch-free line; ndim 3 (4 x 3 x 5) is two 2-D transforms
    // stacked and then transformed along the third dimension.
    planes line(9, 1, 4);
    // With ys = 1 the two-dimensional sum reduces to the one-dimensional one, so direct_dft serves
    // as the reference.
    std::vector<cplx> want = direct_dft(line, -1);
    int d1[1] = {9};
    ASSERT_EQ(fftnf(1, d1, line.re.data(), line.im.data(), -1, 1.0), 0);
    EXPECT_LT(worst_error(line, want, 1.0), 2e-6);

    const int nx = 4, ny = 3, nz = 5;
    planes cube(nx * ny, nz, 8);  // storage only
    std::vector<cplx> ref(cube.re.size());
    for (int kz = 0; kz < nz; kz++)
        for (int ky = 0; ky < ny; ky++)
            for (int kx = 0; kx < nx; kx++) {
                cplx s = 0;
                for (int z = 0; z < nz; z++)
                    for (int y = 0; y < ny; y++)
                        for (int x = 0; x < nx; x++) {
                            double a = 2 * M_PI * (double(kx) * x / nx + double(ky) * y / ny + double(kz) * z / nz);
                            // x varies fastest and z slowest, so x = 1, y = 2, z = 3 is element (3
                            // * 3 + 2) * 4 + 1 = 45. The output uses the same layout.
                            size_t i = (size_t(z) * ny + y) * nx + x;
                            s += cplx(cube.re[i], cube.im[i]) * std::polar(1.0, a);
                        }
                ref[(size_t(kz) * ny + ky) * nx + kx] = s;
            }
    int d3[3] = {nx, ny, nz};
    ASSERT_EQ(fftnf(3, d3, cube.re.data(), cube.im.data(), +1, 1.0), 0);
    EXPECT_LT(worst_error(cube, ref, 1.0), 2e-6);
}

TEST(Fft, MisalignedPlanesReuseNoWrongPlan) {
    // The same shape on arrays at different addresses (and SIMD alignments).
    std::vector<float> buf(2 * 24 * 10 + 8);
    // Offset 0 comes round again at the end, so the first alignment is also tried after plans for
    // the others have been used.
    for (int offset : {0, 1, 2, 3, 0}) {
        planes p(24, 10, 6);
        std::vector<cplx> want = direct_dft(p, -1);
        float* re = buf.data() + offset;
        float* im = re + 240 + offset;  // the planes at unrelated offsets too
        std::copy(p.re.begin(), p.re.end(), re);
        std::copy(p.im.begin(), p.im.end(), im);
        const int dims[2] = {24, 10};
        ASSERT_EQ(fftnf(2, dims, re, im, -1, 1.0), 0);
        std::copy(re, re + 240, p.re.begin());
        std::copy(im, im + 240, p.im.begin());
        EXPECT_LT(worst_error(p, want, 1.0), 2e-6) << "offset " << offset;
    }
}

TEST(Fft, RepeatedTransformsGiveTheSameBits) {
    planes a(200, 200, 11), b(200, 200, 11);
    transform(a, -1, 1.0);
    transform(b, -1, 1.0);
    // The vectors are compared exactly, with no tolerance: equal input must give equal floats, not
    // merely close ones.
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
}

TEST(Fft, BadDimensionsAndPlanFailureLeaveTheDataAlone) {
    planes p(5, 3, 2);
    const planes before = p;
    for (auto dims : {std::vector<int>{0, 3}, std::vector<int>{5, -1}}) {
        std::string msg =
            capture_output([&] { EXPECT_EQ(fftnf(2, dims.data(), p.re.data(), p.im.data(), 1, 1.0), -1); }, true);
        EXPECT_EQ(msg, "Error: fftnf() - dimension error\n");
    }
    std::string msg = capture_output([&] { EXPECT_EQ(fftnf(0, nullptr, p.re.data(), p.im.data(), 1, 1.0), -1); }, true);
    EXPECT_EQ(msg, "Error: fftnf() - dimension error\n");

    // A shape no earlier test planned, so a plan must be made and is refused.
    planes q(13, 11, 2);
    const planes q0 = q;
    fft_fail_plans(true);
    // The scaling of -2 matters here: had it been applied despite the refused plan, the values
    // would shrink by sqrt(143) and the comparison with q0 would fail.
    msg = capture_output([&] { EXPECT_EQ(transform(q, -1, -2.0), -1); }, true);
    fft_fail_plans(false);
    EXPECT_EQ(msg, "Error: fftradixf() - insufficient memory.\n");
    EXPECT_EQ(q.re, q0.re);
    EXPECT_EQ(q.im, q0.im);
    EXPECT_EQ(p.re, before.re);
    EXPECT_EQ(p.im, before.im);
}

TEST(FftTop, FourByOneExampleAndConstantPlane) {
    fresh_stack();
    push_complex(4, 1, {0, 1, 0, 0}, {0, 0, 0, 0}, "pulse");
    ASSERT_EQ(fft_top(+1, -2.0), 0);
    const hf_entry& x = stack_top();
    // The pulse sits at x = 1, so output k is exp(i * pi * k / 2) / sqrt(4): 0.5, 0.5i, -0.5,
    // -0.5i.
    const float re[] = {0.5f, 0, -0.5f, 0}, im[] = {0, 0.5f, 0, -0.5f};
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(x.re()[k], re[k], 1e-7) << k;
        EXPECT_NEAR(x.im()[k], im[k], 1e-7) << k;
    }
    EXPECT_STREQ(x.name, "pulse");
    EXPECT_FLOAT_EQ(x.min, -0.5f);
    EXPECT_FLOAT_EQ(x.max, 0.5f);

    // A constant v on 3 x 7: v * sqrt(21) at the origin, 0 elsewhere.
    hf_entry c;
    hf_alloc_complex(c, 3, 7, "c");
    // Only the real plane is written; the zeros expected in the imaginary output rely on the
    // allocation having cleared the other plane.
    for (size_t i = 0; i < c.count(); i++) c.re()[i] = 0.75f;
    hf_push(std::move(c));
    ASSERT_EQ(fft_top(+1, -2.0), 0);
    const hf_entry& f = stack_top();
    EXPECT_NEAR(f.re()[0], 0.75 * std::sqrt(21.0), 1e-5);
    for (size_t i = 0; i < f.count(); i++) {
        if (i) {
            EXPECT_NEAR(f.re()[i], 0, 1e-6) << i;
        }
        EXPECT_NEAR(f.im()[i], 0, 1e-6) << i;
    }
}

TEST(FftTop, ForwardThenInverseReturnsTheInput) {
    for (int order : {+1, -1}) {
        fresh_stack();
        hf_entry e;
        hf_alloc_complex(e, 37, 20, "z");
        // data holds the real plane followed by the imaginary one, so a single loop over twice the
        // count fills both.
        for (size_t i = 0; i < 2 * e.count(); i++) e.data[i] = float(std::sin(0.37 * double(i)));
        hf_range(e);
        // The copy has to be taken before the push, which moves the entry's storage away.
        std::vector<float> before(e.data.get(), e.data.get() + 2 * e.count());
        hf_push(std::move(e));
        ASSERT_EQ(fft_top(order, -2.0), 0);
        // Each direction divides by sqrt(740), which together make up the 1 / 740 that a round
        // trip needs, so no rescaling follows.
        ASSERT_EQ(fft_top(-order, -2.0), 0);
        const hf_entry& x = stack_top();
        for (size_t i = 0; i < before.size(); i++) ASSERT_NEAR(x.data[i], before[i], 2e-6) << i;
    }
    // 1 x 1 is its own transform.
    fresh_stack();
    push_complex(1, 1, {0.3f}, {-0.2f});
    ASSERT_EQ(fft_top(+1, -2.0), 0);
    EXPECT_FLOAT_EQ(stack_top().re()[0], 0.3f);
    EXPECT_FLOAT_EQ(stack_top().im()[0], -0.2f);
}

TEST(FftTop, RefusesRealAndEmpty) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("fft"), 1); }), "Oops: stack empty.\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("ifft"), 1); }), "Oops: stack empty.\n");
    push_real(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(fft_top(-1, -2.0), 1); }), "fft: error: complex matrix is required.\n");
    // The refused matrix must still be on top of the stack with its values unchanged.
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));

    // A failing transform is reported and still counts as done.
    push_complex(19, 23, {1}, {0});
    // The refusal strikes when a plan has to be made, so 19 x 23 is a shape that no other test
    // here transforms.
    fft_fail_plans(true);
    std::string msg = capture_output([] { EXPECT_EQ(fft_top(1, -2.0), 0); }, true);
    fft_fail_plans(false);
    EXPECT_EQ(msg, "Error: fftradixf() - insufficient memory.\n");
    EXPECT_EQ(stack_top().re()[0], 1.0f);
}

TEST(KeepReal, DropsTheImaginaryPlaneOnly) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(keep_real(), 1); }), "Oops: stack empty.\n");
    push_complex(3, 1, {1, -2, 3}, {7, 8, 9}, "wave");
    ASSERT_EQ(keep_real(), 0);
    const hf_entry& x = stack_top();
    EXPECT_EQ(x.complex, 0);
    EXPECT_EQ(x.floats(), 3u);
    EXPECT_STREQ(x.name, "wave");
    // The range covers the real values alone; the 9 in the dropped plane must not show up in the
    // maximum.
    EXPECT_EQ(x.min, -2.0f);
    EXPECT_EQ(x.max, 3.0f);
    EXPECT_EQ(top_values(), (std::vector<float>{1, -2, 3}));
    ASSERT_EQ(keep_real(), 0);  // a real matrix stays as it is
    EXPECT_EQ(top_values(), (std::vector<float>{1, -2, 3}));
}
