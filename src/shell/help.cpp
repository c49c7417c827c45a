// Help from the help file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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
