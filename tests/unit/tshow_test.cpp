/*
 * Checks the character picture of the top matrix by comparing captured output with strings worked
 * out beforehand. Each test resets the stack and pushes its field first, because tshow reads the
 * stack top and scales by the range stored with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display.h"
#include "shell/shell.h"
#include "test_util.h"

// A field whose value is its column number: each character's ramp index is
// trunc(mean * 9.999 / (xsize - 1)).
static void push_columns(int xs, int ys) {
    hf_entry e;
    hf_alloc_real(e, xs, ys, "cols");
    for (int y = 0; y < ys; y++)
        for (int x = 0; x < xs; x++) e.at(x, y) = float(x);
    hf_range(e);
    hf_push(std::move(e));
}

TEST(Tshow, BlockMeansOnTheTenStepRamp) {
    fresh_stack();
    push_columns(100, 50);
    std::string pic = capture_output([] { EXPECT_EQ(tshow(10, 5), 0); });
    // Block j covers columns 10j..10j+9, mean 10j + 4.5.
    std::string row;
    // Block 0 gives 0.45, a blank, and block 9 gives 9.54, an H. The factor 9.999 keeps even the
    // maximum at index 9.
    for (int j = 0; j < 10; j++) row += " .-+*o%#@H"[int((10 * j + 4.5) * 9.999 / 99)];
    std::string want;
    for (int i = 0; i < 5; i++) want += row + "\n";
    EXPECT_EQ(pic, want);
}

TEST(Tshow, OneHighElementRaisesItsBlockByItsShareOnly) {
    fresh_stack();
    hf_entry e;
    hf_alloc_real(e, 4, 4, "spike");
    e.at(0, 0) = 1.0f;  // the 2x2 top-left block has mean 0.25
    // 0.25 * 9.999 is 2.49, so index 2, the minus sign.
    hf_range(e);
    hf_push(std::move(e));
    EXPECT_EQ(capture_output([] { tshow(2, 2); }), "- \n  \n");
}

TEST(Tshow, WidthsBeyondTheFieldRepeatColumnsAndEmptyPicturesArePlain) {
    fresh_stack();
    push_columns(2, 1);
    // Four characters over two columns show columns 0 0 1 1.
    EXPECT_EQ(capture_output([] { EXPECT_EQ(tshow(4, 2), 0); }), "  HH\n  HH\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(tshow(0, 3), 0); }), "\n\n\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(tshow(-5, 2), 0); }), "\n\n");
    EXPECT_EQ(capture_output([] { EXPECT_EQ(tshow(5, 0), 0); }), "");
}

TEST(Tshow, RefusesEmptyStacksAndConstantFields) {
    fresh_stack();
    EXPECT_EQ(capture_output([] { EXPECT_EQ(exec_line("tshow"), 1); }), "Oops: stack empty.\n");
    push_real(2, 2, {0, 0, 0, 0});
    EXPECT_EQ(capture_output([] { EXPECT_EQ(tshow(78, 22), 1); }),
              "Error: tshow: cannot show constant matrix (min = max).\n");
}

TEST(Tshow, ComplexFieldsShowTheirRealPlaneAndStaleRangesStayOnTheRamp) {
    fresh_stack();
    // The imaginary plane falls from left to right, so showing it would reverse the picture.
    push_complex(2, 1, {0, 1}, {5, -5});
    EXPECT_EQ(capture_output([] { tshow(2, 1); }), " H\n");
    // The range stays 0 to 1 because hf_range is not run again; -7 and 7 must land on the ramp's
    // two ends.
    stack_top().data[1] = 7;  // outside the cached range
    stack_top().data[0] = -7;
    EXPECT_EQ(capture_output([] { tshow(2, 1); }), " H\n");
}
