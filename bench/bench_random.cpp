// Speed of `random` against a bare loop of the same generator filling the same
// array. Prints figures; asserts nothing.
//   bench_random [xsize [ysize]]   (default 4096 4096)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell/settings.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Best of three runs of `random` (the matrix is released between runs).
double time_random(int xs, int ys) {
    double best = 1e30;
    for (int r = 0; r < 3; r++) {
        vars.seed = 1;
        seed_from_clock = 0;
        auto t0 = clock_type::now();
        hf_random(xs, ys);
        best = std::min(best, seconds_since(t0));
        stack_top().release();
    }
    return best;
}

// Best of three runs of the bare loop into a freshly allocated array.
double time_bare(int xs, int ys, bool bell) {
    double best = 1e30;
    const size_t n = size_t(xs) * size_t(ys);
    for (int r = 0; r < 3; r++) {
        auto t0 = clock_type::now();
        float* a = static_cast<float*>(std::calloc(n, sizeof(float)));
        if (!a) return 0;
        seed_rand(1);
        if (bell)
            for (size_t i = 0; i < n; i++) a[i] = float(avg4_rand());
        else
            for (size_t i = 0; i < n; i++) a[i] = float(ran1());
        best = std::min(best, seconds_since(t0));
        volatile float sink = a[n / 2];
        (void)sink;
        std::free(a);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int xs = argc > 1 ? std::atoi(argv[1]) : 4096;
    int ys = argc > 2 ? std::atoi(argv[2]) : xs;
    settings_defaults();
    stack_init(4);
    for (int bell : {1, 0}) {
        vars.randgauss = bell;
        double t = time_random(xs, ys);
        double bare = time_bare(xs, ys, bell);
        std::printf("random %d %d, randgauss %s: %.3f s, bare loop %.3f s, ratio %.2f\n", xs, ys,
                    bell ? "TRUE " : "FALSE", t, bare, t / bare);
    }
    return 0;
}
