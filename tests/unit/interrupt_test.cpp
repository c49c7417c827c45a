// Ctrl-C as "stop what you are doing": the stack's structure is given back
// after an interrupted command, the interpreter reports the interrupt once,
// operations that change the top in place put it back, stopped saves leave
// the old file and stopped loads leave the stack alone. Also the words Tab
// offers, and the help file found without ALTORRAHELP.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <functional>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "fileio/fileio.h"
#include "fileio_util.h"
#include "shell/console.h"
#include "shell/shell.h"
#include "store/stack_cmds.h"
#include "synth/synth.h"

namespace {

// What a slot looked like: its array (by address) and its description.
struct slot_view {
    const float* data;
    int xsize, ysize, complex;
    std::string name;
    bool operator==(const slot_view& o) const {
        if (!data || !o.data) return data == o.data;  // an empty slot has no description
        return data == o.data && xsize == o.xsize && ysize == o.ysize && complex == o.complex && name == o.name;
    }
};

std::vector<slot_view> view_stack() {
    std::vector<slot_view> v;
    for (int d = 0; d < stack.stacksize; d++) {
        const hf_entry& e = stack_slot(d);
        v.push_back({e.data.get(), e.xsize, e.ysize, e.complex, e.name});
    }
    return v;
}

// A ring of four with three fields: a (bottom), b, c (top).
void three_fields() {
    fresh_stack(4);
    push_real(2, 1, {1, 2}, "a");
    push_real(1, 2, {3, 4}, "b");
    push_real(2, 2, {5, 6, 7, 8}, "c");
}

struct structural_change {
    const char* what;
    std::function<void()> run;
};

const std::vector<structural_change>& structural_changes() {
    static const std::vector<structural_change> changes = {
        {"two pushes, the second over the deepest slot",
         [] {
             push_real(1, 1, {9}, "d");
             push_real(1, 1, {10}, "e");
         }},
        {"the top replaced",
         [] {
             hf_const(3, 3, 0.5);
             hf_swap();
             hf_pop();
         }},
        {"two pops",
         [] {
             hf_pop();
             hf_pop();
         }},
        {"swap, rot3, rot",
         [] {
             hf_swap();
             hf_rot3();
             hf_rot();
         }},
        {"renamed and duplicated",
         [] {
             hf_name("renamed");
             hf_dup();
         }},
        {"cleared", [] { hf_clear(); }},
        {"resized larger",
         [] {
             stack_init(6);
             push_real(1, 1, {1});
         }},
        {"resized smaller", [] { stack_init(2); }},
        {"complex top split",
         [] {
             hf_entry e;
             hf_alloc_complex(e, 2, 2, "cplx");
             hf_replace_top(std::move(e));
         }},
    };
    return changes;
}

TEST(StackUndo, AnInterruptedCommandGetsTheStackBackAsItWas) {
    for (const structural_change& c : structural_changes()) {
        three_fields();
        std::vector<float> top = top_values();
        std::vector<slot_view> before = view_stack();
        int top_index = stack.top;
        stack_begin_command();
        capture_output(c.run);
        stack_end_command(true);
        EXPECT_EQ(stack.stacksize, 4) << c.what;
        EXPECT_EQ(stack.top, top_index) << c.what;
        EXPECT_TRUE(view_stack() == before) << c.what;
        EXPECT_EQ(top_values(), top) << c.what;
    }
}

TEST(StackUndo, AFinishedCommandKeepsItsResult) {
    three_fields();
    const float* deepest = stack_slot(2).data.get();
    stack_begin_command();
    push_real(1, 1, {9}, "d");
    push_real(1, 1, {10}, "e");  // over the ring's deepest slot, a
    stack_end_command(false);
    EXPECT_STREQ(stack_slot(0).name, "e");
    EXPECT_STREQ(stack_slot(3).name, "b");
    for (int d = 0; d < 4; d++) EXPECT_NE(stack_slot(d).data.get(), deepest);
    // Outside a command nothing is held back.
    hf_pop();
    EXPECT_STREQ(stack_slot(0).name, "d");
}

TEST(Interpreter, ALineArrivingInterruptedRunsNothing) {
    three_fields();
    std::vector<slot_view> before = view_stack();
    request_interrupt();
    int r = 0;
    std::string shown = capture_output([&] { r = exec_line("zero 4 4; version"); });
    EXPECT_EQ(r, INTERRUPTED_RESULT);
    EXPECT_EQ(shown, "Interrupted.\n");
    EXPECT_FALSE(interrupted());
    EXPECT_TRUE(view_stack() == before);
    // The next line runs as usual.
    shown = capture_output([&] { r = exec_line("zero 4 4"); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(shown, "created [4x4] zero matrix.\n");
}

// Operations that change X in place and stop at once when the flag is up:
// X comes back byte for byte, nothing is printed.
TEST(SafePoints, InPlaceOperationsPutTheTopBack) {
    struct op {
        const char* what;
        std::function<int()> run;
    } ops[] = {
        {"crater", [] { return crater(50, 1.0, 1.0, 10.0); }},
        {"one crater filling the field", [] { return crater(1, 1.0, 30.0, 10.0); }},
        {"gauss wider than a tiled field", [] { return gauss(0.5, 0.5, 20.0, 0.1); }},
        {"ring wider than a tiled field", [] { return ring(0.5, 0.5, 10.0, 5.0, 0.1); }},
    };
    for (const op& o : ops) {
        fresh_stack();
        vars.tile_mode = TILE_ON;
        hf_entry e;
        ASSERT_EQ(hf_alloc_real(e, 64, 48, "field"), 0);
        for (size_t i = 0; i < e.count(); i++) e.data[i] = float(i % 97) / 97.0f;
        hf_range(e);
        hf_push(std::move(e));
        std::vector<float> before = top_values();
        request_interrupt();
        int r = 0;
        std::string shown = capture_output([&] { r = o.run(); }, true);
        EXPECT_TRUE(interrupted()) << o.what;  // the interpreter lowers it
        clear_interrupt();
        EXPECT_EQ(r, 1) << o.what;
        EXPECT_EQ(shown, "") << o.what;
        EXPECT_EQ(top_values(), before) << o.what;
    }
}

class StoppedFiles : public scratch_dir {
protected:
    std::vector<std::string> names() {
        std::vector<std::string> found;
        DIR* d = opendir(dir_.c_str());
        while (dirent* de = readdir(d))
            if (std::string(de->d_name) != "." && std::string(de->d_name) != "..") found.push_back(de->d_name);
        closedir(d);
        return found;
    }
};

const char* const writable[] = {".pgm", ".pg8", ".oct", ".mat", ".gif", ".pot", ".tga", ".png", ".raw"};

TEST_F(StoppedFiles, AnInterruptedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    push_real(4, 3, {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f, .9f, 1, .5f});
    for (const char* ext : writable) {
        std::string name = std::string("old") + ext, path = p(name);
        write_bytes(path, "the old file");
        request_interrupt();
        int r = 0;
        std::string shown = capture_output([&] { r = hf_save(path.c_str()); }, true);
        clear_interrupt();
        EXPECT_EQ(r, 1) << ext;
        EXPECT_EQ(shown.find("rror"), std::string::npos) << ext << ": " << shown;
        EXPECT_EQ(read_bytes(path), "the old file") << ext;
        EXPECT_EQ(names(), std::vector<std::string>{name}) << ext;
        std::remove(path.c_str());
    }
}

TEST_F(StoppedFiles, AnInterruptedLoadLeavesTheStackAlone) {
    push_real(4, 3, {0, .1f, .2f, .3f, .4f, .5f, .6f, .7f, .8f, .9f, 1, .5f});
    for (const char* ext : {".pgm", ".pg8", ".mat", ".gif", ".pot", ".tga", ".png"}) {
        std::string path = p(std::string("f") + ext);
        capture_output([&] { ASSERT_EQ(hf_save(path.c_str()), 0); });
        std::vector<slot_view> before = view_stack();
        request_interrupt();
        int r = 0;
        std::string shown = capture_output([&] { r = hf_load(path.c_str()); }, true);
        clear_interrupt();
        EXPECT_EQ(r, 1) << ext;
        EXPECT_EQ(shown, "") << ext;
        EXPECT_TRUE(view_stack() == before) << ext;
    }
}

TEST(Completion, WordsOfferedByTab) {
    struct row {
        const char* before;
        const char* text;
        std::vector<std::string> offered;
        bool files;
    } rows[] = {
        {"", "fillb", {"fillbasin"}, false},
        {"", "VERS", {"version"}, false},            // case is ignored
        {"zero 8 8; ", "vers", {"version"}, false},  // each command of a line
        {"  ", "joi", {"joinx", "joiny"}, false},
        {"", "hel", {"help"}, false},
        {"help ", "cra", {"crater"}, false},
        {"set ", "sh", {"shader"}, false},
        {"set ", "sl", {"sl-min", "sl-scale"}, false},
        {"set sha ", "", {"WIRE", "HEIGHT", "SLOPE", "LIGHT"}, false},
        {"set tile_mode ", "o", {"ON", "OFF"}, false},
        {"set randgauss ", "t", {"TRUE"}, false},
        {"set nskip ", "", {}, false},  // a number: nothing to offer
        {"zero ", "", {}, false},
        {"nosuchcommand ", "x", {}, false},
    };
    for (const row& r : rows) {
        bool files = true;
        EXPECT_EQ(completion_candidates(r.before, r.text, &files), r.offered) << r.before << r.text;
        EXPECT_EQ(files, r.files) << r.before << r.text;
    }
    // File names for the words of the file commands, abbreviated or not.
    for (const char* before :
         {"load ", "sa ", "run ", "cd ", "rm ", "del ", "startlog ", "ls ", "dir ", "gls ", "gdir ", "zero 4; load "}) {
        bool files = false;
        EXPECT_TRUE(completion_candidates(before, "x", &files).empty()) << before;
        EXPECT_TRUE(files) << before;
    }
    // Every command of the table completes from its first letters, but for
    // the guard word that only answers a mistyped quit.
    for (const char* name : command_names()) {
        bool files;
        std::vector<std::string> got = completion_candidates("", std::string(name, 1), &files);
        bool offered = std::find(got.begin(), got.end(), name) != got.end();
        EXPECT_EQ(offered, std::string(name) != "qui") << name;
    }
    bool files;
    EXPECT_EQ(completion_candidates("", "qu", &files), std::vector<std::string>{"quit"});
}

TEST(Completion, FileNamesThatCanBeTyped) {
    char tmpl[] = "/tmp/altorra-complete-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char* f : {"hills.pgm", "hills two.pgm", "hi;ll.pgm", "hidden/", "hi\x01.pgm", ".hist", "sub/",
                          "sub/inner.png", "sub/deeper/"}) {
        std::string path = dir + "/" + f;
        if (path.back() == '/') mkdir(path.c_str(), 0700);
        else std::fclose(std::fopen(path.c_str(), "w"));
    }
    const std::string d = dir + "/";
    struct row {
        std::string text;
        std::vector<std::string> offered;
    } rows[] = {
        // A directory with its '/'; names with a space or a ';' are offered
        // (the console quotes them), names with a control character not.
        {d + "hi", {d + "hi;ll.pgm", d + "hidden/", d + "hills two.pgm", d + "hills.pgm"}},
        {d + "s", {d + "sub/"}},
        {d + "sub/", {d + "sub/deeper/", d + "sub/inner.png"}},
        {d + ".h", {d + ".hist"}},  // hidden names once a '.' is typed
        {d + "x", {}},
        {d + "nosuchdir/", {}},
    };
    for (const row& r : rows) EXPECT_EQ(file_candidates(r.text), r.offered) << r.text;
    std::filesystem::remove_all(dir);
}

TEST(Completion, HistoryFilesUnderTheStateDirectory) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(history_path(PROMPT_MAIN), "/var/state/altorra/history");
    EXPECT_EQ(history_path(PROMPT_VIEW), "/var/state/altorra/view_history");
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: not used
    EXPECT_EQ(history_path(PROMPT_MAIN), "/home/someone/.local/state/altorra/history");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(history_path(PROMPT_MAIN), "/home/someone/.local/state/altorra/history");
    xdg ? setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

// A fresh build answers `help` with nothing set, from the copy it keeps.
TEST(HelpFile, FoundBesideTheBuildWithoutAltorrahelp) {
    char tmpl[] = "/tmp/altorra-help-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, out = dir + "/out";
    std::string cmd = "cd '" + dir + "' && printf 'help crater\\n' | env -u ALTORRAHELP '" + std::string(ALTORRA_BIN) +
                      "' > out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string text = read_bytes(out);
    EXPECT_NE(text.find("\ncrater [count depth size D]"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unable to open helpfile"), std::string::npos) << text;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
