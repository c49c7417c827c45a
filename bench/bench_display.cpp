// Display benchmark: one view3d picture of a 256 x 256 and a 1024 x 1024 field
// at grid step 1 in each shading model, and show of a 4096 x 4096 field, in a
// window on a private Xvfb server (depth 24) and off screen (-offscreen);
// prints pictures per second. `bench_display offscreen` skips the window.
// Then the pictures written to files: render of 256, 1024 and 4096 fields
// into 1920 x 1080, with and without a 4096 x 4096 draped picture, a
// 16384 x 16384 poster and a 120-frame keyframed APNG at 1280 x 720 (each
// in a process of its own: time and peak memory), the PNG encoder in MB/s
// (one thread and all), relief of
// a 4096 x 4096 field beside gdaldem hillshade + color-relief on the same
// field, and the 16-bit PNG save; `bench_display pictures` runs only these.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../tests/display/xvfb_helpers.h"
#include "core/parallel.h"
#include "core/session.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/view3d.h"
#include "display/xwin.h"
#include "fileio/fileio.h"
#include "fileio/png_encode.h"
#include "fileio/save_file.h"
#include "pictures/drape.h"
#include "pictures/pictures.h"
#include "pictures/render.h"
#include "shell/shell.h"
#include "store/hf.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Rolling hills: a few sines, so that every cell is shaded differently.
hf_entry hills(int n) {
    hf_entry e;
    hf_alloc_real(e, n, n, "hills");
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double u = double(x) / n, v = double(y) / n;
            e.at(x, y) = float(0.5 + 0.25 * std::sin(9 * u + 2 * v) * std::cos(7 * v) + 0.1 * std::sin(40 * u * v));
        }
    hf_range(e);
    return e;
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Pictures per second of the viewer's drawing (clear, render, flush to the
// server and wait for it), repeated for at least half a second.
double view_rate(const hf_entry& e, int shader) {
    view.cx = short(xw_width() / 2);
    view.cy = short(xw_height() / 2);
    view.yoff = view_offset();
    int pictures = 0;
    auto t0 = clock_type::now();
    do {
        xw_clear();
        render_grid(e.re(), e.xsize, e.ysize, shader, 0);
        pictures++;
    } while (seconds_since(t0) < 0.5);
    return pictures / seconds_since(t0);
}

double show_rate(const hf_entry& e) {
    command c;
    split_words("show", c);
    int pictures = 0;
    auto t0 = clock_type::now();
    do {
        show(e, c);
        pictures++;
    } while (seconds_since(t0) < 0.5);
    return pictures / seconds_since(t0);
}

// The figures of one way of drawing (window or off screen), 300 x 300 and 800 x 800.
int run_all(const hf_entry& small, const hf_entry& large, const hf_entry& big) {
    const char* shaders[] = {"WIRE", "HEIGHT", "SLOPE", "LIGHT"};
    for (int size : {300, 800}) {
        xw_close();
        bool fresh;
        if (xw_ready(size, size, &fresh)) return 1;
        std::printf("%s %d x %d\n", session.offscreen ? "off screen" : "window", size, size);
        for (const hf_entry* e : {&small, &large}) {
            vars.nskip = 1;
            view = view_state{};
            double light = std::sqrt(2.0);
            view.l1 = 1 / light, view.l3 = -1 / light;
            for (int s = 0; s < 4; s++) {
                std::clock_t c0 = std::clock();
                auto t0 = clock_type::now();
                double r = view_rate(*e, s);
                double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC / seconds_since(t0);
                std::printf("  view3d P1 %4d x %-4d %-6s  %8.2f pictures/s  (%.1f ms each, %2.0f%% in altorra)\n",
                            e->xsize, e->ysize, shaders[s], r, 1000 / r, 100 * cpu);
            }
        }
        double r = show_rate(big);
        std::printf("  show 4096 x 4096           %8.2f pictures/s  (%.2f ms each)\n", r, 1000 / r);
    }
    xw_close();
    return 0;
}

// The best of `runs` timings of fn, in seconds.
template <class F>
double best_of(int runs, F fn) {
    double best = 1e300;
    for (int k = 0; k < runs; k++) {
        auto t0 = clock_type::now();
        fn();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

command words(const std::string& line) {
    command c;
    split_words(line.c_str(), c);
    return c;
}

// Seconds of a shell command line (its output thrown away); -1 when it failed.
double shell_seconds(const std::string& cmd) {
    auto t0 = clock_type::now();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return seconds_since(t0);
}

int run_pictures(const hf_entry& small, const hf_entry& large, const hf_entry& big) {
    const int all = thread_count();
    std::printf("pictures to files (%d threads; best of 3)\n", all);
    for (const hf_entry* e : {&small, &large, &big}) {
        scene_options o;
        o.width = 1920;
        o.height = 1080;
        std::vector<unsigned char> rgb(3 * size_t(o.width) * size_t(o.height));
        double setup = 0;
        double t = best_of(3, [&] {
            auto t0 = clock_type::now();
            scene s;
            scene_setup(*e, o, s);
            setup = seconds_since(t0);
            scene_render(s, rgb.data());
        });
        std::printf("  render %4d x %-4d into 1920 x 1080  %7.3f s  (setup %.3f s), picture only\n", e->xsize, e->ysize,
                    t, setup);
    }
    {
        // A 4096 x 4096 picture draped over the 1024 field, against none.
        drape d;
        d.width = d.height = 4096;
        d.rgba.resize(4 * size_t(4096) * 4096);
        for (size_t i = 0; i < d.rgba.size(); i += 4) {
            size_t p = i / 4, x = p % 4096, y = p / 4096;
            d.rgba[i] = (unsigned char)(x * 7), d.rgba[i + 1] = (unsigned char)(y * 5), d.rgba[i + 2] = 90;
            d.rgba[i + 3] = 255;
        }
        d.ax = d.ay = 4096.0 / large.xsize;
        d.bx = d.by = 0.5 * d.ax - 0.5;
        scene_options o;
        o.width = 1920;
        o.height = 1080;
        std::vector<unsigned char> rgb(3 * size_t(o.width) * size_t(o.height));
        double plain = 0;
        for (const drape* tex : {(const drape*)nullptr, (const drape*)&d}) {
            o.texture = tex;
            scene s;
            scene_setup(large, o, s);
            double t = best_of(3, [&] { scene_render(s, rgb.data()); });
            if (!tex) plain = t;
            std::printf("  render 1024 x 1024 into 1920 x 1080, %s  %7.3f s%s\n",
                        tex ? "4096 x 4096 texture" : "no texture         ", t,
                        tex ? (" (" + std::to_string(t / plain).substr(0, 4) + " times)").c_str() : "");
        }
    }
    {
        // A 16384 x 16384 poster of a 256 field and a 120-frame keyframed
        // film at 1280 x 720 of a 1024 field, each run by the program in a
        // process of its own: its time and its peak memory.
        char fdir[] = "/tmp/altorra-bench-poster-XXXXXX";
        if (!mkdtemp(fdir)) return 1;
        const std::string fd = fdir;
        struct job {
            const char* what;
            std::string commands;
        } jobs[] = {{"poster 16384 x 16384 (256 field)", "seed 42\nfracsyn 256 2.2\nrender poster.png 16384x16384\n"},
                    {"film 120 frames 1280 x 720 APNG ",
                     "seed 42\nfracsyn 1024 2.2\nrender film.apng 120 1280x720 K180,35 K250,50,1.2,0.4,0.6 K330,25\n"}};
        for (const job& j : jobs) {
            if (std::FILE* cmd = std::fopen((fd + "/job.cmd").c_str(), "w")) {
                std::fputs((j.commands + "quit\n").c_str(), cmd);
                std::fclose(cmd);
            }
            std::fflush(stdout);
            auto t0 = clock_type::now();
            pid_t pid = fork();
            if (pid == 0) {
                // Only exec after fork: the parent's worker threads are not in the child.
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                if (chdir(fd.c_str()) != 0) _exit(127);
                execl(ALTORRA_BIN, ALTORRA_BIN, "job.cmd", static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            struct rusage ru;
            wait4(pid, &status, 0, &ru);
            std::printf("  render %s  %7.3f s  peak memory %6.0f MB (the whole program)%s\n", j.what, seconds_since(t0),
                        ru.ru_maxrss / 1024.0, status == 0 ? "" : " (failed)");
        }
        std::system(("rm -rf " + fd).c_str());
    }
    // The PNG encoder alone, to /dev/null: a relief-like RGB picture and the
    // 16-bit field.
    FILE* devnull = std::fopen("/dev/null", "wb");
    if (!devnull) return 1;
    const int n = big.xsize;
    for (int depth : {8, 16}) {
        png_format f;
        f.width = n;
        f.height = big.ysize;
        f.channels = depth == 8 ? 3 : 1;
        f.depth = depth;
        f.level = depth == 8 ? 1 : 2;
        f.filter = depth == 8 ? -1 : 4;
        auto fill = [&](int y, unsigned char* row) {
            const float* src = big.re() + size_t(y) * size_t(n);
            for (int x = 0; x < n; x++) {
                int q = int(src[x] * 65535.0f);
                q = q < 0 ? 0 : q > 65535 ? 65535 : q;
                if (depth == 16) {
                    row[2 * x] = (unsigned char)(q >> 8);
                    row[2 * x + 1] = (unsigned char)q;
                } else {
                    row[3 * x] = (unsigned char)(q >> 8);
                    row[3 * x + 1] = (unsigned char)(255 - (q >> 8));
                    row[3 * x + 2] = (unsigned char)(q >> 9);
                }
            }
            return 0;
        };
        double mb = double(png_row_bytes(f)) * f.height / 1e6;
        for (int threads : {1, all}) {
            set_thread_count(threads);
            double t = best_of(3, [&] { png_encode(devnull, f, fill); });
            std::printf("  PNG encoder %s %d x %d, %2d thread(s)  %7.3f s  %7.0f MB/s\n",
                        depth == 8 ? "RGB 8-bit " : "grey 16-bit", n, f.height, threads, t, mb / t);
        }
        set_thread_count(all);
    }
    std::fclose(devnull);
    // relief and the 16-bit save of the field, as the commands do it (the
    // files synchronised to the disk), and gdaldem on the same field.
    char dir[] = "/tmp/altorra-bench-display-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    hf_entry copy;
    hf_alloc_real(copy, big.xsize, big.ysize, "big");
    std::copy(big.re(), big.re() + big.count(), copy.re());
    hf_range(copy);
    hf_push(std::move(copy));
    double t = best_of(3, [&] { relief(stack_top(), words("relief " + d + "/r.png")); });
    std::printf("  relief 4096 x 4096 to PNG             %7.3f s\n", t);
    t = best_of(3, [&] { relief(stack_top(), words("relief " + d + "/g.png plain")); });
    std::printf("  relief plain (grey PNG)               %7.3f s\n", t);
    t = best_of(3, [&] { relief(stack_top(), words("relief " + d + "/m.png multi shadows I0.05")); });
    std::printf("  relief multi shadows I0.05            %7.3f s\n", t);
    t = best_of(3, [&] { hf_save((d + "/f.png").c_str()); });
    std::printf("  save 16-bit PNG 4096 x 4096           %7.3f s\n", t);
    std::FILE* ramp = std::fopen((d + "/ramp.txt").c_str(), "w");
    if (ramp) {
        std::fputs(
            "0% 46 110 58\n20% 104 158 76\n40% 196 196 120\n60% 176 130 82\n80% 140 112 96\n"
            "92% 200 196 190\n100% 255 255 255\n",
            ramp);
        std::fclose(ramp);
    }
    double hs = -1, cr = -1;
    for (int k = 0; k < 3; k++) {
        double a = shell_seconds("gdaldem hillshade -q -of PNG " + d + "/f.png " + d + "/h.png");
        double b = shell_seconds("gdaldem color-relief -q -of PNG " + d + "/f.png " + d + "/ramp.txt " + d + "/c.png");
        if (a >= 0 && (hs < 0 || a < hs)) hs = a;
        if (b >= 0 && (cr < 0 || b < cr)) cr = b;
    }
    if (hs >= 0 && cr >= 0)
        std::printf("  gdaldem hillshade + color-relief      %7.3f s  (%.3f + %.3f)\n", hs + cr, hs, cr);
    else std::printf("  gdaldem: not installed\n");
    std::system(("rm -rf " + d).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool pictures_only = argc > 1 && std::strcmp(argv[1], "pictures") == 0;
    const bool window = !pictures_only && !(argc > 1 && std::strcmp(argv[1], "offscreen") == 0);
    settings_defaults();
    stack_init(4);
    hf_entry small = hills(256), large = hills(1024), big = hills(4096);
    if (pictures_only) return run_pictures(small, large, big);
    xtest::xvfb_server server;
    if (window) {
        if (!server.start(24, 1280, 1024)) {
            std::printf("bench_display: Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", server.name().c_str(), 1);
        session.offscreen = 0;
        if (run_all(small, large, big)) return 1;
    }
    session.offscreen = 1;
    if (run_all(small, large, big)) return 1;
    return run_pictures(small, large, big);
}
