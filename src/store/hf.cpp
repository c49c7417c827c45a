// The stack of fields: its slots, the undo of an interrupted command, and
// the entries' planes (their memory is alloc.cpp's).
#include "store/hf.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/msg.h"
#include "core/parallel.h"
#include "store/alloc.h"

hf_stack stack;

void hf_entry::set_name(const char* s) {
    size_t n = s ? std::strlen(s) : 0;
    if (n > 14) n = 14;
    if (n) std::memmove(name, s, n);
    name[n] = '\0';
}

void hf_entry::release() {
    data.reset();
    geo.reset();
}

namespace {

// What stack_begin_command saw of one slot.
struct slot_mark {
    const float* data = nullptr;
    hf_entry meta;  // size, kind, range and name; no elements
};

struct command_marks {
    int depth = 0;  // commands begun and not ended (a command may run a line)
    bool active = false;
    int stacksize = 0;
    int top = 0;
    std::vector<slot_mark> slots;
    std::vector<hf_entry> retired;  // released during the command, freed at its end
};

command_marks marks;

// Releases an entry of the stack: set aside while a command runs.
void retire(hf_entry& e) {
    if (e.empty()) return;
    if (marks.active) {
        try {
            marks.retired.push_back(std::move(e));
            return;
        } catch (const std::bad_alloc&) {
            // No room to keep it: it cannot be given back by an undo.
        }
    }
    e.release();
}

}  // namespace

void stack_begin_command() {
    if (marks.depth++ > 0) return;  // the outermost command's marks hold
    marks.active = true;
    marks.stacksize = stack.stacksize;
    marks.top = stack.top;
    marks.retired.clear();
    try {
        marks.slots.resize(size_t(stack.stacksize));
    } catch (const std::bad_alloc&) {
        marks.active = false;  // too little memory even for the marks: no undo
        return;
    }
    for (int i = 0; i < stack.stacksize; i++) {
        const hf_entry& e = stack.slots[i];
        slot_mark& m = marks.slots[size_t(i)];
        m.data = e.data.get();
        m.meta.xsize = e.xsize;
        m.meta.ysize = e.ysize;
        m.meta.min = e.min;
        m.meta.max = e.max;
        m.meta.complex = e.complex;
        std::memcpy(m.meta.name, e.name, sizeof e.name);
        m.meta.geo = e.geo;
    }
}

// Puts the slots back as they were marked; what is not claimed is released.
static void undo_command() {
    std::vector<hf_entry>& pool = marks.retired;
    try {
        pool.reserve(pool.size() + size_t(stack.stacksize));
    } catch (const std::bad_alloc&) {
        return;  // the stack stays as the command left it
    }
    if (stack.stacksize != marks.stacksize) {
        hf_entry* fresh = new (std::nothrow) hf_entry[size_t(marks.stacksize)];
        if (!fresh) return;
        for (int i = 0; i < stack.stacksize; i++)
            if (!stack.slots[i].empty()) pool.push_back(std::move(stack.slots[i]));
        stack.slots.reset(fresh);
        stack.stacksize = marks.stacksize;
    }
    for (int i = 0; i < stack.stacksize; i++) {
        hf_entry& e = stack.slots[i];
        if (e.empty() || e.data.get() == marks.slots[size_t(i)].data) continue;
        pool.push_back(std::move(e));  // reserved above: cannot throw
    }
    // Every array now sits either in its own slot or in the pool.
    for (int i = 0; i < stack.stacksize; i++) {
        const slot_mark& m = marks.slots[size_t(i)];
        hf_entry& e = stack.slots[i];
        if (!m.data) continue;
        if (e.empty()) {
            for (hf_entry& r : pool)
                if (r.data.get() == m.data) {
                    e = std::move(r);
                    break;
                }
        }
        if (e.empty()) continue;  // freed where the store did not see it
        // The marked description comes back only when it still fits the
        // array (an array shrunk in place keeps its own).
        if (m.meta.floats() == e.floats()) {
            e.xsize = m.meta.xsize;
            e.ysize = m.meta.ysize;
            e.min = m.meta.min;
            e.max = m.meta.max;
            e.complex = m.meta.complex;
            std::memcpy(e.name, m.meta.name, sizeof e.name);
            e.geo = m.meta.geo;
        }
    }
    stack.top = marks.top;
}

void stack_end_command(bool undo) {
    if (marks.depth > 0 && --marks.depth > 0) return;
    if (marks.active) {
        marks.active = false;
        if (undo) undo_command();
    }
    marks.retired.clear();
    hf_pool_trim(2 * stack_bytes());
}

hf_entry& stack_slot(int depth) {
    int n = stack.stacksize;
    int i = (stack.top - depth % n + n) % n;
    return stack.slots[i];
}

int stack_init(int n) {
    bool fits = n > 0 && hf_fits_memory(uint64_t(n) * sizeof(hf_entry));
    hf_entry* fresh = fits ? new (std::nothrow) hf_entry[n] : nullptr;
    if (!fresh) {
        // The stack that is there stays as it was.
        err("Memory allocation for stacksize = %d failed.\n", n);
        return 1;
    }
    for (int i = 0; i < stack.stacksize; i++) retire(stack.slots[i]);
    stack.slots.reset(fresh);
    stack.stacksize = n;
    stack.top = 0;
    if (!marks.active) hf_pool_trim(0);
    return 0;
}

int stack_empty() {
    if (stack.stacksize > 0 && !stack_top().empty()) return 0;
    out("Oops: stack empty.\n");
    return 1;
}

size_t stack_bytes() {
    size_t sum = 0;
    for (int i = 0; i < stack.stacksize; i++)
        if (!stack.slots[i].empty()) sum += stack.slots[i].floats() * sizeof(float);
    return sum;
}

static int alloc_planes(hf_entry& e, int xsize, int ysize, const char* name, int planes, start_as how = start_as::zero,
                        float value = 0) {
    if (hf_check_size(xsize, ysize, planes)) return 1;
    size_t n = size_t(xsize) * size_t(ysize) * size_t(planes);
    float* p = new_elements(n, how, value);
    if (!p) {
        out("Error: out of memory.\n");
        return 1;
    }
    e.data.reset(p);
    e.xsize = xsize;
    e.ysize = ysize;
    e.min = e.max = 0;
    e.complex = planes == 2;
    e.set_name(name);
    e.geo.reset();  // a new matrix lies nowhere until its maker says so
    return 0;
}

int hf_alloc_real(hf_entry& e, int xsize, int ysize, const char* name) {
    return alloc_planes(e, xsize, ysize, name, 1);
}

int hf_alloc_complex(hf_entry& e, int xsize, int ysize, const char* name) {
    return alloc_planes(e, xsize, ysize, name, 2);
}

int hf_alloc_result(hf_entry& e, int xsize, int ysize, const char* name, int complex) {
    return complex ? hf_alloc_complex(e, xsize, ysize, name) : hf_alloc_real(e, xsize, ysize, name);
}

int hf_alloc_filled(hf_entry& e, int xsize, int ysize, const char* name, float value) {
    if (alloc_planes(e, xsize, ysize, name, 1, start_as::value, value)) return 1;
    e.min = e.max = value;
    return 0;
}

int hf_copy(hf_entry& dst, const hf_entry& src) {
    if (src.empty()) return 1;
    hf_entry fresh;
    if (alloc_planes(fresh, src.xsize, src.ysize, src.name, src.complex ? 2 : 1, start_as::unset)) return 1;
    fresh.min = src.min;
    fresh.max = src.max;
    fresh.geo = src.geo;
    parallel_copy(fresh.data.get(), src.data.get(), src.floats() * sizeof(float));
    dst = std::move(fresh);
    return 0;
}

void hf_push(hf_entry&& e) {
    if (e.geo == geo_dropped()) e.geo.reset();
    stack.top = (stack.top + 1) % stack.stacksize;
    retire(stack.slots[stack.top]);
    stack.slots[stack.top] = std::move(e);
}

void hf_replace_top(hf_entry&& e) {
    // A result on X's grid lies where X lay: it takes X's geography unless
    // the operation gave it one (or geo_dropped, for none) itself.
    const hf_entry& x = stack_top();
    if (!e.geo && !x.empty() && x.xsize == e.xsize && x.ysize == e.ysize) e.geo = x.geo;
    if (e.geo == geo_dropped()) e.geo.reset();
    retire(stack_top());
    stack_top() = std::move(e);
}

int hf_update_range() {
    if (stack_empty()) return 1;
    hf_range(stack_top());
    return 0;
}

int hf_pop() {
    if (stack_empty()) return 1;
    retire(stack_top());
    stack.top = (stack.top - 1 + stack.stacksize) % stack.stacksize;
    return 0;
}
