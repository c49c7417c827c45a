/*
 * Checks how an index beyond a field's edge is brought back inside, by wrapping or by clamping.
 * The table rows go through the direct function and through edge_index, whose flag picks the rule
 * (true wraps), so the two must agree.
 */
#include <gtest/gtest.h>

#include <climits>

#include "grid/edge.h"

// C++'s % keeps the sign of the dividend: -6 % 5 is -1, which must come out as 4. INT_MIN is
// -INT_MAX - 1, so modulo INT_MAX it leaves -1, hence INT_MAX - 1.
TEST(EdgeRule, WrapTakesANonNegativeRemainder) {
    struct wrap_case {
        int i, n, want;
    } cases[] = {
        {0, 5, 0},
        {4, 5, 4},
        {5, 5, 0},
        {7, 5, 2},
        {-1, 5, 4},
        {-5, 5, 0},
        {-6, 5, 4},
        {12, 1, 0},
        {-3, 1, 0},
        {INT_MAX, 7, INT_MAX % 7},
        {INT_MIN, 7, ((INT_MIN % 7) + 7) % 7},
        {INT_MIN, INT_MAX, INT_MAX - 1},
    };
    for (const wrap_case& c : cases) {
        EXPECT_EQ(wrap_index(c.i, c.n), c.want) << c.i << " mod " << c.n;
        EXPECT_EQ(edge_index(c.i, c.n, true), c.want) << c.i << " mod " << c.n;
    }
}

TEST(EdgeRule, ClampStaysInsideTheField) {
    struct clamp_case {
        int i, n, want;
    } cases[] = {
        {0, 5, 0}, {4, 5, 4}, {5, 5, 4}, {-1, 5, 0}, {INT_MIN, 5, 0}, {INT_MAX, 5, 4}, {3, 1, 0},
    };
    for (const clamp_case& c : cases) {
        EXPECT_EQ(clamp_index(c.i, c.n), c.want) << c.i << " in " << c.n;
        EXPECT_EQ(edge_index(c.i, c.n, false), c.want) << c.i << " in " << c.n;
    }
}

TEST(EdgeRule, NeighboursOfTheEdgesOfASmallField) {
    // The left and right neighbours of every column of a 4-wide field.
    const int wrapped[4][2] = {{3, 1}, {0, 2}, {1, 3}, {2, 0}};
    // Clamped, an end column is its own outer neighbour: -1 gives 0 and 4 gives 3.
    const int clamped[4][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}};
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(edge_index(x - 1, 4, true), wrapped[x][0]);
        EXPECT_EQ(edge_index(x + 1, 4, true), wrapped[x][1]);
        EXPECT_EQ(edge_index(x - 1, 4, false), clamped[x][0]);
        EXPECT_EQ(edge_index(x + 1, 4, false), clamped[x][1]);
    }
}
