/*
 * Checks the stack of fields and its allocator: pushing, copying, popping and rotating entries,
 * and refusing bad sizes. stack_slot(0) is the top and higher numbers lie deeper, while
 * stack.slots is the ring's raw storage. Single-element fields serve as labels, so an order of
 * entries can be read from their values.
 */
#include <gtest/gtest.h>

#include "store/hf.h"
#include "store/stack_cmds.h"
#include "test_util.h"

TEST(Store, PushingOntoAFullRingDropsTheDeepest) {
    fresh_stack(4);
    for (int k = 1; k <= 5; k++) push_real(1, 1, {float(k)});
    EXPECT_EQ(stack_slot(0).data[0], 5);
    EXPECT_EQ(stack_slot(3).data[0], 2);
    int full = 0;
    for (int i = 0; i < 4; i++) full += !stack.slots[i].empty();
    EXPECT_EQ(full, 4);
}

TEST(Store, AllocationGivesZerosAndRefusesBadSizes) {
    fresh_stack();
    hf_entry e;
    ASSERT_EQ(hf_alloc_complex(e, 3, 2, "averyveryverylongname"), 0);
    // Names are cut to 14 characters.
    EXPECT_STREQ(e.name, "averyveryveryl");
    EXPECT_EQ(e.floats(), 12u);
    for (size_t i = 0; i < e.floats(); i++) EXPECT_EQ(e.data[i], 0.0f);
    EXPECT_EQ(e.min, 0.0f);
    hf_entry bad;
    std::string said = capture_output([&] {
        EXPECT_EQ(hf_alloc_real(bad, 0, 5, "x"), 1);
        // 2^17 x 2^17 is 2^34 points, a product that would wrap to 0 in 32 bits; the complex size
        // below needs about 2^65 bytes, more than 64 bits can hold.
        EXPECT_EQ(hf_alloc_real(bad, 65536 * 2, 65536 * 2, "x"), 1);
        EXPECT_EQ(hf_alloc_complex(bad, 2147483647, 2147483647, "x"), 1);
    });
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(said, "Error: matrix size 0 x 5 is not positive.\nError: out of memory.\nError: out of memory.\n");
}

TEST(Store, RangeCoversTheRealPlaneOnly) {
    fresh_stack();
    push_complex(2, 1, {1, 3}, {-9, 9});
    EXPECT_EQ(stack_top().min, 1);
    EXPECT_EQ(stack_top().max, 3);
    push_real(2, 2, {4, 4, 4, 4});
    EXPECT_EQ(hf_update_range(), 0);
    EXPECT_EQ(stack_top().min, stack_top().max);
}

TEST(Store, CopyIsDeepAndPopEmptiesTheSlot) {
    fresh_stack();
    push_complex(2, 1, {1, 2}, {3, 4}, "orig");
    ASSERT_EQ(hf_dup(), 0);
    // The imaginary plane follows the real one, so data[3] is the second imaginary value; the
    // original's 4 must survive the write.
    stack_top().data[3] = 99;
    EXPECT_EQ(stack_slot(1).data[3], 4);
    EXPECT_STREQ(stack_top().name, "orig");
    EXPECT_EQ(stack_top().complex, 1);
    EXPECT_EQ(hf_pop(), 0);
    EXPECT_EQ(hf_pop(), 0);
    EXPECT_EQ(capture_output([] { EXPECT_EQ(hf_pop(), 1); }), "Oops: stack empty.\n");
}

TEST(Store, RotAndRot3OnPartlyAndFullyFilledStacks) {
    fresh_stack(4);
    push_real(1, 1, {1});  // P
    push_real(1, 1, {2});  // Q
    push_real(1, 1, {3});  // R
    // The first values from the top down, with -1 for an empty slot.
    auto order = [] {
        std::vector<float> v;
        for (int i = 0; i < 4; i++) v.push_back(stack_slot(i).empty() ? -1 : stack_slot(i).data[0]);
        return v;
    };
    ASSERT_EQ(hf_rot(), 0);
    // rot brings the deepest filled entry to the top: 3, 2, 1 becomes 1, 3, 2. rot3 does the same
    // among the top three only.
    EXPECT_EQ(order(), (std::vector<float>{1, 3, 2, -1}));
    ASSERT_EQ(hf_rot3(), 0);
    EXPECT_EQ(order(), (std::vector<float>{2, 1, 3, -1}));
    push_real(1, 1, {4});
    ASSERT_EQ(hf_rot3(), 0);  // the fourth entry stays in place
    EXPECT_EQ(order(), (std::vector<float>{1, 4, 2, 3}));
    ASSERT_EQ(hf_rot(), 0);  // the whole full stack turns
    EXPECT_EQ(order(), (std::vector<float>{3, 1, 4, 2}));
}

// Both slots are full, so a push before the size is checked would already have dropped the deepest
// entry.
TEST(Store, ZeroAndConstLeaveTheStackAloneOnFailure) {
    fresh_stack(2);
    push_real(1, 1, {1});
    push_real(1, 1, {2});
    capture_output([] {
        EXPECT_EQ(hf_zero(-1, 4), 1);
        EXPECT_EQ(hf_const(100000, 100000, 1.0), 1);
    });
    EXPECT_EQ(stack_slot(0).data[0], 2);
    EXPECT_EQ(stack_slot(1).data[0], 1);
}
