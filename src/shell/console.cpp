// The console: the line editor (libedit) with its history files and Tab
// completion, and the signal handlers.
#include "shell/console.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupt.h"
#include "core/words.h"
#include "shell/settings.h"
#include "shell/shell.h"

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

extern "C" void on_resize(int) {
    int saved = errno;
    resized = 1;
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], "", 1);
        (void)ignored;
    }
    errno = saved;
}

struct prompt_history {
    const char* file;                // name of its file in the state directory
    std::vector<std::string> lines;  // oldest first
    bool loaded = false;
    size_t file_lines = 0;           // lines in the file as far as we know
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

void load_history(prompt_history& h, const std::string& path) {
    h.loaded = true;
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!f) return;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) >= 0) {
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        h.file_lines++;
        if (n > 0) h.lines.emplace_back(buf, size_t(n));
    }
    std::free(buf);
    std::fclose(f);
    if (h.lines.size() > HISTORY_KEEP)
        h.lines.erase(h.lines.begin(), h.lines.end() - long(HISTORY_KEEP));
}

// Writes the kept lines to a new file and puts it in the old one's place.
void rewrite_history(prompt_history& h, const std::string& path) {
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return;
    }
    for (const std::string& l : h.lines) std::fprintf(f, "%s\n", l.c_str());
    if (std::fclose(f) == 0 && std::rename(tmp.c_str(), path.c_str()) == 0)
        h.file_lines = h.lines.size();
    else
        unlink(tmp.c_str());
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
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);  // the owner's only
    if (FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr) {
        std::fprintf(f, "%s\n", line.c_str());
        if (std::fclose(f) == 0) h.file_lines++;
    } else if (fd >= 0) {
        close(fd);
    }
    if (h.file_lines > 2 * HISTORY_KEEP) rewrite_history(h, path);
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

// Characters for the editor: from the terminal, or end of input as soon as
// an interrupt is raised.
int read_key(FILE*) {
    for (;;) {
        if (interrupted()) return EOF;
        struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(p, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return EOF;
        }
        if (wake_pipe[0] >= 0 && p[1].revents) {
            char drain[64];
            while (read(wake_pipe[0], drain, sizeof drain) > 0) {}
        }
        if (resized) {
            resized = 0;
            rl_resize_terminal();
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
}

bool starts_with_nocase(const char* name, const std::string& text) {
    return std::strlen(name) >= text.size() && strncasecmp(name, text.c_str(), text.size()) == 0;
}

std::vector<std::string> completions;

char* next_completion(const char*, int state) {
    static size_t next = 0;
    if (state == 0) next = 0;
    return next < completions.size() ? strdup(completions[next++].c_str()) : nullptr;
}

char** complete(const char* text, int start, int) {
    bool files = false;
    completions = completion_candidates(std::string(rl_line_buffer, size_t(start)), text, &files);
    if (files) {
        rl_attempted_completion_over = 0;  // the editor's own file-name completion
        return nullptr;
    }
    rl_attempted_completion_over = 1;
    if (completions.empty()) return nullptr;
    return rl_completion_matches(text, next_completion);
}

void prepare_editor() {
    if (editor_ready) return;
    editor_ready = true;
    rl_readline_name = "altorra";
    rl_catch_signals = 0;  // our own handler; the editor must not re-raise SIGINT
    rl_getc_function = read_key;
    rl_attempted_completion_function = complete;
    rl_initialize();
    using_history();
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
    if (state && state[0] == '/')
        dir = std::string(state) + "/altorra";
    else if (home && home[0])
        dir = std::string(home) + "/.local/state/altorra";
    else
        return "";
    return dir + "/" + histories[which].file;
}

int console_read(console_prompt which, const char* prompt, std::string& line) {
    prepare_editor();
    show_history_of(which);
    std::fflush(stdout);
    std::fputs("\r", stdout);  // the editor draws the prompt again from the start
    char* typed = readline(prompt);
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

std::vector<std::string> completion_candidates(const std::string& before, const std::string& text,
                                               bool* files) {
    *files = false;
    std::vector<std::string> found;
    // The words already typed of the command under the cursor.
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
    auto add_commands = [&] {
        if (starts_with_nocase("help", text)) found.emplace_back("help");
        for (const char* name : command_names())
            if (starts_with_nocase(name, text)) found.emplace_back(name);
    };
    if (words.empty()) {
        add_commands();
        return found;
    }
    const char* cmd = resolve_command(words[0].c_str());
    if (!cmd) return found;
    static const char* const file_commands[] = {"load", "save", "run", "cd", "rm", "del", "startlog",
                                                "ls", "dir", "gls", "gdir"};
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
    }
    return found;
}
