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
// composit: X laid onto Y at (xoff, yoff) and combined element by element; the
// result takes Y's place and X is removed. See composit.cpp for the words.
int composit(const char* word, int xoff, int yoff);

