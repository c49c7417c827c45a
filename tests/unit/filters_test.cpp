#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "shell/shell.h"
#include "spectral/spectral.h"
#include "test_util.h"

namespace {

double gain(const std::string& type, double rho, double f1, double f2) {
    if (f1 == 0) f1 = -0.00001;
    double low = 1 / (1 + std::pow(rho / f1, f2));
    double band = 1 / (1 + f2 * f2 * (rho - f1) * (rho - f1));
    if (type == "fflp") return low;
    if (type == "ffhp") return 1 - low;
    if (type == "ffbp") return band;
    return 1 - band;
}

// A complex xs x ys spectrum of distinct values.
void push_spectrum(int xs, int ys) {
    hf_entry e;
    hf_alloc_complex(e, xs, ys, "spectrum");
    for (size_t i = 0; i < e.count(); i++) {
        e.re()[i] = 1.0f + float(i % 7);
        e.im()[i] = 0.5f - float(i % 5);
    }
    hf_range(e);
    hf_push(std::move(e));
}

}  // namespace

// On even sizes every coefficient is multiplied once by the gain of its folded
// frequency, except the constant and the three Nyquist terms, which are
// multiplied twice and lose their imaginary parts where the kernel clears them.
TEST(FourierFilter, EvenSizesUseTheFoldedFrequency) {
    for (auto size : {std::make_pair(8, 8), std::make_pair(8, 6), std::make_pair(4, 10)}) {
        const int xs = size.first, ys = size.second;
        for (const char* type : {"fflp", "ffhp", "ffbp", "ffbr"})
            for (auto f : {std::make_pair(0.3, 2.0), std::make_pair(0.5, 4.0), std::make_pair(0.0, 1.0)}) {
                fresh_stack();
                push_spectrum(xs, ys);
                std::vector<float> before(stack_top().data.get(), stack_top().data.get() + 2 * xs * ys);
                ASSERT_EQ(h_fourfilt(f.first, f.second, type), 0);
                const hf_entry& e = stack_top();
                const double corner = std::sqrt(double(xs * xs / 4 + ys * ys / 4));
                for (int r = 0; r < ys; r++)
                    for (int k = 0; k < xs; k++) {
                        int i = std::min(k, xs - k), j = std::min(r, ys - r);
                        double g = gain(type, std::sqrt(double(i * i + j * j)) / corner, f.first, f.second);
                        bool twice = (k == 0 || k == xs / 2) && (r == 0 || r == ys / 2);
                        size_t n = size_t(r) * xs + k;
                        float re = float(before[n] * g), im = float(before[xs * ys + n] * g);
                        if (twice) {
                            re = float(re * g);
                            im = float(im * g);
                            if (k || r) im = 0;
                        }
                        EXPECT_FLOAT_EQ(e.re()[n], re) << type << " " << xs << "x" << ys << " at " << k << "," << r;
                        EXPECT_FLOAT_EQ(e.im()[n], im) << type << " " << xs << "x" << ys << " at " << k << "," << r;
                    }
            }
    }
}

// The figures the filters are known by: fflp 0.5 2 halves the coefficients at
// rho = 0.5 and keeps the constant term; ffhp 0.5 2 removes the constant term;
// ffbp 0.25 4 keeps rho = 0.25 and quarters the constant term.
TEST(FourierFilter, GainsAtKnownRadii) {
    struct {
        const char* type;
        double f1, f2;
        int k, r;  // on 8 x 8, (2, 2) lies at rho 0.5 and (1, 1) at 0.25
        float at_k_r, at_zero;
    } table[] = {{"fflp", 0.5, 2, 2, 2, 0.5f, 1.0f},
                 {"ffhp", 0.5, 2, 2, 2, 0.5f, 0.0f},
                 {"ffbp", 0.25, 4, 1, 1, 1.0f, 0.25f}};
    for (auto& row : table) {
        fresh_stack();
        push_complex(8, 8, {}, {});
        hf_entry& e = stack_top();
        std::fill(e.re(), e.re() + 64, 1.0f);
        ASSERT_EQ(h_fourfilt(row.f1, row.f2, row.type), 0);
        EXPECT_FLOAT_EQ(e.re()[size_t(row.r) * 8 + row.k], row.at_k_r) << row.type;
        EXPECT_FLOAT_EQ(e.re()[size_t(8 - row.r) * 8 + 8 - row.k], row.at_k_r) << row.type;
        EXPECT_NEAR(e.re()[0], row.at_zero, 1e-7) << row.type;
    }
}

TEST(FourierFilter, RefusalsLeaveTheStack) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("fflp 0.5 2"), 1); }), "Oops: stack empty.\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("lpf"), 1); }), "Oops: stack empty.\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(h_realfilt(-1, 0, "xyz"), 1); }), "h_realfilt: unknown filter type xyz\n");
    push_real(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(h_fourfilt(0.5, 2, "fflp"), 1); }),
              "fourfilt error: matrix must be complex.\n");
    push_complex(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(h_fourfilt(0.5, 2, "ffxx"), 1); }),
              "h_fourfilt: unknown filter type ffxx\n");
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
}

// The spatial filters: a constant passes the low-pass unchanged and vanishes
// under the high-pass; the progress shows on one line; the result is real.
TEST(SpatialFilter, ConstantThroughLowAndHighPass) {
    for (const char* word : {"lpf", "hpf"}) {
        fresh_stack();
        push_real(6, 4, {});
        std::fill(stack_top().re(), stack_top().re() + 24, 3.0f);
        EXPECT_EQ(capture_output([&] { EXPECT_EQ(h_realfilt(-1, 0, word), 0); }), "FFT...filter...IFFT...\n");
        EXPECT_EQ(stack_top().complex, 0);
        for (float v : top_values()) EXPECT_NEAR(v, word[0] == 'l' ? 3.0f : 0.0f, 1e-5) << word;
    }
}

// The real-to-complex path of lpf, hpf, bpf and brf against the complex
// path the same words take for a complex X (transform, filter, inverse
// transform, real part) on the same values with a zero imaginary plane: the
// same numbers to float rounding, on odd and even sizes (whose folded and
// Nyquist terms differ), at several thread counts.
TEST(SpatialFilter, RealPathMatchesTheComplexPath) {
    const int saved = thread_count();
    struct size {
        int w, h;
    } sizes[] = {{8, 8}, {7, 5}, {64, 33}, {33, 64}, {100, 64}, {31, 31}, {1, 9}, {2, 1}, {130, 47}};
    struct word {
        const char* name;
        double f1, f2;
    } words[] = {{"lpf", -1, 0}, {"hpf", 0.2, 2}, {"bpf", 0.3, 0}, {"brf", 0.25, 3}, {"lpf", 0.05, 0.01}};
    double worst = 0;
    for (int threads : {1, 3}) {
        set_thread_count(threads);
        for (const size& s : sizes)
            for (const word& w : words) {
                fresh_stack();
                std::vector<float> v(size_t(s.w) * s.h);
                for (size_t i = 0; i < v.size(); i++) v[i] = float((i * 2654435761u) % 1000) / 1000.0f;
                hf_entry c;
                ASSERT_EQ(hf_alloc_complex(c, s.w, s.h, "c"), 0);
                std::copy(v.begin(), v.end(), c.re());
                hf_range(c);
                hf_push(std::move(c));
                capture_output([&] { ASSERT_EQ(h_realfilt(w.f1, w.f2, w.name), 0); });
                std::vector<float> want = top_values();
                hf_entry r;
                ASSERT_EQ(hf_alloc_real(r, s.w, s.h, "r"), 0);
                std::copy(v.begin(), v.end(), r.re());
                hf_range(r);
                hf_push(std::move(r));
                EXPECT_EQ(capture_output([&] { ASSERT_EQ(h_realfilt(w.f1, w.f2, w.name), 0); }),
                          "FFT...filter...IFFT...\n");
                EXPECT_EQ(stack_top().complex, 0);
                std::vector<float> got = top_values();
                ASSERT_EQ(got.size(), want.size());
                double scale = 0, diff = 0;
                for (size_t i = 0; i < got.size(); i++) {
                    scale = std::max(scale, std::fabs(double(want[i])));
                    diff = std::max(diff, std::fabs(double(got[i]) - double(want[i])));
                }
                double rel = diff / std::max(scale, 1e-30);
                worst = std::max(worst, rel);
                EXPECT_LT(rel, 2e-6) << w.name << " " << s.w << "x" << s.h;
            }
    }
    set_thread_count(saved);
    std::printf("largest difference from the complex path: %.2g of the largest value\n", worst);
}
