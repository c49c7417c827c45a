/*
 * Checks composit, which combines the top matrix X with the Y below it, element by element, under
 * a word and an offset. Each case starts from fresh_stack, pushes Y before X, sets the tile mode
 * where wrapping matters, and then reads the result from the top of the shared stack. The cases
 * cover the arithmetic, placement and wrapping of a smaller X, real with complex operands, the
 * stored range and name, and the state of the stack after a refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "test_util.h"

namespace {

// Y = (1, 2, 3, 4) below X = (1, 1, 2, 0), both 2 x 2.
void push_pair() {
    // Push order decides the roles: the matrix pushed last is on top and becomes X, so sub gives y
    // - x and div gives y / x.
    push_real(2, 2, {1, 2, 3, 4}, "y");
    push_real(2, 2, {1, 1, 2, 0}, "x");
}

// An 8 x 8 Y of zeros under a 2 x 2 X of ones.
void push_patch() {
    push_real(8, 8, {}, "y");
    push_real(2, 2, {1, 1, 1, 1}, "x");
}

// The positions (x + 8 y) of the changed elements of the 8 x 8 result.
std::vector<int> changed() {
    std::vector<int> at;
    std::vector<float> v = top_values();
    // Works because Y is all zeros and X all ones: after an add, a nonzero element is one the
    // patch reached.
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] != 0) at.push_back(int(i));
    return at;
}

// Walks the whole ring down from the top, so an entry left behind in a deeper slot is counted too.
int count_entries() {
    int n = 0;
    for (int d = 0; d < stack.stacksize; d++) n += !stack_slot(d).empty();
    return n;
}

}  // namespace

// The last column has X = 0 and pins the edge cases: 4 / 0 gives 0 rather than infinity, and 4 to
// the power 0 gives 1. compos keeps the larger element and comneg the smaller; both are also taken
// abbreviated and in capitals.
TEST(Composit, EveryWordOnTwoSmallFields) {
    struct word_case {
        const char* word;
        std::vector<float> want;
    } cases[] = {
        {"add", {2, 3, 5, 4}},    {"sub", {0, 1, 1, 4}},
        {"mul", {1, 2, 6, 0}},    {"div", {1, 2, 1.5, 0}},
        {"exp", {1, 2, 9, 1}},    {"rmag", {float(std::sqrt(2.0)), float(std::sqrt(5.0)), float(std::sqrt(13.0)), 4}},
        {"compos", {1, 2, 3, 4}}, {"com", {1, 2, 3, 4}},
        {"COMPOS", {1, 2, 3, 4}}, {"comneg", {1, 1, 2, 0}},
        {"comn", {1, 1, 2, 0}},   {"COMNEG", {1, 1, 2, 0}},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(c.word);
        fresh_stack();
        push_pair();
        // Starts at a value composit should not return, so the 0 checked below must come from the
        // call.
        int rc = -1;
        EXPECT_EQ(capture_output([&] { rc = composit(c.word, 0, 0); }, true), "");
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(count_entries(), 1);
        const hf_entry& r = stack_top();
        EXPECT_STREQ(r.name, c.word);
        EXPECT_EQ(r.xsize, 2);
        EXPECT_EQ(r.ysize, 2);
        EXPECT_EQ(r.complex, 0);
        std::vector<float> got = top_values();
        for (size_t i = 0; i < 4; i++) EXPECT_FLOAT_EQ(got[i], c.want[i]) << "at " << i;
        EXPECT_EQ(r.min, *std::min_element(got.begin(), got.end()));
        EXPECT_EQ(r.max, *std::max_element(got.begin(), got.end()));
    }
}

// Negative operands are replaced by 0 before the power is taken: (-1, 2) becomes 0^2 = 0, (3, -2)
// becomes 3^0 = 1, and 0^0 counts as 1.
TEST(Composit, ExpCountsNegativesAsZero) {
    fresh_stack();
    push_real(3, 1, {-1, 3, 0}, "y");
    push_real(3, 1, {2, -2, 0}, "x");
    ASSERT_EQ(composit("exp", 0, 0), 0);
    EXPECT_EQ(top_values(), (std::vector<float>{0, 1, 1}));
}

// A comparison with NaN is false, so X does not displace Y in either column: 5 against NaN stays
// 5, and NaN against 7 stays NaN.
TEST(Composit, MaximumAndMinimumKeepYAgainstNotANumber) {
    const float nan = std::nanf("");
    fresh_stack();
    push_real(2, 1, {5, nan}, "y");
    push_real(2, 1, {nan, 7}, "x");
    ASSERT_EQ(composit("compos", 0, 0), 0);
    EXPECT_EQ(top_values()[0], 5);
    EXPECT_TRUE(std::isnan(top_values()[1]));
}

// At offset (7, 7) the patch covers columns and rows 7 and 8. Wrapped, 8 becomes 0, which gives
// positions 0, 7, 56 and 63; cut off, just 7 + 8 * 7 = 63 remains.
TEST(Composit, PatchAtTheCornerWrapsOnlyWhenTiling) {
    struct tiling_case {
        int mode;
        std::vector<int> at;
    } cases[] = {
        {TILE_ON, {0, 7, 56, 63}},
        {TILE_OFF, {63}},
        {TILE_AUTO, {0, 7, 56, 63}},  // a flat Y tiles
    };
    for (const tiling_case& c : cases) {
        SCOPED_TRACE(c.mode);
        fresh_stack();
        vars.tile_mode = c.mode;
        push_patch();
        ASSERT_EQ(composit("add", 7, 7), 0);
        EXPECT_EQ(changed(), c.at);
        EXPECT_EQ(stack_top().xsize, 8);
        EXPECT_EQ(stack_top().max, 1);
    }
}

// Offset (3, 2) starts at 3 + 8 * 2 = 19. With tiling, offsets are taken modulo Y's size even when
// far negative: -9 and -17 both land on 7, the same as -1. A patch wholly outside an untiled Y
// still succeeds and changes nothing. The lowest int is included because negating it or
// subtracting from it would overflow.
TEST(Composit, OffsetsPlaceThePatch) {
    struct offset_case {
        int mode, xoff, yoff;
        std::vector<int> at;
    } cases[] = {
        {TILE_OFF, 0, 0, {0, 1, 8, 9}},
        {TILE_OFF, 3, 2, {19, 20, 27, 28}},
        {TILE_OFF, 7, 0, {7, 15}},
        {TILE_ON, 7, 0, {0, 7, 8, 15}},
        {TILE_OFF, 0, 7, {56, 57}},
        {TILE_ON, 0, 7, {0, 1, 56, 57}},
        // Negative offsets put the patch partly before the first row and column.
        {TILE_OFF, -1, -1, {0}},
        {TILE_ON, -1, -1, {0, 7, 56, 63}},
        {TILE_OFF, -2, 0, {}},
        {TILE_ON, -9, -17, {0, 7, 56, 63}},
        {TILE_OFF, -2147483647 - 1, 0, {}},
    };
    for (const offset_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.xoff) + " " + std::to_string(c.yoff));
        fresh_stack();
        vars.tile_mode = c.mode;
        push_patch();
        ASSERT_EQ(composit("add", c.xoff, c.yoff), 0);
        EXPECT_EQ(changed(), c.at);
    }
}

TEST(Composit, EqualSizesWrapEveryElement) {
    // Shifted by (1, 1) on a tiling field, X's last element lands on Y's first.
    fresh_stack();
    vars.tile_mode = TILE_ON;
    push_real(3, 2, {10, 20, 30, 40, 50, 60}, "y");
    push_real(3, 2, {1, 2, 3, 4, 5, 6}, "x");
    ASSERT_EQ(composit("add", 1, 1), 0);
    // X's 6 at (2, 1) moves to (3, 2), which wraps to (0, 0): 10 + 6 = 16. X's first element lands
    // on 50 and gives 51.
    EXPECT_EQ(top_values(), (std::vector<float>{16, 24, 35, 43, 51, 62}));

    // Without tiling only the covered part changes; the rest keeps Y.
    fresh_stack();
    vars.tile_mode = TILE_OFF;
    push_real(3, 2, {10, 20, 30, 40, 50, 60}, "y");
    push_real(3, 2, {1, 2, 3, 4, 5, 6}, "x");
    ASSERT_EQ(composit("sub", 1, 1), 0);
    EXPECT_EQ(top_values(), (std::vector<float>{10, 20, 30, 40, 49, 58}));
    // The minimum 10 lies outside the covered part, so the range must take in the untouched
    // elements as well.
    EXPECT_EQ(stack_top().min, 10);
    EXPECT_EQ(stack_top().max, 58);
}

// Just the real planes are combined, whichever operand is complex. In the mul case 20 * 2 = 40,
// while the imaginary -2 stays as it is instead of being scaled to -4. The range follows the real
// plane.
TEST(Composit, MixedKindsKeepTheComplexOperandsImaginaryPlane) {
    fresh_stack();
    push_real(2, 1, {1, 2}, "y");
    push_complex(2, 1, {10, 20}, {-1, -2}, "x");
    ASSERT_EQ(composit("add", 0, 0), 0);
    const hf_entry& r = stack_top();
    EXPECT_EQ(r.complex, 1);
    EXPECT_EQ(r.re()[0], 11);
    EXPECT_EQ(r.re()[1], 22);
    EXPECT_EQ(r.im()[0], -1);
    EXPECT_EQ(r.im()[1], -2);
    EXPECT_EQ(r.min, 11);
    EXPECT_EQ(r.max, 22);

    fresh_stack();
    push_complex(2, 1, {10, 20}, {-1, -2}, "y");
    push_real(2, 1, {1, 2}, "x");
    ASSERT_EQ(composit("mul", 0, 0), 0);
    EXPECT_EQ(stack_top().complex, 1);
    EXPECT_EQ(stack_top().re()[1], 40);
    EXPECT_EQ(stack_top().im()[1], -2);
}

// Word matching is case-sensitive for ADD and Rmag, unlike COMPOS, which is accepted.
TEST(Composit, RefusalsLeaveTheStackAsItWas) {
    struct refusal {
        const char* name;
        void (*setup)();
        const char* word;
        const char* message;
    } cases[] = {
        {"empty stack", [] {}, "add", "add: two matrices required for operation.\n"},
        {"one matrix",
         [] {
             push_real(2, 2, {1, 2, 3, 4});
         },
         "sub", "sub: two matrices required for operation.\n"},
        {"X wider than Y",
         [] {
             push_real(2, 2, {});
             push_real(3, 1, {});
         },
         "mul", "mul: X matrix dim's must equal to or less than Y dim.\n"},
        {"X higher than Y",
         [] {
             push_real(2, 2, {});
             push_real(1, 3, {});
         },
         "mul", "mul: X matrix dim's must equal to or less than Y dim.\n"},
        {"two complex",
         [] {
             push_complex(2, 1, {}, {});
             push_complex(2, 1, {}, {});
         },
         "add", "error: add can't handle two complex operands\n"},
        {"mixed sizes",
         [] {
             push_real(4, 4, {});
             push_complex(2, 2, {}, {});
         },
         "div", "can't div real & complex matrices of different size.\n"},
        {"unknown word", push_pair, "ADD", "Unknown operation type ADD.\n"},
        {"unknown word", push_pair, "Rmag", "Unknown operation type Rmag.\n"},
        {"unknown word", push_pair, "cxx", "Unknown operation type cxx.\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.word);
        fresh_stack();
        c.setup();
        int top = stack.top, entries = count_entries();
        // Comparing the buffer's address, not its values, shows that the top entry was neither
        // replaced nor reallocated.
        const float* data = stack_top().data.get();
        int rc = 0;
        EXPECT_EQ(capture_output([&] { rc = composit(c.word, 0, 0); }, true), c.message);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(stack.top, top);
        EXPECT_EQ(count_entries(), entries);
        EXPECT_EQ(stack_top().data.get(), data);
    }
}

TEST(Composit, UnknownWordGoesToTheErrorStream) {
    fresh_stack();
    push_pair();
    // The inner capture takes standard output and the outer one, with true, the error stream, so
    // the two can be checked apart.
    std::string standard_output;
    std::string error_stream =
        capture_output([&] { standard_output = capture_output([] { composit("ADD", 0, 0); }); }, true);
    EXPECT_EQ(standard_output, "");
    EXPECT_EQ(error_stream, "Unknown operation type ADD.\n");
}

// An offset equal to Y's size is already too large, tried once in x and once in y. Unlike the
// other refusals, this one leaves Y on top.
TEST(Composit, OffsetBeyondYMovesTheTopDown) {
    for (int xoff : {8, 0}) {
        SCOPED_TRACE(xoff);
        fresh_stack();
        push_patch();
        const float* x = stack_top().data.get();
        int rc = 0;
        EXPECT_EQ(capture_output([&] { rc = composit("add", xoff, 8 - xoff); }),
                  "add: offset is larger than HF dimension.\n");
        EXPECT_EQ(rc, 1);
        EXPECT_STREQ(stack_top().name, "y");
        EXPECT_EQ(stack_top().xsize, 8);
        // X is not released: it is now the deepest entry of the ring.
        EXPECT_EQ(stack_slot(stack.stacksize - 1).data.get(), x);
        // Y was the bottom entry, so the slot below it has no data.
        EXPECT_EQ(stack_slot(1).data.get(), nullptr);
    }
}

// X's 9 wraps to (0, 0), 2 to (2, 0) and 1 to (0, 2), while -5 stays at (2, 2). Row 2 alone would
// give a maximum of 1, so the range has to include the wrapped row 0, where the 9 is.
TEST(Composit, RangeCoversTheWrappedRows) {
    // X at (2, 2) on a tiling 3 x 3 Y: its later rows and columns land first.
    fresh_stack();
    vars.tile_mode = TILE_ON;
    push_real(3, 3, {}, "y");
    push_real(2, 2, {-5, 1, 2, 9}, "x");
    ASSERT_EQ(composit("add", 2, 2), 0);
    EXPECT_EQ(top_values(), (std::vector<float>{9, 0, 2, 0, 0, 0, 1, 0, -5}));
    EXPECT_EQ(stack_top().min, -5);
    EXPECT_EQ(stack_top().max, 9);
}

// The longer word still selects the maximum. Its 15 letters are cut to 14 in the entry's name.
TEST(Composit, ResultIsNamedAfterTheWordAsTyped) {
    fresh_stack();
    push_pair();
    ASSERT_EQ(composit("compositionally", 0, 0), 0);
    EXPECT_STREQ(stack_top().name, "compositionall");
    EXPECT_EQ(top_values(), (std::vector<float>{1, 2, 3, 4}));
}
