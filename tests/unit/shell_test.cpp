#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/words.h"
#include "shell/console.h"
#include "shell/shell.h"
#include "test_util.h"

TEST(Words, CommandMatchingRules) {
    struct {
        const char* typed;
        const char* name;
        int min;
        int want;
    } cases[] = {
        {"LOAD", "load", 2, 1},
        {"lo", "load", 2, 1},
        {"loadfile", "load", 2, 1},
        {"l", "load", 2, 0},
        {"quitting", "quit", 4, 1},
        {"qui", "quit", 4, 0},
        {"helpme", "help", 1, 1},
        {"tile", "tile?", 5, 0},
        {"tile?", "tile?", 5, 1},
        {"+5", "+", 1, 1},
        {"", "?", 1, 0},
        {"cd", "cd..", 4, 0},
    };
    for (auto& c : cases) EXPECT_EQ(cmd_match(c.typed, c.name, c.min), c.want) << c.typed << " " << c.name;
    EXPECT_EQ(prefix_equal(".PGM", ".pgm"), 1);
    EXPECT_EQ(prefix_equal("ab", "abc"), 1);
    EXPECT_EQ(prefix_equal("ab", "ac"), 0);
}

TEST(Words, NumbersConvertLikeScanfButSaturate) {
    int v = 7;
    EXPECT_FALSE(scan_int("abc", &v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(scan_int("12abc", &v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(scan_int("-99999999999999999999", &v));
    EXPECT_EQ(v, INT_MIN);
    // A plain cast of 1e30 or of a NaN to int is undefined, so to_int has to pick a result itself:
    // the nearest limit for the one, 0 for the other. Fractions are cut toward zero.
    EXPECT_EQ(to_int(1e30), INT_MAX);
    EXPECT_EQ(to_int(-2.9), -2);
    EXPECT_EQ(to_int(std::nan("")), 0);
    command c;
    split_words("cmd 2.5 x", c);
    EXPECT_EQ(c.n, 3);
    EXPECT_EQ(c.i(1, 0), 2);
    EXPECT_EQ(c.d(1, 0), 2.5);
    EXPECT_EQ(c.f(2, 9.0f), 9.0f);  // does not convert: the default
    EXPECT_EQ(c.d(3, 0.01), 0.01);  // absent: the default as given
    EXPECT_STREQ(c[7], "");
}

// Strict mode: a word present must be a number as a whole.
TEST(Words, StrictConversionsRefuseWordsThatAreNoNumber) {
    command c;
    split_words("cmd 2.5 abc 1.5x 7", c);
    settings_defaults();
    vars.strict = 1;
    EXPECT_EQ(c.d(1, 0), 2.5);
    EXPECT_EQ(c.i(4, 0), 7);
    EXPECT_EQ(c.i(9, 3), 3);  // absent: the default
    for (int k : {2, 3}) {
        try {
            c.f(k, 0.0f);
            ADD_FAILURE() << c[k] << " converted";
        } catch (const word_not_a_number& e) {
            EXPECT_EQ(e.word, c[k]);
        }
    }
    vars.strict = 0;
    EXPECT_EQ(c.f(3, 0.0f), 1.5f);  // "%f" reads what it can
}

// Quoted words and backslashes; a word with neither is taken as it stands.
TEST(Words, QuotesAndBackslashesKeepBlanksAndSemicolons) {
    struct {
        const char* line;
        std::vector<std::string> commands;  // each command's words joined by '|'
    } cases[] = {
        {"load a.pgm; gauss", {"load|a.pgm", "gauss"}},
        {"load \"with space.mat\"", {"load|with space.mat"}},
        {"load with\\ space.mat;list", {"load|with space.mat", "list"}},
        {"name \"a;b\" ; list", {"name|a;b", "list"}},
        {"save a\\;b.mat", {"save|a;b.mat"}},
        {"name \"say \\\"hi\\\"\"", {"name|say \"hi\""}},
        {"name back\\\\slash", {"name|back\\slash"}},
        {"load C:\\dir\\x.mat", {"load|C:\\dir\\x.mat"}},  // backslash before a letter stays
        {"load a\"b;c", {"load|a\"b", "c"}},               // a quote inside a word stays
        {"name \"\"", {"name|"}},
        {"name \"ab\"cd e", {"name|abcd|e"}},
        {"\tzero\t4 4\r", {"zero|4|4"}},
    };
    for (auto& tc : cases) {
        std::vector<std::string> got;
        const char* p = tc.line;
        for (;;) {
            std::string segment;
            bool more;
            p = cut_segment(p, segment, &more);
            command c;
            bool bad = false;
            split_words(segment.c_str(), c, &bad);
            EXPECT_FALSE(bad) << tc.line;
            std::string joined;
            for (int k = 0; k < c.n; k++) joined += (k ? "|" : "") + std::string(c[k]);
            got.push_back(joined);
            if (!more) break;
        }
        EXPECT_EQ(got, tc.commands) << tc.line;
    }
    command c;
    bool bad = false;
    std::string said = capture_output([&] { split_words("load \"open; list", c, &bad); });
    EXPECT_TRUE(bad);
    EXPECT_EQ(said, "Error: no closing quote: \"open; list\n");
}

// The columns of ls and of the pager: wide characters two, combining ones
// none, a byte that is not UTF-8 one.
TEST(Listing, DisplayWidthIsColumns) {
    EXPECT_EQ(display_width("hills.pgm"), 9);
    EXPECT_EQ(display_width("\xc3\xa9t\xc3\xa9"), 3);             // été
    EXPECT_EQ(display_width("\xe6\x97\xa5\xe6\x9c\xac.pgm"), 8);  // 日本.pgm
    EXPECT_EQ(display_width("e\xcc\x81"), 1);                     // e and a combining accent
    EXPECT_EQ(display_width("a\xff"
                            "b"),
              3);
    EXPECT_EQ(display_width(""), 0);
}

namespace fs = std::filesystem;

// Runs the binary on `script` in a fresh directory, which is returned; the
// exit status is 1 when a command of the script failed.
static fs::path run_script(const std::string& script, int want_status = 0) {
    char tmpl[] = "/tmp/altorra-shell-XXXXXX";
    fs::path dir(mkdtemp(tmpl));
    std::ofstream(dir / "s.cmd") << script;
    std::string cmd = "cd " + dir.string() + " && " + ALTORRA_BIN + " s.cmd > out.txt 2>&1 < /dev/null";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, want_status);
    return dir;
}

static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Log, RecordsTheLinesReadBetweenStartAndStop) {
    // The second stoplog and startlog fail.
    fs::path dir = run_script("startlog\nzero 2 2\nstoplog\nstoplog\nstartlog mine.txt\nstartlog\nversion\n", 1);
    std::string log = slurp(dir / "log-hf.txt");
    const std::string head = "# Altorra v0.85Beta 02NOV1996  Logfile started ";
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    size_t eol = log.find('\n');
    EXPECT_EQ(eol - head.size(), 24u);  // the fixed calendar form
    EXPECT_EQ(log.substr(eol + 1), "zero 2 2\nstoplog\n# ------\n");
    // The end of the file closes the second log without a footer.
    std::string mine = slurp(dir / "mine.txt");
    EXPECT_EQ(mine.substr(mine.find('\n') + 1), "startlog\nversion\nquit\n");
    std::string out = slurp(dir / "out.txt");
    EXPECT_NE(out.find("Warning: Logging while taking input from file.\nLogging to file log-hf.txt\n"),
              std::string::npos);
    EXPECT_NE(out.find("Logfile closed.\n"), std::string::npos);
    EXPECT_NE(out.find("Logging has not been turned on.\n"), std::string::npos);
    EXPECT_NE(out.find("Logging is already turned on.\n"), std::string::npos);
    fs::remove_all(dir);
}

TEST(Log, AReplayedLogRunsAsACommandFile) {
    fs::path dir = run_script("startlog\nconst 3 2 2\ndup\nstoplog\n");
    std::string replay =
        "cd " + dir.string() + " && printf 'run log-hf.txt\\nlist\\n' | " + ALTORRA_BIN + " > replay.txt 2>&1";
    // The replayed stoplog fails: no log is open then.
    int rc = std::system(replay.c_str());
    ASSERT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 1);
    std::string out = slurp(dir / "replay.txt");
    EXPECT_NE(out.find("Altorra># Altorra v0.85Beta"), std::string::npos);
    EXPECT_NE(out.find("Altorra># ------\n# ------ \n"), std::string::npos);
    EXPECT_NE(out.find("X: const           [2 x 2] range 3.00e+00 .. 3.00e+00\n"
                       "Y: const           [2 x 2]"),
              std::string::npos)
        << out;
    fs::remove_all(dir);
}

// The shipped help file: every command of the table, and every topic the
// system asks for by name, reaches the text of its own topic. A key line that
// merely begins with a shorter name (#lslope before #ls) must not capture it.
TEST(HelpFile, EveryCommandReachesItsOwnTopic) {
    const std::string path = std::string(TESTS_DIR) + "/../share/altorra.hlp";
    struct topic {
        std::vector<std::string> keys;  // lower-case names, without the '#'
        std::string text;
    };
    std::vector<topic> topics;
    {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        bool in_keys = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '#') {
                if (!in_keys) topics.push_back({});
                std::string k = line.substr(1);
                for (char& ch : k) ch = char(std::tolower((unsigned char)ch));
                topics.back().keys.push_back(k);
                in_keys = true;
            } else {
                if (!topics.empty()) topics.back().text += line + "\n";
                in_keys = false;
            }
        }
    }
    std::vector<std::string> asked;
    for (const char* name : command_names()) asked.push_back(name);
    for (const char* name : {"formats", "list", "author", "warranty", "help", "?"}) asked.push_back(name);
    // Every topic the texts send the reader to: "see 'help NAME'", "see NAME".
    const std::regex reference(R"((?:'help |see '?(?:help )?)([a-z0-9_?]+))");
    for (const topic& t : topics)
        for (std::sregex_iterator m(t.text.begin(), t.text.end(), reference), end; m != end; ++m)
            asked.push_back((*m)[1].str());

    setenv("ALTORRAHELP", path.c_str(), 1);
    for (const std::string& name : asked) {
        const topic* own = nullptr;
        for (const topic& t : topics)
            for (const std::string& k : t.keys)
                if (k == name) own = &t;
        if (!own) {
            ADD_FAILURE() << "no topic for '" << name << "'";
            continue;
        }
        int result = -1;
        std::string shown = capture_output([&] { result = help(name.c_str()); });
        EXPECT_EQ(result, 0) << name;
        EXPECT_EQ(shown, "\n" + own->text) << "help " << name;
    }
    std::string general = capture_output([] { EXPECT_EQ(help(""), 0); });
    EXPECT_NE(general.find("help"), std::string::npos);
    unsetenv("ALTORRAHELP");
}

// Cuts each line of a listing into chunks of `width` and sorts them, so that
// the directory's own order of names does not matter.
static std::vector<std::vector<std::string>> columns(const std::string& listing, size_t width) {
    std::vector<std::vector<std::string>> lines;
    size_t b = 0;
    for (size_t e; (e = listing.find('\n', b)) != std::string::npos; b = e + 1) {
        std::string line = listing.substr(b, e - b);
        std::vector<std::string> chunks;
        for (size_t i = 0; i < line.size(); i += width) chunks.push_back(line.substr(i, width));
        std::sort(chunks.begin(), chunks.end());
        lines.push_back(chunks);
    }
    return lines;
}

TEST(Listing, ColumnsAsWideAsTheLongestShownNamePlusTwo) {
    char tmpl[] = "/tmp/altorra-ls-XXXXXX";
    fs::path dir(mkdtemp(tmpl));
    for (const char* n : {"a.pgm", "b.gif", "notes.txt", ".hidden"}) std::ofstream(dir / n) << "x";
    using L = std::vector<std::vector<std::string>>;
    std::string ls = capture_output([&] { EXPECT_EQ(list_dir(dir.c_str()), 0); });
    // notes.txt, with 9 characters, sets the width of 11; .hidden is not shown and does not count.
    // The empty second entry is the blank line that ends the listing.
    EXPECT_EQ(columns(ls, 11), (L{{"a.pgm      ", "b.gif      ", "notes.txt  "}, {}})) << ls;
    std::string gls = capture_output([&] { EXPECT_EQ(list_hf_files(dir.c_str()), 0); });
    // Only the two picture files are shown here, so the width comes from their 5 characters: 5 + 2
    // = 7.
    EXPECT_EQ(columns(gls, 7), (L{{"a.pgm  ", "b.gif  "}, {}})) << gls;

    // Eight names of 9 characters: a line ends once another column would pass
    // column 70, that is after the sixth name, which gets no padding.
    fs::remove_all(dir);
    fs::create_directory(dir);
    for (int k = 1; k <= 8; k++) std::ofstream(dir / ("file" + std::to_string(k) + ".pgm")) << "x";
    ls = capture_output([&] { list_dir(dir.c_str()); });
    L got = columns(ls, 11);
    ASSERT_EQ(got.size(), 3u) << ls;
    EXPECT_EQ(got[0].size(), 6u) << ls;
    // Five padded columns take 55 characters, the sixth name 9 and its blank 1, so the line end
    // stands at index 65.
    EXPECT_EQ(ls.find('\n'), 5 * 11 + 10u) << ls;  // the sixth name ends in its one blank
    EXPECT_EQ(got[1].size(), 2u) << ls;
    EXPECT_TRUE(got[2].empty());
    fs::remove_all(dir);
}
