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
