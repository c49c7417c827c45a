// The interpreter lock around the module's functions (interpreter_lock.h).
#include "interpreter_lock.h"

#include <string>
#include <vector>

namespace py = pybind11;

// The mutex is built on the first call, which C++ makes thread-safe for a function-local static;
// later calls get the same one.
std::recursive_mutex& interpreter_mutex() {
    static std::recursive_mutex m;
    return m;
}

void lock_interpreter_functions(py::module_& m) {
    // The functions are gathered before the first is replaced, so the module's dict is not written
    // to while it is iterated.
    std::vector<std::pair<std::string, py::object>> functions;
    for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
        // Strings, classes and the exception type are passed over.
        if (!PyCFunction_Check(item.second.ptr())) continue;
        functions.emplace_back(py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second));
    }
    for (auto& [name, f] : functions) {
        py::object inner = f;
        py::cpp_function locked(
            [inner](py::args args, py::kwargs kwargs) {
                // Held until inner has returned or thrown.
                interpreter_guard guard;
                return inner(*args, **kwargs);
            },
            py::name(name.c_str()), py::scope(m), py::doc(py::cast<std::string>(inner.attr("__doc__")).c_str()));
        m.attr(name.c_str()) = locked;
    }
}
