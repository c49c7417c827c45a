// Help from the help file, the command log, directory listings, deleting files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "fileio/fileio.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "shell/console.h"
#include "shell/shell.h"

namespace {

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

bool is_key(const char* line) { return line[0] == '#'; }

// The key line begins with `key` (case ignored, over the key's length).
bool key_matches(const char* line, const char* key) {
    size_t n = std::strlen(key);
    return std::strlen(line) >= n && prefix_equal(line, key);
}

}  // namespace

// The help file: the one ALTORRAHELP names; without it altorra.hlp in the
// current directory, then the copy the build put beside the program, then
// the installed one (found from where the program is, else where it was
// configured to go). Returns the file, and in *path the name to report.
static file_ptr open_help(const char** path) {
    const char* env = std::getenv("ALTORRAHELP");
    if (env && *env) {
        *path = env;
        return file_ptr(std::fopen(env, "r"));
    }
    *path = "altorra.hlp";
    if (FILE* f = std::fopen("altorra.hlp", "r")) return file_ptr(f);
    // Beside the program first, so that an installed copy reads its own
    // help file even while the build tree it came from is still there.
    std::vector<std::string> places;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/') + 1);
        places.push_back(dir + "../share/altorra/altorra.hlp");
    }
    // Before them, the copy beside the library that holds this code when it
    // is not the program: the Python module's, installed with the package.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&help), &self) && self.dli_fname && n > 0 &&
        std::strcmp(self.dli_fname, exe) != 0) {
        std::string dir(self.dli_fname);
        dir.erase(dir.rfind('/') + 1);
        places.insert(places.begin(), dir + "altorra.hlp");
    }
#ifdef ALTORRA_BUILD_HELP
    places.emplace_back(ALTORRA_BUILD_HELP);
#endif
#ifdef ALTORRA_INSTALLED_HELP
    places.emplace_back(ALTORRA_INSTALLED_HELP);
#endif
    for (const std::string& p : places)
        if (FILE* f = std::fopen(p.c_str(), "r")) return file_ptr(f);
    return file_ptr();
}

int help(const char* topic) {
    const char* path = nullptr;
    file_ptr f = open_help(&path);
    if (!f) {
        out("Unable to open helpfile %s. Check that you have set\n", path);
        out("the environment variable ALTORRAHELP = .../altorra.hlp\n");
        return 1;
    }
    char line[80];
    if (!topic[0]) {
        while (!interrupted() && std::fgets(line, sizeof line, f.get()) && !is_key(line)) {
            size_t len = std::strlen(line);
            int pad = 79 - int(len);
            for (int k = 0; k < 2 && line[k]; k++)
                if (line[k] == '\t') pad -= 7;
            if (len > 0) line[len - 1] = '\0';  // drop the line end
            out("%s", line);
            for (int k = 0; k < pad; k++) out(" ");
            out("\n");
        }
        return 0;
    }
    std::string key = std::string("#") + topic;
    out("\n");
    for (;;) {
        if (!std::fgets(line, sizeof line, f.get())) {
            out("Sorry, no help available for '%s'\n\n", topic);
            return 1;
        }
        if (key_matches(line, key.c_str())) break;
    }
    // Further names of the same topic, then its text up to the next key line.
    bool text = false;
    while (std::fgets(line, sizeof line, f.get())) {
        if (interrupted()) return 1;
        if (is_key(line)) {
            if (text) return 0;
            continue;
        }
        text = true;
        out("%s", line);
    }
    out("-- Ahem. Helpfile appears to be corrupted.\n");
    return 1;
}

namespace {
std::string log_name;  // the open log's file name, for its error reports

// The log's write failure, with the system's reason; the log is closed.
void log_failed(int e) {
    std::string msg = "Error writing log file " + log_name;
    std::fclose(shell.log);
    shell.log = nullptr;
    shell.logging = 0;
    errno = e;
    sys_error(msg.c_str());
}

// One text through to the file (a log must survive the program being
// killed); 0, or 1 after the report.
int log_write(const char* fmt, const char* text) {
    errno = 0;
    if (std::fprintf(shell.log, fmt, text) < 0 || std::fflush(shell.log) != 0) {
        log_failed(errno ? errno : EIO);
        return 1;
    }
    return 0;
}
}  // namespace

void log_line(const char* line) {
    if (shell.logging && shell.log) log_write("%s\n", line);
}

int start_log(const char* name) {
    if (shell.taking_file) out("Warning: Logging while taking input from file.\n");
    if (shell.logging) {
        out("Logging is already turned on.\n");
        return 1;
    }
    FILE* f = std::fopen(name, "a");
    if (!f) {
        out("Unable to open log file: %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", std::localtime(&now));
    log_name = name;
    shell.log = f;
    shell.logging = 1;
    std::string header = std::string("# Altorra ") + ALTORRA_VERSION + " Logfile started " + when;
    if (log_write("%s\n", header.c_str())) return 1;
    out("Logging to file %s\n", name);
    return 0;
}

int stop_log() {
    if (!shell.logging) {
        out("Logging has not been turned on.\n");
        return 1;
    }
    if (log_write("%s", "# ------\n")) return 1;
    // The finished log reaches the disk before we say it is closed.
    if (fsync(fileno(shell.log)) != 0 && errno != EINVAL) {
        log_failed(errno);
        return 1;
    }
    FILE* f = shell.log;
    shell.log = nullptr;
    shell.logging = 0;
    if (std::fclose(f) != 0) {
        std::string msg = "Error writing log file " + log_name;
        sys_error(msg.c_str());
        return 1;
    }
    out("Logfile closed.\n");
    return 0;
}

void close_log() {
    if (!shell.logging) return;
    std::fclose(shell.log);
    shell.log = nullptr;
    shell.logging = 0;
}

namespace {

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

// Names in columns as wide as the longest shown name plus 2, lines of at most
// 70 columns, in the order the directory yields them. Widths are display
// columns: a wide character takes two, a combining one none.
int list_names(const char* dir, bool (*shown)(const char*)) {
    std::unique_ptr<DIR, dir_closer> d(opendir(dir));
    if (!d) {
        sys_error(dir);
        return 1;
    }
    int width = 0;
    while (dirent* de = readdir(d.get())) {
        if (interrupted()) return 1;
        if (!shown(de->d_name)) continue;
        int len = display_width(de->d_name);
        if (len > width) width = len;
    }
    int colwidth = width + 2 > 79 ? 79 : width + 2;
    rewinddir(d.get());
    int col = 0;
    while (dirent* de = readdir(d.get())) {
        if (interrupted()) return 1;
        if (!shown(de->d_name)) continue;
        out("%s ", de->d_name);
        col += display_width(de->d_name) + 1;
        if (colwidth + col > 70) {
            out("\n");
            col = 0;
        } else {
            while (col % colwidth) {
                out(" ");
                col++;
            }
        }
    }
    if (col) out("\n");
    out("\n");
    return 0;
}

bool not_hidden(const char* name) { return name[0] != '.'; }
bool hf_file(const char* name) { return is_hf_filename(name) != 0; }

}  // namespace

int list_dir(const char* dir) { return list_names(dir, not_hidden); }
int list_hf_files(const char* dir) { return list_names(dir, hf_file); }

int delete_file(const char* name) {
    if (std::remove(name) != 0) {
        sys_error(name);
        return 1;
    }
    return 0;
}
