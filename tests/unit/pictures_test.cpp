// The pictures of the program run as a user runs it: the -geometry sizes it
// takes and refuses, snap at the viewer's prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../display/png_read.h"

namespace fs = std::filesystem;

namespace {

struct run_dir {
    fs::path path;
    explicit run_dir(const std::string& tag) {
        path = fs::temp_directory_path() / ("altorra-pictures-" + std::to_string(getpid()) + "-" + tag);
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~run_dir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `altorra args` in dir with `input` on standard input (no display);
// what it printed, and its exit status in *status.
std::string run_altorra(const run_dir& dir, const std::string& args, const std::string& input,
                        int* status = nullptr, const std::string& env = "") {
    std::ofstream(dir / "stdin.txt") << input;
    std::string cmd = "cd '" + dir.path.string() + "' && env -u DISPLAY " + env + " '" ALTORRA_BIN "' " + args +
                      " < stdin.txt > stdout.txt 2>&1";
    int rc = std::system(cmd.c_str());
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return slurp(dir / "stdout.txt");
}

// What is not a size is refused as an option the program does not know
// (exit status 1, nothing run); a side above 8192 is clamped, and said so.
TEST(geometry, RefusesWhatIsNotASizeAndClampsHugeOnes) {
    run_dir dir("geometry");
    const char* refused[] = {"0x0", "-5x-5", "garbage", "640x", "x480", "640x480+10+10", "0", "12x0", ""};
    for (const char* g : refused) {
        int status = 0;
        std::string text = run_altorra(dir, std::string("-geometry '") + g + "'", "quit\n", &status);
        EXPECT_EQ(status, 1) << g;
        EXPECT_EQ(text.rfind(std::string("Altorra: option '-geometry ") + g + "' not understood.\nType '", 0), 0u)
            << g << ": " << text;
    }
    struct {
        const char* given;
        const char* said;
    } taken[] = {
        {"640x480", "(Xwindow set to 640x480)\n"},
        {"640", "(Xwindow set to 640x300)\n"},
        {"100000x100000", "(Xwindow size 100000x100000 clamped to at most 8192 a side)\n(Xwindow set to 8192x8192)\n"},
        {"20X99999999999999999999", "(Xwindow size 20X99999999999999999999 clamped to at most 8192 a side)\n"
                                    "(Xwindow set to 20x8192)\n"},
    };
    for (auto& t : taken) {
        int status = 1;
        std::string text = run_altorra(dir, std::string("-offscreen -geometry ") + t.given, "quit\n", &status);
        EXPECT_EQ(status, 0) << t.given;
        EXPECT_EQ(text.rfind(t.said, 0), 0u) << t.given << ": " << text;
    }
    // The clamped size is the picture's.
    int status = 1;
    run_altorra(dir, "-offscreen -geometry 9000x40", "const 0.5 8 8\nshow\nsnap s.png\nquit\n", &status);
    xtest::png_picture s = xtest::read_png(dir / "s.png");
    EXPECT_EQ(s.width, 8192);
    EXPECT_EQ(s.height, 40);
}

// snap FILE.png at view> writes the picture on show and leaves the viewer as
// it was (the shading kept, not switched to wireframe): the same file as a
// snap after leaving. A missing name, a word after it, or another ending is
// refused and writes nothing, at view> and at the prompt alike.
TEST(viewer, SnapWritesTheCurrentPicture) {
    run_dir dir("snap");
    std::string text = run_altorra(dir, "-offscreen -geometry 120x90",
                                   "seed 5\nfracsyn 64 2.1\nview3d P1\ns1\nsnap in.png\nsnap bad.png extra\nsnap\n"
                                   "snap x.pgm\nsna in2.png\nq\nsnap out.png\nsnap o2.png more\nquit\n");
    EXPECT_NE(text.find("view>view>view>snap: extra not recognized.\nview>usage: snap FILE.png\n"
                        "view>snap: the file name must end in .png.\nview>view>Altorra>Altorra>"
                        "snap: more not recognized.\nAltorra>"),
              std::string::npos)
        << text;
    std::string in = slurp(dir / "in.png");
    EXPECT_FALSE(in.empty());
    EXPECT_EQ(in, slurp(dir / "out.png"));
    EXPECT_EQ(in, slurp(dir / "in2.png"));
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
    EXPECT_FALSE(fs::exists(dir / "o2.png"));
    xtest::png_picture p = xtest::read_png(dir / "in.png");
    ASSERT_EQ(p.width, 120);
    // Height shading fills the surface; wireframe would leave it mostly background.
    int lit = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) lit += p.at(x, y) != p.at(0, 0);
    EXPECT_GT(lit, 120 * 90 / 4);
}

}  // namespace
