// Times load and save of a 4096 x 4096 terrain in each file format, beside
// ImageMagick, netpbm and GDAL doing the same conversions on the same field in
// the same run. Prints seconds, ratios (Altorra / peer) and file sizes, and
// what the fsyncs of a durable save cost on each format.
//   bench_fileio [size]      (default 4096; KEEP=1 keeps the files)
// Load rows give the size of the file read; their ratio is of time only.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
    auto rnd = [&s] { s = s * 1664525u + 1013904223u; return float(s >> 8) / 16777216.0f; };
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
    std::fprintf(f, "ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                 "data type = 4\ninterleave = bsq\nbyte order = 0\n", e.xsize, e.ysize);
    std::fclose(f);
}

void row(const char* what, double ours, long long our_size, const char* peer, double theirs, long long their_size) {
    std::printf("%-22s altorra %7.3f s %11lld B", what, ours, our_size);
    if (theirs > 0)
        std::printf(" | %-22s %7.3f s %11lld B | time ratio %5.2f size ratio %5.2f\n", peer, theirs, their_size,
                    ours / theirs, their_size > 0 && our_size > 0 ? double(our_size) / double(their_size) : 0.0);
    else
        std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 4096;
    char tmpl[] = "/tmp/altorra-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    auto p = [&](const char* name) { return dir + "/" + name; };
    settings_defaults();
    stack_init(4);

    hf_entry e;
    make_terrain(e, n);
    hf_push(std::move(e));
    write_pgm16(stack_top(), p("in16.pgm"));
    std::printf("file formats, %d x %d terrain, sigbits 16, in %s\n", n, n, dir.c_str());
    bool im = have("convert"), pbm = have("pnmtopng") && have("pnmtoplainpnm");

    // Saving.
    double t = time_quiet([&] { hf_save(p("a.png").c_str()); });
    double tim = im ? time_command("convert " + p("in16.pgm") + " -depth 16 " + p("im.png")) : -1;
    row("save png 16-bit", t, file_size(p("a.png")), "ImageMagick convert", tim, file_size(p("im.png")));
    double tpb = pbm ? time_command("pnmtopng " + p("in16.pgm") + " > " + p("pbm.png")) : -1;
    row("save png 16-bit", t, file_size(p("a.png")), "netpbm pnmtopng", tpb, file_size(p("pbm.png")));

    t = time_quiet([&] { hf_save(p("a.pgm").c_str()); });
    tpb = pbm ? time_command("pnmtoplainpnm " + p("in16.pgm") + " > " + p("plain.pgm")) : -1;
    row("save pgm ascii", t, file_size(p("a.pgm")), "netpbm pnmtoplainpnm", tpb, file_size(p("plain.pgm")));
    tim = im ? time_command("convert " + p("in16.pgm") + " -compress none " + p("implain.pgm")) : -1;
    row("save pgm ascii", t, file_size(p("a.pgm")), "ImageMagick convert", tim, file_size(p("implain.pgm")));

    t = time_quiet([&] { hf_save(p("a.pg8").c_str()); });
    tpb = pbm ? time_command("pamdepth 255 " + p("in16.pgm") + " > " + p("d8.pgm")) : -1;
    row("save pg8", t, file_size(p("a.pg8")), "netpbm pamdepth 255", tpb, file_size(p("d8.pgm")));

    t = time_quiet([&] { hf_save(p("a.tga").c_str()); });
    tim = im ? time_command("convert " + p("in16.pgm") + " -depth 8 " + p("im.tga")) : -1;
    row("save tga", t, file_size(p("a.tga")), "ImageMagick convert", tim, file_size(p("im.tga")));

    t = time_quiet([&] { hf_save(p("a.mat").c_str()); });
    row("save mat", t, file_size(p("a.mat")), "", -1, 0);

    // Loading.
    auto load = [&](const char* name) {
        return time_quiet([&] {
            hf_load(p(name).c_str());
            hf_pop();
        });
    };
    t = load("a.png");
    tim = im ? time_command("convert " + p("a.png") + " " + p("back.pgm")) : -1;
    row("load png 16-bit", t, file_size(p("a.png")), "ImageMagick convert", tim, 0);
    tpb = pbm ? time_command("pngtopnm " + p("a.png") + " > " + p("back2.pgm")) : -1;
    row("load png 16-bit", t, file_size(p("a.png")), "netpbm pngtopnm", tpb, 0);
    t = load("a.pgm");
    tpb = pbm ? time_command("pamtopnm " + p("a.pgm") + " > " + p("back3.pgm")) : -1;
    row("load pgm ascii", t, file_size(p("a.pgm")), "netpbm pamtopnm", tpb, 0);
    t = load("a.pg8");
    tpb = pbm ? time_command("pamtopnm -plain " + p("a.pg8") + " > /dev/null") : -1;
    row("load pg8", t, file_size(p("a.pg8")), "netpbm pamtopnm -plain", tpb, 0);
    t = load("a.tga");
    tim = im ? time_command("convert " + p("im.tga") + " " + p("back4.pgm")) : -1;
    row("load tga", t, file_size(p("a.tga")), "ImageMagick convert", tim, 0);
    t = load("a.mat");
    row("load mat", t, file_size(p("a.mat")), "", -1, 0);

    // The exchange formats.
    bool gdal = have("gdal_translate");
    write_envi(stack_top(), p("in.raw"));
    t = time_quiet([&] { hf_save(p("a.tif").c_str()); });
    double tg = gdal ? time_command("gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=3 -co TILED=YES " + p("in.raw") +
                                    " " + p("gdal.tif"))
                     : -1;
    row("save tif float", t, file_size(p("a.tif")), "gdal_translate deflate", tg, file_size(p("gdal.tif")));
    tg = gdal ? time_command("gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=3 -co TILED=YES -co ZLEVEL=9 " +
                             p("in.raw") + " " + p("gdal9.tif"))
              : -1;
    row("save tif float", t, file_size(p("a.tif")), "gdal_translate zlevel 9", tg, file_size(p("gdal9.tif")));
    t = time_quiet([&] { hf_save(p("a.r16").c_str()); });
    row("save r16", t, file_size(p("a.r16")), "", -1, 0);
    t = time_quiet([&] { hf_save(p("a.obj").c_str()); });
    row("save obj", t, file_size(p("a.obj")), "", -1, 0);
    t = time_quiet([&] { hf_save(p("a.stl").c_str()); });
    row("save stl", t, file_size(p("a.stl")), "", -1, 0);
    t = load("a.tif");
    tg = gdal ? time_command("gdal_translate -q -of ENVI " + p("a.tif") + " " + p("back.raw")) : -1;
    row("load tif float", t, file_size(p("a.tif")), "gdal_translate to raw", tg, 0);
    t = load("gdal.tif");
    row("load GDAL's tif", t, file_size(p("gdal.tif")), "", -1, 0);
    t = load("a.r16");
    row("load r16", t, file_size(p("a.r16")), "", -1, 0);
    std::remove(p("a.obj").c_str());

    // Durable saves: the same saves with the fsyncs of the data and of the
    // directory entry left out.
    std::printf("fsync cost (durable save - save without fsync):\n");
    for (const char* name : {"a.tif", "a.png", "a.r16", "a.mat", "a.stl"}) {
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
