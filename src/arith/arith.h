// Element-wise arithmetic on the top field and between the two top fields.
#pragma once

#include <cstddef>
#include <vector>

// oneop: one operation word applied to every element of X's real plane; X
// keeps its slot, size, kind and name (an interrupt leaves it unchanged). See oneop.cpp for the words.
int oneop(const char* word, double value, double softness);
struct hf_entry;
// The same on any entry, on the stack or not (its messages too).
int oneop_on(hf_entry& x, const char* word, double value, double softness);
// The same on bare planes, for the kernels. oneop_check gives 1 (with the
// command's message) for a word or value the command refuses; oneop_plane
// then maps the n elements of s into t (which may be s), quietly (asin prints
// nothing), min and max being s's range; oneop_uses_range tells when that
// range matters (the soft floor and ceiling).
int oneop_check(const char* word, double value);
bool oneop_uses_range(const char* word, double softness);
void oneop_plane(const float* s, float* t, size_t n, const char* word, double value, double softness, float min,
                 float max);
// composit: X laid onto Y at (xoff, yoff) and combined element by element; the
// result takes Y's place and X is removed. See composit.cpp for the words.
int composit(const char* word, int xoff, int yoff);
