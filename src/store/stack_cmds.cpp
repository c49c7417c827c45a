// The stack commands: listing, pop (in hf.cpp), dup, swap, rotations, name,
// clear, and the two trivial matrices.
#include "store/stack_cmds.h"

#include <cstring>
#include <utility>

#include "core/interrupt.h"
#include "core/msg.h"
#include "store/hf.h"

int list_stack() {
    for (int i = 0; i < stack.stacksize; i++) {
        if (interrupted()) return 1;  // a stack may be long
        if (i == 0) out("X");
        else if (i == 1) out("Y");
        else if (i == 2) out("Z");
        else out("%d", i + 1);
        const hf_entry& e = stack_slot(i);
        if (e.empty()) {
            out(": --- \n");
            continue;
        }
        int pad = 15 - int(std::strlen(e.name));
        out(": %s %*s", e.name, pad > 0 ? pad : 0, "");
        out("[%d x %d]", e.xsize, e.ysize);
        out(" range %1.2e .. %1.2e", double(e.min), double(e.max));
        if (e.complex) out("  complex");
        if (e.geo) out("  geo");
        out("\n");
    }
    return 0;
}

int hf_dup() {
    hf_entry copy;
    if (hf_copy(copy, stack_top())) return 1;
    hf_push(std::move(copy));
    return 0;
}

int hf_swap() {
    if (stack_slot(1).empty()) {
        out("Two elements required for swap operation.\n");
        return 1;
    }
    std::swap(stack_slot(0), stack_slot(1));
    return 0;
}

int hf_rot3() {
    if (stack_slot(1).empty() || stack_slot(2).empty()) {
        out("Three elements required for rot3 operation.\n");
        return 1;
    }
    // Z to the top, X and Y one place down.
    hf_entry z = std::move(stack_slot(2));
    stack_slot(2) = std::move(stack_slot(1));
    stack_slot(1) = std::move(stack_slot(0));
    stack_slot(0) = std::move(z);
    return 0;
}

int hf_rot() {
    int d = 1;
    while (d < stack.stacksize && !stack_slot(d).empty()) d++;
    // The deepest of the d full entries comes to the top.
    hf_entry deepest = std::move(stack_slot(d - 1));
    for (int k = d - 1; k > 0; k--) stack_slot(k) = std::move(stack_slot(k - 1));
    stack_slot(0) = std::move(deepest);
    return 0;
}

int hf_name(const char* name) {
    stack_top().set_name(name);
    return 0;
}

int hf_clear() { return stack_init(stack.stacksize); }

// zero and const build the matrix first and push it only when it exists, so a
// refused size or a failed allocation leaves the stack as it was.
int hf_zero(int xsize, int ysize) {
    hf_entry e;
    if (hf_alloc_real(e, xsize, ysize, "zero")) return 1;
    hf_push(std::move(e));
    out("created [%dx%d] zero matrix.\n", xsize, ysize);
    return 0;
}

int hf_const(int xsize, int ysize, double value) {
    hf_entry e;
    if (hf_alloc_filled(e, xsize, ysize, "const", float(value))) return 1;
    out("created [%dx%d] constant matrix.\n", xsize, ysize);
    hf_push(std::move(e));
    return 0;
}
