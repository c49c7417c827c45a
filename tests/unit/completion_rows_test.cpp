// Tab after a command word: what the row says of the argument that comes
// next, its fixed words offered, a number described.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/console.h"
#include "shell/shell.h"
#include "shell/table.h"

TEST(Completion, HintsOfTheRowsArguments) {
    struct row {
        const char* before;
        const char* hint;
    } rows[] = {
        {"smooth ", "factor: a number, 0.5 when left out (0 .. 1)"},
        {"SMO ", "factor: a number, 0.5 when left out (0 .. 1)"},  // abbreviated, any case
        {"zero 8 8; gauss 0.2 ", "y: a number, 0.5 when left out (0 .. 1)"},
        {"nsmooth 3 ", "lo: a number, -inf when left out"},
        {"lslope 0.1 ", "count: a whole number, 1 when left out (1 or more)"},
        {"crater ", "count: a whole number, 100 when left out (0 or more)"},
        {"normalize 0 ", "hi: a number, 1 when left out"},
        {"smooth 0.5 ", ""},  // beyond the row's words
        {"zero ", "x: a whole number, the top field's size when left out (0 or more)"},
        {"clip ", "width: a whole number, needed"},
        {"info ", ""},  // a row without argument words
        {"set ", ""},
        {"", ""},
        {"nosuchcommand ", ""},
    };
    for (const row& r : rows) EXPECT_EQ(completion_hint(r.before), r.hint) << r.before;
}

TEST(Completion, FixedWordsAndLikeArguments) {
    cmd_row row{
        {{"flowy", 5}},
        nullptr,
        3,
        {word_arg("method", "d8|dinf|mfd"), {"x", ARG_REAL, 0.25, -HUGE_VAL, 1}, {"y", ARG_REAL, 0, 0, HUGE_VAL, 2}}};
    EXPECT_EQ(arg_words(row.args[0]), (std::vector<std::string>{"d8", "dinf", "mfd"}));
    EXPECT_TRUE(arg_words(row.args[1]).empty());
    EXPECT_EQ(argument_hint(row, 1), "method: one of d8 dinf mfd");
    EXPECT_EQ(argument_hint(row, 2), "x: a number, 0.25 when left out (up to 1)");
    EXPECT_EQ(argument_hint(row, 3), "y: a number, as x when left out (0 or more)");
    EXPECT_EQ(arg_count(row), 3);
    // A word argument is not converted: it keeps its place's default.
    command c;
    bool bad = false;
    split_words("flowy mfd 0.5", c, &bad);
    ASSERT_FALSE(bad);
    arg_values a = convert_args(row, c);
    EXPECT_EQ(a.d(1), 0.0);
    EXPECT_EQ(a.d(2), 0.5);
    EXPECT_EQ(a.d(3), 0.5);
}
