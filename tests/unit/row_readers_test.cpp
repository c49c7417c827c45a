// What reads the command table besides the interpreter cannot drift from
// its rows: the usage line of every command whose row describes its argument
// words names those words, in the row's order, and a default a topic states
// is the row's; the fuzz dictionary holds every fixed word of every row.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/table.h"
#include "test_util.h"

namespace {

// The words of the topic's usage line for `name`, brackets dropped
// ("clip W H [X0 [Y0]]   cut out ..." gives W, H, X0, Y0), and whether the
// topic has a usage line for the name at all. A usage line starts at the
// margin with the names (joined by '/', or by " / "), then the argument
// words, then, three spaces on, the text.
std::vector<std::string> usage_words(const std::string& topic, const cmd_row& row, const std::string& name,
                                     bool* found) {
    std::set<std::string> names;
    for (const cmd_name* cn = row.names; cn->name; cn++) names.insert(cn->name);
    std::istringstream lines(topic);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ' ') continue;
        std::string head = line.substr(0, line.find("  "));
        for (char& ch : head)
            if (ch == '[' || ch == ']') ch = ' ';
        std::istringstream ts(head);
        std::vector<std::string> tokens;
        for (std::string w; ts >> w;) tokens.push_back(w);
        // The names: the leading tokens that name the row's commands ('/'
        // within a token joins two); a lone "/" is division's name, or joins
        // the name of another row's command (twist / bloom).
        bool named = false, joined = false;
        size_t k = 0;
        for (; k < tokens.size(); k++) {
            if (tokens[k] == "/") {
                named = named || name == "/";
                joined = !names.count("/");
                continue;
            }
            const bool joins_next = k + 1 < tokens.size() && tokens[k + 1] == "/" && !names.count("/");
            std::istringstream parts(tokens[k]);
            bool all = true;
            for (std::string part; std::getline(parts, part, '/');) {
                all = all && (joined || joins_next || names.count(part));
                named = named || part == name;
            }
            joined = false;
            if (!all) break;
        }
        if (!named) continue;
        *found = true;
        return std::vector<std::string>(tokens.begin() + long(k), tokens.end());
    }
    *found = false;
    return {};
}

std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

TEST(HelpFile, UsageLinesNameTheRowsArgumentsInOrder) {
    const std::string path = std::string(TESTS_DIR) + "/../share/altorra.hlp";
    setenv("ALTORRAHELP", path.c_str(), 1);
    // The topics' short names for a row's argument: (command, word in the
    // usage line) -> the row's name of it.
    const std::map<std::pair<std::string, std::string>, std::string> short_names = {
        {{"smooth", "f"}, "factor"},
        {{"crater", "D"}, "distribution"},
        {{"fillbasin", "n"}, "count"},
        {{"nsmooth", "n"}, "count"},
        {{"discrete", "n"}, "value"},
        {{"lslope", "cycles"}, "count"},
        {{"lcurve", "cycles"}, "count"},
        {{"peak", "fx"}, "x"},
        {{"peak", "fy"}, "y"},
        {{"clip", "W"}, "width"},
        {{"clip", "H"}, "height"},
        {{"clip", "X0"}, "x"},
        {{"clip", "Y0"}, "y"},
        {{"rotate", "90|180|270"}, "angle"},
        {{"cfillarray", "D"}, "dimension"},
        {{"fracsyn", "N"}, "size"},
        {{"fracsyn", "D"}, "dimension"},
        {{"last", "n"}, "count"},
        {{"sleep", "s"}, "seconds"},
        {{"wait", "s"}, "seconds"},
    };
    // Argument words a topic does not name: the element-wise row's value and
    // softness serve only some of its commands; fillbasin's topic leaves out
    // its second word.
    const std::set<std::string> no_value = {"invert", "abs", "sin", "log", "asin", "tan", "atan"};
    const std::set<std::string> no_softness = {"+", "-", "*", "/", "^", "pow", "modulus", "discrete"};
    const std::map<std::string, std::set<std::string>> left_out = {{"fillbasin", {"weight"}}};
    const std::regex stated_default(R"(\(default ([-0-9.e]+)\.\.([-0-9.e]+)\))");

    int checked = 0;
    for (const cmd_row* row : command_rows()) {
        const int n = arg_count(*row);
        if (n == 0) continue;
        for (const cmd_name* cn = row->names; cn->name; cn++) {
            const std::string name = cn->name;
            if (resolve_command(name.c_str()) != std::string(name)) continue;  // an earlier row's word
            SCOPED_TRACE("help " + name);
            int result = -1;
            const std::string topic = capture_output([&] { result = help(name.c_str()); });
            ASSERT_EQ(result, 0);
            bool found = false;
            std::vector<std::string> words = usage_words(topic, *row, name, &found);
            ASSERT_TRUE(found) << topic;
            for (std::string& w : words) {
                auto s = short_names.find({name, w});
                w = s != short_names.end() ? s->second : lower(w);
            }
            std::vector<std::string> want;
            for (int k = 0; k < n; k++) {
                const std::string a = row->args[k].name;
                if (no_value.count(name)) continue;
                if (a == "softness" && no_softness.count(name)) continue;
                auto l = left_out.find(name);
                if (l != left_out.end() && l->second.count(a)) continue;
                want.push_back(a);
            }
            EXPECT_EQ(words, want) << topic;
            std::smatch m;
            if (std::regex_search(topic, m, stated_default) && n >= 2) {
                EXPECT_EQ(m[1].str(), number_text(row->args[0].def)) << topic;
                EXPECT_EQ(m[2].str(), number_text(row->args[1].def)) << topic;
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 10);  // the rows with arguments were found at all
    unsetenv("ALTORRAHELP");
}

// The command names are held by FuzzDictionaryHoldsEveryName; here the words
// a row says an argument takes.
TEST(Table, FuzzDictionaryHoldsEveryFixedWord) {
    std::ifstream f(std::string(TESTS_DIR) + "/../fuzz/commands.dict");
    ASSERT_TRUE(f.good());
    std::set<std::string> words;
    for (std::string line; std::getline(f, line);)
        if (line.size() > 2 && line[0] == '"') words.insert(line.substr(1, line.size() - 2));
    for (const cmd_row* row : command_rows())
        for (int k = 0; k < arg_count(*row); k++)
            for (const std::string& w : arg_words(row->args[k]))
                EXPECT_TRUE(words.count(w)) << w << " (" << row->names[0].name << ") is not in fuzz/commands.dict";
}
