// Nothing lost, nothing done that was not asked: the program under a memory
// limit, in a directory it may not create files in, killed while it logs, and
// the leftovers of a save that was killed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../display/xvfb_helpers.h"
#include "fileio_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // the sanitizer's shadow memory needs terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// What a run of the program left: its output (both streams) and exit status
// (128 + the signal when a signal ended it).
struct run_result {
    std::string out;
    int status = -1;
};

// Runs `altorra cmdfile` in `dir`, in a child that first calls `prepare`
// (which returns false to end the child with status 77: the test is skipped).
run_result run_in_child(const std::string& dir, const std::string& cmdfile, bool (*prepare)(const std::string&)) {
    run_result r;
    std::string out_path = dir + "/.output";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* o = std::fopen(out_path.c_str(), "w");
        if (!o || chdir(dir.c_str()) != 0) _exit(126);
        if (prepare && !prepare(dir)) _exit(77);
        dup2(fileno(o), 1);
        dup2(fileno(o), 2);
        unsetenv("DISPLAY");
        execl(ALTORRA_BIN, ALTORRA_BIN, cmdfile.c_str(), (char*)nullptr);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_bytes(out_path);
    unlink(out_path.c_str());
    return r;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* de = readdir(d))
            if (std::string(de->d_name) != "." && std::string(de->d_name) != "..") names.push_back(de->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Safety : public scratch_dir {};

// ---- a memory limit: no exception ends the program ----

long memory_limit_kb = 0;
bool limit_memory(const std::string&) {
    rlimit rl;
    rl.rlim_cur = rl.rlim_max = rlim_t(memory_limit_kb) * 1024;
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

TEST_F(Safety, SaveUnderAMemoryLimitFailsCleanlyOrSucceeds) {
    if (sanitized) GTEST_SKIP() << "address space limits do not apply to a sanitized build";
    write_bytes(p("m.cmd"), "zero 2000 2000\nsave m.tif\nlist\n");
    // From too little to save at all to plenty; at every step the program
    // ends by itself, with its stack, and leaves no temporary file.
    for (long kb : {120000L, 150000L, 200000L, 300000L, 400000L, 1000000L, 4000000L}) {
        SCOPED_TRACE(kb);
        memory_limit_kb = kb;
        unlink(p("m.tif").c_str());
        run_result r = run_in_child(dir_, "m.cmd", limit_memory);
        ASSERT_NE(r.status, 77);
        // Short of memory the save fails cleanly, inside the interpreter or
        // inside the TIFF library.
        bool failed = r.out.find("Error: out of memory.\n") != std::string::npos ||
                      r.out.find("Had error writing TIFF file m.tif.\n") != std::string::npos;
        EXPECT_EQ(r.status, failed ? 1 : 0) << r.out;
        EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("X: zero            [2000 x 2000]"), std::string::npos) << r.out;
        std::vector<std::string> want = {"m.cmd"};
        if (!failed) want.push_back("m.tif");
        EXPECT_EQ(names_in(dir_), want) << r.out;
    }
}

// ---- a directory where no new file may be created ----

// Drops root's privileges (to nobody), or keeps an ordinary user's; false
// when that cannot be done here.
bool unprivileged(const std::string& dir) {
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return false;
    }
    return access(ALTORRA_BIN, X_OK) == 0 && access(dir.c_str(), R_OK | X_OK) == 0;
}

TEST_F(Safety, SaveWhereNoFileMayBeCreatedIsRefusedAndKeepsTheFile) {
    const std::string old_bytes = "the old picture\n";
    for (const char* name : {"m.png", "m.mat", "m.tif", "m.stl"}) {
        SCOPED_TRACE(name);
        write_bytes(p(name), old_bytes);
        write_bytes(p("save.cmd"), std::string("zero 4 4\nsave ") + name + "\nversion\n");
        // The file may be written, the directory not: as root the file
        // belongs to nobody and the directory to root.
        chmod(p(name).c_str(), 0666);
        chmod(p("save.cmd").c_str(), 0644);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(p(name).c_str(), 65534, 65534), 0);
            chmod(dir_.c_str(), 0755);
        } else {
            chmod(dir_.c_str(), 0555);
        }
        run_result r = run_in_child(dir_, "save.cmd", unprivileged);
        chmod(dir_.c_str(), 0755);
        if (r.status == 77) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string("Error: ") + name +
                             " is left as it was: no new file may be created in . "
                             "to replace it (Permission denied).\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("The version number is:"), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(p(name)), old_bytes);
        unlink(p(name).c_str());
    }
}

// ---- the command log survives the program's end ----

TEST_F(Safety, TheLogHoldsEveryLineWhenTheProgramIsKilled) {
    for (int sig : {SIGKILL, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        unlink(p("x.log").c_str());
        xtest::altorra_run run;
        ASSERT_TRUE(run.start("", {}, dir_));
        run.send("startlog x.log");
        run.send("zero 4 4");
        ASSERT_TRUE(run.wait_for("created [4x4] zero matrix.\n"));
        kill(run.pid, sig);
        run.finish();
        std::string log = read_bytes(p("x.log"));
        EXPECT_EQ(log.rfind("# Altorra v0.85Beta 02NOV1996  Logfile started ", 0), 0u) << log;
        EXPECT_NE(log.find("\nzero 4 4\n"), std::string::npos) << log;
    }
}

// ---- the leftovers of a killed save ----

TEST_F(Safety, ASaveRemovesADeadProcesssTemporariesBesideItsFile) {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);  // its pid now names no process
    std::string d = std::to_string(dead);
    struct {
        std::string name;
        bool stays;
    } cases[] = {
        {".m.png." + d + ".a1b2c3", false},      // a dead process's, beside m.png
        {".m.png.1.a1b2c3", true},               // a live process's (pid 1)
        {".m.png.a1b2c3", true},                 // no owner to tell
        {".m.png." + d + ".a1b2c3.keep", true},  // not a temporary's name
        {".other.png." + d + ".a1b2c3", true},   // beside another file
    };
    for (auto& c : cases) write_bytes(p(c.name), "left over");
    push_real(2, 2, {0, 0.25f, 0.5f, 1});
    int rc = 1;
    save("m.png", nullptr, &rc);
    EXPECT_EQ(rc, 0);
    for (auto& c : cases) EXPECT_EQ(access(p(c.name).c_str(), F_OK) == 0, c.stays) << c.name;
    EXPECT_EQ(access(p("m.png").c_str(), F_OK), 0);
}

}  // namespace
