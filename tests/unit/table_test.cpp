// The command table's rows: their argument words, their stack needs, and the
// readers of the same rows (kernels, completion, the fuzz dictionary).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/kernels.h"
#include "shell/shell.h"
#include "shell/table.h"
#include "test_util.h"

namespace {

// A field of gentle and steep parts, its range current.
void push_field(int w, int h) {
    hf_entry e;
    hf_alloc_real(e, w, h, "field");
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(0.3 + 0.2 * std::sin(x * 0.9) * std::cos(y * 0.4) + 0.01 * x);
    hf_range(e);
    hf_push(std::move(e));
}

}  // namespace

TEST(Table, ArgumentSpecsAreWhole) {
    for (const cmd_row* row : command_rows()) {
        const char* name = row->names[0].name;
        int n = arg_count(*row);
        if (n && row->max_args != ANY_ARGS) {
            EXPECT_LE(n, row->max_args) << name;
        }
        for (int k = 0; k < n; k++) {
            const arg_spec& s = row->args[k];
            EXPECT_LE(s.lo, s.hi) << name << " " << s.name;
            if (!s.like) {
                EXPECT_TRUE(s.lo <= s.def && s.def <= s.hi) << name << " " << s.name;
            }
            EXPECT_LT(s.like, k + 1) << name << " " << s.name;
        }
        if (n || row->need.kind != NEEDS_NOTHING) {
            EXPECT_TRUE(row->act) << name << ": a typed row has a handler";
        }
        EXPECT_TRUE(row->run || row->act) << name;
        if (row->need.kind == NEEDS_REAL || row->need.kind == NEEDS_FIELD_NOTED) {
            EXPECT_TRUE(row->need.complex) << name;
        }
    }
}

// The arguments a row converts are the words' values, and a word left out
// takes the row's default.
TEST(Table, ArgumentsConvertAsTheRowSays) {
    fresh_stack();
    const char* name = nullptr;
    const cmd_row* row = find_row("nsmooth", &name);
    ASSERT_TRUE(row);
    command c;
    split_words("nsmooth 3.7 0.25", c);
    arg_values a = convert_args(*row, c);
    EXPECT_EQ(a.i(1), 3);
    EXPECT_EQ(a.d(2), double(0.25f));
    EXPECT_EQ(a.d(3), HUGE_VAL);
    split_words("nsmooth", c);
    a = convert_args(*row, c);
    EXPECT_EQ(a.i(1), 1);
    EXPECT_EQ(a.d(2), -HUGE_VAL);
}

// A row's stack need refuses with the row's own text.
TEST(Table, StackNeedsUseTheRowsText) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { exec_line("smooth"); }), "Stack empty.\n");
    EXPECT_EQ(capture_output([] { exec_line("diff"); }), "Oops: stack empty.\n");
    push_complex(2, 2, {1, 2, 3, 4}, {0, 0, 0, 0});
    EXPECT_EQ(capture_output([] { exec_line("nsmooth"); }), "nsmooth error: matrix is complex.\n");
    EXPECT_EQ(capture_output([] { exec_line("roughness"); }), "roughness error: matrix is complex.\n");
    EXPECT_EQ(capture_output([] { exec_line("smooth"); }), "Note: smoothing real part only.\n");
}

// Every kernel is its command's row: called with no arguments it gives the
// bytes the command gives with none, from the row's defaults.
TEST(Table, KernelWithoutArgumentsGivesTheCommandsBytes) {
    for (const char* name : kernel_names()) {
        fresh_stack();
        push_field(13, 9);
        const hf_entry& src = stack_top();
        std::vector<float> in(src.re(), src.re() + src.count());
        float min = src.min, max = src.max;
        kernel_step k;
        ASSERT_EQ(kernel_parse(name, 13, 9, k), 0) << name;
        if (k.picture) continue;
        std::vector<float> out(in.size());
        ASSERT_EQ(kernel_run(k, in.data(), out.data(), 13, 9, false, min, max), nullptr) << name;
        capture_output([&] { exec_line(name); });
        ASSERT_EQ(stack_top().count(), out.size()) << name;
        EXPECT_EQ(std::memcmp(stack_top().re(), out.data(), out.size() * sizeof(float)), 0) << name;
    }
}

// Completion offers every name of every row, and each resolves to its row.
TEST(Table, EveryRowNameResolves) {
    for (const cmd_row* row : command_rows())
        for (const cmd_name* n = row->names; n->name; n++) {
            const char* found = nullptr;
            const cmd_row* r = find_row(n->name, &found);
            ASSERT_TRUE(r) << n->name;
            // An earlier row may take the same word (rows are tried in order).
            if (r == row) {
                EXPECT_STREQ(found, n->name);
            }
        }
}

// The fuzz dictionary holds every command name of the table.
TEST(Table, FuzzDictionaryHoldsEveryName) {
    std::ifstream f(std::string(TESTS_DIR) + "/../fuzz/commands.dict");
    ASSERT_TRUE(f.good());
    std::set<std::string> words;
    std::string line;
    while (std::getline(f, line))
        if (line.size() > 2 && line[0] == '"') words.insert(line.substr(1, line.size() - 2));
    for (const char* n : command_names()) EXPECT_TRUE(words.count(n)) << n << " is not in fuzz/commands.dict";
}

namespace {

// The words a row's own word checks want before the stack is looked at;
// rows not named here are run with none.
struct needed_words {
    const char* command;
    const char* words;
};
const needed_words row_words[] = {
    {"rescale", " 8"},
    {"rotate", " 90"},
    {"clip", " 2 2"},
    {"ffhp", " 0.1 0.5"},
    {"name", " x"},
    {"save", " /nonexistent-dir/x.pgm"},
    {"relief", " /nonexistent-dir/x.png"},
    {"render", " /nonexistent-dir/x.png"},
    {"streams", " 1"},
};

std::string line_for(const cmd_row& row) {
    const char* name = row.names[0].name;
    for (const needed_words& w : row_words)
        if (std::strcmp(w.command, name) == 0) return std::string(name) + w.words;
    return name;
}

// The row's text for a complex top, with the command's name.
std::string complex_text(const cmd_row& row) {
    char buf[256];
    std::snprintf(buf, sizeof buf, row.need.complex, row.names[0].name);
    return buf;
}

}  // namespace

// Every row's own word table names a row.
TEST(Table, RowWordsNameRows) {
    for (const needed_words& w : row_words) {
        const char* found = nullptr;
        EXPECT_TRUE(find_row(w.command, &found)) << w.command;
    }
}

// Every row that needs a field refuses an empty stack (and a stack too
// small for it) with its own text, before its handler runs, and leaves the
// stack as it was; a row that needs a real field refuses a complex one
// with its own text and leaves it on top unchanged.
TEST(Table, StackNeedsRefuseAndLeaveTheStack) {
    for (const cmd_row* row : command_rows()) {
        if (row->need.kind == NEEDS_NOTHING) continue;
        const std::string line = line_for(*row);
        SCOPED_TRACE(line);
        fresh_stack();
        const int before = shell.failures;
        std::string printed = capture_output([&] { EXPECT_EQ(exec_line(line.c_str()), 1); });
        EXPECT_EQ(printed, row->need.empty ? row->need.empty : "Oops: stack empty.\n");
        EXPECT_EQ(shell.failures, before + 1);
        for (int k = 0; k < stack.stacksize; k++) EXPECT_TRUE(stack_slot(k).empty()) << k;

        if (row->need.depth > 0) {
            fresh_stack(row->need.depth - 1);
            push_real(2, 2, {1, 2, 3, 4});
            printed = capture_output([&] { EXPECT_EQ(exec_line(line.c_str()), 1); });
            EXPECT_EQ(printed, row->need.shallow);
            EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
        }

        if (row->need.kind != NEEDS_REAL) continue;
        fresh_stack();
        push_complex(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}, "c");
        const float* data = stack_top().data.get();
        printed = capture_output([&] { EXPECT_EQ(exec_line(line.c_str()), 1); });
        EXPECT_EQ(printed, complex_text(*row));
        EXPECT_EQ(stack_top().data.get(), data);
        EXPECT_TRUE(stack_top().complex);
        EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_TRUE(stack_slot(1).empty());
    }
}
