// A gtest fixture for the display layer in this process: a private Xvfb server
// per screen depth (the test parameter), DISPLAY pointing at it, and a probe
// connection that reads the window back and turns pixels into grey indices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../display/xvfb_helpers.h"
#include "../unit/test_util.h"
#include "display/display.h"
#include "display/view3d.h"
#include "display/xwin.h"
#include "pictures/pictures.h"
#include "shell/shell.h"

// One server per depth for the whole test program, stopped at its end.
inline xtest::xvfb_server* server_for(int depth) {
    static std::map<int, std::unique_ptr<xtest::xvfb_server>> servers;
    auto& s = servers[depth];
    if (!s) {
        s = std::make_unique<xtest::xvfb_server>();
        if (!s->start(depth)) s.reset();
    }
    return s.get();
}

// The words of a command line, as the shell would hand them over.
inline command words(const char* line) {
    command c;
    split_words(line, c);
    return c;
}

class display_test : public ::testing::TestWithParam<int> {
protected:
    xtest::xvfb_server* server = nullptr;
    xtest::viewer_probe probe;

    void SetUp() override {
        xw_close();
        fresh_stack();
        view = view_state{};
        session.xwin_xsize = session.xwin_ysize = 300;
        server = server_for(GetParam());
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        setenv("DISPLAY", server->name().c_str(), 1);
        ASSERT_TRUE(probe.open(server->name()));
    }
    void TearDown() override { xw_close(); }

    // Runs a command line's operation with its output captured.
    std::string run(const std::function<void()>& fn, bool both = false) { return capture_output(fn, both); }

    // Runs view3d on the top entry with `options`, the viewer reading
    // `commands` as from a command file; its result in *result, and what
    // it printed.
    std::string run_viewer(const char* options, const char* commands, int* result) {
        FILE* f = std::tmpfile();
        std::fputs(commands, f);
        std::rewind(f);
        FILE* saved = shell.command_stream;
        int saved_taking = shell.taking_file;
        shell.command_stream = f;
        shell.taking_file = 1;
        std::string text = run([&] { *result = view3d(stack_top(), words(options)); });
        shell.command_stream = saved;
        shell.taking_file = saved_taking;
        std::fclose(f);
        return text;
    }

    // The window's picture in grey indices; the no-data colour reads as
    // XW_NODATA, a pixel that is neither as -1.
    struct grey_picture {
        int width = 0, height = 0;
        std::vector<int> g;
        int at(int x, int y) const { return g[size_t(y) * size_t(width) + size_t(x)]; }
        std::set<int> greys() const { return std::set<int>(g.begin(), g.end()); }
        size_t count(int grey) const { return size_t(std::count(g.begin(), g.end(), grey)); }
    };
    grey_picture grab() {
        grey_picture p;
        XWindowAttributes a;
        if (!xw.window || !XGetWindowAttributes(probe.d, xw.window, &a)) return p;
        XImage* im = XGetImage(probe.d, xw.window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!im) return p;
        std::map<unsigned long, int> index;
        index[xw.nodata_pixel] = XW_NODATA;  // unless it is one of the greys
        for (int i = XW_GREYS - 1; i >= 0; i--) index[xw.grey_pixels[i]] = i;
        p.width = a.width;
        p.height = a.height;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                auto it = index.find(XGetPixel(im, x, y));
                p.g.push_back(it == index.end() ? -1 : it->second);
            }
        XDestroyImage(im);
        return p;
    }
};

inline std::string depth_name(const ::testing::TestParamInfo<int>& info) {
    return "depth" + std::to_string(info.param);
}
