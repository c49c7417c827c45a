// Speed of `erode`: droplets with the default parameters over a fractal
// surface, on one thread and on all, with how well the surface drains before
// and after (D8 sinks, share of points draining 100 or more, the largest
// accumulation). Prints figures; asserts nothing.
//   bench_erode [size [droplets [wrap [D]]]]
// Without a size: 1024 and 4096, 1,000,000 droplets each, D 2.2, wrapping as
// the command would (fracsyn surfaces tile). Also `thermal` 50 iterations.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "../tests/unit/drainage.h"
#include "core/parallel.h"
#include "hydro/erode.h"
#include "hydro/thermal.h"
#include "shell/settings.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The processor time of the whole process: on a shared machine the fairer
// figure for one thread.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct timing {
    double wall, cpu;
};

void print_drainage(const char* when, const hf_entry& e) {
    const drainage d = measure_drainage(e.re(), e.xsize, e.ysize);
    std::printf("  drainage %-6s sinks %ld, draining 100 or more %.2f %%, largest %ld\n", when, d.sinks,
                100 * d.share_100, d.largest);
}

// Best of `runs` runs of fn on fresh copies of src, on `threads` threads:
// wall and processor seconds.
template <class Fn>
timing best_of(const hf_entry& src, int threads, int runs, Fn fn, hf_entry* last) {
    set_thread_count(threads);
    timing best{1e30, 1e30};
    for (int r = 0; r < runs; r++) {
        hf_entry work;
        if (hf_copy(work, src)) std::exit(1);
        const double c0 = cpu_seconds();
        auto t0 = clock_type::now();
        fn(work);
        best.wall = std::min(best.wall, seconds_since(t0));
        best.cpu = std::min(best.cpu, cpu_seconds() - c0);
        if (last && r == runs - 1) *last = std::move(work);
    }
    return best;
}

void bench(int n, long long droplets, bool wrap, double dim, int all) {
    vars.seed = 1;
    seed_from_clock = 0;
    if (fracsyn(n, float(dim))) std::exit(1);
    std::printf("\n");
    const hf_entry& src = stack_top();
    const erode_params p;
    std::printf("erode %d x %d%s, D %.2f, %lld droplets (radius %d, %d steps), best of 3:\n", n, n,
                wrap ? " wrapping" : "", dim, droplets, p.radius, p.max_steps);
    print_drainage("before", src);
    hf_entry eroded;
    for (int threads : {1, all}) {
        const timing t = best_of(
            src, threads, 3, [&](hf_entry& w) { erode_field(w, wrap, p, droplets, 1); }, &eroded);
        std::printf("\n  %2d thread%s %.3f s, %.0f droplets/s (processor time %.3f s)\n", threads,
                    threads == 1 ? ": " : "s:", t.wall, double(droplets) / t.wall, t.cpu);
    }
    print_drainage("after", eroded);
    for (int threads : {1, all}) {
        const timing t = best_of(
            src, threads, 2, [&](hf_entry& w) { thermal_field(w, wrap, 50, 4.0 / n, 0.5, nullptr); }, nullptr);
        std::printf("  thermal 50 iterations, %2d thread%s %.3f s (processor time %.3f s)\n", threads,
                    threads == 1 ? ": " : "s:", t.wall, t.cpu);
    }
}

}  // namespace

int main(int argc, char** argv) {
    settings_defaults();
    stack_init(4);
    const int all = thread_count();
    if (argc > 1) {
        const int n = std::atoi(argv[1]);
        const long long droplets = argc > 2 ? std::atoll(argv[2]) : 1000000;
        const bool wrap = argc > 3 ? std::atoi(argv[3]) != 0 : true;
        const double dim = argc > 4 ? std::atof(argv[4]) : 2.2;
        bench(n, droplets, wrap, dim, all);
        return 0;
    }
    for (int n : {1024, 4096}) bench(n, 1000000, true, 2.2, all);
    return 0;
}
