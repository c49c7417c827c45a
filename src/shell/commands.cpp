// The command table and the interpreter.
//
// Rows are tried in order; the first row with a name that matches the typed
// word (case ignored, abbreviated down to that name's minimum length) is
// carried out. Each row's function makes the interpreter's own checks, turns
// the argument words into typed parameters with their defaults, and calls one
// operation. Rows whose operation is not built yet end in not_available().
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/terrain.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "display/display.h"
#include "fileio/fileio.h"
#include "geometry/geometry.h"
#include "hydro/erode.h"
#include "hydro/thermal.h"
#include "hydro/hydro.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "store/stack_cmds.h"
#include "synth/synth.h"
#include "warp/warp.h"

namespace {

struct cmd_name {
    const char* name;
    int min;  // shortest accepted abbreviation
};

struct cmd_row {
    cmd_name names[20];              // terminated by a null name
    int (*run)(const command& c);    // checks, conversions and the operation
};

// Size of a new matrix: the arguments when present, else the top's size.
// Returns 1 (after `msg`) when neither is there.
int size_or_top(const command& c, int first, const char* msg, int* xs, int* ys) {
    if (c.has(first)) {
        *xs = c.i(first, 0);
        *ys = c.i(first + 1, *xs);
        return 0;
    }
    if (stack.stacksize == 0 || stack_top().empty()) {
        out("%s", msg);
        return 1;
    }
    *xs = stack_top().xsize;
    *ys = stack_top().ysize;
    return 0;
}

// The result of a command that reads or writes a file, noted for the exit
// status: a batch job learns that its output was never written.
template <class F>
int file_op(F op) {
    try {
        int r = op();
        if (r != 0 && !interrupted()) shell.file_op_failed = 1;
        return r;
    } catch (...) {
        shell.file_op_failed = 1;  // the interpreter reports it
        throw;
    }
}

// A command file run from a command file is read to its end (or its quit),
// then the file that ran it goes on after the `run` line.
int run_file(const char* name) {
    int depth = int(shell.outer_files.size()) + shell.taking_file;
    if (depth >= MAX_FILE_DEPTH) {
        out("Error: command files nested deeper than %d: not running %s\n", int(MAX_FILE_DEPTH), name);
        return 1;
    }
    FILE* f = std::fopen(name, "r");
    if (!f) {
        out("Error: unable to open cmd file %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    // Each line read from the log being written would be written to it again,
    // and the file would never end.
    struct stat run_st, log_st;
    if (shell.log && fstat(fileno(f), &run_st) == 0 && fstat(fileno(shell.log), &log_st) == 0 &&
        run_st.st_dev == log_st.st_dev && run_st.st_ino == log_st.st_ino) {
        std::fclose(f);
        out("Error: %s is the log being written: not running it.\n", name);
        return 1;
    }
    if (shell.taking_file) {
        try {
            shell.outer_files.push_back(shell.command_stream);
        } catch (const std::bad_alloc&) {
            std::fclose(f);
            throw;
        }
    }
    out("Reading command file %s\n", name);
    shell.command_stream = f;
    shell.taking_file = 1;
    return 0;
}

int quit_cmd() {
    if (shell.taking_file) {
        if (shell.command_stream && shell.command_stream != stdin) std::fclose(shell.command_stream);
        if (!shell.outer_files.empty()) {
            // Back to the file that ran this one; the rest of the line is dropped.
            shell.command_stream = shell.outer_files.back();
            shell.outer_files.pop_back();
            return 1;
        }
        shell.command_stream = stdin;
        shell.taking_file = 0;
        if (shell.started_interactive) return 1;
    }
    close_log();
    shell.quit_requested = 1;
    return 0;
}

int change_dir(const char* dir, const char* label) {
    if (chdir(dir) != 0) sys_error(label);
    return 0;
}

int sleep_cmd(const command& c) {
    int secs = c.i(1, 5);
    if (secs < 0) secs = 0;  // a negative pause is no pause
    out("paused for %d seconds", secs);
    flush_out();
    if (secs > 0) sleep(unsigned(secs));
    out("\n");
    return 0;
}

const cmd_row table[] = {
    {{{"sample", 3}}, [](const command& c) { return hf_sample(c); }},
    {{{"rescale", 3}}, [](const command& c) {
         if (!c.has(1)) { out("rescale: must specify dimension\n"); return 1; }
         int x = c.i(1, 0);
         return rescale(x, c.i(2, x));
     }},
    {{{"clip", 4}}, [](const command& c) {
         if (!c.has(2)) { out("clip: must specify at least one point\n"); return 1; }
         int x2 = c.i(3, 0);
         return clip(x2, c.i(4, x2), c.i(1, 0), c.i(2, 0));
     }},
    {{{"random", 3}}, [](const command& c) {
         int xs, ys;
         if (size_or_top(c, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         return hf_random(xs, ys);
     }},
    {{{"zero", 4}}, [](const command& c) {
         int xs, ys;
         if (size_or_top(c, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         return hf_zero(xs, ys);
     }},
    {{{"const", 5}}, [](const command& c) {
         double value = c.d(1, 0.0);
         int xs, ys;
         if (size_or_top(c, 2, "stack empty: must specify dimension.\n", &xs, &ys)) return 1;
         return hf_const(xs, ys, value);
     }},
    {{{"yslope", 3}}, [](const command& c) {
         return yslope(c.d(1, 1.0), c.d(2, 1.0), c.d(3, 1.0));
     }},
    {{{"zedge", 3}}, [](const command& c) { return zedge(c.d(1, 0.5), c.d(2, 1.0)); }},
    {{{"rotate", 4}}, [](const command& c) {
         if (!c.has(1)) out("Rotating clockwise by 90 degrees.\n");
         return rotate(c.i(1, 90));
     }},
    {{{"gauss", 3}}, [](const command& c) {
         return gauss(c.d(1, 0.5), c.d(2, 0.5), c.d(3, 0.3), c.d(4, 0.5));
     }},
    {{{"ring", 4}}, [](const command& c) {
         return ring(c.d(1, 0.5), c.d(2, 0.5), c.d(3, 0.25), c.d(4, 0.2), c.d(5, 0.5));
     }},
    {{{"crater", 2}}, [](const command& c) {
         return crater(c.i(1, 100), c.d(2, 1.0), c.d(3, 1.0), c.d(4, 10.0));
     }},
    {{{"cfillarray", 3}}, [](const command& c) {
         int xs, ys;
         if (size_or_top(c, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         float d = c.f(3, 2.1f);
         return spectral_fill(xs, ys, 3.0f - d);
     }},
    {{{"ffhp", 4}, {"fflp", 4}, {"ffbp", 4}, {"ffbr", 4}}, [](const command& c) {
         if (!c.has(2)) { out("Error: %s needs two arguments.\n", c[0]); return 1; }
         return h_fourfilt(c.d(1, 0.0), c.d(2, 0.0), c[0]);
     }},
    {{{"hpf", 3}, {"lpf", 3}, {"bpf", 3}, {"brf", 3}}, [](const command& c) {
         return h_realfilt(c.d(1, -1.0), c.d(2, 0.0), c[0]);
     }},
    {{{"fillbasin", 3}}, [](const command& c) { return fillbasin(c.i(1, 1), c.d(2, 1.0)); }},
    {{{"flowmap", 4}}, [](const command&) { return flowmap(); }},
    {{{"fracsyn", 2}}, [](const command& c) {
         int def = (stack.stacksize && !stack_top().empty()) ? stack_top().xsize : 200;
         return fracsyn(c.i(1, def), c.f(2, 2.1f));
     }},
    {{{"fft", 3}}, [](const command&) { return fft_top(+1, -2.0); }},
    {{{"ifft", 3}}, [](const command&) { return fft_top(-1, -2.0); }},
    {{{"smooth", 2}}, [](const command& c) { return hf_smooth(c.d(1, 0.5)); }},
    {{{"add", 3}, {"sub", 3}, {"mul", 3}, {"div", 3}, {"exp", 3}, {"rmag", 4},
      {"comneg", 4}, {"compos", 3}},
     [](const command& c) { return composit(c[0], c.i(1, 0), c.i(2, 0)); }},
    {{{"+", 1}, {"-", 1}, {"*", 1}, {"/", 1}, {"^", 1}, {"invert", 3}, {"pow", 3},
      {"abs", 3}, {"sin", 3}, {"log", 3}, {"asin", 4}, {"tan", 3}, {"atan", 4},
      {"modulus", 3}, {"discrete", 3}, {"floor", 4}, {"ceiling", 4}},
     [](const command& c) { return oneop(c[0], c.d(1, 1.0), c.d(2, 0.0)); }},
    {{{"diff", 4}, {"dif2", 4}}, [](const command& c) { return hf_diff(c[0]); }},
    {{{"lslope", 4}, {"lcurve", 4}}, [](const command& c) {
         return hf_lslope(c[0], c.d(1, 0.01), c.i(2, 1));
     }},
    {{{"nsmooth", 3}}, [](const command& c) {
         return hf_nsmooth(c.i(1, 1), c.d(2, -HUGE_VAL), c.d(3, HUGE_VAL));
     }},
    {{{"list", 1}}, [](const command& c) {
         const char* what = c[1];
         if (!c.has(1) || cmd_match(what, "stack", 1) || cmd_match(what, "buffers", 1))
             list_stack();
         else if (cmd_match(what, "variables", 1))
             describe_vars();
         else if (cmd_match(what, "formats", 1))
             help("formats");
         else
             help("list");
         return 0;
     }},
    {{{"last", 2}}, [](const command& c) { return show_history(c.i(1, 10)); }},
    {{{"set", 3}}, [](const command& c) {
         if (c.has(2)) return set_var(c[1], c[2]);
         show_vars();
         return 0;
     }},
    {{{"seed", 2}}, [](const command& c) {
         if (c.has(1)) return set_var("seed", c[1]);
         show_vars();
         return 0;
     }},
    {{{"ls", 2}, {"dir", 3}}, [](const command& c) {
         list_dir(c.has(1) ? c[1] : ".");
         return 0;
     }},
    {{{"gls", 3}, {"gdir", 3}}, [](const command& c) {
         list_hf_files(c.has(1) ? c[1] : ".");
         return 0;
     }},
    {{{"load", 2}}, [](const command& c) {
         if (!c.has(1)) { out("must specify a filename\n"); return 0; }
         return file_op([&] { return hf_load(c[1]); });
     }},
    {{{"save", 2}}, [](const command& c) {
         if (!c.has(1)) { out("must specify a filename\n"); return 0; }
         return file_op([&] { return hf_save(c[1], c.has(2) ? c[2] : nullptr); });
     }},
    {{{"run", 3}}, [](const command& c) { return file_op([&] { return run_file(c[1]); }); }},
    {{{"rm", 2}, {"del", 3}}, [](const command& c) {
         if (!c.has(1)) { out("must specify a filename to delete\n"); return 0; }
         return delete_file(c[1]);
     }},
    {{{"startlog", 4}}, [](const command& c) {
         return start_log(c.has(1) ? c[1] : "log-hf.txt");
     }},
    {{{"stoplog", 4}}, [](const command&) { return stop_log(); }},
    {{{"view3d", 1}}, [](const command& c) {
         int r = view3d(stack_top(), c);
         // A snap at the viewer's prompt that failed counts as a failed file.
         if (view3d_snap_failed()) shell.file_op_failed = 1;
         return r;
     }},
    {{{"tshow", 3}}, [](const command& c) { return tshow(c.i(1, 78), c.i(2, 22)); }},
    {{{"show", 1}}, [](const command& c) { return show(stack_top(), c); }},
    {{{"equalize", 2}}, [](const command& c) { return hf_equalize(c.f(1, 1.0f)); }},
    {{{"histogram", 2}}, [](const command& c) { return hf_histogram(c.i(1, 20)); }},
    {{{"normalize", 3}}, [](const command& c) {
         return hf_normalize(c.f(1, 0.0f), c.f(2, 1.0f));
     }},
    {{{"peak", 2}}, [](const command& c) { return hf_peak(c.d(1, 0.5), c.d(2, 0.5)); }},
    {{{"tile?", 5}}, [](const command&) { return hf_tilable_top(1); }},
    {{{"negate", 3}}, [](const command&) { return hf_negate(); }},
    {{{"pop", 3}}, [](const command&) { return hf_pop(); }},
    {{{"dup", 3}}, [](const command&) { return hf_dup(); }},
    {{{"swap", 3}}, [](const command&) { return hf_swap(); }},
    {{{"cswap", 2}}, [](const command&) { return cswap(); }},
    {{{"cjoin", 2}}, [](const command&) { return cjoin(); }},
    {{{"csplit", 3}}, [](const command&) { return csplit(); }},
    {{{"cdiff", 4}}, [](const command&) { return cdiff(); }},
    {{{"cint", 4}}, [](const command&) { return cint(); }},
    {{{"cmag", 4}}, [](const command&) { return cmag(); }},
    {{{"cpolar", 4}}, [](const command&) { return cconvert(0); }},
    {{{"crect", 4}}, [](const command&) { return cconvert(1); }},
    {{{"rot3", 4}}, [](const command&) { return hf_rot3(); }},
    {{{"rot", 3}}, [](const command& c) {
         if (c.has(1)) { out("Error: ROT takes no arguments. Did you mean ROTATE?\n"); return 1; }
         return hf_rot();
     }},
    {{{"joinx", 5}}, [](const command&) { return join(1); }},
    {{{"joiny", 5}}, [](const command&) { return join(0); }},
    {{{"half", 3}}, [](const command&) { return half(); }},
    {{{"double", 4}}, [](const command& c) { return double_hf(c.d(1, 0.5), c.d(2, 0.0)); }},
    {{{"twist", 4}}, [](const command& c) {
         double xc = c.d(2, 0.5);
         return twist(0, xc, c.d(3, xc), c.d(1, 1.0));
     }},
    {{{"bloom", 4}}, [](const command& c) {
         double xc = c.d(2, 0.5);
         return twist(1, xc, c.d(3, xc), c.d(1, 1.0));
     }},
    {{{"cwarp", 4}}, [](const command& c) { return cwarp(0, c.d(1, 1.0)); }},
    {{{"clear", 5}}, [](const command&) { return hf_clear(); }},
    {{{"name", 3}}, [](const command& c) {
         if (!c.has(1)) { out("must specify a hf name.\n"); return 0; }
         return hf_name(c[1]);
     }},
    {{{"author", 2}}, [](const command&) { help("author"); return 0; }},
    {{{"warranty", 3}}, [](const command&) { help("warranty"); return 0; }},
    {{{"cd..", 4}}, [](const command& c) { return change_dir("..", c[0]); }},
    {{{"cd", 2}}, [](const command& c) { return change_dir(c[1], c[1]); }},
    {{{"sleep", 5}, {"wait", 1}}, sleep_cmd},
    {{{"quit", 4}}, [](const command&) { return quit_cmd(); }},
    {{{"qui", 1}}, [](const command&) {
         out("Type 'quit' to exit Altorra.\n\n");
         return 1;
     }},
    {{{"version", 3}}, [](const command&) {
         out("The version number is:  %s\n", ALTORRA_VERSION);
         return 0;
     }},
    {{{"snap", 3}}, [](const command& c) { return file_op([&] { return snap(c); }); }},
    {{{"relief", 3}}, [](const command& c) { return file_op([&] { return relief(stack_top(), c); }); }},
    {{{"erode", 3}}, hf_erode},
    {{{"info", 4}}, [](const command&) { return hf_info(); }},
    {{{"render", 4}}, [](const command& c) { return file_op([&] { return render(stack_top(), c); }); }},
    {{{"exit", 4}}, [](const command&) { return quit_cmd(); }},
    {{{"thermal", 4}}, hf_thermal},
    {{{"slope", 5}}, [](const command& c) { return hf_terrain("slope", c); }},
    {{{"aspect", 3}}, [](const command& c) { return hf_terrain("aspect", c); }},
    {{{"tri", 3}}, [](const command& c) { return hf_terrain("tri", c); }},
    {{{"tpi", 3}}, [](const command& c) { return hf_terrain("tpi", c); }},
    {{{"roughness", 5}}, [](const command& c) { return hf_terrain("roughness", c); }},
};

}  // namespace

std::vector<const char*> command_names() {
    std::vector<const char*> names;
    for (const cmd_row& row : table)
        for (const cmd_name* nm = row.names; nm->name; nm++) names.push_back(nm->name);
    return names;
}

namespace {

// The row a typed command word names, and that name in *name; null for a
// word no row takes. help (also as "?") is the interpreter's own, no row.
const cmd_row* find_row(const char* w, const char** name) {
    for (const cmd_row& row : table)
        for (const cmd_name* nm = row.names; nm->name; nm++)
            if (cmd_match(w, nm->name, nm->min)) {
                *name = nm->name;
                return &row;
            }
    return nullptr;
}

bool is_help(const char* w) { return cmd_match(w, "help", 1) || cmd_match(w, "?", 1); }

}  // namespace

const char* resolve_command(const char* w) {
    if (is_help(w)) return "help";
    const char* name = nullptr;
    return find_row(w, &name) ? name : nullptr;
}

int interpret(const command& c) {
    const char* w = c[0];
    if (w[0] == '#') {
        for (int i = 0; i < c.n; i++) out("%s ", c.word[i]);
        out("\n");
        return 0;
    }
    if (is_help(w)) return help(c.has(1) ? c[1] : "");
    if (c.n > 1 && cmd_match(c[1], "?", 1)) return help(w);
    const char* name = nullptr;
    if (const cmd_row* row = find_row(w, &name)) return row->run(c);
    out("'%s' not understood.\n", w);
    return 1;
}
