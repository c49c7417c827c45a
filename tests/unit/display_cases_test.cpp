// The altorra binary on the command files of tests/display/cases/ with a
// private Xvfb server as its display: NAME.cmd runs as `altorra NAME.cmd` in a
// fresh directory; its standard output must equal NAME.out byte for byte and
// its standard error must be empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../display/xvfb_helpers.h"

namespace fs = std::filesystem;

namespace {

const fs::path cases_dir = fs::path(TESTS_DIR) / "display" / "cases";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (auto& de : fs::directory_iterator(cases_dir))
        if (de.path().extension() == ".cmd") names.push_back(de.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class display_case : public ::testing::TestWithParam<std::string> {};

TEST_P(display_case, OutputMatches) {
    static xtest::xvfb_server server;
    if (server.pid < 0) {
        ASSERT_TRUE(server.start(24));
    }
    const std::string name = GetParam();
    fs::path dir = fs::temp_directory_path() / ("altorra-display-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(cases_dir / (name + ".cmd"), dir / (name + ".cmd"));
    for (auto& de : fs::directory_iterator(cases_dir))
        if (de.path().extension() == ".pgm") fs::copy_file(de.path(), dir / de.path().filename());

    xtest::altorra_run run;
    ASSERT_TRUE(run.start(server.name(), {name + ".cmd"}, dir.string()));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out, slurp(cases_dir / (name + ".out")));
    EXPECT_EQ(run.err, "");
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(cases, display_case, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
