// Display benchmark: one view3d picture of a 256 x 256 and a 1024 x 1024 field
// at grid step 1 in each shading model, and show of a 4096 x 4096 field, in a
// window on a private Xvfb server (depth 24) and off screen (-offscreen);
// prints pictures per second. `bench_display offscreen` skips the window.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "../tests/display/xvfb_helpers.h"
#include "display/display.h"
#include "display/view3d.h"
#include "display/xwin.h"
#include "core/session.h"
#include "core/settings.h"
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
            e.at(x, y) = float(0.5 + 0.25 * std::sin(9 * u + 2 * v) * std::cos(7 * v) +
                               0.1 * std::sin(40 * u * v));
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

}  // namespace

int main(int argc, char** argv) {
    const bool window = !(argc > 1 && std::strcmp(argv[1], "offscreen") == 0);
    settings_defaults();
    stack_init(4);
    hf_entry small = hills(256), large = hills(1024), big = hills(4096);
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
    return run_all(small, large, big);
}
