// Speed of `evolve`: steps of the landscape-evolution model on a fractal
// surface that does not wrap, on one thread and on all, against a plain
// single-threaded textbook implementation of the same model (the priority
// flood, receivers, stack, implicit incision and explicit diffusion of
// tests/unit/evolve_reference.h, every step); and how the result drains (D8
// sinks, the largest catchment, the slope-area concavity of the points
// draining 100 or more). Prints figures; asserts nothing.
//   bench_evolve [size [steps]]      default 1024 and 4096, 50 steps
//   bench_evolve steady [size ...]   run to steady state (default 512 and 1024)
// The surface: seed 7, fracsyn size 2.2; the default parameters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "../tests/unit/drainage.h"
#include "../tests/unit/evolve_reference.h"
#include "../tests/unit/slope_area.h"
#include "core/parallel.h"
#include "hydro/evolve.h"
#include "shell/settings.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Processor time adds up over the threads of the process, so a run on several threads can show
// more of it than wall time.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Works through globals and the terrain stack, so stack_init must have run first. The seed is set
// anew on each call, and the caller gets its own copy of the stack top, which it can change in
// place.
hf_entry surface(int n) {
    vars.seed = 7;
    seed_from_clock = 0;
    if (fracsyn(n, 2.2f)) std::exit(1);
    std::printf("\n");
    hf_entry e;
    if (hf_copy(e, stack_top())) std::exit(1);
    return e;
}

// The catchment is given as a share of all points: 5000 points on a 512 x 512 field (262144
// points) print as 1.9 %.
void print_drainage(const char* when, const hf_entry& e) {
    const drainage d = measure_drainage(e.re(), e.xsize, e.ysize);
    const slope_area_fit f = fit_slope_area(e.re(), e.xsize, e.ysize, 100);
    std::printf("  %-7s D8 sinks %ld, largest catchment %ld (%.1f %%), concavity %.3f (R^2 %.3f, %ld points)\n", when,
                d.sinks, d.largest, 100.0 * double(d.largest) / double(e.count()), f.concavity, f.r2, f.points);
}

void bench(int n, long long steps, int all) {
    hf_entry src = surface(n);
    evolve_params p;
    p.steps = steps;
    std::printf("evolve %lld on seed 7; fracsyn %d 2.2 (not wrapping), K %g m %g D %g U %g dt %g:\n", steps, n, p.K,
                p.m, p.D, p.U, p.dt);
    print_drainage("before", src);
    cell_spacing sp;
    hf_entry out;
    double best[2] = {1e30, 1e30};
    // Index 0 is one thread and index 1 all of them; best[] uses the same order, and the summary
    // line at the end relies on it.
    int threads[2] = {1, all};
    for (int t = 0; t < 2; t++) {
        set_thread_count(threads[t]);
        for (int run = 0; run < 2; run++) {
            // evolve_field works in place, so each run needs a fresh copy of src. The copy is made
            // before the clocks are read and stays out of the timing.
            hf_entry work;
            if (hf_copy(work, src)) std::exit(1);
            const double c0 = cpu_seconds();
            auto t0 = clock_type::now();
            evolve_result r;
            if (evolve_field(work, false, sp, p, evolve_maps(), &r)) std::exit(1);
            const double wall = seconds_since(t0), cpu = cpu_seconds() - c0;
            best[t] = std::min(best[t], wall);
            std::printf("  %2d thread%s: %.3f s (%.1f ms a step, processor %.3f s)\n", threads[t],
                        threads[t] == 1 ? " " : "s", wall, 1000 * wall / double(steps), cpu);
            // The pass on all threads comes last and overwrites the earlier one, so the drainage
            // and the comparison below use its result.
            if (run == 1) out = std::move(work);
        }
    }
    print_drainage("after", out);
    reference_model ref;
    // The reference starts from the same heights, also without wrapping, and takes its parameters
    // from p, so the two results can be compared point by point.
    ref.init(src.re(), n, n, false);
    ref.K = p.K;
    ref.m = p.m;
    ref.D = p.D;
    ref.U = p.U;
    ref.dt = p.dt;
    ref.eps = 1e-6;
    auto t0 = clock_type::now();
    for (long long s = 0; s < steps; s++) ref.step();
    const double wall = seconds_since(t0);
    double diff = 0;
    // ref.z is compared on a scale where the starting surface spans 0..1, so out is mapped with
    // the range of src, not its own. With src from -1 to 3, an evolved height of 1 becomes 0.5.
    const double lo = src.min, range = double(src.max) - src.min;
    for (size_t i = 0; i < src.count(); i++)
        diff = std::max(diff, std::fabs((double(out.re()[i]) - lo) / range - ref.z[i]));
    // The factors are textbook time over evolve time, so above 1 evolve is faster: 10 s against
    // 0.5 s prints 20.0x. The textbook is timed once, evolve as the better of two runs.
    std::printf(
        "  textbook, one thread: %.3f s (%.1f ms a step); all cores %.1fx the textbook, one thread %.1fx; "
        "largest difference %.1e of the range\n",
        wall, 1000 * wall / double(steps), wall / best[1], wall / best[0], diff);
}

// A single run, in place, with the default step limit and stop threshold; r.steady tells whether
// it settled. The thread count stays as the program started with it.
void steady(int n) {
    hf_entry e = surface(n);
    evolve_params p;
    std::printf(
        "evolve to steady state on seed 7; fracsyn %d 2.2 (not wrapping), K %g m %g D %g U %g dt %g, stop %g:\n", n,
        p.K, p.m, p.D, p.U, p.dt, p.stop);
    print_drainage("before", e);
    auto t0 = clock_type::now();
    evolve_result r;
    if (evolve_field(e, false, cell_spacing(), p, evolve_maps(), &r)) std::exit(1);
    std::printf("  %s after %lld steps, %.2f s, last change %.2e of the range\n", r.steady ? "steady" : "NOT steady",
                r.steps, seconds_since(t0), r.change);
    hf_range(e);
    print_drainage("after", e);
}

}  // namespace

int main(int argc, char** argv) {
    settings_defaults();
    stack_init(4);
    // Read before bench changes the thread count, since afterwards it would no longer tell the
    // starting value.
    const int all = thread_count();
    if (argc > 1 && std::strcmp(argv[1], "steady") == 0) {
        if (argc == 2) {
            steady(512);
            steady(1024);
        }
        // Sizes start at argv[2]; without them this loop does nothing and the two defaults above
        // have run.
        for (int k = 2; k < argc; k++) steady(std::atoi(argv[k]));
        return 0;
    }
    // The step count is the second argument, so it can only be given together with a size.
    const long long steps = argc > 2 ? std::atoll(argv[2]) : 50;
    if (argc > 1) {
        bench(std::atoi(argv[1]), steps, all);
    } else {
        bench(1024, steps, all);
        bench(4096, steps, all);
    }
    return 0;
}
