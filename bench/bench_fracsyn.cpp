// Speed and memory of the spectral synthesis. Prints figures; asserts nothing.
//   bench_fracsyn [N ...]   (default 1024 4096 8192)
// For each size, interleaved runs (medians, with the load average beside):
//   - a whole `altorra` process running `fracsyn N` (wall time, peak memory);
//   - the peer: a whole numpy/scipy.fft process synthesising the same kind
//     of surface real-to-complex on every core (bench/fracsyn_scipy.py:
//     random phases, 1/f^beta amplitudes, irfft2 with workers=-1);
//   - the same script on one worker, for the single-thread comparison;
// then the system's complex transform (fftnf) of that size, which cfillarray
// and the odd sizes of fracsyn take, and the spectral fill of cfillarray.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parallel.h"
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

// Medians of the times and of the peaks.
run_result median(std::vector<run_result> v) {
    std::vector<double> t, m;
    for (const run_result& r : v) {
        t.push_back(r.seconds);
        m.push_back(r.peak_mib);
    }
    std::sort(t.begin(), t.end());
    std::sort(m.begin(), m.end());
    return {t[t.size() / 2], m[m.size() / 2]};
}

double load_average() {
    double l[1] = {-1};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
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
    if (sizes.empty()) sizes = {1024, 4096, 8192};

    char dir[] = "/tmp/altorra-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string d = dir, bin = ALTORRA_BIN;
    std::string script = __FILE__;
    script = script.substr(0, script.rfind('/') + 1) + "fracsyn_scipy.py";
    // numpy's BLAS settings of this machine left out for the peer alone.
    const std::string python = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 ";

    settings_defaults();
    stack_init(4);
    std::printf("%d thread(s) (ALTORRA_THREADS); peer: %s%s N 2.1 [workers]\n", thread_count(), python.c_str(),
                script.c_str());
    for (int n : sizes) {
        std::printf("=== %d x %d\n", n, n);
        std::string cmd = d + "/f.cmd";
        FILE* f = std::fopen(cmd.c_str(), "w");
        std::fprintf(f, "set seed 7\nfracsyn %d\n", n);
        std::fclose(f);
        const std::string own = bin + " " + cmd + " > /dev/null";
        const std::string peer = python + script + " " + std::to_string(n) + " 2.1 -1 > /dev/null";
        const std::string peer1 = python + script + " " + std::to_string(n) + " 2.1 1 > /dev/null";
        int reps = n <= 2048 ? 7 : 5;
        std::vector<run_result> a, s, s1;
        double load0 = load_average();
        for (int r = 0; r < reps; r++) {
            a.push_back(run(own));
            s.push_back(run(peer));
            s1.push_back(run(peer1));
        }
        double load1 = load_average();
        run_result ma = median(a), ms = median(s), ms1 = median(s1);
        std::printf("altorra process, fracsyn %d:          %7.3f s  peak %7.1f MiB\n", n, ma.seconds, ma.peak_mib);
        std::printf("scipy irfft2 script, all workers:     %7.3f s  peak %7.1f MiB\n", ms.seconds, ms.peak_mib);
        std::printf("scipy irfft2 script, one worker:      %7.3f s  peak %7.1f MiB\n", ms1.seconds, ms1.peak_mib);
        std::printf(
            "speed altorra / scipy all workers:    %7.2f   (medians of %d interleaved runs, load %.1f .. %.1f)\n",
            ms.seconds / ma.seconds, reps, load0, load1);

        // The complex transform and the complex spectrum (cfillarray).
        std::vector<float> v = test_planes(n);
        const int dd[2] = {n, n};
        auto t0 = clock_type::now();
        fftnf(2, dd, v.data(), v.data() + size_t(n) * n, -1, 1.0);
        std::printf("fftnf complex %d x %d:              %7.3f s\n", n, n, seconds_since(t0));
        v.clear();
        v.shrink_to_fit();
        vars.seed = 7;
        seed_from_clock = 0;
        t0 = clock_type::now();
        spectral_fill(n, n, 0.9f);
        std::printf("cfillarray's spectral fill:           %7.3f s\n", seconds_since(t0));
        stack_top().release();
        std::fflush(stdout);
    }
    std::remove((d + "/f.cmd").c_str());
    rmdir(dir);
    return 0;
}
