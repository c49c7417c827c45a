// Speed and memory of the spectral synthesis. Prints figures; asserts nothing.
//   bench_fracsyn [N ...]   (default 1024 2048 4096)
// For each size:
//   - a whole `altorra` process running `fracsyn N` (wall time, peak memory);
//   - the bare FFTW transform of that size as one two-dimensional plan made
//     with FFTW_ESTIMATE on split planes (planning and execution);
//   - the system's transform (fftnf) of that size, first call and a repeat;
//   - the spectral fill alone;
//   - a single-threaded numpy/scipy.fft synthesis script of that size.
#include <fftw3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "synth/rng.h"
#include "synth/synth.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct run_result {
    double seconds;
    double peak_mib;
};

// Runs a shell command line in a child; wall time and the child's peak RSS.
run_result run(const std::string& cmd) {
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    double t = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return {t, double(ru.ru_maxrss) / 1024.0};
}

// The best of `reps` runs.
run_result best_run(const std::string& cmd, int reps) {
    run_result best{1e30, 0};
    for (int i = 0; i < reps; i++) {
        run_result r = run(cmd);
        if (r.seconds < best.seconds) best = r;
    }
    return best;
}

std::vector<float> test_planes(int n) {
    std::vector<float> v(2 * size_t(n) * n);
    for (size_t i = 0; i < v.size(); i++) v[i] = float((i * 2654435761u) % 1000) / 1000.0f - 0.5f;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1024, 2048, 4096};

    char dir[] = "/tmp/altorra-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string d = dir, bin = ALTORRA_BIN;
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/') + 1) + "fracsyn_scipy.py";

    settings_defaults();
    stack_init(4);
    for (int n : sizes) {
        std::printf("=== %d x %d\n", n, n);
        std::string cmd = d + "/f.cmd";
        FILE* f = std::fopen(cmd.c_str(), "w");
        std::fprintf(f, "set seed 7\nfracsyn %d\n", n);
        std::fclose(f);
        int reps = n <= 2048 ? 5 : 3;
        run_result a = best_run(bin + " " + cmd + " > /dev/null", reps);
        run_result base = best_run(bin + " /dev/null > /dev/null", reps);
        std::printf("altorra process, fracsyn %d:        %7.3f s  peak %6.1f MiB"
                    "  (empty process %.3f s, %.1f MiB)\n",
                    n, a.seconds, a.peak_mib, base.seconds, base.peak_mib);

        // The bare FFTW two-dimensional plan with quick planning.
        std::vector<float> v = test_planes(n);
        float* re = v.data();
        float* im = v.data() + size_t(n) * n;
        auto t0 = clock_type::now();
        fftwf_iodim dims[2] = {{n, n, n}, {n, 1, 1}};
        fftwf_plan p = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, re, im, re, im, FFTW_ESTIMATE);
        double plan_s = seconds_since(t0);
        t0 = clock_type::now();
        fftwf_execute(p);
        double exec_s = seconds_since(t0);
        t0 = clock_type::now();
        fftwf_execute(p);
        double exec2_s = seconds_since(t0);
        fftwf_destroy_plan(p);
        std::printf("bare FFTW_ESTIMATE 2-D split plan:  %7.3f s  (planning %.3f s, repeat %.3f s)\n",
                    plan_s + exec_s, plan_s, exec2_s);

        // The system's transform.
        v = test_planes(n);
        re = v.data();
        im = v.data() + size_t(n) * n;
        const int dd[2] = {n, n};
        t0 = clock_type::now();
        fftnf(2, dd, re, im, -1, 1.0);
        double first = seconds_since(t0);
        t0 = clock_type::now();
        fftnf(2, dd, re, im, +1, -2.0);
        double again = seconds_since(t0);
        std::printf("fftnf (banded passes):              %7.3f s  (repeat, other sign, scaled %.3f s)\n",
                    first, again);
        v.clear();
        v.shrink_to_fit();

        vars.seed = 7;
        seed_from_clock = 0;
        t0 = clock_type::now();
        spectral_fill(n, n, 0.9f);
        std::printf("spectral fill alone:                %7.3f s\n", seconds_since(t0));
        stack_top().release();

        run_result s = best_run("OMP_NUM_THREADS=1 /usr/bin/python3 " + script + " " +
                                    std::to_string(n) + " > /dev/null",
                                n <= 2048 ? 3 : 2);
        std::printf("scipy.fft complex64 script process: %7.3f s  peak %6.1f MiB\n", s.seconds,
                    s.peak_mib);
        std::printf("ratio altorra / scipy:              %7.2f\n", a.seconds / s.seconds);
        std::fflush(stdout);
    }
    std::remove((d + "/f.cmd").c_str());
    rmdir(dir);
    return 0;
}
