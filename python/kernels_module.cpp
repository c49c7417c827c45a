// altorra._core._kernels: the kernel table of the library (shell/kernels.h)
// for numpy arrays. A step is checked under the interpreter lock (its
// messages are the commands'); it then runs without the lock and without the
// GIL, on any thread, any number of times at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/msg.h"
#include "grid/finite.h"
#include "hydro/flow.h"
#include "hydro/priority_flood.h"
#include "hydro/tiled_fill.h"
#include "hydro/tiled_flow.h"
#include "interpreter_lock.h"
#include "shell/kernels.h"
#include "shell/shell.h"
#include "shell/table.h"
#include "store/hf.h"

namespace py = pybind11;

namespace {

using float_plane = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A 2-D array of real numbers as C-ordered float32 (a copy only when it is
// not one already), with its width and height checked.
float_plane plane_of(py::handle obj, const char* what, int* w, int* h) {
    // ensure gives an empty handle instead of throwing when obj cannot become an array, so a is
    // tested before its dtype is read. The kinds let through are bool, signed and unsigned
    // integers and floats; complex, string and object arrays are refused.
    py::array a = py::array::ensure(obj);
    if (!a || !std::strchr("biuf", a.dtype().kind()))
        throw py::type_error(std::string(what) + ": expected an array of real numbers");
    if (a.ndim() != 2)
        throw py::value_error(std::string(what) + ": the array must have 2 dimensions, not " +
                              std::to_string(a.ndim()));
    // An empty plane is refused here so that later code may read the first element without a test,
    // as range_of does.
    if (a.shape(0) == 0 || a.shape(1) == 0) throw py::value_error(std::string(what) + ": the array is empty");
    // Width and height are handed on as int, so each must fit one before the narrowing below.
    if (a.shape(0) > INT_MAX || a.shape(1) > INT_MAX)
        throw py::value_error(std::string(what) + ": the array is too large");
    *h = int(a.shape(0));
    *w = int(a.shape(1));
    // An array that is already C-ordered float32 comes back as itself, so the result may share the
    // caller's memory and is only ever read. Other types are converted; a float64 value loses
    // precision here.
    float_plane p = float_plane::ensure(a);
    if (!p) throw py::error_already_set();
    // An array from a buffer (one that came over the network, a slice of
    // bytes) may be float32 at an address floats cannot be read from.
    if (reinterpret_cast<std::uintptr_t>(p.data()) % alignof(float) != 0) {
        // Copied as bytes, since reading floats through a misaligned pointer is undefined
        // behaviour; the new array has numpy's own aligned memory.
        float_plane aligned({*h, *w});
        std::memcpy(aligned.mutable_data(), p.data(), size_t(*w) * size_t(*h) * sizeof(float));
        return aligned;
    }
    return p;
}

// throw_failure recognises an interrupt by this exact text, compared by content and not by
// address. A kernel that words it otherwise would end in ValueError instead of KeyboardInterrupt.
const char* const interrupted_text = "Interrupted.";

const char* arg_kind_name(arg_kind k) {
    // Indexed by the enumerator's value, so the order must follow arg_kind; a new kind needs its
    // name here at the same position, or the lookup reads past the end.
    static const char* const kinds[] = {"int", "real", "float", "word"};
    return kinds[int(k)];
}

// What stopped a kernel: an interrupt (Ctrl-C in a command that another
// thread runs meanwhile) as KeyboardInterrupt, anything else as ValueError.
[[noreturn]] void throw_failure(const char* failure) {
    if (std::strcmp(failure, interrupted_text) == 0) {
        // error_already_set takes over the Python error that is pending, so it must be set first,
        // and the GIL must be held. Callers therefore throw only after their gil_scoped_release
        // block has closed.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    throw py::value_error(failure);
}

// Ctrl-C during a kernel on the main thread: the flag that the kernels' passes
// look at between their rows is raised at once (Python's own handler would be
// heard only after the call), and the call ends in KeyboardInterrupt. Other
// threads leave SIGINT to Python's handler on the main thread.
struct kernel_interrupts {
    // Null on a thread other than the main one, which makes check() do nothing there. If an
    // exception leaves the caller early, the destructor still puts Python's handler back.
    std::unique_ptr<sigint_to_flag> flag;
    kernel_interrupts() {
        if (PyThread_get_thread_ident() == main_thread_ident) flag.reset(new sigint_to_flag());
    }
    // Once the kernel is back, with the GIL held: an interrupt it took (even
    // one that came after its last look at the flag) as KeyboardInterrupt.
    void check() {
        // A worker thread leaves the flag alone, so it cannot swallow an interrupt that was meant
        // for a command on another thread.
        if (!flag) return;
        // The handler goes back before the flag is read: a Ctrl-C up to this point has raised the
        // flag and is seen below, a later one reaches Python's handler, and none falls in between.
        flag.reset();
        if (interrupted()) {
            // Lowered before the throw, or the flag would stay up and stop whatever looks at it
            // next.
            clear_interrupt();
            throw_failure(interrupted_text);
        }
    }
    static unsigned long main_thread_ident;
};

unsigned long kernel_interrupts::main_thread_ident = 0;

// The message sink for parse: context is the std::string given to set_msg_sink. The stream is
// ignored, so the texts of different streams join in the order they arrive.
void take_text(msg_stream, const char* s, size_t n, void* context) { static_cast<std::string*>(context)->append(s, n); }

// A georeferenced field's spacing: (east, north), each finite and not 0,
// and for a geographic grid three more numbers, the latitude of the plane's
// first row and the degrees from row to row and from column to column
// (each row then takes its own spacing, as the commands give it).
std::unique_ptr<cell_spacing> spacing_of(py::handle spacing, latitude_rows* rows) {
    // None means a field without georeference; the null pointer is passed on to kernel_parse as
    // such, and rows stays as the caller made it.
    if (spacing.is_none()) return nullptr;
    auto v = spacing.cast<std::vector<double>>();
    if (v.size() != 2 && v.size() != 5)
        throw py::value_error("the spacing must be (east, north) or (east, north, lat0, dlat, dlon)");
    for (double d : v)
        if (!std::isfinite(d)) throw py::value_error("the spacing must be finite numbers");
    // Only 0 is refused: a negative spacing passes with its sign.
    if (v[0] == 0 || v[1] == 0) throw py::value_error("the spacing must be two finite numbers other than 0");
    std::unique_ptr<cell_spacing> s(new cell_spacing());
    s->east = v[0];
    s->north = v[1];
    // The row-by-row spacing is switched on only when both degree steps are non-zero. With (30,
    // 30, 45, 0, 0) the result is the same as with (30, 30): one spacing for the whole plane.
    if (v.size() == 5 && v[3] != 0 && v[4] != 0) {
        rows->on = true;
        rows->lat0 = v[2];
        rows->dlat = v[3];
        rows->dlon = v[4];
    }
    return s;
}

std::unique_ptr<kernel_step> parse(const std::string& segment, int xsize, int ysize, py::handle spacing) {
    // kernel_parse takes a C string, which would end at the NUL, and the rest of the command would
    // be dropped without a word.
    if (segment.find('\0') != std::string::npos) throw py::value_error("the command contains a NUL character");
    if (xsize < 1 || ysize < 1) throw py::value_error("the field's size must be at least 1 x 1");
    latitude_rows rows;
    // Converted before the lock is taken, so a bad spacing throws without the interpreter lock
    // held or the sink changed.
    std::unique_ptr<cell_spacing> geo = spacing_of(spacing, &rows);
    std::unique_ptr<kernel_step> k(new kernel_step());
    std::string said;
    int failed;
    {
        // The sink belongs to the whole process, so it is set, used and removed under one hold of
        // the lock; otherwise another thread's messages could land in said. It must be gone before
        // said is destroyed, as it holds a pointer to it.
        interpreter_guard guard;
        set_msg_sink(take_text, &said);
        failed = kernel_parse(segment.c_str(), xsize, ysize, *k, geo.get(), rows.on ? &rows : nullptr);
        set_msg_sink(nullptr, nullptr);
    }
    // Non-zero means refused. What the command printed becomes the exception's text, without its
    // trailing line ends, which a Python message does not want. After a success the collected text
    // is dropped.
    if (failed) {
        while (!said.empty() && said.back() == '\n') said.pop_back();
        throw py::value_error(said);
    }
    return k;
}

std::vector<std::string> split(const std::string& line) {
    if (line.find('\0') != std::string::npos) throw py::value_error("the line contains a NUL character");
    std::vector<std::string> segments;
    const char* p = line.c_str();
    // cut_segment returns where the next segment starts and reports through more whether there is
    // one, so the loop handles the last segment before it stops; an empty line still goes round
    // once.
    for (;;) {
        std::string segment;
        bool more;
        p = cut_segment(p, segment, &more);
        // strspn counts the leading blanks, so it equals the size only for a segment that is blank
        // or empty. " \t" gives 2 of 2 and is dropped, " a" gives 1 of 2 and is kept with its
        // blank.
        if (std::strspn(segment.c_str(), " \t\r") != segment.size()) segments.push_back(segment);
        if (!more) break;
    }
    return segments;
}

// The range of the plane as the program keeps a field's: one scan in storage
// order from the first element, settled on the finite elements when NaN or
// an infinity took it.
std::pair<float, float> range_of(const float* p, size_t n) {
    // Needs n of at least 1, which plane_of ensures by refusing empty arrays. The fold starts from
    // the first element even if it is NaN; range_settle then has to put that right, so it must
    // come second.
    float lo = p[0], hi = p[0];
    range_fold(p, n, lo, hi);
    range_settle(p, n, lo, hi);
    return {lo, hi};
}

py::array_t<float> run(const kernel_step& k, py::handle obj, bool wrap, py::object lo, py::object hi) {
    // A step either makes a picture or a plane of floats: run refuses the first kind, while shade
    // and colour refuse the second.
    if (k.picture) throw py::value_error(std::string(k.c[0]) + ": makes a picture: use shade and colour");
    int w, h;
    float_plane s = plane_of(obj, k.c[0], &w, &h);
    // The result has memory of its own, so the kernel never writes to the caller's array, which s
    // may share.
    py::array_t<float> t({h, w});
    // Both pointers are taken while the GIL is held, because the array objects may not be touched
    // once it is released; the loops below work on plain memory only.
    const float* sp = s.data();
    float* tp = t.mutable_data();
    float min = 0, max = 0;
    const char* failure;
    {
        py::gil_scoped_release nogil;
        // Scanned only when the range enters the result; otherwise min and max stay 0 unless the
        // caller gives them.
        if (k.uses_range) std::tie(min, max) = range_of(sp, size_t(w) * size_t(h));
    }
    // Each bound is replaced on its own. For a step that uses the range, an array spanning 2 to 9
    // with only min=0 given runs with 0 and 9. This lets a part of a field be computed with the
    // whole field's range.
    if (!lo.is_none()) min = lo.cast<float>();
    if (!hi.is_none()) max = hi.cast<float>();
    kernel_interrupts stop;
    {
        py::gil_scoped_release nogil;
        failure = kernel_run(k, sp, tp, w, h, wrap, min, max);
    }
    // Comes before the test of failure because an interrupted kernel reports a failure as well,
    // and only check() lowers the flag. Throwing first would leave it raised after the call.
    stop.check();
    if (failure) throw_failure(failure);
    return t;
}

py::array_t<unsigned char> shade(const kernel_step& k, py::handle obj, bool wrap) {
    if (!k.picture) throw py::value_error(std::string(k.c[0]) + ": makes no picture");
    int w, h;
    float_plane s = plane_of(obj, k.c[0], &w, &h);
    py::array_t<unsigned char> t({h, w});
    int failed;
    // Built after the arguments are checked, so SIGINT is redirected only around the kernel itself
    // and not during conversions that may run Python code.
    kernel_interrupts stop;
    {
        const float* sp = s.data();
        unsigned char* tp = t.mutable_data();
        py::gil_scoped_release nogil;
        failed = kernel_shade(k, sp, tp, w, h, wrap);
    }
    stop.check();
    // kernel_shade reports no text, only a status, and a non-zero one is taken as an interrupt. On
    // the main thread check() has usually thrown already; this line serves the other threads.
    if (failed) throw_failure(interrupted_text);
    return t;
}

using byte_plane = py::array_t<unsigned char, py::array::c_style | py::array::forcecast>;

// A plane of bytes of the heights' shape: a shade or a contour plane.
byte_plane bytes_like(py::handle obj, const kernel_step& k, int w, int h, const char* what) {
    // Other element types are converted to bytes and not refused, since forcecast allows
    // narrowing; only the shape is checked strictly.
    auto b = byte_plane::ensure(obj);
    // The order of the tests matters: shape(1) may be asked for only once the array is known to
    // exist and to have two dimensions.
    if (!b || b.ndim() != 2 || b.shape(0) != h || b.shape(1) != w)
        throw py::value_error(std::string(k.c[0]) + ": the " + what + " must have the heights' shape");
    return b;
}

// The last stage of a picture: it joins the heights, the bytes from shade and, if the step draws
// them, the plane from contours. min and max have no fallback scan here as they have in run, so
// the caller must supply the range.
py::array_t<unsigned char> colour(const kernel_step& k, py::handle heights, py::handle shades, float min, float max,
                                  py::handle contours) {
    if (!k.picture) throw py::value_error(std::string(k.c[0]) + ": makes no picture");
    int w, h;
    float_plane s = plane_of(heights, k.c[0], &w, &h);
    byte_plane sh = bytes_like(shades, k, w, h, "shades");
    // Declared outside the if so that the converted contours live until kernel_colour has finished
    // with lp. It stays unused when the step draws no lines, and contours passed for such a step
    // are ignored.
    float_plane lines;
    if (k.contours) {
        if (contours.is_none()) throw py::value_error(std::string(k.c[0]) + ": the contours are missing");
        int cw, ch;
        lines = plane_of(contours, k.c[0], &cw, &ch);
        if (cw != w || ch != h)
            throw py::value_error(std::string(k.c[0]) + ": the contours must have the heights' shape");
    }
    // Three bytes for each element, side by side: heights 100 wide and 50 high give shape (50,
    // 100, 3), or 15000 bytes.
    py::array_t<unsigned char> rgb({h, w, 3});
    {
        const float* sp = s.data();
        const unsigned char* shp = sh.data();
        // Null tells kernel_colour that there are no lines; the test must be the same k.contours
        // as above, since only then has lines been filled and its shape checked.
        const float* lp = k.contours ? lines.data() : nullptr;
        unsigned char* tp = rgb.mutable_data();
        py::gil_scoped_release nogil;
        kernel_colour(k, sp, shp, lp, size_t(w) * size_t(h), min, max, tp);
    }
    return rgb;
}

// There is no wrap argument as in run and shade, and kernel_contours returns no status, so nothing
// is checked after it.
py::array_t<float> contours(const kernel_step& k, py::handle heights) {
    if (!k.contours) throw py::value_error(std::string(k.c[0]) + ": draws no contours");
    int w, h;
    float_plane s = plane_of(heights, k.c[0], &w, &h);
    py::array_t<float> t({h, w});
    {
        const float* sp = s.data();
        float* tp = t.mutable_data();
        py::gil_scoped_release nogil;
        kernel_contours(k, sp, w, h, tp);
    }
    return t;
}

// The tiled depression fill's steps (hydro/tiled_fill.h) on a tile given with
// its frame of one element; failures as the kernels' (KeyboardInterrupt,
// MemoryError).
void tile_status(int status) {
    // Status 0 passes, and so does any code not named here. A caller whose function has further
    // codes must test them before it calls this, or a failure would look like success.
    if (status == 1) throw_failure(interrupted_text);
    // pybind11 turns std::bad_alloc into Python's MemoryError.
    if (status == 2) throw std::bad_alloc();
}

float_plane framed_tile(py::handle obj, int* w, int* h, const char* what = "depfill") {
    float_plane f = plane_of(obj, what, w, h);
    // Three is the least that leaves one element inside the frame. On return w and h are the inner
    // size while the data still starts at the frame's corner: an array 6 wide and 5 high gives w =
    // 4 and h = 3, rows stay 6 apart, and the first inner element is at index 7.
    if (*w < 3 || *h < 3) throw py::value_error(std::string(what) + ": a framed tile has at least 3 x 3 elements");
    *w -= 2;
    *h -= 2;
    return f;
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
    py::array_t<T> a(py::ssize_t(v.size()));
    // The copy gives Python an array that does not depend on the vector. An empty vector's data()
    // may be null, which memcpy must not be given even for 0 bytes.
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

// A 1-D array's elements as T in memory of their own (an array that came
// over the network may lie at an address T cannot be read from).
template <class T>
std::vector<T> vector_of(py::handle obj, const char* what, const char* command = "depfill") {
    // c_style makes the elements contiguous, so a slice with a stride is packed before the single
    // memcpy below.
    auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(obj);
    if (!a || a.ndim() != 1) throw py::value_error(std::string(command) + ": " + what + " must be a 1-D array");
    // The copy also frees the callers from the Python object: they can hand data() to code that
    // runs without the GIL, whatever happens to the array meanwhile.
    std::vector<T> v(size_t(a.size()));
    if (!v.empty()) std::memcpy(v.data(), a.data(), v.size() * sizeof(T));
    return v;
}

py::tuple fill_tile_graph(py::handle obj) {
    int w, h;
    float_plane f = framed_tile(obj, &w, &h);
    // Filled by plain C++ while the GIL is released; the Python arrays are made from it only after
    // the block, when the GIL is held again.
    tile_graph g;
    int status;
    {
        const float* fp = f.data();
        py::gil_scoped_release nogil;
        status = tile_fill_graph(fp, w, h, g);
    }
    tile_status(status);
    // A tile without a single number has no least or greatest, so the range is None and the caller
    // can leave the tile out when it joins the ranges.
    py::object range = g.numbers ? py::object(py::make_tuple(g.least, g.greatest)) : py::object(py::none());
    return py::make_tuple(array_of(g.label), array_of(g.z), array_of(g.a), array_of(g.b), array_of(g.height), range);
}

py::array_t<float> fill_tile_finish(py::handle obj, py::handle levels) {
    int w, h;
    float_plane f = framed_tile(obj, &w, &h);
    const std::vector<float> l = vector_of<float>(levels, "the levels");
    // Corners lie on two sides, hence the 4 taken off: a tile 4 wide and 3 high has 8 + 6 - 4 = 10
    // perimeter elements, all but the 2 inside.
    const size_t perimeter = w < 2 || h < 2 ? size_t(w) * size_t(h) : 2 * size_t(w) + 2 * size_t(h) - 4;
    // tile_fill_finish is given only a pointer to the levels, so this is where their number has to
    // be checked.
    if (l.size() != perimeter)
        throw py::value_error("depfill: the levels must be one for each of the tile's " + std::to_string(perimeter) +
                              " perimeter elements");
    py::array_t<float> out({h, w});
    int status;
    {
        const float* fp = f.data();
        float* op = out.mutable_data();
        py::gil_scoped_release nogil;
        status = tile_fill_finish(fp, w, h, l.data(), op);
    }
    tile_status(status);
    return out;
}

// Edge k joins nodes a[k] and b[k] at height[k]. The ocean is numbered `nodes`, one past the
// ordinary nodes, and gets no entry in the result.
py::array_t<float> fill_spill_levels(size_t nodes, py::handle a, py::handle b, py::handle height) {
    const std::vector<int64_t> ea = vector_of<int64_t>(a, "the edges"), eb = vector_of<int64_t>(b, "the edges");
    const std::vector<float> eh = vector_of<float>(height, "the spill heights");
    if (eb.size() != ea.size() || eh.size() != ea.size())
        throw py::value_error("depfill: the edges must be three arrays of one length");
    // An edge may name the ocean, so the number `nodes` itself passes: with 3 nodes, 0 to 3 are
    // accepted, -1 and 4 refused. The sign is tested first, which makes the cast to unsigned
    // exact.
    for (size_t k = 0; k < ea.size(); k++)
        if (ea[k] < 0 || eb[k] < 0 || uint64_t(ea[k]) > nodes || uint64_t(eb[k]) > nodes)
            throw py::value_error("depfill: an edge's node is outside 0 .. " + std::to_string(nodes));
    py::array_t<float> level(static_cast<py::ssize_t>(nodes));
    int status;
    {
        float* lp = level.mutable_data();
        py::gil_scoped_release nogil;
        status = tile_spill_levels(nodes, ea.data(), eb.data(), eh.data(), ea.size(), lp);
    }
    tile_status(status);
    return level;
}

// The tiled flow accumulation's steps (hydro/tiled_flow.h).
void flow_status(int status) {
    // Tested before tile_status, which would let 3 pass as a success.
    if (status == 3) throw py::value_error("flowacc: a route names an element outside the tile or a step beyond 8");
    tile_status(status);
}

// A tile one element wide or high is all perimeter, and the general formula would count elements
// twice: 1 x 5 gives 2 + 10 - 4 = 8 where there are 5.
size_t perimeter_of(int w, int h) { return w < 2 || h < 2 ? size_t(w) * size_t(h) : 2 * size_t(w) + 2 * size_t(h) - 4; }

// The routes given to a tile: its elements (row order) and their direction
// bytes, two arrays of one length, or None for none.
struct given_routes {
    std::vector<uint32_t> element;
    std::vector<uint8_t> dir;
    given_routes(py::handle elements, py::handle dirs) {
        // Only two Nones mean no routes. If just one is None, vector_of refuses it, as None is not
        // a 1-D array.
        if (elements.is_none() && dirs.is_none()) return;
        element = vector_of<uint32_t>(elements, "the routed elements", "flowacc");
        dir = vector_of<uint8_t>(dirs, "the routes", "flowacc");
        if (element.size() != dir.size())
            throw py::value_error("flowacc: the routed elements and their routes must be two arrays of one length");
    }
    // The view points into the two vectors and owns nothing, so the given_routes object must
    // outlive the call that uses it; both callers keep it as a local.
    tile_routes view() const { return tile_routes{element.data(), dir.data(), element.size()}; }
};

py::tuple flow_tile_links(py::handle obj, double dx, double dy, py::handle elements, py::handle dirs) {
    int w, h;
    float_plane f = framed_tile(obj, &w, &h, "flowacc");
    const given_routes routes(elements, dirs);
    tile_links t;
    int status;
    {
        const float* fp = f.data();
        py::gil_scoped_release nogil;
        // The routes were checked only for equal length; whether each names an element of the tile
        // and a valid step is found in here and comes back as status 3.
        status = tile_flow_links(fp, w, h, dx, dy, routes.view(), t);
    }
    flow_status(status);
    py::object range = t.numbers ? py::object(py::make_tuple(t.least, t.greatest)) : py::object(py::none());
    return py::make_tuple(array_of(t.local), array_of(t.next), array_of(t.out), range, array_of(t.cut),
                          array_of(t.cut_noflow));
}

// Takes the same framed tile and routes as flow_tile_links, plus the inflow from outside, which
// flow_inflows works out over all tiles together.
py::array_t<float> flow_tile_finish(py::handle obj, double dx, double dy, py::handle inflow, double weight,
                                    py::handle elements, py::handle dirs) {
    int w, h;
    float_plane f = framed_tile(obj, &w, &h, "flowacc");
    const std::vector<uint32_t> in = vector_of<uint32_t>(inflow, "the inflows", "flowacc");
    // One inflow for each perimeter element, checked here because only the pointer is passed on.
    if (in.size() != perimeter_of(w, h))
        throw py::value_error("flowacc: the inflows must be one for each of the tile's " +
                              std::to_string(perimeter_of(w, h)) + " perimeter elements");
    const given_routes routes(elements, dirs);
    py::array_t<float> out({h, w});
    int status;
    {
        const float* fp = f.data();
        float* op = out.mutable_data();
        py::gil_scoped_release nogil;
        status = tile_flow_finish(fp, w, h, dx, dy, routes.view(), in.data(), weight, op);
    }
    // Throws before out is returned, so a half-written result never reaches Python.
    flow_status(status);
    return out;
}

// The routes across the listed flats (hydro/flow.h route_listed_flats).
py::array_t<uint8_t> flow_route_flats(py::handle index, py::handle z, py::handle noflow, int64_t width) {
    const std::vector<int64_t> i = vector_of<int64_t>(index, "the elements", "flowacc");
    const std::vector<float> h = vector_of<float>(z, "the heights", "flowacc");
    const std::vector<uint8_t> n = vector_of<uint8_t>(noflow, "the marks", "flowacc");
    // The three lists are parallel: entry k of each describes the same element, and
    // route_listed_flats gets a single length for them all.
    if (h.size() != i.size() || n.size() != i.size())
        throw py::value_error("flowacc: the elements, heights and marks must be three arrays of one length");
    py::array_t<uint8_t> dir(static_cast<py::ssize_t>(i.size()));
    int status;
    {
        uint8_t* dp = dir.mutable_data();
        py::gil_scoped_release nogil;
        status = route_listed_flats(i.size(), i.data(), h.data(), n.data(), width, dp);
    }
    // Status 3 has another meaning here than in flow_status, so it is handled on the spot and the
    // rest is left to tile_status.
    if (status == 3) throw py::value_error("flowacc: a listed element is negative or listed twice");
    tile_status(status);
    return dir;
}

py::array_t<uint32_t> flow_inflows(py::handle local, py::handle to, py::handle whole) {
    const std::vector<uint32_t> l = vector_of<uint32_t>(local, "the counts", "flowacc");
    const std::vector<int64_t> t = vector_of<int64_t>(to, "the links", "flowacc");
    const std::vector<uint8_t> k = vector_of<uint8_t>(whole, "the kinds of link", "flowacc");
    if (t.size() != l.size() || k.size() != l.size())
        throw py::value_error("flowacc: the counts and links must be three arrays of one length");
    // -1 is let through besides the node numbers, being the mark for no next element that
    // flow_tile_links also uses. The check comes before the kernel, which gets the links as bare
    // indices.
    for (int64_t v : t)
        if (v < -1 || v >= int64_t(l.size()))
            throw py::value_error("flowacc: a link's node is outside 0 .. " + std::to_string(l.size()));
    py::array_t<uint32_t> inflow(static_cast<py::ssize_t>(l.size()));
    int status;
    {
        uint32_t* ip = inflow.mutable_data();
        py::gil_scoped_release nogil;
        status = tile_flow_inflows(l.size(), l.data(), t.data(), k.data(), ip);
    }
    // Following the links must come to an end for the counts to add up; a loop among them is an
    // error in the caller's graph and not in a single tile.
    if (status == 3) throw py::value_error("flowacc: the links make a cycle");
    tile_status(status);
    return inflow;
}

// The program's depfill epsilon of a whole field, refused as the program
// refuses it.
py::array_t<float> fill_epsilon(py::handle obj) {
    int w, h;
    float_plane f = plane_of(obj, "depfill", &w, &h);
    const size_t n = size_t(w) * size_t(h);
    py::array_t<float> out({h, w});
    float* op = out.mutable_data();
    // priority_flood works in place, so the field is copied first and the caller's array stays as
    // it was.
    std::memcpy(op, f.data(), n * sizeof(float));
    if (w < 2 || h < 2)
        throw py::value_error("depfill error: the field is " + std::to_string(w) + " x " + std::to_string(h) +
                              "; at least 2 x 2 needed.");
    // Finds the element to compare the others with; NaN and infinities cannot serve, and a field
    // of nothing else stops here.
    size_t first = 0;
    while (first < n && !finite_value(op[first])) first++;
    if (first == n) throw py::value_error("depfill error: no element is a number.");
    bool constant = true;
    // Stops at the first finite element that differs and skips the others that are not finite: 5,
    // NaN, 5 is constant, 5, NaN, 6 is not.
    for (size_t i = first + 1; i < n && constant; i++) constant = !finite_value(op[i]) || op[i] == op[first];
    if (constant) throw py::value_error("depfill error: the field is constant.");
    int status;
    {
        py::gil_scoped_release nogil;
        status = priority_flood(op, w, h, true);
    }
    tile_status(status);
    return out;
}

}  // namespace

void bind_kernels(py::module_& parent) {
    // Asks for the main thread by name instead of taking the current one, because the module may
    // be imported on a worker thread. Until this has run, kernel_interrupts cannot recognise the
    // main thread.
    kernel_interrupts::main_thread_ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    // The functions live in the submodule's dict and not in the parent's.
    // lock_interpreter_functions on the parent skips them, as a module is no C function, so
    // kernels run without the interpreter lock.
    py::module_ m = parent.def_submodule("_kernels", "The kernel table of the library.");
    // No constructor is bound, so Python gets a Step only from parse and thus only a checked one.
    // The properties are read-only, which lets threads share a Step.
    py::class_<kernel_step>(m, "Step", "One command checked as a kernel.")
        .def_property_readonly("word", [](const kernel_step& k) { return std::string(k.c[0]); })
        .def_property_readonly("name", [](const kernel_step& k) { return std::string(resolve_command(k.c[0])); })
        .def_property_readonly(
            "halo", [](const kernel_step& k) { return k.halo; },
            "How far from an element the command reads, in elements.")
        .def_property_readonly(
            "uses_range", [](const kernel_step& k) { return k.uses_range; },
            "Whether the field's min and max enter the result.")
        .def_property_readonly(
            "picture", [](const kernel_step& k) { return k.picture; }, "Whether the result is an RGB picture (relief).")
        .def_property_readonly(
            "contours", [](const kernel_step& k) { return k.contours; },
            "Whether the picture has contour lines (contours, halo 1, never wrapped).");
    m.def("parse", &parse, py::arg("command"), py::arg("xsize"), py::arg("ysize"), py::arg("spacing") = py::none(),
          "Check one command as a kernel for a field of xsize x ysize, whose georeference gives "
          "the spacing (east, north) or None; ValueError with the command's message when it is "
          "wrong or no kernel.");
    m.def(
        "resolve",
        [](const std::string& word) -> py::object {
            // A word with a NUL would be looked up by the part before it and could wrongly find a
            // command, so it resolves to None.
            const char* name = word.find('\0') == std::string::npos ? resolve_command(word.c_str()) : nullptr;
            if (!name) return py::none();
            return py::str(name);
        },
        py::arg("word"),
        "The command a word names, as the command table has it (abbreviations "
        "resolved), or None.");
    m.def("split", &split, py::arg("line"), "The commands of a line, cut at ';' as the shell cuts them.");
    m.def(
        "names",
        [] {
            std::vector<std::string> v;
            for (const char* n : kernel_names()) v.emplace_back(n);
            return v;
        },
        "The commands that are kernels.");
    m.def(
        "rows",
        [] {
            py::list rows;
            for (const cmd_row* row : command_rows()) {
                py::list names, args;
                // The list of names has no count; it ends at the entry whose name is null.
                for (const cmd_name* n = row->names; n->name; n++) names.append(py::make_tuple(n->name, n->min));
                for (int k = 0; k < arg_count(*row); k++) {
                    const arg_spec& a = row->args[k];
                    // Python reads this tuple by position, so its order is part of the interface
                    // and has to match the docstring below.
                    args.append(py::make_tuple(a.name, arg_kind_name(a.kind), a.def, a.lo, a.hi, arg_words(a)));
                }
                py::dict d;
                d["names"] = names;
                d["arguments"] = args;
                d["kernel"] = row->plane != nullptr;
                // A row without a plane is no kernel; the null test must come first, as unit is
                // read through that pointer.
                d["product"] = row->plane != nullptr && row->plane->unit != nullptr;
                rows.append(d);
            }
            return rows;
        },
        "The command table, row by row: a dict of the row's names (name, shortest abbreviation), its "
        "argument words (name, kind, default, lo, hi, fixed words), whether it is a kernel, and whether a kernel's "
        "result is a product in a unit of its own (its nodata NaN).");
    m.def(
        "arguments",
        [](const std::string& name) {
            const char* found = nullptr;
            const cmd_row* row = find_row(name.c_str(), &found);
            // found receives the name that was matched. Requiring it to equal the word refuses
            // abbreviations here, although resolve accepts them. A missing row is tested first,
            // since found is still null then.
            if (!row || std::strcmp(found, name.c_str()) != 0) throw py::value_error(name + ": no such command");
            std::vector<std::tuple<std::string, std::string, double>> v;
            for (int k = 0; k < arg_count(*row); k++)
                v.emplace_back(row->args[k].name, arg_kind_name(row->args[k].kind), row->args[k].def);
            return v;
        },
        py::arg("name"), "The argument words of a command, as its row gives them: (name, kind, default).");
    m.def("run", &run, py::arg("step"), py::arg("array"), py::arg("wrap") = false, py::arg("min") = py::none(),
          py::arg("max") = py::none(), "The step on a 2-D array: a new float32 array.");
    m.def("shade", &shade, py::arg("step"), py::arg("array"), py::arg("wrap") = false,
          "relief's shade of every element, 1 .. 255, as uint8.");
    m.def("colour", &colour, py::arg("step"), py::arg("heights"), py::arg("shades"), py::arg("min"), py::arg("max"),
          py::arg("contours") = py::none(),
          "relief's RGB pixels of heights, their shades and (with contour lines) their contours, "
          "(ysize, xsize, 3) uint8.");
    m.def("contours", &contours, py::arg("step"), py::arg("heights"),
          "relief's contour lines: the share of its colour (float32, 1 away from the lines) that "
          "they leave every element, the array's edges taken as the field's.");
    m.def(
        "range",
        [](py::handle obj) {
            int w, h;
            float_plane s = plane_of(obj, "range", &w, &h);
            const float* p = s.data();
            // Holds to the end of the lambda. Being declared last it is destroyed first, so the
            // GIL is back before s is released and before the pair becomes a Python tuple.
            py::gil_scoped_release nogil;
            return range_of(p, size_t(w) * size_t(h));
        },
        py::arg("array"), "(min, max) as the program keeps them for a field.");
    m.def("fill_tile_graph", &fill_tile_graph, py::arg("framed"),
          "A tile of the tiled depfill, framed by one element of its neighbours (NaN beyond the "
          "field), filled alone: (perimeter labels, perimeter heights, edge a, edge b, spill height, "
          "(least, greatest) number or None).");
    m.def("fill_tile_finish", &fill_tile_finish, py::arg("framed"), py::arg("levels"),
          "The framed tile filled with the levels of its perimeter elements.");
    m.def("fill_spill_levels", &fill_spill_levels, py::arg("nodes"), py::arg("a"), py::arg("b"), py::arg("height"),
          "The level of every node of the spill graph; node `nodes` is the ocean.");
    m.def("flow_tile_links", &flow_tile_links, py::arg("framed"), py::arg("dx") = 1.0, py::arg("dy") = 1.0,
          py::arg("routed") = py::none(), py::arg("routes") = py::none(),
          "A tile of the tiled D8 flowacc, framed by one element of its neighbours (NaN beyond the "
          "field), accumulated alone, with the direction bytes `routes` for its elements `routed` "
          "(row order): (perimeter counts, next perimeter element inside or -1, step out of the tile "
          "or 0, (least, greatest) number or None, the elements of the sets of one height that "
          "continue across the tile's edge, whether each has no way down).");
    m.def("flow_tile_finish", &flow_tile_finish, py::arg("framed"), py::arg("dx"), py::arg("dy"), py::arg("inflow"),
          py::arg("weight") = 1.0, py::arg("routed") = py::none(), py::arg("routes") = py::none(),
          "The framed tile's accumulation, with what flows into its perimeter elements from other tiles.");
    m.def("flow_route_flats", &flow_route_flats, py::arg("index"), py::arg("z"), py::arg("noflow"), py::arg("width"),
          "The program's routes across the flats of listed elements (row * width + column): every "
          "element of each set of one height they touch, with whether it has no way down.");
    m.def("flow_inflows", &flow_inflows, py::arg("local"), py::arg("to"), py::arg("whole"),
          "What flows into every node of the perimeter graph from other tiles.");
    m.def("fill_epsilon", &fill_epsilon, py::arg("array"),
          "The program's depfill epsilon of a whole field: a new float32 array.");
}
