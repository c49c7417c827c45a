// Element-wise arithmetic on the top field and between the two top fields.
#pragma once

#include <cstddef>

// oneop: one operation word applied to every element of X's real plane, in
// place; X keeps its slot, size, kind and name. See oneop.cpp for the words.
int oneop(const char* word, double value, double softness);
// composit: X laid onto Y at (xoff, yoff) and combined element by element; the
// result takes Y's place and X is removed. See composit.cpp for the words.
int composit(const char* word, int xoff, int yoff);

// Folds the smallest and largest of p[0..n) into lo and hi, which hold the
// range found so far (start both at the first element). The result is that of
// a scan in storage order: an element that is not a number never enters a
// range that did not begin with one.
void range_fold(const float* p, size_t n, float& lo, float& hi);
