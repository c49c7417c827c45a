// Start-up, the command loop, the line reader and the splitting of lines into
// commands and words.
#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <string>

#include "core/interrupt.h"
#include "core/msg.h"
#include "shell/console.h"
#include "shell/settings.h"
#include "store/hf.h"

shell_state shell;

static int read_line_at(console_prompt which, std::string& line);

// The viewer's prompt: the same reader, its lines kept out of the history of
// `last` and, at a terminal, in an editing history of their own.
static int read_view_line(std::string& line) {
    int saved = shell.history_on;
    shell.history_on = 0;
    int n = read_line_at(PROMPT_VIEW, line);
    shell.history_on = saved;
    return n;
}
// Installed before main runs, so that the viewer has its reader wherever the
// shell is linked in (the program, the tests, the fuzzers).
static const bool view_reader_installed = (session.read_view_line = read_view_line, true);

// The usage text of -help; --help adds the options beyond it and the
// environment the program reads.
static void usage(const char* prog, bool full) {
    out("Altorra %s\n", ALTORRA_VERSION);
    out("usage: %s [options] <script_file>\n", prog);
    out("       options: -geometry <xsize>x<ysize>  (X version only)\n");
    if (full) {
        out("                -offscreen  show and view3d draw in memory only (see snap)\n");
        out("                -strict  a script ends at its first failed command (set strict)\n");
        out("                --help  this text;  --version  the version\n");
        out("\n");
        out("environment:    ALTORRAHELP      the help file (default altorra.hlp)\n");
        out("                ALTORRA_THREADS  threads for the work on fields (1: one)\n");
        out("                XDG_STATE_HOME   the console's history goes to\n");
        out("                                 $XDG_STATE_HOME/altorra (else\n");
        out("                                 ~/.local/state/altorra)\n");
        out("                DISPLAY          the X display of show and view3d\n");
    }
    out("\n");
    out("Type 'help' from within Altorra for more help.\n");
}

// The largest window side -geometry accepts: larger sizes are clamped to it
// (a 100000 x 100000 picture would take gigabytes).
static const int geometry_limit = 8192;
// The smallest window side: a window has at least 10 pixels a side.
static const int geometry_least = 10;

// "<xsize>x<ysize>", or "<xsize>" alone (the height kept), each 1 or more:
// false for anything else, the sizes unchanged. A side above the limit is
// clamped, *clamped then set, and a side below the least is raised, *raised
// then set.
static bool parse_geometry(const char* s, int* w, int* h, bool* clamped, bool* raised) {
    auto side = [](const char*& p, long* v) {
        if (!std::isdigit((unsigned char)*p)) return false;
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(p, &end, 10);
        if (errno == ERANGE || n < 1) n = n < 1 ? 0 : LONG_MAX;
        p = end;
        *v = n;
        return n >= 1;
    };
    const char* p = s;
    long x = 0, y = *h;
    if (!side(p, &x)) return false;
    if (*p == 'x' || *p == 'X') {
        p++;
        if (!side(p, &y)) return false;
    }
    if (*p) return false;
    *clamped = x > geometry_limit || y > geometry_limit;
    *raised = x < geometry_least || y < geometry_least;
    *w = int(std::max<long>(std::min<long>(x, geometry_limit), geometry_least));
    *h = int(std::max<long>(std::min<long>(y, geometry_limit), geometry_least));
    return true;
}

int altorra_main(int argc, char** argv) {
    const char* prog = argv[0] ? argv[0] : "altorra";
    const char* cmdfile = nullptr;
    bool strict = false;
    shell.cmdfile[0] = '\0';
    session.xwin_xsize = session.xwin_ysize = 300;
    shell.command_stream = stdin;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0) {
            usage(prog, true);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            out("Altorra %s\n", ALTORRA_VERSION);
            return 0;
        } else if (a[0] == '-') {
            if (cmd_match(a, "-geometry", 3)) {
                if (i + 1 >= argc) {
                    out("-geometry option requires an argument.\n");
                    return 1;
                }
                const char* size = argv[++i];
                bool clamped = false, raised = false;
                if (!parse_geometry(size, &session.xwin_xsize, &session.xwin_ysize, &clamped, &raised)) {
                    out("Altorra: option '%s %s' not understood.\n", a, size);
                    out("Type '%s -help' for options.\n", prog);
                    return 1;
                }
                if (clamped) out("(Xwindow size %s clamped to at most %d a side)\n", size, geometry_limit);
                if (raised) out("(Xwindow size %s raised to at least %d a side)\n", size, geometry_least);
                out("(Xwindow set to %dx%d)\n", session.xwin_xsize, session.xwin_ysize);
            } else if (cmd_match(a, "-strict", 3)) {
                strict = true;  // set once the settings have their defaults
            } else if (cmd_match(a, "-offscreen", 4)) {
                session.offscreen = 1;  // show and view3d draw in memory only (see snap)
            } else if (cmd_match(a, "-help", 2)) {
                usage(prog, false);
                return 0;
            } else {
                out("Altorra: option '%s' not understood.\n", a);
                out("Type '%s -help' for options.\n", prog);
                return 1;
            }
        } else if (cmdfile) {
            out("Altorra: %s: only one takefile allowed.\n", a);
            out("Type '%s -help' for options.\n", prog);
            return 1;
        } else {
            cmdfile = a;
        }
    }

    if (cmdfile) {
        std::snprintf(shell.cmdfile, sizeof shell.cmdfile, "%s", cmdfile);
        FILE* f = std::fopen(cmdfile, "r");
        if (!f) {
            out("Altorra error: unable to open cmd file %s: %s\n", cmdfile, std::strerror(errno));
            return 1;
        }
        out("Altorra: reading command file %s\n", cmdfile);
        stream_opened(f, cmdfile);
        shell.command_stream = f;
        shell.taking_file = 1;
        shell.started_interactive = 0;
    } else {
        stream_opened(stdin, "standard input");
        out("Altorra %s- a laboratory for terrain height fields\n", ALTORRA_VERSION);
        out("Type HELP for more information.\n\n");
        shell.started_interactive = 1;
    }

    settings_defaults();
    vars.strict = strict;
    if (stack_init(4)) {
        out("Could not initialize stack.\n");
        return 1;
    }
    install_signal_handlers();

    int status = 0;
    std::string line;
    // A person at the terminal has seen every message; a command file given
    // on the command line, a pipe or redirected input reports its failures in
    // the exit status.
    const bool at_terminal = console_is_terminal() && shell.started_interactive;
    shell.at_terminal = at_terminal;
    while (!shell.quit_requested) {
        if (!shell.taking_file || vars.echo_cmd) out("Altorra>");
        int failed_before = shell.failures;
        read_line(line);
        int r = line.empty() ? 0 : exec_line(line.c_str());
        if (r != INTERRUPTED_RESULT && !interrupted()) {
            // Strict mode: the first failure ends the script (a command file
            // run at the terminal gives the prompt back).
            if (vars.strict && shell.failures > failed_before) {
                if (at_terminal) {
                    close_command_files();
                    continue;
                }
                close_log();
                status = 1;
                break;
            }
            continue;
        }
        // Ctrl-C. A person at the terminal gets the prompt back (a command
        // file started from it ends); a command file given on the command
        // line, a pipe or redirected input ends the program as SIGINT would,
        // but with the log closed and everything printed.
        if (interrupted()) {  // came while a line was read from a file or pipe
            out("Interrupted.\n");
            clear_interrupt();
        }
        if (at_terminal) {
            close_command_files();
            continue;
        }
        close_log();
        status = INTERRUPTED_RESULT;
        break;
    }
    std::fflush(stdout);
    // A script or a pipe in which a command failed ends with status 1.
    if (status == 0 && (shell.failures || shell.file_op_failed) && !at_terminal) status = 1;
    return status;
}

void close_command_files() {
    if (shell.taking_file && shell.command_stream && shell.command_stream != stdin) std::fclose(shell.command_stream);
    for (FILE* f : shell.outer_files)
        if (f && f != stdin) std::fclose(f);
    shell.outer_files.clear();
    shell.command_stream = stdin;
    shell.taking_file = 0;
}

namespace {

// A command stream the shell has opened: its name for messages, the lines
// read from it so far, and whether its first line is still to come.
struct input_stream {
    FILE* f;
    std::string name;
    long lines;
    bool fresh;
};
std::vector<input_stream> inputs;

input_stream* input_of(FILE* f) {
    for (input_stream& s : inputs)
        if (s.f == f) return &s;
    return nullptr;
}

}  // namespace

void stream_opened(FILE* f, const char* name) {
    if (input_stream* s = input_of(f)) {
        *s = input_stream{f, name, 0, true};
        return;
    }
    inputs.push_back(input_stream{f, name, 0, true});
}

// Appends the characters up to the next line end (not stored) or the end of
// the input to `line`, however many there are. A line ends at LF, at CR LF
// (the CR is kept, and split_words takes it for a blank, as it always has)
// and at a CR alone. Returns the last character read: '\n', '\r' or EOF.
static int read_whole_line(FILE* in, std::string& line) {
    char piece[4096];
    int c = 0;
    for (;;) {
        size_t n = 0;
        while (n < sizeof piece && (c = getc_unlocked(in)) != EOF && c != '\n' && c != '\r') piece[n++] = char(c);
        line.append(piece, n);
        if (c == '\r') {
            int next = getc_unlocked(in);
            if (next == '\n') {
                line += '\r';
                return next;
            }
            if (next != EOF) ungetc(next, in);
            return c;
        }
        if (n < sizeof piece) return c;
    }
}

// One line from the command stream as typed: edited at a terminal, read
// plainly from anything else, whole in both cases. The end of the input reads
// as "quit".
static void fetch_line(console_prompt which, std::string& line) {
    line.clear();
    FILE* in = shell.command_stream ? shell.command_stream : stdin;
    if (in == stdin && console_edits()) {
        int got = console_read(which, which == PROMPT_VIEW ? "view>" : "Altorra>", line);
        if (got == CONSOLE_END) line = "quit";
        if (got == CONSOLE_INTERRUPTED) line.clear();  // the line is abandoned
        return;
    }
    if (in == stdin) std::fflush(stdout);  // the prompt must show before we wait
    // Ctrl-C abandons a wait for standard input, a pipe's as a terminal's.
    bool typed = in == stdin;
    if (typed) set_interrupt_handler(false);
    int c;
    try {
        c = read_whole_line(in, line);
    } catch (const std::bad_alloc&) {
        // A line longer than memory holds: none of it runs.
        line.clear();
        line.shrink_to_fit();
        while ((c = getc_unlocked(in)) != EOF && c != '\n') {}
        out("Error: out of memory.\n");
        note_failure();
    }
    if (typed) set_interrupt_handler(true);
    input_stream* from = input_of(in);
    if (from && from->fresh) {
        from->fresh = false;
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
    }
    if (from && (!line.empty() || c != EOF)) from->lines++;
    // The end of the input reads as "quit": a command file then ends (or hands
    // back to the console), and the end of standard input ends the program.
    // A read cut short by Ctrl-C gives an empty line instead.
    if (line.empty() && c == EOF) {
        if (interrupted()) {
            clearerr(in);
            return;
        }
        line = "quit";
    }
}

int read_line(std::string& line) { return read_line_at(PROMPT_MAIN, line); }

// A line holding a NUL byte is not run: what follows the NUL would be
// silently lost. It is shown with each NUL as \0, named by its place, and
// counts as a failed command. True when refused.
static bool refused_nul(std::string& line) {
    if (line.find('\0') == std::string::npos) return false;
    std::string shown;
    for (char ch : line) {
        if (ch == '\0') shown += "\\0";
        else shown += ch;
    }
    if (shell.taking_file && vars.echo_cmd) out("%s\n", shown.c_str());
    const input_stream* from = input_of(shell.command_stream ? shell.command_stream : stdin);
    if (from) out("Error: line %ld of %s holds a NUL byte: not run.\n", from->lines, from->name.c_str());
    else out("Error: the line holds a NUL byte: not run.\n");
    note_failure();
    line.clear();
    return true;
}

static int read_line_at(console_prompt which, std::string& line) {
    fetch_line(which, line);
    if (refused_nul(line)) return 0;
    if (shell.history_on && !line.empty()) {
        shell.history_index = (shell.history_index + 1) % HISTORY_LINES;
        std::snprintf(shell.history[shell.history_index], HISTORY_CHARS, "%s", line.c_str());
        if (shell.at_terminal) shell.history_whole[size_t(shell.history_index)] = line;
    }
    if (shell.taking_file && vars.echo_cmd) out("%s\n", line.c_str());
    log_line(line.c_str());
    return int(std::min(line.size(), size_t(INT_MAX)));
}

// Words are separated by blanks: spaces, tabs, and the carriage return of a
// line that ends in CR LF.
static bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// What a backslash keeps as it is: a blank, ';', '"' and the backslash.
static bool escapable(char ch) { return is_blank(ch) || ch == ';' || ch == '"' || ch == '\\'; }

// Where the command that starts at p ends: the first ';' that is not inside
// a quoted word nor kept by a backslash, or the end of the line.
static const char* segment_end(const char* p) {
    bool word_start = true, quoted = false;
    for (; *p; p++) {
        if (*p == '\\' && escapable(p[1])) {
            p++;
            word_start = false;
            continue;
        }
        if (quoted) {
            if (*p == '"') quoted = false;
            continue;
        }
        if (*p == ';') return p;
        if (*p == '"' && word_start) quoted = true;
        word_start = is_blank(*p);
    }
    return p;
}

const char* cut_segment(const char* p, std::string& segment, bool* more) {
    const char* end = segment_end(p);
    segment.assign(p, size_t(end - p));
    *more = *end == ';';
    return *more ? end + 1 : end;
}

// interpret, with no exception leaving the command: an allocation that
// fails anywhere (a reader, a writer, a job of the threads) ends it with
// "Error: out of memory." and *thrown set, so that the stack is put back as
// the command found it.
static int interpret_guarded(const command& c, bool* thrown) {
    try {
        return interpret(c);
    } catch (const word_not_a_number& e) {
        *thrown = true;
        out("Error: %s: '%s' is not a number.\n", c[0], e.word.c_str());
    } catch (const std::bad_alloc&) {
        *thrown = true;
        out("Error: out of memory.\n");
    } catch (const std::exception& e) {
        *thrown = true;
        out("Error: %s: %s\n", c[0], e.what());
    }
    note_failure();
    return 1;
}

int exec_line(const char* line) {
    const char* p = line;
    command c;
    std::string segment;
    for (;;) {
        bool more;
        p = cut_segment(p, segment, &more);
        try {
            bool bad = false;
            split_words(segment.c_str(), c, &bad);  // a long word is held on the heap
            if (bad) {                              // a quote left open: the command is not run
                note_failure();
                return 1;
            }
        } catch (const std::bad_alloc&) {
            out("Error: out of memory.\n");
            note_failure();
            return 1;
        }
        // A command that an interrupt stops is undone as far as the stack's
        // structure goes; one that finished before it noticed keeps its
        // result. Either way the rest of the line is abandoned.
        int r = 0;
        bool stopped = interrupted();
        if (!stopped) {
            stack_begin_command();
            bool thrown = false;
            int failed_before = shell.failures;
            r = interpret_guarded(c, &thrown);
            stopped = interrupted();
            stack_end_command((stopped && r != 0) || thrown);
            // In strict mode a failure ends the line, also one that lets it go on.
            if (vars.strict && r == 0 && shell.failures > failed_before) r = 1;
        }
        if (stopped) {
            out("Interrupted.\n");
            clear_interrupt();
            return INTERRUPTED_RESULT;
        }
        if (!more || r != 0) return r;
    }
}

// One word from p, which is not a blank: a word that begins with '"' runs to
// the closing quote (blanks and ';' kept, the quotes removed) and on to the
// next blank; a backslash keeps the blank, ';', '"' or backslash after it.
// Any other word is taken as it stands. Returns the end; *unclosed is set
// when a quote is not closed (the word then runs to the end).
static const char* take_word(const char* p, std::string& w, bool* unclosed) {
    w.clear();
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (*p == '\\' && escapable(p[1])) p++;
            w += *p++;
        }
        if (*p == '"') p++;
        else *unclosed = true;
    }
    while (*p && !is_blank(*p)) {
        if (*p == '\\' && escapable(p[1])) p++;
        w += *p++;
    }
    return p;
}

int split_words(const char* segment, command& c, bool* bad) {
    c.n = 0;
    const char* p = segment;
    while (is_blank(*p)) p++;
    std::string w;
    for (;;) {
        const char* start = p;
        bool unclosed = false;
        p = take_word(p, w, &unclosed);
        if (unclosed) {
            out("Error: no closing quote: %s\n", start);
            if (bad) *bad = true;
        }
        if (c.n == MAX_WORDS) {
            out("Input line too long!\n");
            break;
        }
        c.set_word(c.n, w.data(), w.size());
        c.n++;
        while (is_blank(*p)) p++;
        if (!*p) break;
    }
    return c.n;
}

// The pause of the `last` listing; true to go on. At a terminal one key
// decides (see console_pause); elsewhere one character of standard input is
// read, as the listing has always done, and Ctrl-C ends the wait.
static bool more_pause() {
    if (console_edits()) return console_pause();
    flush_out();
    set_interrupt_handler(false);
    int c = std::getchar();
    set_interrupt_handler(true);
    if (c == EOF && interrupted()) {
        clearerr(stdin);
        return false;
    }
    return true;
}

int show_history(int n) {
    int start;
    if (n > HISTORY_LINES - 1) {
        n = HISTORY_LINES - 1;
        start = (shell.history_index + 1) % HISTORY_LINES;
        out("---Command buffer is %d lines:\n", n);
    } else {
        if (n < 0) n = 0;
        start = (shell.history_index - n + HISTORY_LINES) % HISTORY_LINES;
        out("  ---command history:\n");
    }
    int printed = 0;
    for (int k = 0; k < n; k++) {
        if (interrupted()) return 1;
        int at = (start + k) % HISTORY_LINES;
        const char* h = shell.history[at];
        if (!h[0]) continue;
        // A person at the terminal sees whole lines; a script, the 80
        // characters each entry keeps.
        if (shell.at_terminal && !shell.history_whole[size_t(at)].empty()) h = shell.history_whole[size_t(at)].c_str();
        out("  %s\n", h);
        if (++printed % 23 == 0 && !paging()) {
            out("----------<return> for more-------");
            if (!more_pause()) return interrupted() ? 1 : 0;
        }
    }
    return 0;
}
