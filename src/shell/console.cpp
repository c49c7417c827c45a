// The console: the line editor (libedit) with its history files and Tab
// completion, and the signal handlers.
#include "shell/console.h"

#include <dirent.h>
#include <editline/readline.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/words.h"
#include "shell/settings.h"
#include "shell/shell.h"
#include "shell/table.h"

namespace {

// Lines kept of each history; its file is cut back to this many once it has
// grown to twice as many.
constexpr size_t HISTORY_KEEP = 1000;

// A pipe the SIGINT handler writes to, so that a line being edited notices
// the interrupt at once (a flag alone would be missed by a read that had not
// started yet when the signal came).
int wake_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int) {
    int saved = errno;
    request_interrupt();
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], "!", 1);
        (void)ignored;
    }
    errno = saved;
}

// Raised by SIGWINCH: the editor learns the terminal's new width before it
// reads the next key.
volatile sig_atomic_t resized = 0;

void wake_editor();

extern "C" void on_resize(int) {
    int saved = errno;
    resized = 1;
    wake_editor();
    errno = saved;
}

// The terminal as the program found it, put back whenever the program stops
// or ends while the editor has it in its own mode.
struct termios found_terminal;
volatile sig_atomic_t terminal_known = 0;
// Raised by SIGCONT after a stop in the editor: the line is drawn again.
volatile sig_atomic_t continued = 0;

void wake_editor() {
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], "", 1);
        (void)ignored;
    }
}

// Ctrl-Z (SIGTSTP) while the editor has the terminal: the terminal goes back
// to the way it was found, the program stops; once continued the editor's
// mode comes back and the line is drawn again.
extern "C" void on_stop(int sig) {
    int saved = errno;
    struct termios editing;
    bool had = tcgetattr(STDIN_FILENO, &editing) == 0;
    if (terminal_known) tcsetattr(STDIN_FILENO, TCSADRAIN, &found_terminal);
    struct sigaction dfl = {}, mine = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &mine);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);  // the program stops here until SIGCONT
    sigprocmask(SIG_BLOCK, &unblock, nullptr);
    sigaction(sig, &mine, nullptr);
    if (had) tcsetattr(STDIN_FILENO, TCSADRAIN, &editing);
    continued = 1;
    wake_editor();
    errno = saved;
}

// SIGTERM and SIGHUP while the editor has the terminal: the terminal is put
// back, then the signal ends the program as it would have.
extern "C" void on_end(int sig) {
    if (terminal_known) tcsetattr(STDIN_FILENO, TCSANOW, &found_terminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The handlers above, for as long as the editor (or the pause of `last`)
// has the terminal in a mode of its own; the previous ones come back after.
struct terminal_guard {
    struct sigaction old_stop = {}, old_term = {}, old_hup = {};
    terminal_guard() {
        struct sigaction sa = {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, &old_stop);
        sa.sa_handler = on_end;
        sigaction(SIGTERM, &sa, &old_term);
        sigaction(SIGHUP, &sa, &old_hup);
        // A signal the program was told to ignore stays ignored.
        if (old_stop.sa_handler == SIG_IGN) sigaction(SIGTSTP, &old_stop, nullptr);
        if (old_term.sa_handler == SIG_IGN) sigaction(SIGTERM, &old_term, nullptr);
        if (old_hup.sa_handler == SIG_IGN) sigaction(SIGHUP, &old_hup, nullptr);
    }
    ~terminal_guard() {
        sigaction(SIGTSTP, &old_stop, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGHUP, &old_hup, nullptr);
    }
    terminal_guard(const terminal_guard&) = delete;
    terminal_guard& operator=(const terminal_guard&) = delete;
};

struct prompt_history {
    const char* file;                // name of its file in the state directory
    std::vector<std::string> lines;  // oldest first
    bool loaded = false;
    size_t file_lines = 0;  // lines in the file as far as we know
};

prompt_history histories[2] = {{"history", {}, false, 0}, {"view_history", {}, false, 0}};
int shown_history = -1;  // which history the editor holds now
bool editor_ready = false;

// Every missing directory of `path` created (owner only).
void make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        mkdir(part.c_str(), 0700);  // an existing directory is fine
    }
}

// The lines of a history file, oldest first; its number of lines (empty ones
// too) in *count.
std::vector<std::string> read_history_file(const std::string& path, size_t* count) {
    std::vector<std::string> lines;
    *count = 0;
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!f) return lines;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        ++*count;
        if (n > 0) lines.emplace_back(buf, size_t(n));
    }
    std::free(buf);
    std::fclose(f);
    return lines;
}

void keep_last(std::vector<std::string>& lines) {
    if (lines.size() > HISTORY_KEEP) lines.erase(lines.begin(), lines.end() - long(HISTORY_KEEP));
}

void load_history(prompt_history& h, const std::string& path) {
    h.loaded = true;
    h.lines = read_history_file(path, &h.file_lines);
    keep_last(h.lines);
}

// Every program that uses a history file takes this lock (an exclusive
// flock on a file beside it that is never replaced) to append to it or to
// cut it back, so that no line is lost between two of them. Held while the
// object lives; without the lock file the work goes on unlocked.
struct history_lock {
    int fd = -1;
    explicit history_lock(const std::string& path) {
        fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~history_lock() {
        if (fd >= 0) close(fd);  // releases the lock
    }
    history_lock(const history_lock&) = delete;
    history_lock& operator=(const history_lock&) = delete;
};

// Cuts the file back to its last lines, from what it holds now (other
// programs may have appended since we read it), when it has grown to twice
// the lines kept. The caller holds the lock.
void trim_history(prompt_history& h, const std::string& path) {
    std::vector<std::string> now = read_history_file(path, &h.file_lines);
    if (h.file_lines <= 2 * HISTORY_KEEP) return;
    keep_last(now);
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    for (const std::string& l : now) std::fprintf(f, "%s\n", l.c_str());
    if (std::fclose(f) == 0 && std::rename(tmp.c_str(), path.c_str()) == 0) h.file_lines = now.size();
    else unlink(tmp.c_str());
}

// Records a line: in memory, and appended to the file at once, so that the
// lines of a program that dies are kept.
void remember(console_prompt which, const std::string& line) {
    prompt_history& h = histories[which];
    if (line.empty() || (!h.lines.empty() && h.lines.back() == line)) return;
    h.lines.push_back(line);
    if (h.lines.size() > HISTORY_KEEP) h.lines.erase(h.lines.begin());
    add_history(line.c_str());
    std::string path = history_path(which);
    if (path.empty()) return;
    make_dirs(path.substr(0, path.rfind('/')));
    history_lock locked(path);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);  // the owner's only
    if (FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr) {
        std::fprintf(f, "%s\n", line.c_str());
        if (std::fclose(f) == 0) h.file_lines++;
    } else if (fd >= 0) {
        close(fd);
    }
    // Other programs append to the file too: what it holds decides, counted
    // under the lock (a count of our own would fall short of theirs).
    trim_history(h, path);
}

// The editor's history becomes that of `which`.
void show_history_of(console_prompt which) {
    prompt_history& h = histories[which];
    if (!h.loaded) load_history(h, history_path(which));
    if (shown_history == int(which)) return;
    clear_history();
    for (const std::string& l : h.lines) add_history(l.c_str());
    shown_history = int(which);
}

// The key the editor is handed after a resize (Ctrl-^, bound to nothing
// else): its function draws the line again, with the editor's idea of the
// line and cursor up to date.
constexpr int REDRAW_KEY = 0x1e;
// The key handed to the editor to draw the line anew where it stands (Ctrl-_,
// bound to the editor's redisplay).
constexpr int REDISPLAY_KEY = 0x1f;
// What Ctrl-U is handed to the editor as (Ctrl-]): delete to the start of the line.
constexpr int KILL_TO_START_KEY = 0x1d;
bool redraw_key_bound = false;
// True while readline() runs: the line can then be drawn again.
bool in_editor = false;

// Keys read ahead of the editor: a key typed at the pause of `last`, or
// the rest of a key sequence that must reach the editor after a key that
// ends an incremental search. Wide characters, as the editor takes them.
std::deque<int> pending_keys;

// A letter beyond ASCII has been typed into the line being edited.
bool beyond_ascii = false;

// True while the editor is in an incremental search (Ctrl-R, Ctrl-S): there
// the escape that begins an arrow, Home or End would end the search and the
// rest of the sequence would be typed into the line.
bool searching = false;

// One byte from the terminal, or EOF at the end of input or as soon as an
// interrupt is raised. A resize or a continue after a stop is dealt with on
// the way (the editor is waiting for a key, so the line can be redrawn).
int read_byte();

// How many rows above the cursor the prompt starts, in a terminal `width`
// columns wide.
int rows_above_cursor(int width) {
    if (width <= 0) return 0;
    const char* prompt = shown_history == PROMPT_VIEW ? "view>" : "Altorra>";
    size_t columns = std::strlen(prompt);
    std::mbstate_t st{};
    const char* p = rl_line_buffer ? rl_line_buffer : "";
    const char* end = p + std::min<size_t>(std::strlen(p), size_t(rl_point > 0 ? rl_point : 0));
    while (p < end) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, size_t(end - p), &st);
        if (n == 0 || n > size_t(end - p)) {
            st = std::mbstate_t{};
            p++;
            columns++;
            continue;
        }
        int w = wcwidth(wc);
        columns += w > 0 ? size_t(w) : 0;
        p += n;
    }
    return int(columns / size_t(width));
}

// The line drawn again from the start of its prompt: after the window
// changed size, and after the program was continued from a stop (the cursor
// is then on a fresh line). Some terminals wrap what is on the screen anew in
// the new width, others keep it as it was drawn, and a row the editor ended
// with a line end stays a row in both: the cursor goes up as far as the
// larger of the two widths says, so that no part of the old drawing is left
// (at worst a line printed before the prompt is cleared with it).
void redraw_line(bool from_fresh_line) {
    int rows, old_cols;
    rl_get_screen_size(&rows, &old_cols);
    struct winsize ws = {};
    int new_cols = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : old_cols;
    std::string move = "\r";
    if (!from_fresh_line)
        for (int k = std::max(rows_above_cursor(old_cols), rows_above_cursor(new_cols)); k > 0; k--) move += "\x1b[A";
    move += "\x1b[J";  // what the old drawing left below goes too
    ssize_t ignored = write(STDOUT_FILENO, move.data(), move.size());
    (void)ignored;
    rl_resize_terminal();
    rl_forced_update_display();
}

int redraw_now(int, int) {
    redraw_line(false);
    return 0;
}

int read_byte() {
    for (;;) {
        if (interrupted()) return EOF;
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(p, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) return EOF;
        if (wake_pipe[0] >= 0 && r > 0 && p[1].revents) {
            char drain[64];
            while (read(wake_pipe[0], drain, sizeof drain) > 0) {}
        }
        // Only a line being edited is drawn again; the pause of `last` has
        // nothing to redraw.
        if (continued) {
            continued = 0;
            if (in_editor) {
                resized = 0;
                redraw_line(true);
            }
        }
        if (resized && in_editor) {
            if (redraw_key_bound) return EOF - 1;  // read_key asks the editor to redraw
            resized = 0;
            rl_resize_terminal();  // the new width at least
        }
        if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
}

// Whether the byte is typed into the pattern of an incremental search (or
// repeats it) rather than ending it.
bool keeps_searching(int c) { return c >= 0x20 || c == 0x12 || c == 0x13 || c == 0x08 || c == 0x17; }

// A key sequence that begins with an escape, read whole: ESC [ ... final
// byte, ESC O x, or ESC and one more key.
// A terminal sends the bytes of one key together: a byte that is not there
// within a moment belongs to the next key.
bool byte_follows() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 50) > 0 && (p.revents & POLLIN);
}

void read_sequence(std::deque<int>& keys) {
    keys.push_back(0x1b);
    if (!byte_follows()) return;
    int c = read_byte();
    if (c == EOF) return;
    keys.push_back(c);
    if (c != '[' && c != 'O') return;
    while (byte_follows() && (c = read_byte()) != EOF) {
        keys.push_back(c);
        if (c >= 0x40 && c <= 0x7e) break;  // the final byte
    }
}

// Characters for the editor: wide characters decoded from the terminal's
// bytes in the locale, so that any letter can be typed. During an incremental
// search an arrow, Home or End first ends the search (as a lone escape does)
// and then acts.
int read_key(FILE*) {
    if (!pending_keys.empty()) {
        int k = pending_keys.front();
        pending_keys.pop_front();
        return k;
    }
    int c = read_byte();
    if (c == EOF - 1) {
        // The window changed size: a key of our own, bound to redraw_now,
        // so that the editor tells where its cursor is.
        resized = 0;
        return REDRAW_KEY;
    }
    if (c == EOF) return EOF;
    if (c == 0x1b && searching) {
        searching = false;
        read_sequence(pending_keys);
        if (pending_keys.size() == 1) pending_keys.clear();  // a lone escape ends the search
        return 0x1b;
    }
    if (c == 0x12 || c == 0x13) searching = true;
    else if (searching && !keeps_searching(c)) searching = false;
    // The editor's own update of a line that holds letters beyond ASCII
    // can leave the cursor a column off (beside a wide character): once
    // such a letter is typed, each key that changes the line is followed by
    // a redisplay of the line where it stands.
    if (c >= 0x80) beyond_ascii = true;
    if (c == 0x15 && !searching) {
        if (beyond_ascii) pending_keys.push_back(REDISPLAY_KEY);
        return KILL_TO_START_KEY;
    }
    if (c == 0x1b && beyond_ascii && !searching) {
        // The whole key sequence (an arrow, Delete) first, then the redisplay.
        std::deque<int> keys;
        read_sequence(keys);
        keys.pop_front();
        for (int k : keys) pending_keys.push_back(k);
        pending_keys.push_back(REDISPLAY_KEY);
        return 0x1b;
    }
    bool changes = c >= 0x20 || c == 0x08 || c == 0x04 || c == 0x17 || c == 0x0b;
    if (beyond_ascii && changes && !searching) pending_keys.push_back(REDISPLAY_KEY);
    if (c < 0x80) return c;
    // The rest of a multibyte character.
    std::mbstate_t st{};
    char bytes[MB_LEN_MAX];
    size_t n = 0;
    bytes[n++] = char(c);
    for (;;) {
        wchar_t wc;
        size_t r = std::mbrtowc(&wc, bytes, n, &st);
        if (r == size_t(-2) && n < sizeof bytes) {
            st = std::mbstate_t{};
            int more = read_byte();
            if (more == EOF) return EOF;
            bytes[n++] = char(more);
            continue;
        }
        if (r == size_t(-1) || r == size_t(-2)) return c;  // not a character of the locale
        return int(wc);
    }
}

// Names of the table that only catch a mistyped word (`qui` answers with a
// hint to type quit): never offered.
bool is_guard_word(const char* name) { return std::strcmp(name, "qui") == 0; }

bool starts_with_nocase(const char* name, const std::string& text) {
    return std::strlen(name) >= text.size() && strncasecmp(name, text.c_str(), text.size()) == 0;
}

std::vector<std::string> completions;

bool special_in_word(char ch) { return ch == ' ' || ch == '\t' || ch == ';' || ch == '"' || ch == '\\'; }

bool needs_quotes(const std::string& name) { return std::any_of(name.begin(), name.end(), special_in_word); }

// A name as one word of the command language: in quotes (a quote or
// backslash inside kept by a backslash) when it holds a blank, ';', a quote
// or a backslash; `open` leaves the closing quote off.
std::string quoted_name(const std::string& name, bool open) {
    std::string q = "\"";
    for (char ch : name) {
        if (ch == '"' || ch == '\\') q += '\\';
        q += ch;
    }
    return open ? q : q + "\"";
}

// The word the cursor ends, read as the interpreter reads words: where it
// starts in `before` (the line up to the cursor), its text with quotes and
// backslashes resolved, and how it was typed.
struct typed_word {
    size_t start = 0;
    std::string text;
    bool quoted = false;   // it begins with a quote (still open)
    bool escaped = false;  // a backslash kept a character in it
};

typed_word word_before_cursor(const std::string& before) {
    typed_word w;
    bool in_quotes = false, in_word = false;
    for (size_t i = 0; i < before.size(); i++) {
        char ch = before[i];
        if (!in_word) {
            if (ch == ' ' || ch == '\t' || ch == ';') continue;
            w = typed_word();
            w.start = i;
            in_word = true;
            if (ch == '"') {
                w.quoted = in_quotes = true;
                continue;
            }
        }
        if (ch == '\\' && i + 1 < before.size() && special_in_word(before[i + 1])) {
            w.text += before[++i];
            w.escaped = true;
        } else if (in_quotes && ch == '"') {
            in_quotes = false;
            w.quoted = false;
        } else if (!in_quotes && (ch == ' ' || ch == '\t' || ch == ';')) {
            in_word = false;
        } else {
            w.text += ch;
        }
    }
    if (!in_word) {
        w = typed_word();
        w.start = before.size();
    }
    return w;
}

// The file names for a word typed with quotes or backslashes, or for names
// that need them: the word is replaced by the one name (quoted, and closed
// unless it is a directory), by the part all names share, or, when that adds
// nothing, the names are listed under the line.
void complete_quoted(const typed_word& w, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string common = names[0];
    for (const std::string& n : names) {
        size_t k = 0;
        while (k < common.size() && k < n.size() && common[k] == n[k]) k++;
        common.resize(k);
    }
    std::string word;
    if (names.size() == 1) {
        bool dir = common.back() == '/';
        if (needs_quotes(common) || w.quoted) word = quoted_name(common, dir);
        else word = common;
        if (!dir) word += ' ';
    } else if (common.size() > w.text.size()) {
        word = (needs_quotes(common) || w.quoted) ? quoted_name(common, true) : common;
    } else {
        std::string list = "\r\n";
        for (const std::string& n : names) {
            size_t slash = n.rfind('/', n.size() > 1 ? n.size() - 2 : 0);
            list += (slash == std::string::npos ? n : n.substr(slash + 1)) + "  ";
        }
        list += "\r\n";
        ssize_t ignored = write(STDOUT_FILENO, list.data(), list.size());
        (void)ignored;
        rl_forced_update_display();
        return;
    }
    // The editor is handed keys: one Backspace for each character of the
    // word as typed, then the new word, as if typed.
    const char* p = rl_line_buffer + w.start;
    const char* end = rl_line_buffer + rl_point;
    std::mbstate_t st{};
    while (p < end) {
        size_t n = std::mbrtowc(nullptr, p, size_t(end - p), &st);
        if (n == 0 || n > size_t(end - p)) {
            st = std::mbstate_t{};
            n = 1;
        }
        p += n;
        pending_keys.push_back(0x7f);
    }
    st = std::mbstate_t{};
    for (const char* q = word.c_str(); *q;) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, q, std::strlen(q), &st);
        if (n == 0 || n == size_t(-1) || n == size_t(-2)) {
            st = std::mbstate_t{};
            pending_keys.push_back((unsigned char)*q++);
            continue;
        }
        pending_keys.push_back(int(wc));
        q += n;
    }
}

char* next_completion(const char*, int state) {
    static size_t next = 0;
    if (state == 0) next = 0;
    return next < completions.size() ? strdup(completions[next++].c_str()) : nullptr;
}

char** complete(const char* text, int start, int) {
    bool files = false;
    completions = completion_candidates(std::string(rl_line_buffer, size_t(start)), text, &files);
    rl_completion_append_character = ' ';
    if (files) {
        typed_word w = word_before_cursor(std::string(rl_line_buffer, size_t(rl_point > 0 ? rl_point : 0)));
        completions = file_candidates(w.text);
        if (w.quoted || w.escaped || std::any_of(completions.begin(), completions.end(), needs_quotes)) {
            complete_quoted(w, completions);
            rl_attempted_completion_over = 1;
            return nullptr;
        }
        // A directory is completed with its '/', ready for what is in it.
        if (completions.size() == 1 && completions[0].back() == '/') rl_completion_append_character = '\0';
    }
    rl_attempted_completion_over = 1;
    if (completions.empty()) {
        // Where a number goes, what the row says of it, under the line.
        std::string hint = files ? "" : completion_hint(std::string(rl_line_buffer, size_t(start)));
        if (!hint.empty()) {
            hint = "\r\n" + hint + "\r\n";
            ssize_t ignored = write(STDOUT_FILENO, hint.data(), hint.size());
            (void)ignored;
            rl_forced_update_display();
        }
        return nullptr;
    }
    return rl_completion_matches(text, next_completion);
}

// The editor works in the user's locale, so that letters beyond ASCII are
// typed, shown and passed on as they are; with no locale chosen at all
// (C or POSIX) UTF-8, what terminals send today. Only the character type is
// taken: numbers are still read and written the one way.
void choose_locale() {
    const char* got = std::setlocale(LC_CTYPE, "");
    if (!got) got = std::setlocale(LC_CTYPE, nullptr);
    bool plain = !got || std::strcmp(got, "C") == 0 || std::strcmp(got, "POSIX") == 0;
    if (plain && std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void prepare_editor() {
    if (editor_ready) return;
    editor_ready = true;
    choose_locale();
    if (tcgetattr(STDIN_FILENO, &found_terminal) == 0) terminal_known = 1;
    rl_readline_name = "altorra";
    rl_catch_signals = 0;  // our own handler; the editor must not re-raise SIGINT
    rl_getc_function = read_key;
    rl_attempted_completion_function = complete;
    rl_initialize();
    using_history();
    // Home and End as the common terminals send them.
    for (const char* home : {"^[[H", "^[OH", "^[[1~", "^[[7~"})
        rl_parse_and_bind((std::string("bind ") + home + " ed-move-to-beg").c_str());
    for (const char* end : {"^[[F", "^[OF", "^[[4~", "^[[8~"})
        rl_parse_and_bind((std::string("bind ") + end + " ed-move-to-end").c_str());
    rl_parse_and_bind("bind ^[[3~ ed-delete-next-char");
    // Ctrl-U deletes to the start of the line; what is right of the cursor
    // stays. (The editor binds the terminal's kill character, Ctrl-U, to
    // killing the whole line whenever it takes the terminal: the key comes
    // to it as Ctrl-], bound to this.)
    rl_parse_and_bind("bind ^] vi-kill-line-prev");
    rl_parse_and_bind("bind ^_ ed-redisplay");
    redraw_key_bound = rl_add_defun("altorra-redraw", redraw_now, REDRAW_KEY) == 0;
    struct sigaction sa = {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

void install_signal_handlers() {
    if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    set_interrupt_handler(true);
}

void set_interrupt_handler(bool restart) {
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGINT, &sa, nullptr);
}

bool console_is_terminal() {
    static const int terminal = isatty(STDIN_FILENO);
    return terminal != 0;
}

bool console_edits() {
    static const int edits = console_is_terminal() && isatty(STDOUT_FILENO);
    return edits != 0;
}

std::string history_path(console_prompt which) {
    std::string dir;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && state[0] == '/') dir = std::string(state) + "/altorra";
    else if (home && home[0]) dir = std::string(home) + "/.local/state/altorra";
    else return "";
    return dir + "/" + histories[which].file;
}

int console_read(console_prompt which, const char* prompt, std::string& line) {
    prepare_editor();
    show_history_of(which);
    std::fflush(stdout);
    std::fputs("\r", stdout);  // the editor draws the prompt again from the start
    searching = false;
    beyond_ascii = false;
    // A redisplay left over from the last line (it ended at the key before).
    pending_keys.erase(std::remove(pending_keys.begin(), pending_keys.end(), REDISPLAY_KEY), pending_keys.end());
    char* typed;
    {
        terminal_guard guard;
        in_editor = true;
        typed = readline(prompt);
        in_editor = false;
    }
    if (!typed) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        if (interrupted()) {
            clear_interrupt();
            return CONSOLE_INTERRUPTED;
        }
        return CONSOLE_END;
    }
    line = typed;
    std::free(typed);
    remember(which, line);
    return CONSOLE_LINE;
}

bool console_pause() {
    prepare_editor();
    terminal_guard guard;
    struct termios keys = found_terminal;
    bool raw = terminal_known != 0;
    if (raw) {
        // One key, unechoed; Ctrl-C still raises SIGINT.
        keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &keys);
    }
    std::fflush(stdout);  // the pause shows once its key is read as one
    int c = read_byte();
    if (raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &found_terminal);
    std::fputs("\n", stdout);
    if (c == EOF) return false;  // Ctrl-C (the flag stays raised) or the end of input
    if (c == '\n' || c == '\r' || c == ' ') return true;
    // Another key: the listing ends and the key begins the next line, with
    // what follows it if it was one of a sequence.
    if (c == 0x1b) {
        read_sequence(pending_keys);
    } else if (c != 'q' && c != 'Q') {
        pending_keys.push_back(c);
    }
    return false;
}

std::vector<std::string> file_candidates(const std::string& text) {
    std::vector<std::string> found;
    size_t slash = text.rfind('/');
    std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    std::string start = slash == std::string::npos ? text : text.substr(slash + 1);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return found;
    while (dirent* de = readdir(d)) {
        const char* name = de->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (name[0] == '.' && (start.empty() || start[0] != '.')) continue;
        if (std::strncmp(name, start.c_str(), start.size()) != 0) continue;
        // A name with control characters cannot be typed (blanks, ';' and
        // quotes can, in a quoted word).
        bool passable = true;
        for (const char* q = name; *q; q++)
            if ((unsigned char)*q < 0x20 || *q == 0x7f) passable = false;
        if (!passable) continue;
        std::string full = dir + name;
        struct stat st;
        bool is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        found.push_back(is_dir ? full + "/" : full);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// The words already typed of the command under the cursor.
std::vector<std::string> command_words(const std::string& before) {
    size_t semi = before.rfind(';');
    std::string seg = semi == std::string::npos ? before : before.substr(semi + 1);
    std::vector<std::string> words;
    for (size_t i = 0; i < seg.size();) {
        while (i < seg.size() && seg[i] == ' ') i++;
        size_t j = i;
        while (j < seg.size() && seg[j] != ' ') j++;
        if (j > i) words.push_back(seg.substr(i, j - i));
        i = j;
    }
    return words;
}

// The argument of its row that the word under the cursor is, or null.
const arg_spec* argument_at(const std::vector<std::string>& words, const cmd_row** row) {
    if (words.empty()) return nullptr;
    const char* name = nullptr;
    *row = find_row(words[0].c_str(), &name);
    const int k = int(words.size());  // words[0] is the command
    if (!*row || k > arg_count(**row)) return nullptr;
    return &(*row)->args[k - 1];
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

std::string argument_hint(const cmd_row& row, int k) {
    const arg_spec& s = row.args[k - 1];
    std::string hint = s.name;
    if (s.words) {
        std::string w = s.words;
        std::replace(w.begin(), w.end(), '|', ' ');
        return hint + ": one of " + w;
    }
    static const char* const kinds[] = {"a whole number", "a number", "a number", "a word"};
    hint += std::string(": ") + kinds[int(s.kind)];
    if (s.kind == ARG_WORD) return hint;
    if (s.absent) hint += std::string(", ") + s.absent;
    else if (s.like > 0) hint += std::string(", as ") + row.args[s.like - 1].name + " when left out";
    else hint += ", " + number_text(s.kind == ARG_INT ? double(to_int(s.def)) : s.def) + " when left out";
    const bool low = s.lo > -HUGE_VAL, high = s.hi < HUGE_VAL;
    if (low && high) hint += " (" + number_text(s.lo) + " .. " + number_text(s.hi) + ")";
    else if (low) hint += " (" + number_text(s.lo) + " or more)";
    else if (high) hint += " (up to " + number_text(s.hi) + ")";
    return hint;
}

std::string completion_hint(const std::string& before) {
    const cmd_row* row = nullptr;
    std::vector<std::string> words = command_words(before);
    const arg_spec* s = argument_at(words, &row);
    if (!s || s->words) return "";  // nothing to say, or the words are offered
    return argument_hint(*row, int(words.size()));
}

std::vector<std::string> completion_candidates(const std::string& before, const std::string& text, bool* files) {
    *files = false;
    std::vector<std::string> found;
    std::vector<std::string> words = command_words(before);
    auto add_commands = [&] {
        if (starts_with_nocase("help", text)) found.emplace_back("help");
        for (const char* name : command_names())
            if (starts_with_nocase(name, text) && !is_guard_word(name)) found.emplace_back(name);
    };
    if (words.empty()) {
        add_commands();
        return found;
    }
    const char* cmd = resolve_command(words[0].c_str());
    if (!cmd) return found;
    static const char* const file_commands[] = {"load",     "save", "run", "cd",  "rm",  "del",
                                                "startlog", "ls",   "dir", "gls", "gdir"};
    for (const char* f : file_commands)
        if (std::strcmp(cmd, f) == 0) {
            *files = true;
            return found;
        }
    if (std::strcmp(cmd, "help") == 0 && words.size() == 1) {
        add_commands();
    } else if (std::strcmp(cmd, "set") == 0 && words.size() == 1) {
        for (const setting_info* s = setting_table(); s->name; s++)
            if (starts_with_nocase(s->name, text)) found.emplace_back(s->name);
    } else if (std::strcmp(cmd, "set") == 0 && words.size() == 2) {
        const setting_info* s = find_setting(words[1].c_str());
        if (s && s->values)
            for (const char* const* v = s->values; *v; v++)
                if (starts_with_nocase(*v, text)) found.emplace_back(*v);
    } else {
        // The fixed words of the argument the row says comes here.
        const cmd_row* row = nullptr;
        if (const arg_spec* s = argument_at(words, &row))
            for (const std::string& w : arg_words(*s))
                if (starts_with_nocase(w.c_str(), text)) found.push_back(w);
    }
    return found;
}

int display_width(const char* s) {
    // The width table of UTF-8, whatever locale the program runs in.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    locale_t old = utf8 ? uselocale(utf8) : locale_t(0);
    int width = 0;
    std::mbstate_t st{};
    size_t left = std::strlen(s);
    while (left > 0) {
        wchar_t wc;
        size_t n = utf8 ? std::mbrtowc(&wc, s, left, &st) : size_t(-1);
        if (n == 0 || n > left) {  // not UTF-8: one column a byte
            st = std::mbstate_t{};
            width++;
            s++;
            left--;
            continue;
        }
        int w = wcwidth(wc);
        width += w >= 0 ? w : 1;
        s += n;
        left -= n;
    }
    if (utf8) uselocale(old);
    return width;
}

namespace {

struct pager_state {
    int rows = 0, cols = 0;  // the terminal's size
    int used = 0;            // rows of the screenful shown so far
    bool dropping = false;   // the rest is not shown
    std::string line;        // the line being printed, up to its end
};
pager_state* pager_now = nullptr;

void pager_write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// One whole line (with its '\n'): after a full screenful, the pause first.
void pager_line(pager_state& p, const std::string& text) {
    if (p.dropping) return;
    int width = display_width(text.c_str()) - (text.empty() || text.back() != '\n' ? 0 : 1);
    int rows = width <= 0 ? 1 : (width + p.cols - 1) / p.cols;
    if (p.used > 0 && p.used + rows > p.rows - 1) {
        pager_write("----------<return> for more-------");
        if (!console_pause()) {
            p.dropping = true;
            return;
        }
        p.used = 0;
    }
    pager_write(text);
    p.used += rows;
}

void pager_sink(msg_stream stream, const char* text, size_t length, void* context) {
    pager_state& p = *static_cast<pager_state*>(context);
    if (stream == MSG_ERR) {
        std::fflush(stdout);
        std::fwrite(text, 1, length, stderr);
        return;
    }
    for (size_t i = 0; i < length; i++) {
        p.line += text[i];
        if (text[i] == '\n') {
            pager_line(p, p.line);
            p.line.clear();
        }
    }
}

}  // namespace

output_pager::output_pager() {
    if (pager_now || !shell.at_terminal || !console_edits() || shell.taking_file) return;
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 2 || ws.ws_col < 1) return;
    pager_now = new pager_state;
    pager_now->rows = ws.ws_row;
    pager_now->cols = ws.ws_col;
    std::fflush(stdout);
    set_msg_sink(pager_sink, pager_now);
    active = true;
}

output_pager::~output_pager() {
    if (!active) return;
    set_msg_sink(nullptr, nullptr);
    if (!pager_now->dropping) pager_write(pager_now->line);  // a last line without its end
    std::fflush(stdout);
    delete pager_now;
    pager_now = nullptr;
}

bool paging() { return pager_now != nullptr; }
