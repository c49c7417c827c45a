// Field commands meeting a raised interrupt flag: each returns 1, prints no
// message (at most the progress it had printed) and leaves the whole stack as
// it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/words.h"
#include "shell/shell.h"
#include "test_util.h"

namespace {

// A deep copy of one slot: the values themselves rather than the array's address, so a command
// that writes into the top in place shows up even when the array stays where it was.
struct slot_state {
    std::vector<float> data;
    int xsize, ysize, complex;
    float min, max;
    std::string name;
};

// Walks the slots by index rather than by depth, so the same fields sitting in other slots of the
// ring count as a change.
std::vector<slot_state> snapshot() {
    std::vector<slot_state> all;
    for (int i = 0; i < stack.stacksize; i++) {
        const hf_entry& e = stack.slots[i];
        slot_state s{{}, e.xsize, e.ysize, e.complex, e.min, e.max, e.name};
        // An empty slot keeps an empty vector, but its sizes, range and name are still recorded
        // and later compared.
        if (!e.empty()) s.data.assign(e.data.get(), e.data.get() + e.floats());
        all.push_back(s);
    }
    return all;
}

// Floats are compared by their bytes: a NaN equals the same NaN, and 0 differs from -0. The sizes
// are checked first, so memcmp cannot read past the shorter array.
bool same(const std::vector<slot_state>& a, const std::vector<slot_state>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        const slot_state &s = a[i], &t = b[i];
        if (s.xsize != t.xsize || s.ysize != t.ysize || s.complex != t.complex || s.name != t.name ||
            std::memcmp(&s.min, &t.min, sizeof s.min) || std::memcmp(&s.max, &t.max, sizeof s.max) ||
            s.data.size() != t.data.size() ||
            (!s.data.empty() && std::memcmp(s.data.data(), t.data.data(), s.data.size() * sizeof(float))))
            return false;
    }
    return true;
}

// Goes straight to interpret, because exec_line answers a raised flag itself and runs nothing;
// here the command has to start and notice the flag on its own.
int run(const char* line) {
    command c;
    split_words(line, c);
    return interpret(c);
}

}  // namespace

TEST(Interrupt, CommandsStopAndLeaveTheStackAsItWas) {
    // Set-up lines (run before the flag goes up) and the interrupted command.
    struct interrupt_case {
        const char* setup;
        const char* line;
    } cases[] = {
        {"", "smooth 0.5"},
        {"", "nsmooth 3"},
        {"", "nsmooth 1"},
        {"", "diff"},
        {"", "dif2"},
        {"", "lslope 0.001 3"},
        {"", "lcurve 0.001 1"},
        {"", "fillbasin 3"},
        {"", "fillbasin 1"},
        {"", "flowmap"},
        {"", "equalize"},
        {"", "rotate 90"},
        {"", "rescale 30 20"},
        {"", "clip 2 2 20 20"},
        {"", "half"},
        {"", "double 0.5 0"},
        {"", "peak 0.2 0.3"},
        {"dup", "joinx"},
        {"dup", "twist 1"},
        {"dup", "bloom 0.1"},
        {"dup;dup;* 0.01;cjoin", "cwarp 0.1"},
        {"", "lpf 0.1 0.01"},
        {"", "hpf"},
        {"dup;cjoin", "fft"},
        {"dup;cjoin", "ifft"},
        {"dup;cjoin", "cmag"},
        {"", "cdiff"},
        {"dup;cjoin", "cint"},
        {"", "fracsyn 64"},
        {"", "fracsyn 512"},
        {"", "cfillarray 32"},
        {"", "pow 1.3"},
        {"", "sin"},
        {"", "tan"},
        {"", "zedge 0.3 1"},
        {"dup;cjoin", "cpolar"},
        {"dup;cjoin", "crect"},
        {"dup;cjoin", "fflp 0.1 0.1"},
        {"", "random 40 30"},
    };
    for (const interrupt_case& c : cases) {
        fresh_stack();
        hf_entry e;
        hf_alloc_real(e, 61, 47, "field");
        // 7919 shares no factor with 1000, so neighbours differ sharply and the values cover 0 to
        // 0.999: element 1 gets 0.919, element 2 gets 0.838.
        for (size_t i = 0; i < e.count(); i++) e.data[i] = float((i * 7919) % 1000) / 1000.0f;
        hf_range(e);
        hf_push(std::move(e));
        if (*c.setup) capture_output([&] { exec_line(c.setup); });
        // Taken after the set-up line, so the comparison is with the stack the interrupted command
        // met.
        std::vector<slot_state> before = snapshot();
        int top = stack.top;
        int rc = 0;
        std::string printed = capture_output([&] {
            request_interrupt();
            rc = run(c.line);
            // Lowered before the next case, whose set-up line would otherwise be refused by
            // exec_line.
            clear_interrupt();
        });
        EXPECT_EQ(rc, 1) << c.line;
        // Progress may be printed as long as no line is ended; a newline is taken as the sign of a
        // message.
        EXPECT_EQ(printed.find('\n'), std::string::npos) << c.line << " printed: " << printed;
        EXPECT_EQ(stack.top, top) << c.line;
        EXPECT_TRUE(same(before, snapshot())) << c.line;
    }
}
