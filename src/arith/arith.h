// Element-wise arithmetic on the top field and between the two top fields.
#pragma once

// One operation word applied to every element of X's real plane, in place.
int oneop(const char* word, double value, double softness);
// X laid onto Y at (xoff, yoff) and combined element by element; X is removed.
int composit(const char* word, int xoff, int yoff);
