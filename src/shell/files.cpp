// The command log, directory listings and deleting files: the shell's
// commands on the file system.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "fileio/fileio.h"
#include "shell/console.h"
#include "shell/shell.h"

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
