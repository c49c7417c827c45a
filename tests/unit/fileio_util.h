// Helpers of the file-format tests: a scratch directory and whole-file I/O.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fileio/fileio.h"
#include "test_util.h"

// A fresh directory per test, removed afterwards; p("x.pgm") is a path in it.
class scratch_dir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/altorra-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fresh_stack();
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string p(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;

    // save of the top entry to p(name) (with a mesh height scale word when
    // given); returns the printed text (both streams), its result in *rc.
    std::string save(const std::string& name, const char* scale = nullptr, int* rc = nullptr) {
        int r = 0;
        std::string text = capture_output([&] { r = hf_save(p(name).c_str(), scale); }, true);
        if (rc) *rc = r;
        return text;
    }
    std::string load(const std::string& name, int* rc = nullptr) {
        int r = 0;
        std::string text = capture_output([&] { r = hf_load(p(name).c_str()); }, true);
        if (rc) *rc = r;
        return text;
    }
};

// Runs a shell command; its standard output, and its exit status in *status.
inline std::string run_shell(const std::string& cmd, int* status = nullptr) {
    std::string text;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    int st = pclose(pipe);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream o(path, std::ios::binary);
    o << bytes;
}

// The bytes of a string literal that may hold zeros: bytes("a\0b", 3).
inline std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// Number of matrices on the stack.
inline int stack_count() {
    int n = 0;
    for (int i = 0; i < stack.stacksize; i++) n += !stack.slots[i].empty();
    return n;
}
