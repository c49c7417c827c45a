// The altorra binary drawing on a private Xvfb server, driven line by line
// through its standard input (or by a command file with a pause), the window
// read back by a connection of the test's own while the program holds the
// picture; and the window or the connection going away under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "../display/xvfb_helpers.h"

namespace fs = std::filesystem;

namespace {

struct run_dir {
    fs::path path;
    explicit run_dir(const std::string& tag) {
        path = fs::temp_directory_path() / ("altorra-xbin-" + std::to_string(getpid()) + "-" + tag);
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~run_dir() { fs::remove_all(path); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

class binary_display : public ::testing::TestWithParam<int> {
protected:
    xtest::xvfb_server server;
    xtest::viewer_probe probe;
    void SetUp() override {
        ASSERT_TRUE(server.start(GetParam()));
        ASSERT_TRUE(probe.open(server.name()));
    }
};

std::set<int> greys_of(const xtest::picture& p) {
    std::set<int> s;
    for (int v : p.level) s.insert(v % 2 ? -1 : v / 2);
    return s;
}

// A grey map loaded and shown: minimum 0, maximum 127, nearest lower sample.
TEST_P(binary_display, ShowPaintsTheLoadedGreyMap) {
    run_dir dir("show");
    dir.write("ramp.pgm", "P2\n4 2\n100\n0 25 50 100\n100 50 25 0\n");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {"-geometry", "40x20"}, dir.path.string()));
    run.send("load ramp.pgm");
    run.send("show");
    run.send("version");
    ASSERT_TRUE(run.wait_for("The version number is")) << run.out;
    Window w = probe.find_window();
    ASSERT_NE(w, 0u);
    auto p = probe.grab(w);
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 20);
    const int greys[2][4] = {{0, 31, 63, 127}, {127, 63, 31, 0}};
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) EXPECT_EQ(p.grey(x, y), greys[y / 10][x / 10]) << x << "," << y;
    run.send("quit");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.err, "");
}

// A command file holding its picture with a pause: the viewer's level ground
// in SLOPE shading is grey 72 while the program waits.
TEST_P(binary_display, PausedViewHoldsThePicture) {
    run_dir dir("pause");
    dir.write("v.cmd", "const 0.5 16 16\nview3d S2 W20\n");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {"v.cmd"}, dir.path.string()));
    ASSERT_TRUE(run.wait_for("  20 second pause...\n")) << run.out;
    Window w = probe.wait_window();
    ASSERT_NE(w, 0u);
    std::set<int> seen;
    for (int t = 0; t < 600 && seen != std::set<int>{0, 72}; t++) {
        seen = greys_of(probe.grab(w));
        usleep(20000);
    }
    EXPECT_EQ(seen, (std::set<int>{0, 72}));
}

// show with a pause paints first and then holds the picture: the window shows
// the field while the command after it has not been reached.
TEST_P(binary_display, PausedShowPaintsBeforeItWaits) {
    run_dir dir("showpause");
    dir.write("two.pgm", "P2\n2 1\n1\n0 1\n");
    dir.write("s.cmd", "load two.pgm\nshow X30 Y20 W30\nlist\n");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {"s.cmd"}, dir.path.string()));
    ASSERT_TRUE(run.wait_for("Altorra>show X30 Y20 W30\n")) << run.out;
    Window w = probe.wait_window();
    ASSERT_NE(w, 0u);
    bool painted = false;
    for (int t = 0; t < 500 && !painted; t++) {
        auto p = probe.grab(w);
        painted = p.width == 30 && p.grey(5, 10) == 0 && p.grey(25, 10) == 127;
        if (!painted) usleep(20000);
    }
    EXPECT_TRUE(painted);
    run.wait_for("Altorra>list", 1, 200);
    EXPECT_EQ(run.out.find("Altorra>list"), std::string::npos) << run.out;
}

// The server dies between two shows: the second reports the lost connection
// and cannot open a new window, the stack is intact and the program goes on.
TEST_P(binary_display, LostServerIsReportedAndTheProgramGoesOn) {
    run_dir dir("lost");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {}, dir.path.string()));
    run.send("const 0.5 4 4");
    run.send("show");
    run.send("version");
    ASSERT_TRUE(run.wait_for("The version number is")) << run.out;
    probe.close();  // before its server goes
    server.stop();
    run.send("show");
    run.send("list");
    run.send("quit");
    EXPECT_EQ(run.finish(), 1);  // the failed show
    EXPECT_NE(run.out.find("Altorra> Cannot open XDisplay.\nAltorra>X: const           [4 x 4]"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "Lost the connection to the X display; the window is gone.\n");
}

// The window closed from outside (its connection killed, as a window manager
// does) while the viewer waits: the next picture opens a new window.
TEST_P(binary_display, ViewerReopensAClosedWindow) {
    run_dir dir("reopen");
    dir.write("bump.pgm", "P2\n3 3\n10\n0 0 0\n0 10 0\n0 0 0\n");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {}, dir.path.string()));
    run.send("load bump.pgm");
    run.send("view3d S0");
    ASSERT_TRUE(run.wait_for("view>")) << run.out;
    Window first = probe.find_window();
    ASSERT_NE(first, 0u);
    auto before = probe.grab(first);
    XKillClient(probe.d, first);
    XSync(probe.d, False);
    run.send("V");
    run.send("E 0 -2 -3");
    ASSERT_TRUE(run.wait_for("view>", 3)) << run.out;
    Window second = probe.find_window();
    ASSERT_NE(second, 0u);                              // (a new client may be handed the same window id)
    EXPECT_EQ(probe.grab(second).level, before.level);  // the same picture again
    run.send("Q");
    run.send("list");
    run.send("quit");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_NE(run.out.find("X: bump.pgm"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "Lost the connection to the X display; the window is gone.\n");
}

// Which viewer commands draw a new picture: before each command the window is
// painted red by another client (a colour outside the grey ramp), and after
// its prompt has come back the window is either still red or wholly redrawn.
TEST_P(binary_display, ViewerRedrawsAfterTheCommandsThatChangeThePicture) {
    run_dir dir("redraw");
    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {"-geometry", "60x40"}, dir.path.string()));
    run.send("const 0.5 8 8");
    run.send("view3d S2");
    int prompts = 1;
    ASSERT_TRUE(run.wait_for("view>", prompts)) << run.out;
    Window w = probe.find_window();
    ASSERT_NE(w, 0u);
    XColor colour = {};
    colour.red = 65535;
    colour.flags = DoRed | DoGreen | DoBlue;
    ASSERT_TRUE(XAllocColor(probe.d, DefaultColormap(probe.d, 0), &colour));
    GC red = XCreateGC(probe.d, w, 0, nullptr);
    XSetForeground(probe.d, red, colour.pixel);
    struct {
        const char* line;
        bool draws;
    } steps[] = {
        {"V", false},       {"H", false},        {"?", false}, {"xyz 1 2", false}, {"R x.pgm", true},
        {"map foo", true},  {"Map", true},       {"+", true},  {"-", true},        {"U", true},
        {"D", true},        {"B", true},         {"F", true},  {">", true},        {"<", true},
        {"L 1 0 -1", true}, {"E 0 -2 -3", true}, {"T", true},  {"T", true},        {"S2", true},
        {"P1", true},       {"W", false},        {"+", false}, {"V", false},       {"W", true},
    };
    for (auto& st : steps) {
        XFillRectangle(probe.d, w, red, 0, 0, 60, 40);
        XSync(probe.d, False);
        run.send(st.line);
        ASSERT_TRUE(run.wait_for("view>", ++prompts)) << st.line << "\n" << run.out;
        auto p = probe.grab(w);
        size_t reds = size_t(std::count(p.level.begin(), p.level.end(), 255));
        if (st.draws) EXPECT_EQ(reds, 0u) << st.line;
        else EXPECT_EQ(reds, p.level.size()) << st.line;
    }
    XFreeGC(probe.d, red);
    run.send("Q");
    run.send("quit");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(visuals, binary_display, ::testing::Values(24, 8),
                         [](const ::testing::TestParamInfo<int>& i) { return "depth" + std::to_string(i.param); });

}  // namespace
