// The interpreter lock around the module's functions (interpreter_lock.h).
#include "interpreter_lock.h"

#include <string>
#include <vector>

#include "core/interrupt.h"

namespace py = pybind11;

// Runs as a signal handler, so request_interrupt must stay async-signal-safe: no locks, no
// allocation, no Python calls.
extern "C" void raise_interrupt_flag(int) { request_interrupt(); }

sigint_to_flag::sigint_to_flag() {
    struct sigaction mine {};
    mine.sa_handler = raise_interrupt_flag;
    sigemptyset(&mine.sa_mask);
    // The same call stores the previous handler in saved, so installed is true only when there is
    // one to put back.
    installed = sigaction(SIGINT, &mine, &saved) == 0;
    // A process started with Ctrl-C ignored (a background job) keeps it so.
    if (installed && saved.sa_handler == SIG_IGN && !(saved.sa_flags & SA_SIGINFO)) {
        sigaction(SIGINT, &saved, nullptr);
        installed = false;
    }
}

sigint_to_flag::~sigint_to_flag() {
    if (installed) sigaction(SIGINT, &saved, nullptr);
}

std::recursive_mutex& interpreter_mutex() {
    static std::recursive_mutex m;
    return m;
}

void lock_interpreter_functions(py::module_& m) {
    // Gathered first and replaced afterwards, so that the module's dict is not changed while it is
    // being iterated.
    std::vector<std::pair<std::string, py::object>> functions;
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        if (!PyCFunction_Check(item.second.ptr())) continue;
        functions.emplace_back(py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second));
    }
    for (auto& [name, f] : functions) {
        py::object inner = f;
        // No py::sibling is given, so this makes a new function instead of an overload chained to
        // the old one; inner keeps the original alive.
        py::cpp_function locked(
            [inner](py::args args, py::kwargs kwargs) {
                interpreter_guard guard;
                return inner(*args, **kwargs);
            },
            py::name(name.c_str()), py::scope(m), py::doc(py::cast<std::string>(inner.attr("__doc__")).c_str()));
        m.attr(name.c_str()) = locked;
    }
}
