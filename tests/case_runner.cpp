// Runs the real altorra binary on command files and compares what it prints.
//
// A case is tests/cases/<area>/<name>.cmd (run as `altorra <name>.cmd`) or
// <name>.stdin (fed to an interactive `altorra` on standard input). Beside it:
//   <name>.out      expected standard output, byte for byte (required)
//   <name>.err      expected standard error (absent: standard error must be empty)
//   <name>.status   expected exit status (absent: 0)
//   <name>.args     extra command-line words, put before the command file
//   <name>.env      lines NAME=VALUE set for the run; @CASE@ stands for the
//                   case's own directory, @TMP@ for the run directory
//   <name>.fixture/ files copied into the run directory before the run
//   <name>.expect/  files that must exist afterwards with exactly these bytes
// Every case runs in a fresh temporary directory, without a display.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct test_case {
    fs::path file;     // the .cmd or .stdin file
    std::string name;  // area_name, for the test's name
};

std::vector<test_case> find_cases() {
    std::vector<test_case> cases;
    fs::path root(CASES_DIR);
    if (!fs::exists(root)) return cases;
    for (auto& de : fs::recursive_directory_iterator(root)) {
        if (!de.is_regular_file()) continue;
        auto ext = de.path().extension();
        if (ext != ".cmd" && ext != ".stdin") continue;
        if (de.path().parent_path().extension() == ".fixture") continue;
        std::string rel = fs::relative(de.path(), root).replace_extension("").string();
        std::string id;
        for (char c : rel) id += std::isalnum((unsigned char)c) ? c : '_';
        cases.push_back({de.path(), id});
    }
    std::sort(cases.begin(), cases.end(), [](const test_case& a, const test_case& b) { return a.name < b.name; });
    return cases;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
    return s;
}

std::string quote(const std::string& s) { return "'" + replace_all(s, "'", "'\\''") + "'"; }

// Where two texts first differ, shown as the line of each.
std::string first_difference(const std::string& want, const std::string& got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) i++;
    size_t line = std::count(want.begin(), want.begin() + i, '\n') + 1;
    auto line_at = [i](const std::string& s) {
        size_t b = s.rfind('\n', i ? i - 1 : 0);
        b = (b == std::string::npos || i == 0) ? 0 : b + 1;
        size_t e = s.find('\n', i);
        return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    };
    std::ostringstream m;
    m << "first difference at byte " << i << ", line " << line << "\n  expected: [" << line_at(want)
      << "]\n  actual:   [" << line_at(got) << "]";
    return m.str();
}

void PrintTo(const test_case& tc, std::ostream* os) { *os << tc.file.string(); }

class Case : public ::testing::TestWithParam<test_case> {};

TEST_P(Case, Output) {
    const test_case& tc = GetParam();
    fs::path src = tc.file;
    fs::path base = src.parent_path() / src.stem();
    auto sibling = [&](const char* ext) { return fs::path(base.string() + ext); };

    char tmpl[] = "/tmp/altorra-case-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path run(tmpl);
    if (fs::exists(sibling(".fixture"))) fs::copy(sibling(".fixture"), run, fs::copy_options::recursive);

    bool on_stdin = src.extension() == ".stdin";
    // The help file is the run directory's altorra.hlp unless the case names
    // another: without ALTORRAHELP the program would fall back on the copy
    // in the build tree.
    std::string cmd = "cd " + quote(run.string()) + " && env -u DISPLAY ALTORRAHELP=altorra.hlp";
    cmd += " ASAN_OPTIONS=allocator_may_return_null=1";
    if (fs::exists(sibling(".env"))) {
        std::istringstream env(slurp(sibling(".env")));
        for (std::string line; std::getline(env, line);) {
            if (line.empty()) continue;
            line = replace_all(line, "@CASE@", src.parent_path().string());
            line = replace_all(line, "@TMP@", run.string());
            cmd += " " + quote(line);
        }
    }
    // Run it by name through PATH, so that messages naming the program say "altorra".
    fs::path bin(ALTORRA_BIN);
    const char* path = std::getenv("PATH");
    cmd += " " + quote("PATH=" + bin.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    cmd += " " + quote(bin.filename().string());
    if (fs::exists(sibling(".args"))) {
        std::string args = slurp(sibling(".args"));
        args.erase(std::remove(args.begin(), args.end(), '\n'), args.end());
        cmd += " " + args;
    }
    if (on_stdin) {
        cmd += " < " + quote(fs::absolute(src).string());
    } else {
        fs::copy_file(src, run / src.filename());
        cmd += " " + quote(src.filename().string()) + " < /dev/null";
    }
    cmd += " > .stdout 2> .stderr";

    int rc = std::system(cmd.c_str());
    int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    std::string got_out = slurp(run / ".stdout"), got_err = slurp(run / ".stderr");

    int want_status = 0;
    if (fs::exists(sibling(".status"))) want_status = std::stoi(slurp(sibling(".status")));
    EXPECT_EQ(status, want_status) << "standard error:\n" << got_err;

    std::string want_out = slurp(sibling(".out"));
    EXPECT_TRUE(got_out == want_out) << "standard output differs: " << first_difference(want_out, got_out)
                                     << "\nwhole output:\n"
                                     << got_out;
    std::string want_err = fs::exists(sibling(".err")) ? slurp(sibling(".err")) : "";
    EXPECT_TRUE(got_err == want_err) << "standard error differs: " << first_difference(want_err, got_err)
                                     << "\nwhole error:\n"
                                     << got_err;

    if (fs::exists(sibling(".expect"))) {
        for (auto& de : fs::recursive_directory_iterator(sibling(".expect"))) {
            if (!de.is_regular_file()) continue;
            fs::path rel = fs::relative(de.path(), sibling(".expect"));
            ASSERT_TRUE(fs::exists(run / rel)) << rel << " was not written";
            EXPECT_TRUE(slurp(run / rel) == slurp(de.path())) << rel << " differs from " << de.path();
        }
    }
    if (!HasFailure()) fs::remove_all(run);
    else std::cerr << "run directory kept: " << run << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<test_case>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Case);

}  // namespace
