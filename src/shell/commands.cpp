// The command table and the interpreter.
//
// Rows are tried in order; the first row with a name that matches the typed
// word (case ignored, abbreviated down to that name's minimum length) is
// carried out. A typed row (shell/table.h) says what its argument words are
// and what it needs of the stack: the interpreter converts the words and
// makes the checks, and its handler receives the values. A neighbourhood
// command names its plane function (shell/kernels.cpp), which the generic
// body runs over the field. The other rows convert their own words.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "analysis/terrain.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "display/display.h"
#include "fileio/fileio.h"
#include "geometry/geometry.h"
#include "hydro/erode.h"
#include "hydro/evolve.h"
#include "hydro/flow.h"
#include "hydro/hydro.h"
#include "hydro/thermal.h"
#include "pictures/pictures.h"
#include "shell/console.h"
#include "shell/kernels.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "shell/table.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "store/stack_cmds.h"
#include "synth/synth.h"
#include "warp/warp.h"

namespace {

// Size of a new matrix: the size words (first, first + 1) when present,
// else the top's size. Returns 1 (after `msg`) when neither is there.
int size_or_top(const call& k, int first, const char* msg, int* xs, int* ys) {
    if (k.c.has(first)) {
        *xs = k.a.i(first);
        *ys = k.a.i(first + 1);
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
        // An operation stopped by Ctrl-C may return nonzero too, but that does not count as a
        // failed file. The flag is only raised here, so a later success does not hide an earlier
        // failure.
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
    stream_opened(f, name);
    shell.command_stream = f;
    shell.taking_file = 1;
    return 0;
}

// Leaves one level of input at a time: a nested file gives way to the file that ran it, and the
// outermost file to the keyboard if the session began there. In the remaining cases the program is
// asked to end. Both `quit` and `exit` come here.
int quit_cmd() {
    if (shell.taking_file) {
        // Standard input must stay open, since it is taken up again below when the last file is
        // done.
        if (shell.command_stream && shell.command_stream != stdin) std::fclose(shell.command_stream);
        if (!shell.outer_files.empty()) {
            // Back to the file that ran this one; the rest of the line is dropped.
            shell.command_stream = shell.outer_files.back();
            shell.outer_files.pop_back();
            return 1;
        }
        shell.command_stream = stdin;
        shell.taking_file = 0;
        // A session that did not start interactively has nobody to return to, so it goes on to the
        // lines that end the program.
        if (shell.started_interactive) return 1;
    }
    close_log();
    // Only a request: the function returns normally and the loop reading commands has to look at
    // the flag.
    shell.quit_requested = 1;
    return 0;
}

int change_dir(const char* dir, const char* label) {
    if (chdir(dir) != 0) {
        sys_error(label);
        note_failure();
    }
    return 0;
}

// The message of a row whose word is missing; the line goes on, the command
// counts as failed.
int missing(const char* msg) {
    out("%s", msg);
    note_failure();
    return 0;
}

// A listing or help text that a row shows whatever its result: a failure is
// counted, the line goes on.
int counted(int r) {
    if (r != 0) note_failure();
    return 0;
}

double seconds_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The pause is told once it is over: its length, or, when Ctrl-C ended it,
// how long it lasted of the length asked for. Other signals do not shorten it.
int sleep_cmd(int secs) {
    if (secs < 0) secs = 0;  // a negative pause is no pause
    double start = seconds_now(), end = start + secs;
    for (double now = start; now < end && !interrupted(); now = seconds_now()) {
        double left = end - now;
        struct timespec t;
        t.tv_sec = time_t(left);
        t.tv_nsec = long((left - double(t.tv_sec)) * 1e9);
        nanosleep(&t, nullptr);
    }
    if (interrupted()) out("paused for %.1f of %d seconds\n", std::min(seconds_now(), end) - start, secs);
    else out("paused for %d seconds\n", secs);
    return 0;
}

// A refusal of the command's words: the message, and the command fails.
int refuse(const char* msg) {
    out("%s", msg);
    return 1;
}

// The size words of a new matrix (y like x).
#define SIZE_ARGS                                                                           \
    {                                                                                       \
        {"x", ARG_INT, 0, 0, HUGE_VAL, 0, nullptr, "the top field's size when left out"}, { \
            "y", ARG_INT, 0, 0, HUGE_VAL, 1                                                 \
        }                                                                                   \
    }

// joinx and joiny take the two top fields.
constexpr stack_need join_need{NEEDS_FIELD, nullptr, nullptr, 2, "join error: need stacksize > 1\n"};

// twist and bloom: the amount, then the centre (y like x).
#define TWIST_ARGS                                                                               \
    {                                                                                            \
        {"amount", ARG_REAL, 1.0}, {"xc", ARG_REAL, 0.5, 0, 1}, { "yc", ARG_REAL, 0.5, 0, 1, 2 } \
    }

// The erosion and hydrology commands refuse a complex field in their own name.
constexpr stack_need hydro_need{NEEDS_REAL, nullptr, "%s error: matrix is complex.\n"};

// The terrain products refuse a complex field in their own name.
constexpr stack_need terrain_need{NEEDS_REAL, nullptr, "%s error: matrix is complex.\n"};

// The rows are laid out by hand, a command to a line or two.
// clang-format off
const cmd_row table[] = {
    {{{"sample", 3}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD}, [](const call& k) { return hf_sample(k.c); }},
    {{{"rescale", 3}}, nullptr, 2, {{"x", ARG_INT, 0, -HUGE_VAL, HUGE_VAL, 0, nullptr, "needed"}, {"y", ARG_INT, 0, -HUGE_VAL, HUGE_VAL, 1}},
     {NEEDS_FIELD},
     [](const call& k) { return rescale(k.a.i(1), k.a.i(2)); }, nullptr,
     [](call& k) { return k.c.has(1) ? int(WORDS_OK) : refuse("rescale: must specify dimension\n"); }, "12"},
    {{{"clip", 4}}, nullptr, 4,
     {{"width", ARG_INT, 0, -HUGE_VAL, HUGE_VAL, 0, nullptr, "needed"},
      {"height", ARG_INT, 0, -HUGE_VAL, HUGE_VAL, 0, nullptr, "needed"}, {"x", ARG_INT, 0}, {"y", ARG_INT, 0, -HUGE_VAL, HUGE_VAL, 3}},
     {NEEDS_REAL, nullptr, "clip error: matrix is complex\n"},
     [](const call& k) { return clip(k.a.i(3), k.a.i(4), k.a.i(1), k.a.i(2)); }, nullptr,
     [](call& k) { return k.c.has(2) ? int(WORDS_OK) : refuse("clip: must specify at least one point\n"); }, "3214"},
    {{{"random", 3}}, nullptr, 2, SIZE_ARGS, {},
     [](const call& k) {
         int xs, ys;
         if (size_or_top(k, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         return hf_random(xs, ys);
     }, nullptr, nullptr, "12"},
    {{{"zero", 4}}, nullptr, 2, SIZE_ARGS, {},
     [](const call& k) {
         int xs, ys;
         if (size_or_top(k, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         return hf_zero(xs, ys);
     }, nullptr, nullptr, "12"},
    {{{"const", 5}}, nullptr, 3,
     {{"value", ARG_REAL, 0.0}, {"x", ARG_INT, 0, 0, HUGE_VAL, 0, nullptr, "the top field's size when left out"},
      {"y", ARG_INT, 0, 0, HUGE_VAL, 2}}, {},
     [](const call& k) {
         int xs, ys;
         if (size_or_top(k, 2, "stack empty: must specify dimension.\n", &xs, &ys)) return 1;
         return hf_const(xs, ys, k.a.d(1));
     }, nullptr, nullptr, "123"},
    {{{"yslope", 3}}, nullptr, 3,
     {{"frac", ARG_REAL, 1.0, 0, 1}, {"scale", ARG_REAL, 1.0}, {"exponent", ARG_REAL, 1.0, 0}}, {NEEDS_FIELD},
     [](const call& k) { return yslope(k.a.d(1), k.a.d(2), k.a.d(3)); }},
    {{{"zedge", 3}}, nullptr, 2, {{"edge", ARG_REAL, 0.5}, {"power", ARG_REAL, 1.0}}, {NEEDS_FIELD},
     [](const call& k) { return zedge(k.a.d(1), k.a.d(2)); }},
    {{{"rotate", 4}}, nullptr, 1, {{"angle", ARG_INT, 90}}, {NEEDS_FIELD},
     [](const call& k) { return rotate(k.a.i(1)); }, nullptr,
     [](call& k) {
         if (!k.c.has(1)) out("Rotating clockwise by 90 degrees.\n");
         return int(WORDS_OK);
     }},
    {{{"gauss", 3}}, nullptr, 4,
     {{"x", ARG_REAL, 0.5, 0, 1}, {"y", ARG_REAL, 0.5, 0, 1}, {"width", ARG_REAL, 0.3}, {"height", ARG_REAL, 0.5}},
     {NEEDS_FIELD}, [](const call& k) { return gauss(k.a.d(1), k.a.d(2), k.a.d(3), k.a.d(4)); }},
    {{{"ring", 4}}, nullptr, 5,
     {{"x", ARG_REAL, 0.5, 0, 1}, {"y", ARG_REAL, 0.5, 0, 1}, {"radius", ARG_REAL, 0.25}, {"width", ARG_REAL, 0.2},
      {"height", ARG_REAL, 0.5}},
     {NEEDS_FIELD}, [](const call& k) { return ring(k.a.d(1), k.a.d(2), k.a.d(3), k.a.d(4), k.a.d(5)); }},
    {{{"crater", 2}}, nullptr, 4,
     {{"count", ARG_INT, 100, 0}, {"depth", ARG_REAL, 1.0}, {"size", ARG_REAL, 1.0},
      {"distribution", ARG_REAL, 10.0, 1}},
     {NEEDS_FIELD}, [](const call& k) { return crater(k.a.i(1), k.a.d(2), k.a.d(3), k.a.d(4)); }},
    {{{"cfillarray", 3}}, nullptr, 3,
     {{"x", ARG_INT, 0, 0}, {"y", ARG_INT, 0, 0, HUGE_VAL, 1}, {"dimension", ARG_FLOAT, 2.1, 0, 4}}, {},
     [](const call& k) {
         int xs, ys;
         if (size_or_top(k, 1, "must specify a dimension.\n", &xs, &ys)) return 1;
         return spectral_fill(xs, ys, 3.0f - k.a.f(3));
     }, nullptr, nullptr, "123"},
    {{{"ffhp", 4}, {"fflp", 4}, {"ffbp", 4}, {"ffbr", 4}}, nullptr, 2,
     {{"f1", ARG_REAL, 0.0}, {"f2", ARG_REAL, 0.0}}, {NEEDS_FIELD},
     [](const call& k) { return h_fourfilt(k.a.d(1), k.a.d(2), k.c[0]); }, nullptr,
     [](call& k) {
         if (k.c.has(2)) return int(WORDS_OK);
         out("Error: %s needs two arguments.\n", k.c[0]);
         return 1;
     }},
    {{{"hpf", 3}, {"lpf", 3}, {"bpf", 3}, {"brf", 3}}, nullptr, 2,
     {{"f1", ARG_REAL, -1.0}, {"f2", ARG_REAL, 0.0}}, {NEEDS_FIELD},
     [](const call& k) { return h_realfilt(k.a.d(1), k.a.d(2), k.c[0]); }},
    {{{"fillbasin", 3}}, nullptr, 2, {{"count", ARG_INT, 1}, {"weight", ARG_REAL, 1.0}},
     {NEEDS_REAL, nullptr, "fillb error: matrix is complex.\n"},
     [](const call& k) { return fillbasin(k.a.i(1), k.a.d(2)); }},
    {{{"flowmap", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return flowmap(); }},
    {{{"fracsyn", 2}}, nullptr, 2, {{"size", ARG_INT, 200, 3}, {"dimension", ARG_FLOAT, 2.1, 0, 4}}, {},
     [](const call& k) {
         // Without a size word the size is the top field's width.
         int size = k.a.i(1);
         if (!k.c.has(1) && stack.stacksize && !stack_top().empty()) size = stack_top().xsize;
         return fracsyn(size, k.a.f(2));
     }},
    {{{"fft", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return fft_top(+1, -2.0); }},
    {{{"ifft", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return fft_top(-1, -2.0); }},
    {{{"smooth", 2}}, nullptr, 1, {{"factor", ARG_REAL, 0.5, 0, 1}},
     {NEEDS_FIELD_NOTED, "Stack empty.\n", "Note: smoothing real part only.\n"}, plane_command, &smooth_kernel},
    {{{"add", 3}, {"sub", 3}, {"mul", 3}, {"div", 3}, {"exp", 3}, {"rmag", 4},
      {"comneg", 4}, {"compos", 3}},
     nullptr, 2, {{"xoff", ARG_INT, 0}, {"yoff", ARG_INT, 0}}, {},
     [](const call& k) { return composit(k.c[0], k.a.i(1), k.a.i(2)); }},
    {{{"+", 1}, {"-", 1}, {"*", 1}, {"/", 1}, {"^", 1}, {"invert", 3}, {"pow", 3},
      {"abs", 3}, {"sin", 3}, {"log", 3}, {"asin", 4}, {"tan", 3}, {"atan", 4},
      {"modulus", 3}, {"discrete", 3}, {"floor", 4}, {"ceiling", 4}},
     nullptr, 2, {{"value", ARG_REAL, 1.0}, {"softness", ARG_REAL, 0.0, 0}}, {NEEDS_FIELD},
     [](const call& k) { return oneop(k.c[0], k.a.d(1), k.a.d(2)); }, &oneop_kernel},
    {{{"diff", 4}, {"dif2", 4}}, nullptr, 0, {}, {NEEDS_REAL, nullptr, "diff error: matrix is complex.\n"},
     plane_command, &diff_kernel},
    {{{"lslope", 4}, {"lcurve", 4}}, nullptr, 2, {{"threshold", ARG_REAL, 0.01, 0}, {"count", ARG_INT, 1, 1}},
     {NEEDS_REAL, nullptr, "slope error: matrix is complex.\n"},
     [](const call& k) { return hf_lslope(k.c[0], k.a.d(1), k.a.i(2)); }, &lslope_kernel},
    {{{"nsmooth", 3}}, nullptr, 3,
     {{"count", ARG_INT, 1, 1}, {"lo", ARG_REAL, -HUGE_VAL}, {"hi", ARG_REAL, HUGE_VAL}},
     {NEEDS_REAL, nullptr, "nsmooth error: matrix is complex.\n"},
     [](const call& k) { return hf_nsmooth(k.a.i(1), k.a.d(2), k.a.d(3)); }, &nsmooth_kernel},
    {{{"list", 1}}, [](const command& c) {
         output_pager paged;
         const char* what = c[1];
         if (!c.has(1) || cmd_match(what, "stack", 1) || cmd_match(what, "buffers", 1))
             list_stack();
         else if (cmd_match(what, "variables", 1))
             describe_vars();
         else if (cmd_match(what, "formats", 1))
             return counted(help("formats"));
         else
             return counted(help("list"));
         return 0;
     }, 1},
    {{{"last", 2}}, nullptr, 1, {{"count", ARG_INT, 10}}, {},
     [](const call& k) {
         output_pager paged;
         return show_history(k.a.i(1));
     }},
    {{{"set", 3}}, [](const command& c) {
         if (c.has(2)) return set_var(c[1], c[2]);
         show_vars();
         return 0;
     }, 2},
    {{{"seed", 2}}, [](const command& c) {
         if (c.has(1)) return set_var("seed", c[1]);
         show_vars();
         return 0;
     }, 1},
    {{{"ls", 2}, {"dir", 3}}, [](const command& c) {
         return counted(list_dir(c.has(1) ? c[1] : "."));
     }, 1},
    {{{"gls", 3}, {"gdir", 3}}, [](const command& c) {
         return counted(list_hf_files(c.has(1) ? c[1] : "."));
     }, 1},
    {{{"load", 2}}, [](const command& c) {
         if (!c.has(1)) return missing("must specify a filename\n");
         std::vector<const char*> words;
         for (int k = 2; k < c.n; k++) words.push_back(c[k]);
         return file_op([&] { return hf_load(c[1], words); });
     }},
    {{{"save", 2}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD},
     [](const call& k) {
         std::vector<const char*> words;
         for (int i = 2; i < k.c.n; i++) words.push_back(k.c[i]);
         return file_op([&] { return hf_save(k.c[1], words); });
     }, nullptr, [](call& k) { return k.c.has(1) ? int(WORDS_OK) : missing("must specify a filename\n"); }},
    {{{"run", 3}}, [](const command& c) { return file_op([&] { return run_file(c[1]); }); }, 1},
    {{{"rm", 2}, {"del", 3}}, [](const command& c) {
         if (!c.has(1)) return missing("must specify a filename to delete\n");
         return delete_file(c[1]);
     }, 1},
    {{{"startlog", 4}}, [](const command& c) {
         return start_log(c.has(1) ? c[1] : "log-hf.txt");
     }, 1},
    {{{"stoplog", 4}}, nullptr, 0, {}, {}, [](const call&) { return stop_log(); }},
    {{{"view3d", 1}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD, "No matrix to view.\n"},
     [](const call& k) {
         int r = view3d(stack_top(), k.c);
         // A snap at the viewer's prompt that failed counts as a failed file.
         if (view3d_snap_failed()) shell.file_op_failed = 1;
         return r;
     }},
    {{{"tshow", 3}}, nullptr, 2, {{"cols", ARG_INT, 78, 1}, {"rows", ARG_INT, 22, 1}}, {NEEDS_FIELD},
     [](const call& k) { return tshow(k.a.i(1), k.a.i(2)); }},
    {{{"show", 1}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD, "No matrix to show.\n"},
     [](const call& k) { return show(stack_top(), k.c); }},
    {{{"equalize", 2}}, nullptr, 1, {{"weight", ARG_FLOAT, 1.0, 0, 1}},
     {NEEDS_REAL, nullptr, "equalize error: matrix is complex.\n"},
     [](const call& k) { return hf_equalize(k.a.f(1)); }},
    {{{"histogram", 2}}, nullptr, 1, {{"rows", ARG_INT, 20, 1}}, {NEEDS_FIELD},
     [](const call& k) { return hf_histogram(k.a.i(1)); }},
    {{{"normalize", 3}}, nullptr, 2, {{"lo", ARG_FLOAT, 0.0}, {"hi", ARG_FLOAT, 1.0}}, {NEEDS_FIELD},
     [](const call& k) {
         if (hf_normalize(k.a.f(1), k.a.f(2))) return 1;
         // The heights are no longer in the field's unit.
         hf_entry& x = stack_top();
         x.geo = geo_product(x.geo, "");
         return 0;
     }, &normalize_kernel},
    {{{"peak", 2}}, nullptr, 2, {{"x", ARG_REAL, 0.5, 0, 1}, {"y", ARG_REAL, 0.5, 0, 1}},
     {NEEDS_REAL, nullptr, "peak operates on real matrices only.\n"},
     [](const call& k) { return hf_peak(k.a.d(1), k.a.d(2)); }},
    // The tile test's answer on an empty stack is its own (2, a failure).
    {{{"tile?", 5}}, nullptr, 0, {}, {}, [](const call&) { return hf_tilable_top(1); }},
    {{{"negate", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_negate(); }, &negate_kernel},
    {{{"pop", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_pop(); }},
    {{{"dup", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_dup(); }},
    {{{"swap", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_swap(); }},
    {{{"cswap", 2}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cswap(); }},
    {{{"cjoin", 2}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cjoin(); }},
    {{{"csplit", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return csplit(); }},
    {{{"cdiff", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cdiff(); }},
    {{{"cint", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cint(); }},
    {{{"cmag", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cmag(); }},
    {{{"cpolar", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cconvert(0); }},
    {{{"crect", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return cconvert(1); }},
    {{{"rot3", 4}}, nullptr, 0, {}, {NEEDS_FIELD, nullptr, nullptr, 3, "Stack is too small for rot3.\n"},
     [](const call&) { return hf_rot3(); }},
    {{{"rot", 3}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_rot(); }, nullptr,
     [](call& k) {
         if (!k.c.has(1)) return int(WORDS_OK);
         out("Error: ROT takes no arguments. Did you mean ROTATE?\n");
         return 1;
     }},
    {{{"joinx", 5}}, nullptr, 0, {}, join_need, [](const call&) { return join(1); }},
    {{{"joiny", 5}}, nullptr, 0, {}, join_need, [](const call&) { return join(0); }},
    {{{"half", 3}}, nullptr, 0, {}, {NEEDS_REAL, nullptr, "half error: matrix is complex.\n"},
     [](const call&) { return half(); }},
    {{{"double", 4}}, nullptr, 2, {{"roughness", ARG_REAL, 0.5}, {"offset", ARG_REAL, 0.0}},
     {NEEDS_REAL, nullptr, "double error: matrix is complex.\n"},
     [](const call& k) { return double_hf(k.a.d(1), k.a.d(2)); }},
    {{{"twist", 4}}, nullptr, 5, TWIST_ARGS, {NEEDS_FIELD},
     [](const call& k) { return twist(0, k.a.d(2), k.a.d(3), k.a.d(1)); }, nullptr, nullptr, "213"},
    {{{"bloom", 4}}, nullptr, 5, TWIST_ARGS, {NEEDS_FIELD},
     [](const call& k) { return twist(1, k.a.d(2), k.a.d(3), k.a.d(1)); }, nullptr, nullptr, "213"},
    {{{"cwarp", 4}}, nullptr, 1, {{"scale", ARG_REAL, 1.0}}, {NEEDS_FIELD},
     [](const call& k) { return cwarp(0, k.a.d(1)); }},
    {{{"clear", 5}}, nullptr, 0, {}, {}, [](const call&) { return hf_clear(); }},
    {{{"name", 3}}, nullptr, 1, {}, {NEEDS_FIELD}, [](const call& k) { return hf_name(k.c[1]); }, nullptr,
     [](call& k) { return k.c.has(1) ? int(WORDS_OK) : missing("must specify a hf name.\n"); }},
    {{{"author", 2}}, nullptr, 0, {}, {}, [](const call&) { return counted(help("author")); }},
    {{{"warranty", 3}}, nullptr, 0, {}, {}, [](const call&) { return counted(help("warranty")); }},
    {{{"cd..", 4}}, nullptr, 0, {}, {}, [](const call& k) { return change_dir("..", k.c[0]); }},
    {{{"cd", 2}}, [](const command& c) { return change_dir(c[1], c[1]); }, 1},
    {{{"sleep", 5}, {"wait", 1}}, nullptr, 1, {{"seconds", ARG_INT, 5, 0}}, {},
     [](const call& k) { return sleep_cmd(k.a.i(1)); }},
    {{{"quit", 4}}, nullptr, 0, {}, {}, [](const call&) { return quit_cmd(); }},
    {{{"qui", 1}}, nullptr, 0, {}, {}, [](const call&) { return refuse("Type 'quit' to exit Altorra.\n\n"); }},
    {{{"version", 3}}, nullptr, 0, {}, {},
     [](const call&) {
         out("The version number is:  %s\n", ALTORRA_VERSION);
         return 0;
     }},
    {{{"snap", 3}}, [](const command& c) { return file_op([&] { return snap(c); }); }},
    {{{"relief", 3}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD},
     [](const call& k) { return file_op([&] { return relief(stack_top(), k.c); }); }, &relief_kernel,
     [](call& k) {
         return k.c.has(1) ? int(WORDS_OK) : refuse("usage: relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt]\n");
     }},
    {{{"erode", 3}}, nullptr, ANY_ARGS, {}, hydro_need, [](const call& k) { return hf_erode(k.c); }},
    {{{"info", 4}}, nullptr, 0, {}, {NEEDS_FIELD}, [](const call&) { return hf_info(); }},
    {{{"render", 4}}, nullptr, ANY_ARGS, {}, {NEEDS_FIELD},
     [](const call& k) { return file_op([&] { return render(stack_top(), k.c); }); }, nullptr,
     [](call& k) {
         return k.c.has(1) ? int(WORDS_OK) : refuse("usage: render FILE.png [options] | FILE.gif N [options]\n");
     }},
    {{{"exit", 4}}, nullptr, 0, {}, {}, [](const call&) { return quit_cmd(); }},
    {{{"thermal", 4}}, nullptr, ANY_ARGS, {}, hydro_need, [](const call& k) { return hf_thermal(k.c); }},
    {{{"slope", 5}}, nullptr, ANY_ARGS, {}, terrain_need, plane_command, &terrain_kernel},
    {{{"aspect", 3}}, nullptr, ANY_ARGS, {}, terrain_need, plane_command, &terrain_kernel},
    {{{"tri", 3}}, nullptr, ANY_ARGS, {}, terrain_need, plane_command, &terrain_kernel},
    {{{"tpi", 3}}, nullptr, ANY_ARGS, {}, terrain_need, plane_command, &terrain_kernel},
    {{{"roughness", 5}}, nullptr, ANY_ARGS, {}, terrain_need, plane_command, &terrain_kernel},
    {{{"evolve", 3}}, nullptr, ANY_ARGS, {}, hydro_need, [](const call& k) { return hf_evolve(k.c); }},
    {{{"depfill", 3}}, nullptr, 1, {}, hydro_need, [](const call& k) { return hf_depfill(k.a.v[1] != 0); }, nullptr,
     [](call& k) {
         bool epsilon;
         if (depfill_words(k.c, &epsilon)) return 1;
         k.a.v[1] = epsilon;
         return int(WORDS_OK);
     }},
    {{{"flowacc", 5}}, nullptr, 2, {}, hydro_need,
     [](const call& k) { return hf_flowacc(flow_method(k.a.i(1)), k.a.v[2] != 0); }, nullptr,
     [](call& k) {
         flow_method method;
         bool area;
         if (flowacc_words(k.c, &method, &area)) return 1;
         k.a.v[1] = method;
         k.a.v[2] = area;
         return int(WORDS_OK);
     }},
    {{{"basins", 3}}, nullptr, 0, {}, hydro_need, [](const call&) { return hf_basins(); }, nullptr,
     [](call& k) { return no_words("basins", k.c) ? 1 : int(WORDS_OK); }},
    {{{"streams", 3}}, nullptr, 2, {}, {NEEDS_FIELD}, [](const call& k) { return hf_streams(k.c); }},
    {{{"twi", 3}}, nullptr, 0, {}, hydro_need, [](const call&) { return hf_twi(); }, nullptr,
     [](call& k) { return no_words("twi", k.c) ? 1 : int(WORDS_OK); }},
    {{{"breach", 3}}, nullptr, 1, {}, hydro_need, [](const call& k) { return hf_breach(k.a.d(1)); }, nullptr,
     [](call& k) { return breach_words(k.c, &k.a.v[1]) ? 1 : int(WORDS_OK); }},
};
// clang-format on

}  // namespace

const std::vector<const cmd_row*>& command_rows() {
    static const std::vector<const cmd_row*> rows = [] {
        std::vector<const cmd_row*> v;
        for (const cmd_row& row : table) v.push_back(&row);
        return v;
    }();
    return rows;
}

int arg_count(const cmd_row& row) {
    int n = 0;
    while (n < MAX_ARG_SPECS && row.args[n].name) n++;
    return n;
}

std::vector<std::string> arg_words(const arg_spec& s) {
    std::vector<std::string> words;
    for (const char* p = s.words; p && *p;) {
        const char* bar = std::strchr(p, '|');
        size_t n = bar ? size_t(bar - p) : std::strlen(p);
        if (n) words.emplace_back(p, n);
        p += n + (bar ? 1 : 0);
    }
    return words;
}

namespace {

double convert_arg(const arg_spec& s, const command& c, int k, double def) {
    switch (s.kind) {
    case ARG_INT: return c.i(k, to_int(def));
    case ARG_FLOAT: return c.f(k, float(def));
    case ARG_WORD: return def;
    case ARG_REAL: break;
    }
    return c.d(k, def);
}

}  // namespace

arg_values convert_args(const cmd_row& row, const command& c) {
    arg_values a;
    int n = arg_count(row);
    // In strict mode the words are tried from the last to the first: of two
    // words that are not numbers, the later is the one reported.
    if (vars.strict && row.strict_order) {
        for (const char* o = row.strict_order; *o; o++)
            if (c.has(*o - '0')) convert_arg(row.args[*o - '1'], c, *o - '0', 0);
    } else if (vars.strict) {
        for (int k = n; k >= 1; k--)
            if (c.has(k)) convert_arg(row.args[k - 1], c, k, 0);
    }
    for (int k = 1; k <= n; k++) {
        const arg_spec& s = row.args[k - 1];
        a.v[k] = convert_arg(s, c, k, s.like > 0 ? a.v[s.like] : s.def);
    }
    return a;
}

int check_stack(const cmd_row& row, const char* name) {
    if (row.need.kind == NEEDS_NOTHING) return 0;
    if (stack.stacksize < row.need.depth) {
        out("%s", row.need.shallow);
        return 1;
    }
    if (stack.stacksize == 0 || stack_top().empty()) {
        if (row.need.empty) out("%s", row.need.empty);
        else stack_empty();
        return 1;
    }
    if (!stack_top().complex) return 0;
    if (row.need.kind == NEEDS_REAL) {
        out(row.need.complex, name);
        return 1;
    }
    if (row.need.kind == NEEDS_FIELD_NOTED) out("%s", row.need.complex);
    return 0;
}

// Names come in table order, with `qui` among them and `help` missing; completion in the console
// drops the one and adds the other. The pointers are to string literals, so they outlast the
// vector.
std::vector<const char*> command_names() {
    std::vector<const char*> names;
    for (const cmd_row& row : table)
        for (const cmd_name* nm = row.names; nm->name; nm++) names.push_back(nm->name);
    return names;
}

namespace {

// cmd_match for command words; in strict mode a word longer than the name
// (quitnow, clearls) does not match it.
bool word_matches(const char* w, const char* name, int min) {
    return cmd_match(w, name, min) && (!vars.strict || std::strlen(w) <= std::strlen(name));
}

}  // namespace

const cmd_row* find_row(const char* w, const char** name) {
    for (const cmd_row& row : table)
        for (const cmd_name* nm = row.names; nm->name; nm++)
            if (word_matches(w, nm->name, nm->min)) {
                *name = nm->name;
                return &row;
            }
    return nullptr;
}

namespace {

bool is_help(const char* w) { return word_matches(w, "help", 1) || word_matches(w, "?", 1); }

// A non-zero result that is no failure: the tile test's answer (1, tileable,
// stops the rest of the line by design) and quit handing back to the file or
// the prompt that ran the command file.
bool is_answer(const char* name, int r) {
    if (std::strcmp(name, "tile?") == 0) return r == 1;
    return r == 1 && (std::strcmp(name, "quit") == 0 || std::strcmp(name, "exit") == 0);
}

// A failed help counts as a failed command. At a terminal a long text is
// paged.
int help_counted(const char* topic) {
    output_pager paged;
    int r = help(topic);
    if (r != 0 && !interrupted()) note_failure();
    return r;
}

// In strict mode: words beyond those the row takes are refused.
bool too_many_words(const cmd_row& row, const char* name, const command& c) {
    if (!vars.strict || row.max_args == ANY_ARGS || c.n - 1 <= row.max_args) return false;
    if (row.max_args == 0) out("Error: %s takes no arguments: '%s' refused.\n", name, c[1]);
    else
        out("Error: %s takes at most %d argument%s: '%s' refused.\n", name, row.max_args, row.max_args == 1 ? "" : "s",
            c[row.max_args + 1]);
    return true;
}

// A typed row: its words converted, its stack checks, then its handler.
int run_row(const cmd_row& row, const char* name, const command& c) {
    if (!row.act) return row.run(c);
    call k{c, name, row, convert_args(row, c)};
    if (row.words) {
        int r = row.words(k);
        if (r != WORDS_OK) return r;
    }
    if (check_stack(row, name)) return 1;
    return row.act(k);
}

}  // namespace

// Gives the full name for an abbreviation, `sav` becoming "save", or null. It uses the same help
// test and the same search as interpret, so completion and execution agree on what a word means.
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
    if (is_help(w)) return help_counted(c.has(1) ? c[1] : "");
    if (c.n > 1 && word_matches(c[1], "?", 1)) return help_counted(w);
    const char* name = nullptr;
    if (const cmd_row* row = find_row(w, &name)) {
        if (too_many_words(*row, name, c)) {
            note_failure();
            return 1;
        }
        int r = run_row(*row, name, c);
        if (r != 0 && !interrupted() && !is_answer(name, r)) note_failure();
        return r;
    }
    out("'%s' not understood.\n", w);
    note_failure();
    return 1;
}

void note_failure() {
    if (shell.failures < INT_MAX) shell.failures++;  // an endless pipe of failures must not wrap
}
