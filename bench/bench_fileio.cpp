// Times load and save of a terrain in each file format at each size, on one
// thread and on all (ALTORRA_THREADS, default every core), with the file's
// MB/s, beside the nearest peer doing the same in the same run: GDAL with
// GDAL_NUM_THREADS=ALL_CPUS for TIFF, scipy.io and numpy in-process for MAT,
// R16 and Octave text, ImageMagick (a whole process) for the picture
// formats. Ends with what the fsyncs of a durable save cost.
//   bench_fileio [size ...]      (default 1024 4096 8192; KEEP=1 keeps the files)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fileio/fileio.h"
#include "fileio/save_file.h"
#include "shell/settings.h"
#include "store/hf.h"

namespace {

double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

long long file_size(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Seconds taken by a shell command (-1 when it failed).
double time_command(const std::string& cmd) {
    double t = now();
    int rc = std::system((cmd + " 2>/dev/null").c_str());
    return rc == 0 ? now() - t : -1;
}

// Runs fn with standard output discarded; seconds taken.
template <class F>
double time_quiet(F fn) {
    std::fflush(stdout);
    int saved = dup(1);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    double t = now();
    fn();
    std::fflush(stdout);
    t = now() - t;
    dup2(saved, 1);
    close(saved);
    std::fclose(null);
    return t;
}

// A fractal terrain in 0..1: octaves of bilinearly interpolated random grids
// with amplitudes falling by half per octave, like the synthesised fields.
void make_terrain(hf_entry& e, int n) {
    hf_alloc_real(e, n, n, "bench");
    unsigned s = 12345;
    auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / 16777216.0f;
    };
    std::vector<double> acc(size_t(n) * size_t(n), 0.0);
    double amp = 1;
    for (int cells = 4; cells <= n; cells *= 2, amp *= 0.5) {
        std::vector<float> g(size_t(cells + 1) * size_t(cells + 1));
        for (float& v : g) v = rnd();
        double step = double(cells) / n;
        for (int y = 0; y < n; y++) {
            double gy = y * step;
            int y0 = int(gy);
            double fy = gy - y0;
            for (int x = 0; x < n; x++) {
                double gx = x * step;
                int x0 = int(gx);
                double fx = gx - x0;
                const float* r0 = &g[size_t(y0) * size_t(cells + 1) + size_t(x0)];
                const float* r1 = r0 + cells + 1;
                double v = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
                acc[size_t(y) * size_t(n) + size_t(x)] += amp * v;
            }
        }
    }
    double lo = acc[0], hi = acc[0];
    for (double v : acc) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
    for (size_t i = 0; i < acc.size(); i++) e.data[i] = float((acc[i] - lo) / (hi - lo));
    hf_range(e);
}

// The same field as a 16-bit binary grey map, the peers' input.
void write_pgm16(const hf_entry& e, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P5\n%d %d\n65535\n", e.xsize, e.ysize);
    std::vector<unsigned char> row(size_t(e.xsize) * 2);
    for (int y = 0; y < e.ysize; y++) {
        for (int x = 0; x < e.xsize; x++) {
            unsigned q = unsigned(65535.999 * e.at(x, y));
            row[2 * size_t(x)] = (unsigned char)(q >> 8);
            row[2 * size_t(x) + 1] = (unsigned char)(q & 255);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// The same field as raw 32-bit floats with an ENVI header, GDAL's input.
void write_envi(const hf_entry& e, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(e.re(), sizeof(float), e.count(), f);
    std::fclose(f);
    std::string hdr = path.substr(0, path.size() - 4) + ".hdr";
    f = std::fopen(hdr.c_str(), "w");
    std::fprintf(f,
                 "ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                 "data type = 4\ninterleave = bsq\nbyte order = 0\n",
                 e.xsize, e.ysize);
    std::fclose(f);
}

// Best of `runs` timings of fn (standard output discarded).
template <class F>
double best_of(int runs, F fn) {
    double best = 1e30;
    for (int r = 0; r < runs; r++) best = std::min(best, time_quiet(fn));
    return best;
}

// Best of three runs of a shell command, -1 when it failed.
double best_command(const std::string& cmd) {
    double best = 1e30;
    for (int r = 0; r < 3; r++) {
        double t = time_command(cmd);
        if (t < 0) return -1;
        best = std::min(best, t);
    }
    return best;
}

// The in-process peer of bench/fileio_peers.py; -1 when there is none.
double python_peer(const char* op, const char* fmt, const std::string& file, int n, const std::string& source,
                   const char* env = "") {
    std::string cmd = std::string(env) + " /usr/bin/python3 " BENCH_DIR "/fileio_peers.py " + op + " " + fmt + " " +
                      file + " " + std::to_string(n) + " " + source + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double s = -1;
    if (std::fscanf(p, "%lf", &s) != 1) s = -1;
    pclose(p);
    return s;
}

struct format {
    const char* ext;
    const char* label;
    bool loads;    // there is a reader
    int max_size;  // larger fields are not saved in it (text meshes grow fast)
};

const format formats[] = {
    {"png", "png 16-bit", true, 1 << 30}, {"pgm", "pgm ascii", true, 1 << 30}, {"pg8", "pg8 binary", true, 1 << 30},
    {"mat", "mat", true, 1 << 30},        {"tif", "tif float", true, 1 << 30}, {"r16", "r16", true, 1 << 30},
    {"tga", "tga", true, 1 << 30},        {"gif", "gif", true, 1 << 30},       {"pot", "pot", true, 1 << 30},
    {"oct", "oct", false, 1 << 30},       {"raw", "raw mesh", false, 1024},    {"obj", "obj", false, 4096},
    {"stl", "stl", false, 4096},
};

// The peer of one format: its name and the load and save seconds (-1: none).
struct peer_times {
    std::string name;
    double save = -1, load = -1;
    std::string file;  // what the peer's save wrote
};

peer_times peer_of(const format& f, int n, const std::string& dir) {
    auto p = [&](const std::string& name) { return dir + "/" + name; };
    const std::string ext = f.ext, ours = p(std::string("a.") + f.ext), raw = p("in.raw"), pgm16 = p("in16.pgm");
    peer_times t;
    bool im = have("convert");
    if (ext == "tif") {
        t.name = "GDAL, GDAL_NUM_THREADS=ALL_CPUS";
        t.file = p("peer.tif");
        t.save = python_peer("save", "tif", t.file, n, raw, "GDAL_NUM_THREADS=ALL_CPUS");
        t.load = python_peer("load", "tif", ours, n, raw, "GDAL_NUM_THREADS=ALL_CPUS");
    } else if (ext == "mat" || ext == "r16" || ext == "oct") {
        t.name = ext == "mat" ? "scipy.io (level 4)" : ext == "r16" ? "numpy" : "numpy.savetxt";
        t.file = p(std::string("peer.") + f.ext);
        t.save = python_peer("save", f.ext, t.file, n, raw);
        if (f.loads) t.load = python_peer("load", f.ext, ours, n, raw);
    } else if (im && (ext == "png" || ext == "pgm" || ext == "pg8" || ext == "tga" || ext == "gif")) {
        t.name = "ImageMagick (whole process)";
        const char* opts = ext == "png"   ? "-depth 16"
                           : ext == "pgm" ? "-compress none"
                           : ext == "gif" ? "-colors 256"
                                          : "-depth 8";
        std::string out = p("peer." + std::string(ext == "pg8" ? "pgm" : f.ext));
        t.file = out;
        t.save = best_command("convert " + pgm16 + " " + opts + " " + out);
        t.load = best_command("convert " + (ext == "pg8" ? out : ours) + " gray:/dev/null");
    }
    return t;
}

void print_ms(double s) {
    if (s < 0) std::printf(" %9s", "-");
    else std::printf(" %9.1f", s * 1e3);
}

void print_rate(double bytes, double s) {
    if (s <= 0 || bytes <= 0) std::printf(" %8s", "-");
    else std::printf(" %8.0f", bytes / s / 1e6);
}

// One size: every format saved and loaded at 1 thread and at all.
void bench_size(int n, const std::string& dir, int all) {
    auto p = [&](const std::string& name) { return dir + "/" + name; };
    stack_init(4);
    hf_entry e;
    make_terrain(e, n);
    hf_push(std::move(e));
    write_pgm16(stack_top(), p("in16.pgm"));
    write_envi(stack_top(), p("in.raw"));
    const int runs = n >= 4096 ? 2 : 3;
    std::printf("\n%d x %d (%.0f MB of floats); times in ms, best of %d; MB/s of the file at %d threads\n", n, n,
                double(n) * n * 4 / 1e6, runs, all);
    std::printf("%-11s %9s %9s %8s %9s %9s %8s %12s   %s\n", "format", "save 1", "save all", "MB/s", "load 1",
                "load all", "MB/s", "file B", "peer: save, load ms");
    for (const format& f : formats) {
        if (n > f.max_size) continue;
        const std::string file = p(std::string("a.") + f.ext);
        double save[2], load[2] = {-1, -1};
        for (int k = 0; k < 2; k++) {
            set_thread_count(k ? all : 1);
            save[k] = best_of(runs, [&] { hf_save(file.c_str()); });
            if (f.loads)
                load[k] = best_of(runs, [&] {
                    hf_load(file.c_str());
                    hf_pop();
                });
        }
        set_thread_count(all);
        double bytes = double(file_size(file));
        std::printf("%-11s", f.label);
        print_ms(save[0]);
        print_ms(save[1]);
        print_rate(bytes, save[1]);
        print_ms(load[0]);
        print_ms(load[1]);
        print_rate(bytes, load[1]);
        std::printf(" %12.0f", bytes);
        peer_times peer = peer_of(f, n, dir);
        if (!peer.name.empty()) {
            std::printf("   %-31s", peer.name.c_str());
            print_ms(peer.save);
            print_ms(peer.load);
            if (file_size(peer.file) >= 0) std::printf("  peer file %lld B", file_size(peer.file));
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!f.loads || f.max_size < (1 << 30)) std::remove(file.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++) sizes.push_back(std::max(16, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1024, 4096, 8192};
    char tmpl[] = "/tmp/altorra-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    auto p = [&](const char* name) { return dir + "/" + name; };
    settings_defaults();
    const int all = thread_count();
    std::printf("file formats: load and save on 1 and on %d threads, sigbits 16, in %s\n", all, dir.c_str());
    std::printf(
        "peers: GDAL_NUM_THREADS=ALL_CPUS /usr/bin/python3 %s/fileio_peers.py save|load tif FILE N SOURCE\n"
        "  (GTiff CreateCopy with COMPRESS=DEFLATE PREDICTOR=3 TILED=YES NUM_THREADS=ALL_CPUS; ReadAsArray),\n"
        "  the same script for mat (scipy.io), r16 and oct (numpy), in-process, best of three;\n"
        "  convert in16.pgm -depth 16 | -compress none | -depth 8 | -colors 256 OUT (ImageMagick, whole process)\n",
        BENCH_DIR);
    for (int n : sizes) bench_size(n, dir, all);

    // Durable saves: the same saves with the fsyncs of the data and of the
    // directory entry left out (on the last size).
    std::printf("\nfsync cost (durable save - save without fsync):\n");
    for (const char* name : {"a.tif", "a.png", "a.r16", "a.mat"}) {
        save_file_set_durable(true);
        double with = time_quiet([&] { hf_save(p(name).c_str()); });
        save_file_set_durable(false);
        double without = time_quiet([&] { hf_save(p(name).c_str()); });
        save_file_set_durable(true);
        std::printf("  save %-6s %11lld B  durable %7.3f s  without fsync %7.3f s  cost %+7.3f s\n", name + 1,
                    file_size(p(name)), with, without, with - without);
    }

    if (!getenv("KEEP")) std::system(("rm -rf " + dir).c_str());
    return 0;
}
