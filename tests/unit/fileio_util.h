// Helpers of the file-format tests: a scratch directory and whole-file I/O.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
};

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
