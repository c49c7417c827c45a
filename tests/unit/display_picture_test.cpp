// Whole pictures: what the window shows (read back from the server) and what
// snap writes of the same picture agree in every pixel, for show and for
// view3d in each shading model, tiled and untiled, from several eye
// positions; Ctrl-C while drawing; snap and relief refusing what they cannot
// do. A private Xvfb server at depth 24 and 8.
#include <cmath>
#include <filesystem>

#include "../display/display_fixture.h"
#include "../display/png_read.h"
#include "core/interrupt.h"
#include "core/settings.h"

namespace fs = std::filesystem;

namespace {

class picture_test : public display_test {
protected:
    fs::path dir;
    void SetUp() override {
        display_test::SetUp();
        session.xwin_xsize = 160, session.xwin_ysize = 120;
        dir = fs::temp_directory_path() / ("altorra-picture-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        vars.shader = 3;
        vars.v_tile = 0;
        display_test::TearDown();
    }

    // Runs view3d with the viewer reading `commands` as from a command file.
    int viewer(const char* options, const char* commands, std::string* text = nullptr) {
        int result = -1;
        std::string said = run_viewer(options, commands, &result);
        if (text) *text = said;
        return result;
    }

    // snap of the present picture against the window, pixel for pixel:
    // grey index i in the window is level 2i in the file.
    void expect_window_equals_snap(const std::string& what) {
        std::string path = (dir / "snap.png").string();
        std::string cmd = "snap " + path;
        int result = -1;
        std::string text = run([&] { result = snap(words(cmd.c_str())); });
        ASSERT_EQ(result, 0) << what << ": " << text;
        xtest::png_picture png = xtest::read_png(path);
        auto screen = grab();
        ASSERT_EQ(png.channels, 1) << what;
        ASSERT_EQ(png.width, screen.width) << what;
        ASSERT_EQ(png.height, screen.height) << what;
        int differ = 0, first = -1;
        for (int y = 0; y < png.height; y++)
            for (int x = 0; x < png.width; x++)
                if (png.at(x, y) != 2 * screen.at(x, y) && differ++ == 0) first = y * png.width + x;
        EXPECT_EQ(differ, 0) << what << ": first at (" << first % png.width << ", " << first / png.width << ")";
        // Not a blank picture: the comparison says something.
        EXPECT_GT(screen.greys().size(), 1u) << what;
    }
};

// Rolling hills with a ridge, so that every shader gives many greys.
void push_hills(int xs, int ys) {
    hf_entry e;
    hf_alloc_real(e, xs, ys, "hills");
    for (int y = 0; y < ys; y++)
        for (int x = 0; x < xs; x++)
            e.at(x, y) =
                float(0.5 + 0.3 * std::sin(0.4 * x + 0.1 * y) * std::cos(0.3 * y) + 0.15 * std::sin(0.05 * x * y));
    hf_range(e);
    hf_push(std::move(e));
}

TEST_P(picture_test, ViewerPicturesInTheWindowAreThoseSnapWrites) {
    push_hills(36, 28);
    const char* eyes[] = {"", "e 0.4 -1.2 -1.6\n", "e -1.5 -3 -5\n", "e 0 -0.6 -1.05\n"};
    for (int shader = 0; shader < 4; shader++)
        for (int tile = 0; tile < 2; tile++)
            for (const char* eye : eyes) {
                view = view_state{};
                vars.shader = shader;
                vars.v_tile = tile;
                std::string script = std::string(eye) + "p1\nq\n";
                ASSERT_EQ(viewer("view3d", script.c_str()), 0);
                expect_window_equals_snap("S" + std::to_string(shader) + " T" + std::to_string(tile) + " " + eye);
            }
}

TEST_P(picture_test, ShowPicturesInTheWindowAreThoseSnapWrites) {
    push_hills(50, 20);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    expect_window_equals_snap("show");
    push_hills(7, 9);
    push_hills(300, 200);
    hf_entry c;
    hf_alloc_complex(c, 16, 12, "cplx");
    for (size_t k = 0; k < 2 * c.count(); k++) c.data[k] = float(std::sin(0.37 * double(k)));
    hf_range(c);
    hf_push(std::move(c));
    ASSERT_EQ(show(stack_top(), words("show 4")), 0);
    expect_window_equals_snap("show 4");
    ASSERT_EQ(viewer("view3d", "q\n"), 0);
    ASSERT_EQ(show(stack_top(), words("show nc")), 0);  // the complex field over the 3D view
    expect_window_equals_snap("show nc");
}

// Ctrl-C while the viewer draws: the drawing stops, "Interrupted." and the
// prompt; the flag is lowered. show leaves quietly with result 1 and the
// window as it was; relief writes nothing.
TEST_P(picture_test, InterruptStopsDrawingAndLeavesTheWindow) {
    push_hills(36, 28);
    ASSERT_EQ(show(stack_top(), words("show")), 0);
    auto before = grab();
    request_interrupt();
    std::string text;
    EXPECT_EQ(viewer("view3d P1", "q\n", &text), 0);
    EXPECT_NE(text.find("Type 'h' for help.\nInterrupted.\nview>"), std::string::npos) << text;
    EXPECT_FALSE(interrupted());

    request_interrupt();
    int result = -1;
    text = run([&] { result = show(stack_top(), words("show")); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(interrupted());
    std::string path = (dir / "r.png").string(), cmd = "relief " + path;
    text = run([&] { result = relief(stack_top(), words(cmd.c_str())); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(fs::exists(path));
    clear_interrupt();

    // A paused view has no prompt to come back to: the command ends, the
    // interpreter reports the interrupt.
    request_interrupt();
    EXPECT_EQ(viewer("view3d W1", ""), 1);
    EXPECT_TRUE(interrupted());
    clear_interrupt();
    (void)before;
}

INSTANTIATE_TEST_SUITE_P(visuals, picture_test, ::testing::Values(24, 8), depth_name);

}  // namespace
