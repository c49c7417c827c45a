// One lock around the interpreter: the stack, the settings and the message
// streams are the process's own, so that two Python threads must never run
// commands at once. Every function of the module that touches them takes the
// lock for the whole call; the GIL is released while the lock is awaited and
// while a command runs, so that other Python threads go on meanwhile. The
// lock is never awaited with the GIL held, and nothing that holds it waits
// for the GIL in between, which rules out a deadlock of the two. The lock is
// recursive: Python code that a call runs on its own thread (an object's
// __array__, a signal handler) may call the module again.
#pragma once

#include <csignal>
#include <mutex>

#include <pybind11/pybind11.h>

std::recursive_mutex& interpreter_mutex();

// Holds the interpreter lock while it lives; taken with the GIL released.
struct interpreter_guard {
    std::unique_lock<std::recursive_mutex> lock;
    interpreter_guard() {
        pybind11::gil_scoped_release nogil;
        lock = std::unique_lock<std::recursive_mutex>(interpreter_mutex());
    }
};

// Ctrl-C raises the interpreter's interrupt flag (core/interrupt.h) for as
// long as this lives; Python's own handler is back afterwards. Only for the
// main thread, where Python takes its signals.
struct sigint_to_flag {
    struct sigaction saved {};
    bool installed = false;

    sigint_to_flag();
    ~sigint_to_flag();
    sigint_to_flag(const sigint_to_flag&) = delete;
    sigint_to_flag& operator=(const sigint_to_flag&) = delete;
};

// Replaces every function the module defines so far by one that calls it
// under the lock (run releases the GIL itself while its commands run).
void lock_interpreter_functions(pybind11::module_& m);

// The kernels: altorra.kernels' C++ half, a submodule `_kernels` of m.
void bind_kernels(pybind11::module_& m);
