// Helpers shared by the unit tests: a fresh stack, matrices from value lists,
// and capture of what an operation prints.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "store/hf.h"

// Default settings and an empty stack of `slots` slots.
inline void fresh_stack(int slots = 4) {
    settings_defaults();
    stack_init(slots);
}

// Push a real xs x ys matrix with the given values (row by row), range current.
inline void push_real(int xs, int ys, std::initializer_list<float> values, const char* name = "t") {
    hf_entry e;
    hf_alloc_real(e, xs, ys, name);
    size_t i = 0;
    for (float v : values) e.data[i++] = v;
    hf_range(e);
    hf_push(std::move(e));
}

// Push a complex matrix: the real plane, then the imaginary plane.
inline void push_complex(int xs, int ys, std::initializer_list<float> re, std::initializer_list<float> im,
                         const char* name = "t") {
    hf_entry e;
    hf_alloc_complex(e, xs, ys, name);
    size_t i = 0;
    for (float v : re) e.data[i++] = v;
    i = e.count();
    for (float v : im) e.data[i++] = v;
    hf_range(e);
    hf_push(std::move(e));
}

// The real plane of the top matrix.
inline std::vector<float> top_values() {
    const hf_entry& e = stack_top();
    return std::vector<float>(e.re(), e.re() + e.count());
}

// Runs fn with standard output (and, with both = true, standard error) sent to
// a temporary file; returns what was printed.
inline std::string capture_output(const std::function<void()>& fn, bool both = false) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* tmp = std::tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(tmp), 1);
    if (both) dup2(fileno(tmp), 2);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::string text;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;) text += char(c);
    std::fclose(tmp);
    return text;
}
