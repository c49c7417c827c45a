#include "fileio/save_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/msg.h"

// While a temporary file exists, SIGTERM and SIGHUP remove it before the
// program ends the way the signal ends it (one save runs at a time).
namespace {
char guarded_temp[4096];
volatile sig_atomic_t temp_guarded = 0;
struct sigaction old_term, old_hup;

extern "C" void remove_temp_and_end(int sig) {
    if (temp_guarded) unlink(guarded_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

void guard_temp(const std::string& path) {
    if (path.size() >= sizeof guarded_temp) return;
    std::memcpy(guarded_temp, path.c_str(), path.size() + 1);
    struct sigaction sa = {};
    sa.sa_handler = remove_temp_and_end;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old_term);
    sigaction(SIGHUP, &sa, &old_hup);
    // A signal the program was told to ignore stays ignored.
    if (old_term.sa_handler == SIG_IGN) sigaction(SIGTERM, &old_term, nullptr);
    if (old_hup.sa_handler == SIG_IGN) sigaction(SIGHUP, &old_hup, nullptr);
    temp_guarded = 1;
}

// Holds SIGTERM and SIGHUP back while the temporary file is created and
// its guard set up, so that neither can end the program in between.
struct end_signals_held {
    sigset_t old;
    end_signals_held() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~end_signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void unguard_temp() {
    if (!temp_guarded) return;
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    temp_guarded = 0;
}
}  // namespace

save_file::~save_file() { discard(); }

// Closes and removes an unfinished file; restores the pipe signal.
void save_file::discard() {
    if (f) {
        int e = errno;
        std::fclose(f);
        f = nullptr;
        if (!temp_.empty()) unlink(temp_.c_str());
        errno = e;
    }
    unguard_temp();
    temp_.clear();
    if (pipe_saved_) {
        sigaction(SIGPIPE, &old_pipe_, nullptr);
        pipe_saved_ = false;
    }
}

// Durability: the data of a finished file reach the disk before the rename
// puts it in place, and the renamed directory entry after it, so that a power
// cut leaves the old file or the new one, never an empty or partial one.
static bool durable = true;

void save_file_set_durable(bool on) { durable = on; }

// fsync of an open file. Targets that cannot be synchronised (pipes,
// terminals, devices: EINVAL) count as done.
static int sync_data(int fd) {
    if (!durable || fsync(fd) == 0 || errno == EINVAL) return 0;
    return 1;
}

// fsync of the directory that holds `path`, so that a rename into it lasts.
static int sync_directory(const std::string& path) {
    if (!durable) return 0;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;  // a directory we may not read: the rename is all we can do
    int r = sync_data(fd);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

static mode_t creation_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Temporary files are named ".<name>.<pid>.XXXXXX" beside their target, so
// that the process that owns one can be told. The name is cut so that the
// temporary twin of a long name still fits the directory's name limit.
static std::string temp_prefix(const std::string& base) {
    const size_t keep = 200;
    return "." + base.substr(0, keep) + ".";
}

// Removes what a save of the same name by a process that no longer exists
// left beside its target (a kill -9 during a save): regular files named
// ".<name>.<pid>.XXXXXX" whose pid is dead. A live process's temporaries,
// and names of any other form, are left alone.
static void remove_dead_temporaries(const std::string& dir, const std::string& base) {
    std::string prefix = temp_prefix(base);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (dirent* de = readdir(d)) {
        const char* n = de->d_name;
        if (std::strncmp(n, prefix.c_str(), prefix.size()) != 0) continue;
        const char* p = n + prefix.size();
        char* end = nullptr;
        errno = 0;
        long pid = std::strtol(p, &end, 10);
        if (end == p || errno || pid <= 0 || pid > INT_MAX || *end != '.' || std::strlen(end + 1) != 6) continue;
        if (pid == long(getpid())) continue;
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to know
        std::string path = dir + n;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
}

FILE* save_file::open(const char* path) {
    discard();
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    pipe_saved_ = sigaction(SIGPIPE, &ign, &old_pipe_) == 0;

    // A symbolic link is followed, so that the file it names is replaced and
    // the link stays.
    target_ = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    bool exists = stat(target_.c_str(), &st) == 0;
    bool plain = !exists || S_ISREG(st.st_mode);
    if (plain) {
        size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        remove_dead_temporaries(dir, base);
        std::string tmp = dir + temp_prefix(base) + std::to_string(long(getpid())) + ".XXXXXX";
        end_signals_held held;
        int fd = mkstemp(&tmp[0]);
        if (fd < 0) {
            // Without a temporary twin the file could only be overwritten in
            // place, and a save that then failed (a full disk) would destroy
            // it: refuse, and leave the file as it was.
            int e = errno;
            if (exists && (e == EACCES || e == EPERM || e == EROFS)) {
                std::string where = dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1);
                if (where.empty()) where = "/";
                err("Error: %s is left as it was: no new file may be created in %s to replace it "
                    "(%s).\n",
                    target_.c_str(), where.c_str(), std::strerror(e));
            }
            errno = e;
            return nullptr;
        }
        // The new file takes the place of the old one: same owner (where
        // that may be given) and the same permissions.
        if (exists && fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give: keep ours */
        }
        fchmod(fd, exists ? (st.st_mode & 07777) : creation_mode());
        f = fdopen(fd, "wb");
        if (!f) {
            int e = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = e;
            return nullptr;
        }
        temp_ = tmp;
        guard_temp(temp_);
        errno = 0;
        return f;
    }
    f = std::fopen(target_.c_str(), "wb");
    if (f) errno = 0;
    return f;
}

int save_file::commit() {
    if (!f) {
        errno = EBADF;
        return 1;
    }
    int failed = std::fflush(f) != 0 || std::ferror(f);
    int e = failed ? (errno ? errno : EIO) : 0;
    if (!failed && sync_data(fileno(f)) != 0) {
        failed = 1;
        e = errno;
    }
    if (std::fclose(f) != 0 && !failed) {
        failed = 1;
        e = errno;
    }
    f = nullptr;
    if (!failed && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        failed = 1;
        e = errno;
    }
    if (!failed && !temp_.empty() && sync_directory(target_) != 0) {
        failed = 1;
        e = errno;
    }
    if (failed && !temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    discard();
    errno = e;
    return failed;
}

void write_failed(const char* path) {
    std::string msg = std::string("Error writing file ") + path;
    sys_error(msg.c_str());
}
