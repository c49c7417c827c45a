// Speed of `erode`: droplets with the default parameters over a fractal
// surface, on one core. Prints figures; asserts nothing.
//   bench_erode [size [droplets [wrap]]]   (default 4096, 1000000 and 0)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "hydro/erode.h"
#include "shell/settings.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    long long droplets = argc > 2 ? std::atoll(argv[2]) : 1000000;
    bool wrap = argc > 3 && std::atoi(argv[3]) != 0;
    settings_defaults();
    stack_init(4);
    vars.seed = 1;
    seed_from_clock = 0;
    if (fracsyn(n, 2.1f)) return 1;
    std::printf("\n");
    const hf_entry& src = stack_top();
    const erode_params p;
    double best = 1e30;
    // Best of three runs, each on a fresh copy of the surface.
    for (int r = 0; r < 3; r++) {
        hf_entry work;
        if (hf_copy(work, src)) return 1;
        seed_rand(r + 1);
        auto t0 = clock_type::now();
        erode_field(work, wrap, p, droplets);
        best = std::min(best, seconds_since(t0));
    }
    std::printf("\nerode %d x %d%s, %lld droplets (radius %d, %d steps): %.3f s, %.0f droplets/s\n", n, n,
                wrap ? " wrapping" : "", droplets, p.radius, p.max_steps, best, double(droplets) / best);
    return 0;
}
