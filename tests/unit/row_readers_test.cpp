// What reads the command table besides the interpreter cannot drift from
// its rows: the usage line of every command whose row describes its argument
// words names those words, in the row's order, and a default a topic states
// is the row's; the fuzz dictionary holds every fixed word of every row.
#include <gtest/gtest.h>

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

// The words of the topic's usage line for `name` between its brackets
// ("floor / ceiling [value [softness]]   clip ..." gives value, softness),
// and whether the topic has a line that begins with the name at all. A usage
// line starts at the margin with the names, then the bracketed words, then
// the text.
std::vector<std::string> usage_words(const std::string& topic, const std::string& name, bool* found) {
    std::istringstream lines(topic);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ' ') continue;
        std::string head = line.substr(0, line.find("   "));
        std::string names = head.substr(0, head.find('['));
        std::istringstream ns(names);
        bool named = false;
        for (std::string w; ns >> w;) named = named || w == name;
        if (!named) continue;
        *found = true;
        std::vector<std::string> words;
        size_t open = head.find('[');
        if (open == std::string::npos) return words;
        // The bracketed group, nested brackets and all.
        std::string inside;
        int depth = 0;
        for (size_t k = open; k < head.size(); k++) {
            const char ch = head[k];
            depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
            inside += ch == '[' || ch == ']' ? ' ' : ch;
            if (depth == 0) break;
        }
        std::istringstream ws(inside);
        for (std::string w; ws >> w;) words.push_back(w);
        return words;
    }
    *found = false;
    return {};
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
        {{"smooth", "f"}, "factor"},        {{"crater", "D"}, "distribution"},
        {{"fillbasin", "n"}, "count"},      {{"nsmooth", "n"}, "count"},
        {{"discrete", "n"}, "value"},       {{"lslope", "cycles"}, "count"},
        {{"lcurve", "cycles"}, "count"},    {{"peak", "fx"}, "x"},
        {{"peak", "fy"}, "y"},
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
            std::vector<std::string> words = usage_words(topic, name, &found);
            ASSERT_TRUE(found) << topic;
            for (std::string& w : words) {
                auto s = short_names.find({name, w});
                if (s != short_names.end()) w = s->second;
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
