// The Python module `altorra`: the interpreter, its stack and its settings in
// the calling process. A thin layer: lines go to the shell exactly as typed at
// the prompt, fields cross the boundary as copies checked on the way in.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/session.h"
#include "core/settings.h"
#include "fileio/geotiff.h"
#include "interpreter_lock.h"
#include "shell/shell.h"
#include "store/hf.h"

namespace py = pybind11;

namespace {

// Collects what out() and err() print while it lives, both streams in the
// order written, as a person at the prompt would see them. Text written to the
// C stream stdout directly (the character picture writes whole rows) is
// collected too: stdout is a stream of our own meanwhile, unbuffered, so that
// both kinds of text keep their order.
struct capture {
    std::string text;
    FILE* saved_stdout = nullptr;
    FILE* own_stdout = nullptr;

    static void take(msg_stream, const char* s, size_t n, void* context) {
        static_cast<capture*>(context)->text.append(s, n);
    }
    static ssize_t take_stream(void* context, const char* s, size_t n) {
        static_cast<capture*>(context)->text.append(s, n);
        return ssize_t(n);
    }
    capture() {
        std::fflush(stdout);
        cookie_io_functions_t io{};
        io.write = take_stream;
        own_stdout = fopencookie(this, "w", io);
        if (!own_stdout) throw std::bad_alloc();
        std::setvbuf(own_stdout, nullptr, _IONBF, 0);
        saved_stdout = stdout;
        stdout = own_stdout;
        set_msg_sink(take, this);
    }
    ~capture() {
        set_msg_sink(nullptr, nullptr);
        stdout = saved_stdout;
        std::fclose(own_stdout);
    }
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
};

// The lines handed to run(), read by the shell's own line reader as if typed.
struct line_stream {
    std::string buffer;
    FILE* f = nullptr;

    explicit line_stream(const std::string& text) : buffer(text) {
        if (buffer.empty() || buffer.back() != '\n') buffer += '\n';
        f = fmemopen(&buffer[0], buffer.size(), "r");
        if (!f) throw std::bad_alloc();
    }
    ~line_stream() {
        // Whatever read from us hands back to the console.
        if (shell.command_stream == f) shell.command_stream = stdin;
        std::fclose(f);
    }
    line_stream(const line_stream&) = delete;
    line_stream& operator=(const line_stream&) = delete;

    bool at_end() {
        int c = std::getc(f);
        if (c == EOF) return true;
        std::ungetc(c, f);
        return false;
    }
};

PyObject* command_error = nullptr;

// Text of the system as a Python str. Bytes that are not UTF-8 (a file name in
// another encoding, a name cut inside a character) come through as Python's
// file names do, not as an error that would lose the result.
py::str text_of(const std::string& s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "surrogateescape");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// What one call of run() learnt while it ran the lines.
struct run_state {
    capture& said;
    bool failed = false;  // a command failed (the first one is reported)
    std::string failure;  // what the failed command printed
    bool stop = false;    // an interrupt, or a failure in a typed line
    bool interrupt = false;

    explicit run_state(capture& c) : said(c) {}
};

// Runs one line as the shell's loop does and notes how it ended. The line's
// commands are handed to exec_line one at a time, so that the text of the one
// that fails can be told apart from what the commands before it printed.
void run_line(const char* line, run_state& st) {
    const char* p = line;
    std::string segment;
    for (;;) {
        bool more;
        p = cut_segment(p, segment, &more);
        size_t mark = st.said.text.size();
        bool from_file = shell.taking_file;
        size_t depth = shell.outer_files.size() + size_t(shell.taking_file);
        int r = exec_line(segment.c_str());
        if (r == INTERRUPTED_RESULT || interrupted()) {
            clear_interrupt();
            st.interrupt = st.stop = true;
            return;
        }
        if (r != 0) {
            // quit at the end of a command file hands back with a non-zero
            // result; that is the file ending, not a failure.
            bool file_ended = from_file && shell.outer_files.size() + size_t(shell.taking_file) < depth;
            if (!file_ended && !st.failed) {
                st.failed = true;
                st.failure = st.said.text.substr(mark);
                while (!st.failure.empty() && st.failure.back() == '\n') st.failure.pop_back();
                if (st.failure.empty()) st.failure = segment;
            }
            if (!from_file && !file_ended) st.stop = true;
            return;
        }
        if (!more) return;
    }
}

// The lines of a command file opened by a line, read as the shell's loop reads
// them, up to the file's end.
void drain_command_file(run_state& st) {
    std::string line;
    while (shell.taking_file && !shell.quit_requested && !st.interrupt) {
        if (vars.echo_cmd) out("Altorra>");
        read_line(line);
        if (line.empty()) continue;
        bool stopped_before = st.stop;
        run_line(line.c_str(), st);
        if (st.interrupt) break;
        st.stop = stopped_before;  // a failure inside a file does not end the file
    }
    // An interrupt abandons the file (and those that ran it); quit closes
    // each as at its end.
    while (shell.taking_file) exec_line("quit");
}

py::str run(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw py::value_error("run: the line contains a NUL character");
    capture said;
    run_state st(said);
    {
        py::gil_scoped_release nogil;  // the interpreter lock is held (lock_interpreter_functions)
        sigint_to_flag on_ctrl_c;
        line_stream lines(text);
        std::string line;
        for (;;) {
            // A file opened by the last line runs now, as the prompt's loop
            // would read it next, also when a later command of that line failed.
            if (shell.taking_file) drain_command_file(st);
            if (st.stop || shell.quit_requested) break;
            shell.command_stream = lines.f;
            if (lines.at_end()) break;
            read_line(line);
            if (line.empty()) continue;
            run_line(line.c_str(), st);
        }
        // quit at the prompt would end the program; here it has closed the
        // log and the session goes on.
        shell.quit_requested = 0;
        // Ctrl-C after the last command looked is still this call's.
        if (interrupted()) st.interrupt = true;
    }
    if (st.interrupt) {
        clear_interrupt();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (st.failed) {
        py::object e = py::reinterpret_borrow<py::object>(command_error)(text_of(st.failure));
        e.attr("output") = text_of(said.text);
        PyErr_SetObject(command_error, e.ptr());
        throw py::error_already_set();
    }
    return text_of(said.text);
}

hf_entry& top_or_raise() {
    if (stack.stacksize == 0 || stack_top().empty()) throw py::index_error("Oops: stack empty.");
    return stack_top();
}

py::array to_array(const hf_entry& e) {
    size_t n = e.count();
    if (e.complex) {
        py::array_t<std::complex<float>> a({e.ysize, e.xsize});
        std::complex<float>* d = a.mutable_data();
        const float* re = e.re();
        const float* im = e.im();
        for (size_t k = 0; k < n; k++) d[k] = std::complex<float>(re[k], im[k]);
        return std::move(a);
    }
    py::array_t<float> a({e.ysize, e.xsize});
    parallel_copy(a.mutable_data(), e.re(), n * sizeof(float));
    return std::move(a);
}

py::array top() { return to_array(top_or_raise()); }

py::array pop() {
    py::array a = to_array(top_or_raise());
    hf_pop();
    return a;
}

// The geography push() gives a field: geotransform (6 numbers, GDAL's
// order), crs ("EPSG:n", WKT, or an EPSG code) and nodata (elements equal to
// it become NaN). Null when none is given.
hf_geo_ptr geo_of(const py::object& geotransform, const py::object& crs, const py::object& nodata) {
    if (geotransform.is_none() && crs.is_none() && nodata.is_none()) return nullptr;
    auto g = std::make_shared<hf_geo>();
    if (!geotransform.is_none()) {
        auto t = geotransform.cast<std::vector<double>>();
        if (t.size() != 6) throw py::value_error("push: geotransform must hold 6 numbers");
        std::copy(t.begin(), t.end(), g->gt);
        g->has_transform = true;
    }
    if (!crs.is_none()) {
        std::string text =
            py::isinstance<py::int_>(crs) ? "EPSG:" + std::to_string(crs.cast<int>()) : crs.cast<std::string>();
        if (crs_from_text(text, *g)) throw py::value_error("push: crs is not a reference system: " + text);
    }
    if (!nodata.is_none()) {
        g->has_nodata = true;
        g->nodata = nodata.cast<double>();
    }
    return g;
}

// The top field's geography and values: a dict.
py::dict info() {
    const hf_entry& e = top_or_raise();
    py::dict d;
    d["name"] = text_of(e.name);
    d["xsize"] = e.xsize;
    d["ysize"] = e.ysize;
    d["complex"] = bool(e.complex);
    d["nan"] = count_nan(e);
    const hf_geo* g = e.geo.get();
    d["geotransform"] = g && g->has_transform
                            ? py::object(py::make_tuple(g->gt[0], g->gt[1], g->gt[2], g->gt[3], g->gt[4], g->gt[5]))
                            : py::none();
    d["crs"] = g && !g->crs_wkt.empty() ? py::object(py::str(g->crs_wkt)) : py::none();
    d["epsg"] = g && g->epsg ? py::object(py::int_(g->epsg)) : py::none();
    d["geographic"] = g && g->geographic;
    d["nodata"] = g && g->has_nodata ? py::object(py::float_(g->nodata)) : py::none();
    d["unit"] = g && !g->unit.empty() ? py::object(py::str(g->unit)) : py::none();
    return d;
}

void push(py::handle obj, const std::string& name, const py::object& geotransform, const py::object& crs,
          const py::object& nodata) {
    hf_geo_ptr geo = geo_of(geotransform, crs, nodata);
    py::array a = py::array::ensure(obj);
    if (!a) throw py::type_error("push: expected an array");
    char kind = a.dtype().kind();
    if (!std::strchr("biufc", kind))  // booleans, integers, floats, complex
        throw py::type_error("push: the array must hold real or complex numbers");
    if (a.ndim() != 2) throw py::value_error("push: the array must have 2 dimensions, not " + std::to_string(a.ndim()));
    py::ssize_t ys = a.shape(0), xs = a.shape(1);
    if (xs == 0 || ys == 0) throw py::value_error("push: the array is empty");
    if (xs > INT_MAX || ys > INT_MAX) throw py::value_error("push: the array is too large");
    bool cplx = kind == 'c';
    hf_entry e;
    {
        capture said;
        int failed = cplx ? hf_alloc_complex(e, int(xs), int(ys), name.c_str())
                          : hf_alloc_real(e, int(xs), int(ys), name.c_str());
        if (failed) {
            std::string why = said.text;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            throw py::value_error("push: " + why);
        }
    }
    size_t n = e.count();
    if (cplx) {
        auto c = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!c) throw py::error_already_set();
        const std::complex<float>* d = c.data();
        float* re = e.re();
        float* im = e.im();
        for (size_t k = 0; k < n; k++) {
            re[k] = d[k].real();
            im[k] = d[k].imag();
        }
    } else {
        auto r = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
        if (!r) throw py::error_already_set();
        parallel_copy(e.re(), r.data(), n * sizeof(float));
    }
    e.geo = geo;
    if (geo && geo->has_nodata) nodata_to_nan(e, geo->nodata);
    hf_range(e);
    hf_push(std::move(e));
}

py::list stack_list() {
    py::list l;
    for (int depth = 0; depth < stack.stacksize; depth++) {
        const hf_entry& e = stack_slot(depth);
        if (e.empty()) break;
        l.append(py::make_tuple(text_of(e.name), e.xsize, e.ysize, bool(e.complex)));
    }
    return l;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() =
        "Altorra's height-field laboratory: its commands, stack and settings, "
        "fields as numpy arrays.";

    // The state of an interactive start, without the banner.
    settings_defaults();
    if (stack_init(4)) throw py::import_error("altorra: could not initialize the stack");
    shell.command_stream = stdin;
    shell.taking_file = 0;
    shell.started_interactive = 1;

    command_error = PyErr_NewExceptionWithDoc(
        "altorra.CommandError", "A command failed; the message is what it printed, .output all the call printed.",
        PyExc_Exception, nullptr);
    if (!command_error) throw py::error_already_set();
    m.attr("CommandError") = py::handle(command_error);

    m.def("run", &run, py::arg("line"),
          "Run command lines as typed at the prompt; returns what they printed.\n"
          "Raises CommandError when a command fails, KeyboardInterrupt on Ctrl-C.");
    m.def("top", &top, "The top field as a new array (ysize, xsize): float32, or complex64.");
    m.def("pop", &pop, "Remove the top field and return it as a new array.");
    m.def("push", &push, py::arg("array"), py::arg("name") = "array", py::arg("geotransform") = py::none(),
          py::arg("crs") = py::none(), py::arg("nodata") = py::none(),
          "Push a 2-D array of real or complex numbers as a new field; geotransform\n"
          "(6 numbers, GDAL's order), crs ('EPSG:n', WKT or a code) and nodata (those\n"
          "elements become NaN) give it a geography.");
    m.def("info", &info,
          "The top field: name, sizes, NaN count and its geography (geotransform,\n"
          "crs as WKT, epsg, geographic, nodata, unit; None where it has none).");
    m.def("stack", &stack_list, "The fields from the top down: (name, xsize, ysize, complex).");
    m.def(
        "offscreen", [](bool on) { session.offscreen = on ? 1 : 0; }, py::arg("on") = true,
        "Draw pictures in memory only, without opening a display.");
    lock_interpreter_functions(m);
    bind_kernels(m);
    m.attr("program_version") = ALTORRA_VERSION;
}
