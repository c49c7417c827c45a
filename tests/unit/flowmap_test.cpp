// flowmap's accumulation in dependency order against the literal sweeps:
// the same values, the same progress dots, on fields of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/stats.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/settings.h"
#include "flow_reference.h"
#include "hydro/hydro.h"
#include "shell/settings.h"
#include "synth/synth.h"
#include "test_util.h"

namespace {

using field_fn = std::function<double(int, int)>;

// The value depends on nothing but the column, the row and the salt, so a field comes out the same
// on every run. The unsigned products wrap round by definition, and the remainder gives steps of
// 0.00001 in [0, 1).
double hashed(int x, int y, unsigned salt) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 100000) / 100000.0;
}

// Returns void because ASSERT_EQ can only leave such a function; when the allocation fails, no
// field is pushed. The range is taken while the entry is still held here, as the push moves it
// away.
void push_field(int w, int h, const field_fn& f) {
    hf_entry e;
    ASSERT_EQ(hf_alloc_real(e, w, h, "t"), 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) e.at(x, y) = float(f(x, y));
    hf_range(e);
    hf_push(std::move(e));
}

// Equal bits are a stricter test than equal floats: 0.0 and -0.0 differ here, while a NaN matches
// a NaN of the same pattern.
std::vector<uint32_t> bits(const hf_entry& e) {
    std::vector<uint32_t> b(e.count());
    std::memcpy(b.data(), e.re(), b.size() * sizeof(float));
    return b;
}

// flowmap on X against the sweeps: output and the final field bit for bit.
// Returns the number of sweeps the reference made.
long compare_with_sweeps(const std::string& what) {
    // The reference and the size are taken first, since after flowmap the top of the stack is the
    // river.
    flow_reference::result ref = flow_reference::sweeps(stack_top());
    int w = stack_top().xsize, h = stack_top().ysize;
    int rc = -1;
    std::string printed = capture_output([&] { rc = flowmap(); });
    EXPECT_EQ(rc, 0) << what;
    EXPECT_EQ(printed.substr(0, ref.dots.size()), ref.dots) << what << ": " << ref.sweeps << " sweeps";
    std::vector<uint32_t> got = bits(stack_top());
    hf_pop();
    // The reference's accumulation, square-rooted and normalised the same way.
    hf_entry e;
    hf_alloc_real(e, w, h, "river");
    std::copy(ref.river.begin(), ref.river.end(), e.re());
    hf_push(std::move(e));
    // The values were copied in behind the entry's back, so its range is updated before the power
    // and the scaling to 0..1. These steps must also print exactly what flowmap printed after its
    // dots.
    std::string rest = capture_output([] {
        hf_update_range();
        oneop("pow", 0.5, 0);
        hf_normalize(0, 1);
    });
    EXPECT_EQ(printed.substr(ref.dots.size()), rest) << what;
    std::vector<uint32_t> want = bits(stack_top());
    hf_pop();
    size_t diffs = 0, first = 0;
    // The index is kept only at the first mismatch, while the count is still 0. With w = 64, first
    // = 130 is reported as column 2, row 2.
    for (size_t i = 0; i < want.size(); i++)
        if (got[i] != want[i] && diffs++ == 0) first = i;
    EXPECT_EQ(diffs, 0u) << what << ": first at column " << first % w << " row " << first / w;
    return ref.sweeps;
}

struct flow_case {
    const char* name;
    int w, h;
    field_fn f;
};

}  // namespace

TEST(Flowmap, SameValuesAndDotsAsTheSweeps) {
    const double pi = 3.14159265358979;
    // Fields with a side below 3 have no interior, so the reference ends after one sweep. The 230
    // rows give two row dots, after rows 101 and 202.
    const flow_case cases[] = {
        {"random 64x48", 64, 48, [](int x, int y) { return hashed(x, y, 1); }},
        {"random odd 37x23", 37, 23, [](int x, int y) { return hashed(x, y, 2); }},
        {"flat", 17, 9, [](int, int) { return 0.25; }},
        {"terraced", 41, 33, [](int x, int y) { return std::floor(4 * hashed(x / 5, y / 4, 3)) / 4; }},
        {"terraced ramp", 30, 40, [](int x, int y) { return std::floor((x + 2 * y) / 7.0); }},
        // Drains up and to the left, against the row order: one sweep per step.
        {"up-left ramp", 50, 60, [](int x, int y) { return x + 1.5 * y + 0.01 * hashed(x, y, 4); }},
        {"spiral", 45, 45,
         [](int x, int y) {
             // The angle jumps by 2 pi along the row left of the centre (22, 22), which makes a
             // cliff about 18.8 high between rows 21 and 22.
             double dx = x - 22, dy = y - 22;
             return std::sqrt(dx * dx + dy * dy) + 3 * std::atan2(dy, dx);
         }},
        {"tiling waves", 48, 32,
         [pi](int x, int y) {
             // Whole periods fit into 48 columns and 32 rows, so opposite edges meet without a
             // step when the field is wrapped.
             return std::sin(2 * pi * x / 48) * std::cos(4 * pi * y / 32) + 0.3 * std::sin(6 * pi * x / 48);
         }},
        {"rows for the row dots", 12, 230, [](int x, int y) { return hashed(x, y, 5) + 0.02 * y; }},
        {"one point", 1, 1, [](int, int) { return 1.0; }},
        {"one row", 9, 1, [](int x, int) { return hashed(x, 0, 6); }},
        {"one column", 1, 9, [](int, int y) { return hashed(0, y, 7); }},
        {"two wide", 2, 13, [](int x, int y) { return hashed(x, y, 8); }},
        {"three by three", 3, 3, [](int x, int y) { return hashed(x, y, 9); }},
        {"column ramp 5x4", 5, 4, [](int x, int) { return x; }},
    };
    // One thread walks alone; several share the walks.
    for (int threads : {1, 4}) {
        set_thread_count(threads);
        for (int mode : {TILE_AUTO, TILE_OFF, TILE_ON}) {
            for (const flow_case& c : cases) {
                fresh_stack();
                vars.tile_mode = mode;
                push_field(c.w, c.h, c.f);
                compare_with_sweeps(std::string(c.name) + " tile mode " + std::to_string(mode) + ", " +
                                    std::to_string(threads) + " threads");
            }
        }
    }
    set_thread_count(4);
    fresh_stack();
    // The ramp is picked by its position in the table, so a case inserted above it shifts this
    // index.
    push_field(50, 60, cases[5].f);
    // The diagonal slope, 2.5 / 1.414 = 1.77, beats 1.5 straight up, so each point waits for its
    // lower right neighbour, which the row order visits later. A sweep thus completes one step of
    // a diagonal up to 48 points long; far fewer sweeps would mean the case no longer works
    // against the row order.
    EXPECT_GT(compare_with_sweeps("up-left ramp once more"), 40);
}

TEST(Flowmap, FractalSurfacesAsTheSweeps) {
    for (int seed : {3, 11}) {
        set_thread_count(seed == 3 ? 1 : 4);
        for (int size : {64, 96}) {
            fresh_stack();
            set_var("seed", std::to_string(seed).c_str());
            capture_output([&] { fracsyn(size, 2.2f); });
            compare_with_sweeps("fracsyn " + std::to_string(size) + " seed " + std::to_string(seed));
            // compare_with_sweeps has popped both rivers by now, and this call relies on it, as it
            // works on whatever lies on top.
            capture_output([] { fillbasin(2, 1.0); });
            compare_with_sweeps("filled fracsyn " + std::to_string(size));
        }
    }
}

TEST(Flowmap, AnInterruptLeavesTheStackAsItWas) {
    fresh_stack();
    push_field(64, 64, [](int x, int y) { return hashed(x, y, 10); });
    std::vector<uint32_t> before = bits(stack_top());
    int top = stack.top;
    // The request is already pending when flowmap starts, and it is cleared before the checks so
    // that it cannot reach a later test.
    request_interrupt();
    int rc = 0;
    std::string printed = capture_output([&] { rc = flowmap(); });
    clear_interrupt();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(stack.top, top);
    EXPECT_EQ(bits(stack_top()), before);
    EXPECT_TRUE(stack_slot(-1).empty());
    // The reference ends its dots with a newline, so output without one shows that flowmap stopped
    // before finishing that line.
    EXPECT_EQ(printed.find("\n"), std::string::npos);
}
