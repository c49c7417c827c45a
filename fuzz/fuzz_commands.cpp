// Fuzzes the whole command language: the input is what a user types, fed to
// the shell's own loop (read_line, exec_line) in-process, with the stack and
// the settings fresh for every input.
//
// Build and run by hand (scripts/fuzz.sh builds it along with the readers):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
//     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALTORRA_FUZZ=ON -DALTORRA_TESTS=OFF \
//     -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
//   ninja -C build-fuzz fuzz_commands
//   mkdir -p /tmp/cmd-corpus && cp fuzz/corpus/commands/* /tmp/cmd-corpus/
//   build-fuzz/fuzz/fuzz_commands -dict=fuzz/commands.dict -timeout=10 \
//     -malloc_limit_mb=256 -max_len=4096 -max_total_time=600 /tmp/cmd-corpus
// Add -fork=4 -ignore_crashes=1 -ignore_timeouts=1 to collect every finding
// of a long run. The command files under tests/cases/ make a good extra seed
// corpus (copy the *.cmd files into the corpus directory). To reach the 3D
// viewer's own commands, run under a private X server:
//   Xvfb :97 -nolisten tcp & DISPLAY=:97 ALTORRA_FUZZ_DISPLAY=1 build-fuzz/...
// Replay a found input with its output shown:
//   ALTORRA_FUZZ_SHOW=1 build-fuzz/fuzz/fuzz_commands -detect_leaks=0 INPUT
//
// What the harness neutralises, and how:
// - Standard output goes to /dev/null (unless ALTORRA_FUZZ_SHOW is set, for
//   replaying a found input by hand), and so does the program's standard
//   error stream (the FILE, not descriptor 2, which keeps the sanitizer
//   reports). Standard input is the fuzz input itself, so the main loop, the
//   end-of-input "quit" and the `last` pager read it as they read a terminal.
// - DISPLAY is unset: show and view3d print that the display cannot be opened
//   (unless ALTORRA_FUZZ_DISPLAY is set: then, under a private Xvfb, they
//   draw, and view3d reads its viewing commands from the input).
// - sleep() and chdir() are replaced in this executable by versions that do
//   nothing (chdir fails with EACCES): `sleep`, `wait`, the display pauses
//   and `cd` cannot stall a run or leave the private directory.
// - The harness moves once into a private temporary directory (emptied after
//   every input, so one input never sees another's files) and skips any line
//   with an argument word that could name a file elsewhere (a word holding
//   '/' other than the divide operator "/", or ".."): load, save, rm, ls,
//   gls, startlog and run stay inside it.
// - Lines that would start a nested command file are skipped: a `run` while
//   a command file is being read, or a second `run` on the line that starts
//   one. Nesting itself is bounded (16 files), but a file that runs itself
//   twice multiplies its work by two at every level.
// - Memory: the system sizes what it may allocate by the machine's memory
//   (sysconf(_SC_PHYS_PAGES), read by the checks beside hf_check_size). This
//   executable's sysconf reports a machine of 1 MiB, so a matrix holds at
//   most 512 x 512 floats however the input grows it (random, double,
//   joinx, rescale, ...), and larger ones take the system's own refusal
//   path; nothing in the library is changed for the fuzzer. An allocation
//   that bypasses those checks is not capped: run with -malloc_limit_mb=256
//   so that one of a size taken from the input is reported.
// - Counts that set how much work a command does (crater, nsmooth,
//   fillbasin, lslope, lcurve, histogram, tshow, erode's droplets and steps,
//   thermal's iterations, evolve's steps (and evolve without them, which
//   runs to the steady state);
//   also the crater size scale)
//   are held to small bounds:
//   the line is skipped when one exceeds them (see counted_commands).
// - The random generator is kept on a fixed seed (the clock is never used),
//   so an input replays the same way.
// - `quit` and the end of the input end the input, never the process.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "shell/shell.h"
#include "store/hf.h"
#include "synth/rng.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=1"; }

// A machine of 1 MiB for the memory checks; every other query as the C library answers.
extern "C" long __sysconf(int name);
extern "C" long sysconf(int name) {
    if (name == _SC_PHYS_PAGES) return (1L << 20) / __sysconf(_SC_PAGESIZE);
    return __sysconf(name);
}

// No pauses.
extern "C" unsigned sleep(unsigned) { return 0; }
// No leaving the private directory (the harness enters it with the system call).
extern "C" int chdir(const char*) {
    errno = EACCES;
    return -1;
}

namespace {

std::string private_dir;

// Remove what the last input left in the private directory.
void empty_private_dir() {
    DIR* d = opendir(private_dir.c_str());
    if (!d) return;
    while (dirent* de = readdir(d)) {
        if (!std::strcmp(de->d_name, ".") || !std::strcmp(de->d_name, "..")) continue;
        std::string p = private_dir + "/" + de->d_name;
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    closedir(d);
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!std::getenv("ALTORRA_FUZZ_SHOW")) {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        FILE* quiet = std::fopen("/dev/null", "w");
        if (!quiet) std::abort();
        stderr = quiet;  // the program's messages; descriptor 2 still reaches the terminal
    }
    if (!std::getenv("ALTORRA_FUZZ_DISPLAY")) unsetenv("DISPLAY");
    setenv("ALTORRAHELP", ALTORRA_HELP_FILE, 1);
    char tmpl[] = "/tmp/altorra-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    private_dir = tmpl;
    if (syscall(SYS_chdir, tmpl) != 0) std::abort();
    std::atexit([] {
        empty_private_dir();
        rmdir(private_dir.c_str());
    });
}

// A word that could name a file outside the private directory.
bool leaves_dir(const char* w) {
    if (!std::strcmp(w, "..")) return true;
    return std::strchr(w, '/') && std::strcmp(w, "/") != 0;
}

// A command that runs a command file (any word beginning "run", unless it
// asks for help with "?").
bool is_run(const command& c) {
    const char* w = c[0];
    bool run = (w[0] | 32) == 'r' && (w[1] | 32) == 'u' && (w[2] | 32) == 'n';
    return run && !(c.n > 1 && c[1][0] == '?');
}

// Commands whose work grows with a count taken from the input: valid but
// endless-looking work at counts near INT_MAX (two billion craters or
// smoothing passes). The count arguments are held to a bound; a line that
// exceeds one is skipped. Names as in the command table, abbreviations too.
// The crater size scale is bounded as well: a huge one gives every crater the
// largest radius (four times the field's size), and its local mean samples
// about R^2 / 5 points inside the field by rejection, which on a 512 x 512
// field takes seconds per crater under the sanitizers.
struct counted {
    const char* name;
    int min;
    int arg1, arg2;  // argument positions held to the bound (0: none)
    double bound;
};
const counted counted_commands[] = {
    {"crater", 2, 1, 3, 20},  {"nsmooth", 3, 1, 0, 5},      {"fillbasin", 3, 1, 0, 3}, {"lslope", 4, 2, 0, 5},
    {"lcurve", 4, 2, 0, 5},   {"histogram", 2, 1, 0, 2000}, {"tshow", 3, 1, 2, 2000},  {"erode", 3, 1, 8, 2000},
    {"thermal", 4, 1, 0, 20}, {"evolve", 3, 1, 0, 20},
};

bool count_too_large(const command& c) {
    // evolve without a number of steps runs until the steady state.
    if (cmd_match(c[0], "evolve", 3) && !(c.has(1) && c[1][0] >= '0' && c[1][0] <= '9')) return true;
    for (const counted& k : counted_commands) {
        if (!cmd_match(c[0], k.name, k.min)) continue;
        for (int a : {k.arg1, k.arg2}) {
            if (a == 0 || !c.has(a)) continue;
            double v = c.d(a, 0.0);
            if (std::fabs(v) > k.bound) return true;  // also infinities; nan counts as 0
        }
    }
    return false;
}

// Whether the line may be handed to exec_line. Cuts the line into commands
// and words with the shell's own cut_segment and split_words.
bool line_allowed(const char* line) {
    int runs = 0;
    const char* p = line;
    command c;
    std::string segment;
    for (;;) {
        bool more;
        p = cut_segment(p, segment, &more);
        split_words(segment.c_str(), c);
        for (int i = 1; i < c.n; i++)
            if (leaves_dir(c.word[i])) return false;
        if (count_too_large(c)) return false;
        if (is_run(c)) runs++;
        if (!more) break;
    }
    return runs == 0 || (runs == 1 && !shell.taking_file);
}

// Close what the last input opened and put the shell back to its start.
void reset_shell() {
    close_command_files();
    close_log();
    shell.command_stream = nullptr;
    shell.started_interactive = 1;
    shell.quit_requested = 0;
    shell.history_on = 1;
    session.xwin_xsize = session.xwin_ysize = 300;
    shell.cmdfile[0] = '\0';
    std::memset(shell.history, 0, sizeof shell.history);
    shell.history_index = 0;
}

}  // namespace

// The harness leaves the start directory at its first input, so every path
// that libFuzzer is given (corpus directories, -dict=, -artifact_prefix=, ...)
// is made absolute first; artifacts go to the start directory by default.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> words;
    static std::vector<char*> args;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    const std::string here = std::string(cwd) + "/";
    bool prefix_given = false;
    for (int k = 0; k < *argc; k++) {
        std::string a = (*argv)[k];
        size_t eq = a.find('=');
        if (k == 0) {
        } else if (a[0] != '-') {
            if (a[0] != '/') a = here + a;
        } else if (eq != std::string::npos && eq + 1 < a.size() && a[eq + 1] != '/' &&
                   (a.rfind("-dict=", 0) == 0 || a.rfind("-artifact_prefix=", 0) == 0 ||
                    a.rfind("-exact_artifact_path=", 0) == 0 || a.rfind("-seed_inputs=", 0) == 0 ||
                    a.rfind("-features_dir=", 0) == 0 || a.rfind("-merge_control_file=", 0) == 0)) {
            a = a.substr(0, eq + 1) + here + a.substr(eq + 1);
        }
        if (a.rfind("-artifact_prefix=", 0) == 0) prefix_given = true;
        words.push_back(a);
    }
    if (!prefix_given) words.push_back("-artifact_prefix=" + here);
    for (std::string& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    *argc = int(words.size());
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    FILE* console = stdin;
    stdin = in;
    reset_shell();
    shell.command_stream = stdin;
    settings_defaults();
    if (stack_init(4) == 0) {
        std::string line;
        // The program's main loop; an input ends at "quit" or its end.
        while (!shell.quit_requested) {
            read_line(line);
            if (line.empty()) continue;
            seed_from_clock = 0;
            if (line_allowed(line.c_str())) exec_line(line.c_str());
        }
    }
    reset_shell();
    stdin = console;
    std::fclose(in);
    stack_init(4);  // frees the matrices of this input
    empty_private_dir();
    return 0;
}
