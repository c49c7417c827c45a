// Start-up time and command throughput of the shell, and the speed of the
// random generator. Prints figures; asserts nothing.
//   bench_shell [commands]   (default 1000000 commands for the throughput run)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth/rng.h"

using clock_type = std::chrono::steady_clock;

static double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Wall time of one run of `argv`, started directly (no shell in between), its
// standard input from `in` and its output discarded.
static double time_exec(const std::vector<std::string>& args, const char* in = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);  // the child must not write our buffered output again
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen(in, "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double t = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "failed: %s\n", argv[0]);
    return t;
}

static double median_ms(const std::vector<std::string>& args, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; i++) t.push_back(time_exec(args) * 1000);
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

int main(int argc, char** argv) {
    long commands = argc > 1 ? std::atol(argv[1]) : 1000000;
    char dir[] = "/tmp/altorra-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir, bin = ALTORRA_BIN;

    std::string empty = d + "/empty.cmd";
    std::fclose(std::fopen(empty.c_str(), "w"));
    double baseline = median_ms({"/bin/true"}, 51);
    std::printf("start-up to the first prompt (stdin at its end): %.2f ms (process baseline %.2f ms)\n",
                median_ms({bin}, 51), baseline);
    std::printf("start-up to the end of an empty command file:    %.2f ms\n", median_ms({bin, empty}, 51));

    // Cheap stack commands, five to a cycle, one per line.
    std::string script = d + "/many.cmd";
    FILE* f = std::fopen(script.c_str(), "w");
    const char* cycle[] = {"zero 4 4", "dup", "swap", "pop", "pop"};
    for (long i = 0; i < commands; i++) std::fprintf(f, "%s\n", cycle[i % 5]);
    std::fclose(f);
    double t = time_exec({bin, script});
    std::printf("%ld cheap commands, echoed:     %.3f s, %.0f commands/s\n", commands, t, commands / t);
    std::string quiet = d + "/quiet.cmd";
    std::system(("(echo 'set echo_cmd FALSE'; cat " + script + ") > " + quiet).c_str());
    t = time_exec({bin, quiet});
    std::printf("%ld cheap commands, not echoed: %.3f s, %.0f commands/s\n", commands, t, commands / t);

    const long draws = 20000000;
    struct {
        const char* name;
        double (*draw)();
    } gens[] = {{"ran1", ran1}, {"avg4_rand", avg4_rand}, {"gauss_rand", gauss_rand}};
    for (auto& g : gens) {
        seed_ran1(1802, 9373);
        double sink = 0;
        auto t0 = clock_type::now();
        for (long i = 0; i < draws; i++) sink += g.draw();
        double s = seconds_since(t0);
        std::printf("%-10s %.1f million draws/s (checksum %.3f)\n", g.name, draws / s / 1e6, sink);
    }
    std::system(("rm -rf " + d).c_str());
    return 0;
}
