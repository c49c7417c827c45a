// The eight neighbours of an element, clockwise from the upper left, as
// offsets (x to the right, y downwards). The steps are numbered 1 .. 8:
//
//     1 2 3
//     8 . 4
//     7 6 5
//
// so that 0 can stand for no step (an element that drains nowhere); odd
// steps are the diagonals. ring_dx and ring_dy are the same steps from 0:
// ring_dx[k] is step_dx[k + 1].
#pragma once

inline constexpr int step_dx[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
inline constexpr int step_dy[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};
inline constexpr const int* ring_dx = step_dx + 1;
inline constexpr const int* ring_dy = step_dy + 1;

// The step that points back along step k (0 for 0): a neighbour in
// direction k drains into an element when its own direction is step_back[k].
inline constexpr int step_back[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};

// Step k (0 .. 8) as an offset in a plane of rows w elements long, and ring
// step k (0 .. 7) likewise.
inline constexpr long step_offset(int k, long w) { return step_dy[k] * w + step_dx[k]; }
inline constexpr long ring_offset(int k, long w) { return step_offset(k + 1, w); }
