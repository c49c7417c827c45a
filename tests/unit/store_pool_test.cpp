// The store's pool of freed large arrays: reuse by the next matrix of the same
// size, never while a field (or an undo mark) still holds the memory, and
// given back when the stack shrinks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

namespace {

// 512 x 1024 floats: 2 MiB, large enough for the pool.
const int W = 512, H = 1024;

struct span {
    uintptr_t lo, hi;
};

// The arrays of every slot; none may overlap another or lie in the pool.
void expect_stack_arrays_apart(const std::string& after) {
    std::vector<span> spans;
    for (int i = 0; i < stack.stacksize; i++) {
        const hf_entry& e = stack.slots[i];
        if (e.empty()) continue;
        uintptr_t lo = uintptr_t(e.re());
        spans.push_back({lo, lo + e.floats() * sizeof(float)});
        EXPECT_FALSE(hf_pool_holds(e.re())) << after;
        EXPECT_FALSE(hf_pool_holds(e.re() + e.floats() - 1)) << after;
    }
    for (size_t a = 0; a < spans.size(); a++)
        for (size_t b = a + 1; b < spans.size(); b++)
            EXPECT_TRUE(spans[a].hi <= spans[b].lo || spans[b].hi <= spans[a].lo) << after;
}

void run(const char* line) {
    capture_output([&] { exec_line(line); });
}

}  // namespace

TEST(StorePool, AFreedArrayServesTheNextOfItsSizeZeroed) {
    fresh_stack();
    EXPECT_EQ(hf_pool_bytes(), 0u);
    hf_entry a;
    ASSERT_EQ(hf_alloc_filled(a, W, H, "a", 3.0f), 0);
    EXPECT_EQ(a.min, 3.0f);
    EXPECT_EQ(a.at(W - 1, H - 1), 3.0f);
    const float* was = a.re();
    a.release();
    EXPECT_TRUE(hf_pool_holds(was));
    EXPECT_GE(hf_pool_bytes(), size_t(W) * H * sizeof(float));

    // Another size does not take it; the same size does, and reads as zero.
    hf_entry other;
    ASSERT_EQ(hf_alloc_real(other, W, H / 2, "b"), 0);
    EXPECT_NE(other.re(), was);
    hf_entry b;
    ASSERT_EQ(hf_alloc_real(b, W, H, "b"), 0);
    EXPECT_EQ(b.re(), was);
    EXPECT_FALSE(hf_pool_holds(was));
    size_t nonzero = 0;
    for (size_t i = 0; i < b.count(); i++) nonzero += b.re()[i] != 0.0f;
    EXPECT_EQ(nonzero, 0u);
    hf_pool_trim(0);
}

TEST(StorePool, NeverHandsOutWhatAFieldStillHolds) {
    fresh_stack(6);
    const std::string size = std::to_string(W) + " " + std::to_string(H);
    const std::vector<std::string> lines = {
        "const 1 " + size, "dup",    "smooth 0.5",   "swap", "dup",   "add",
        "const 2 " + size, "rot3",   "lpf 0.1 0.01", "dup",  "cjoin", "ifft",
        "crect",           "csplit", "+ 1",          "pop",  "dup",   "sub",
        "random " + size,  "swap",   "dup",          "mul",  "rot",   "diff",
    };
    for (const std::string& l : lines) {
        run(l.c_str());
        expect_stack_arrays_apart("after " + l);
        EXPECT_LE(hf_pool_bytes(), 2 * stack_bytes()) << "after " << l;
    }
    run("clear");
    EXPECT_EQ(hf_pool_bytes(), 0u);
}

TEST(StorePool, AnUndoneCommandGetsItsOwnArraysBack) {
    fresh_stack();
    run(("const 4 " + std::to_string(W) + " " + std::to_string(H)).c_str());
    float* x = stack_top().re();
    stack_begin_command();
    {
        hf_entry r;
        ASSERT_EQ(hf_alloc_result(r, W, H, "r"), 0);
        hf_replace_top(std::move(r));  // X set aside, not freed
    }
    EXPECT_FALSE(hf_pool_holds(x));
    hf_entry scratch;
    ASSERT_EQ(hf_alloc_real(scratch, W, H, "s"), 0);
    EXPECT_NE(scratch.re(), x);
    scratch.release();
    stack_end_command(true);
    EXPECT_EQ(stack_top().re(), x);
    EXPECT_FALSE(hf_pool_holds(x));
    EXPECT_EQ(stack_top().at(W / 2, H / 2), 4.0f);
    expect_stack_arrays_apart("after the undo");
    run("clear");
    EXPECT_EQ(hf_pool_bytes(), 0u);
}

TEST(StorePool, TheStackShrinkingGivesMemoryBack) {
    fresh_stack(4);
    const std::string c = "const 1 " + std::to_string(W) + " " + std::to_string(H);
    run(c.c_str());
    run("dup");
    run("dup");
    run("pop");  // one array's worth may wait for reuse: the stack holds more
    EXPECT_GT(hf_pool_bytes(), 0u);
    EXPECT_LE(hf_pool_bytes(), 2 * stack_bytes());
    run("pop");
    run("pop");  // an empty stack keeps nothing
    EXPECT_EQ(hf_pool_bytes(), 0u);
}

TEST(StorePool, KeepRealShrinksALargeComplexArrayInPlace) {
    fresh_stack();
    hf_entry e;
    ASSERT_EQ(hf_alloc_complex(e, W, H, "c"), 0);
    for (size_t i = 0; i < e.floats(); i++) e.re()[i] = float(i % 977);
    hf_push(std::move(e));
    ASSERT_EQ(keep_real(), 0);
    const hf_entry& x = stack_top();
    EXPECT_EQ(x.complex, 0);
    size_t wrong = 0;
    for (size_t i = 0; i < x.count(); i++) wrong += x.re()[i] != float(i % 977);
    EXPECT_EQ(wrong, 0u);
    run("clear");
    EXPECT_EQ(hf_pool_bytes(), 0u);
}

#ifdef POOL_TEST_ASAN
TEST(StorePoolDeathTest, AStalePointerIntoAPooledArrayIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            fresh_stack();
            hf_entry a;
            hf_alloc_real(a, W, H, "a");
            volatile float* stale = a.re();
            a.release();
            (void)stale[W];
        },
        "use-after-poison");
}
#endif

// Arrays made with malloc or calloc (not by the store) may still be given
// to an entry: freeing them is free's business, and the pool never sees them.
TEST(StorePool, ForeignArraysGoToFree) {
    fresh_stack();
    for (size_t n : {size_t(16), size_t(W) * H}) {
        hf_entry e;
        e.data.reset(static_cast<float*>(std::calloc(n, sizeof(float))));
        ASSERT_TRUE(e.data);
        e.xsize = int(n);
        e.ysize = 1;
        const float* was = e.re();
        e.release();
        EXPECT_FALSE(hf_pool_holds(was));
    }
    EXPECT_EQ(hf_pool_bytes(), 0u);
}
