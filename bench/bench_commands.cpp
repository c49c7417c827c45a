// Every command that computes on a field, timed as the operation alone on a
// fractal surface, against one memory pass over a field of the same size.
// Prints figures; asserts nothing.
//
//   bench_commands [size [word]]   (default 4096; the surface is size x size;
//                                  with a word, only the commands it begins)
//
// Each row: the command, the best of a few runs of the command alone (its
// operands are prepared untimed before each run), the ratio to one in-place
// memory pass (read and write every element once) and to a pass that writes
// a fresh result matrix, how long the command takes to stop when an
// interrupt is raised half way through it, and a peer where one exists:
// netpbm's pnmsmooth on a binary 16-bit grey map beside a whole altorra
// process doing the same (read it, smooth, write 16-bit samples), GRASS
// r.watershed -s (the run alone, in a temporary location) when GRASS is
// installed, and the nearest scipy operation in-process (via
// /usr/bin/python3). The thread count is ALTORRA_THREADS (default every
// core), printed in the heading.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "store/hf.h"

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

FILE* report = nullptr;  // the table goes here; the commands' output goes nowhere
int quiet_fd = -1, table_fd = -1;

void quiet() {
    std::fflush(stdout);
    dup2(quiet_fd, 1);
}
void loud() {
    std::fflush(stdout);
    dup2(table_fd, 1);
}

hf_entry surface;  // the fractal surface every case starts from

// One case: setup lines (untimed; "$" is replaced by the size) and the timed line.
struct bench_case {
    const char* setup;
    const char* line;
    const char* peer;  // key of the scipy peer, or null
};

std::string with_size(const char* s, int n) {
    std::string r;
    for (const char* p = s; *p; p++) {
        if (*p == '$') r += std::to_string(n);
        else if (*p == '%') r += std::to_string(n / 2);
        else r += *p;
    }
    return r;
}

// The surface alone on the stack, as a session that goes on working would
// have it: the other entries are dropped (their memory goes to the store's
// pool, as a command's replaced operands do) and X takes the surface's
// values in place where it can, rather than a clear that gives every array
// back, after which the next command's result would meet fresh pages.
void reset_stack() {
    for (int i = 0; i < stack.stacksize; i++)
        if (i != stack.top) stack.slots[i].release();
    hf_entry& x = stack_top();
    if (x.empty() || x.complex || x.xsize != surface.xsize || x.ysize != surface.ysize) {
        hf_entry e;
        hf_copy(e, surface);
        hf_replace_top(std::move(e));
    } else {
        parallel_copy(x.re(), surface.re(), surface.count() * sizeof(float));
        x.min = surface.min;
        x.max = surface.max;
        x.set_name(surface.name);
    }
}

// User and system CPU seconds of the whole process so far (every thread).
void cpu_seconds(double* user, double* sys) {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    *user = double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
    *sys = double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
}

// The best of `runs` timings; *kernel gets the system time's share of that
// run's CPU time (page faults, the kernel zeroing fresh memory, the threads'
// waking).
double time_case(const bench_case& c, int n, int runs, double* kernel) {
    double best = 1e30;
    *kernel = 0;
    for (int r = 0; r < runs; r++) {
        quiet();
        reset_stack();
        if (*c.setup) exec_line(with_size(c.setup, n).c_str());
        std::string line = with_size(c.line, n);
        set_var("seed", "7");
        double u0, s0, u1, s1;
        cpu_seconds(&u0, &s0);
        auto t0 = clock_type::now();
        exec_line(line.c_str());
        double t = since(t0);
        cpu_seconds(&u1, &s1);
        loud();
        if (t < best) {
            best = t;
            double cpu = (u1 - u0) + (s1 - s0);
            *kernel = cpu > 0 ? (s1 - s0) / cpu : 0;
        }
    }
    return best;
}

// The time from an interrupt raised half way through the command (after half
// its measured time t) to its return; negative when it ended first.
double stop_time(const bench_case& c, int n, double t) {
    quiet();
    reset_stack();
    if (*c.setup) exec_line(with_size(c.setup, n).c_str());
    std::string line = with_size(c.line, n);
    set_var("seed", "7");
    clock_type::time_point raised;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(t / 2));
        raised = clock_type::now();
        request_interrupt();
    });
    exec_line(line.c_str());
    auto ended = clock_type::now();
    raiser.join();
    clear_interrupt();
    loud();
    return std::chrono::duration<double>(ended - raised).count();
}

// One in-place pass and one pass into a fresh matrix over an n x n field.
void memory_passes(int n, double* pass, double* fresh) {
    *pass = *fresh = 1e30;
    size_t count = size_t(n) * n;
    hf_entry a;
    hf_copy(a, surface);
    for (int r = 0; r < 5; r++) {
        float* p = a.re();
        auto t0 = clock_type::now();
        for (size_t i = 0; i < count; i++) p[i] = p[i] * 0.999f;
        *pass = std::min(*pass, since(t0));
        t0 = clock_type::now();
        hf_entry b;
        hf_alloc_real(b, n, n, "fresh");
        float* q = b.re();
        for (size_t i = 0; i < count; i++) q[i] = p[i] * 0.999f;
        *fresh = std::min(*fresh, since(t0));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The field as a binary 16-bit grey map (the form netpbm writes by default),
// trunc(65535 v) most significant byte first.
void write_pgm16(const hf_entry& e, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P5\n%d %d\n65535\n", e.xsize, e.ysize);
    std::vector<unsigned char> row(2 * size_t(e.xsize));
    for (int y = 0; y < e.ysize; y++) {
        for (int x = 0; x < e.xsize; x++) {
            double v = std::min(1.0, std::max(0.0, double(e.at(x, y))));
            unsigned q = unsigned(65535.0 * v);
            row[2 * size_t(x)] = (unsigned char)(q >> 8);
            row[2 * size_t(x) + 1] = (unsigned char)q;
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

double run_seconds(const std::string& cmd) {
    auto t0 = clock_type::now();
    int rc = std::system(cmd.c_str());
    double t = since(t0);
    return rc == 0 ? t : -1;
}

// GRASS r.watershed -s on the same surface in a temporary location: the
// seconds of the r.watershed run alone; 0 when GRASS is not installed, -1
// when the run fails.
double grass_watershed(int n, const std::string& dir) {
    if (std::system("command -v grass > /dev/null 2>&1") != 0) return 0;
    std::string script = dir + "/watershed.sh";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) return -1;
    std::fprintf(f,
                 "r.in.bin -f input=%s/f.raw output=f rows=%d cols=%d bytes=4 north=%d south=0 east=%d "
                 "west=0 --quiet || exit 1\n"
                 "g.region raster=f || exit 1\n"
                 "t0=$(date +%%s.%%N)\n"
                 "r.watershed -s elevation=f accumulation=acc --quiet || exit 1\n"
                 "t1=$(date +%%s.%%N)\n"
                 "echo \"$t1 - $t0\" | bc > %s/watershed.txt\n",
                 dir.c_str(), n, n, n, n, dir.c_str());
    std::fclose(f);
    std::string cmd = "cd " + dir + " && grass --tmp-location XY --exec sh " + script + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    FILE* r = std::fopen((dir + "/watershed.txt").c_str(), "r");
    double s = -1;
    if (!r || std::fscanf(r, "%lf", &s) != 1) s = -1;
    if (r) std::fclose(r);
    return s;
}

std::map<std::string, double> scipy_peers(int n, const std::string& raw) {
    std::map<std::string, double> m;
    std::string cmd =
        "/usr/bin/python3 " BENCH_DIR "/commands_scipy.py " + std::to_string(n) + " " + raw + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return m;
    char name[64];
    double s;
    while (std::fscanf(p, "%63s %lf", name, &s) == 2) m[name] = s;
    pclose(p);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    if (n < 16) n = 16;
    table_fd = dup(1);
    quiet_fd = open("/dev/null", O_WRONLY);
    report = fdopen(dup(table_fd), "w");
    settings_defaults();
    stack_init(8);
    quiet();
    set_var("seed", "7");
    exec_line(("fracsyn " + std::to_string(n) + " 2.1").c_str());
    hf_copy(surface, stack_top());
    loud();

    char dir[] = "/tmp/bench_commands_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    {
        FILE* f = std::fopen((d + "/f.raw").c_str(), "wb");
        std::fwrite(surface.re(), sizeof(float), surface.count(), f);
        std::fclose(f);
        quiet();
        exec_line("clear");
        hf_entry e;
        hf_copy(e, surface);
        hf_push(std::move(e));
        exec_line(("save " + d + "/f.mat").c_str());
        loud();
        write_pgm16(surface, d + "/f16.pgm");
    }

    double pass, fresh;
    memory_passes(n, &pass, &fresh);
    std::fprintf(report, "fields of %d x %d, %d thread(s); one memory pass %.1f ms, with a fresh result %.1f ms\n", n,
                 n, thread_count(), pass * 1e3, fresh * 1e3);
    std::fprintf(report, "stop ms: from an interrupt raised half way to the command's return (- : too short)\n");
    std::fprintf(report, "sys %%: the system time's share of the command's CPU time\n");
    std::fprintf(report, "%-26s %10s %8s %8s %6s %8s   %s\n", "command", "ms", "x pass", "x fresh", "sys %", "stop ms",
                 "peer");

    std::map<std::string, double> peers = scipy_peers(n, d + "/f.raw");
    // pnmsmooth beside the same work done by a whole altorra process: a
    // binary 16-bit grey map read, smoothed and written as 16-bit samples.
    const std::string pnm_cmd = "pnmsmooth " + d + "/f16.pgm > " + d + "/s16.pgm";
    {
        FILE* f = std::fopen((d + "/smooth.cmd").c_str(), "w");
        std::fprintf(f, "load f16.pgm\nsmooth 0.5\nsave s.r16\nquit\n");
        std::fclose(f);
    }
    const std::string own_cmd = "cd " + d + " && " ALTORRA_BIN " smooth.cmd > /dev/null";
    double pnm = -1, own_smooth = -1;
    if (std::system("command -v pnmsmooth > /dev/null 2>&1") == 0) {
        std::vector<double> a, b;
        for (int r = 0; r < 5; r++) {
            a.push_back(run_seconds(pnm_cmd + " 2>/dev/null"));
            b.push_back(run_seconds(own_cmd));
        }
        pnm = median(a);
        own_smooth = median(b);
    }
    double watershed = grass_watershed(n, d);

    const char* cplx = "dup;* 0.5;cjoin";
    const bench_case cases[] = {
        {"", "smooth 0.5", "smooth"},
        {"", "nsmooth 1", "nsmooth"},
        {"", "nsmooth 3 0.2 0.8", nullptr},
        {"", "diff", "diff"},
        {"", "dif2", "dif2"},
        {"", "lslope 0.01 1", nullptr},
        {"", "lcurve 0.01 1", nullptr},
        {"", "fillbasin 1", "fillbasin"},
        {"", "flowmap", nullptr},
        {"", "+ 0.5", "+"},
        {"", "* 1.5", nullptr},
        {"", "/ 1.5", nullptr},
        {"", "^ 1.5", nullptr},
        {"", "pow 0.5", nullptr},
        {"", "abs", nullptr},
        {"", "sin", "sin"},
        {"", "log", nullptr},
        {"", "asin", nullptr},
        {"", "tan", nullptr},
        {"", "atan", nullptr},
        {"", "invert", nullptr},
        {"", "modulus 0.1", nullptr},
        {"", "discrete 0.1", nullptr},
        {"", "floor 0.3 0.1", nullptr},
        {"", "ceiling 0.7 0.1", nullptr},
        {"", "normalize 0 1", nullptr},
        {"", "negate", nullptr},
        {"", "equalize", nullptr},
        {"", "histogram 20", nullptr},
        {"", "tile?", nullptr},
        {"dup", "add", nullptr},
        {"dup", "sub", nullptr},
        {"dup", "mul", nullptr},
        {"dup;+ 1", "div", nullptr},
        {"dup", "exp", nullptr},
        {"dup", "rmag", nullptr},
        {"dup", "comneg", nullptr},
        {"dup", "compos", nullptr},
        {"", "zedge 0.5 1", nullptr},
        {"", "rotate 90", "rotate"},
        {"", "rot3", nullptr},
        {"", "clip 0 0 % %", nullptr},
        {"", "rescale % %", "rescale"},
        {"", "half", nullptr},
        {"", "double 0.5 0", "double"},
        {"dup", "joinx", nullptr},
        {"dup", "joiny", nullptr},
        {"", "peak 0.5 0.5", nullptr},
        {"", "gauss 0.5 0.5 0.3 0.5", nullptr},
        {"", "ring 0.5 0.5 0.25 0.2 0.5", nullptr},
        {"", "yslope 1 1 1", nullptr},
        {"", "crater 100", nullptr},
        {"dup", "twist 1", nullptr},
        {"dup", "bloom 0.1", nullptr},
        {"dup;dup;* 0.01;cjoin", "cwarp 0.01", nullptr},
        {"", "lpf 0.1 0.01", "lpf"},
        {"", "hpf 0.1 0.01", nullptr},
        {"", "bpf 0.1 0.3", nullptr},
        {"", "brf 0.1 0.3", nullptr},
        {cplx, "fft", "fft"},
        {cplx, "ifft", nullptr},
        {cplx, "ffhp 0.1 0.01", nullptr},
        {cplx, "fflp 0.1 0.01", nullptr},
        {cplx, "ffbp 0.1 0.3", nullptr},
        {cplx, "ffbr 0.1 0.3", nullptr},
        {cplx, "cswap", nullptr},
        {"dup", "cjoin", nullptr},
        {cplx, "csplit", nullptr},
        {cplx, "cdiff", nullptr},
        {cplx, "cint", nullptr},
        {cplx, "cmag", nullptr},
        {cplx, "cpolar", nullptr},
        {cplx, "crect", nullptr},
        {"", "random $ $", nullptr},
        {"", "cfillarray $", nullptr},
        {"", "fracsyn $", nullptr},
        {"", "zero $ $", nullptr},
        {"", "const 0.5 $ $", nullptr},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    for (const bench_case& c : cases) {
        if (!only.empty() && std::strncmp(c.line, only.c_str(), only.size()) != 0) continue;
        int runs = std::strcmp(c.line, "flowmap") == 0 || std::strcmp(c.line, "crater 100") == 0 ? 2 : 3;
        double kernel;
        double t = time_case(c, n, runs, &kernel);
        std::string line = with_size(c.line, n);
        double stop = t > 0.02 ? stop_time(c, n, t) : -1;
        std::fprintf(report, "%-26s %10.1f %8.2f %8.2f %6.1f", line.c_str(), t * 1e3, t / pass, t / fresh,
                     kernel * 100);
        if (stop >= 0) std::fprintf(report, " %8.1f", stop * 1e3);
        else std::fprintf(report, " %8s", "-");
        if (c.peer && peers.count(c.peer)) std::fprintf(report, "   scipy %.1f ms", peers[c.peer] * 1e3);
        if (std::strcmp(c.line, "lpf 0.1 0.01") == 0 && peers.count("lpf_rfft_1") && peers.count("lpf_rfft_all"))
            std::fprintf(report, "   scipy rfft2 path %.1f ms (1 thread), %.1f ms (all)", peers["lpf_rfft_1"] * 1e3,
                         peers["lpf_rfft_all"] * 1e3);
        if (std::strcmp(c.line, "smooth 0.5") == 0 && pnm > 0)
            std::fprintf(report, "   pnmsmooth %.1f ms, altorra %.1f ms (whole processes, 16-bit PGM in, 16 bits out)",
                         pnm * 1e3, own_smooth * 1e3);
        if (std::strcmp(c.line, "flowmap") == 0) {
            if (watershed > 0) std::fprintf(report, "   r.watershed -s %.1f ms", watershed * 1e3);
            else std::fprintf(report, "%s", watershed == 0 ? "   GRASS not installed" : "   r.watershed failed");
        }
        std::fprintf(report, "\n");
        std::fflush(report);
    }
    std::fprintf(report, "peers' commands (medians of 5 interleaved runs for the whole processes):\n");
    std::fprintf(report, "  pnmsmooth: %s\n  altorra:   %s  (smooth.cmd: load f16.pgm; smooth 0.5; save s.r16)\n",
                 pnm_cmd.c_str(), own_cmd.c_str());
    std::fprintf(report, "  scipy:     /usr/bin/python3 %s/commands_scipy.py %d %s/f.raw (in-process, best of runs)\n",
                 BENCH_DIR, n, d.c_str());
    std::fprintf(report,
                 "  GRASS:     grass --tmp-location XY --exec sh %s/watershed.sh (r.watershed -s, the run alone)\n",
                 d.c_str());
    // fracsyn as a whole process: start-up, synthesis and exit.
    {
        FILE* f = std::fopen((d + "/fs.cmd").c_str(), "w");
        std::fprintf(f, "fracsyn %d\nquit\n", n);
        std::fclose(f);
        double best = 1e30;
        for (int r = 0; r < 3; r++)
            best = std::min(best, run_seconds("cd " + d + " && " ALTORRA_BIN " fs.cmd > /dev/null"));
        std::fprintf(report, "%-26s %10.1f   (whole process)\n", ("process: fracsyn " + std::to_string(n)).c_str(),
                     best * 1e3);
        f = std::fopen((d + "/fm.cmd").c_str(), "w");
        std::fprintf(f, "load f.mat\nflowmap\nquit\n");
        std::fclose(f);
        FILE* g = std::fopen((d + "/l.cmd").c_str(), "w");
        std::fprintf(g, "load f.mat\nquit\n");
        std::fclose(g);
        double fm = 1e30, l = 1e30;
        for (int r = 0; r < 2; r++) {
            fm = std::min(fm, run_seconds("cd " + d + " && " ALTORRA_BIN " fm.cmd > /dev/null"));
            l = std::min(l, run_seconds("cd " + d + " && " ALTORRA_BIN " l.cmd > /dev/null"));
        }
        std::fprintf(report, "%-26s %10.1f   (whole process less the load)\n", "process: flowmap", (fm - l) * 1e3);
    }
    // const of a field four times the size each way as a whole process,
    // against numpy.full of the same array less Python's start (the
    // interpreter with numpy imported).
    {
        const int big = 4 * n;
        FILE* f = std::fopen((d + "/const.cmd").c_str(), "w");
        std::fprintf(f, "const 0.5 %d %d\nquit\n", big, big);
        std::fclose(f);
        f = std::fopen((d + "/full.py").c_str(), "w");
        std::fprintf(f, "import numpy\na = numpy.full((%d, %d), 0.5, dtype=numpy.float32)\n", big, big);
        std::fclose(f);
        double own = 1e30, full = 1e30, start = 1e30;
        for (int r = 0; r < 5; r++) {
            own = std::min(own, run_seconds("cd " + d + " && " ALTORRA_BIN " const.cmd > /dev/null"));
            full = std::min(full, run_seconds("/usr/bin/python3 " + d + "/full.py 2>/dev/null"));
            start = std::min(start, run_seconds("/usr/bin/python3 -c 'import numpy' 2>/dev/null"));
        }
        std::fprintf(report, "%-26s %10.1f   (whole process)", ("process: const 0.5 " + std::to_string(big)).c_str(),
                     own * 1e3);
        if (full > 0 && start > 0)
            std::fprintf(report, "   numpy.full %.1f ms (whole process less Python's start)", (full - start) * 1e3);
        std::fprintf(report, "\n");
    }
    std::string rm = "rm -rf " + d;
    if (std::system(rm.c_str()) != 0) return 1;
    return 0;
}
