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

// Folds the smallest and largest of p[0..n) into lo and hi, which hold the
// range found so far (start both at the first element). The result is that of
// a scan in storage order: an element that is not a number never enters a
// range that did not begin with one.
void range_fold(const float* p, size_t n, float& lo, float& hi);

// The range of one part of a plane, for ranges taken part by part on several
// threads: `any` once the part has shown a number.
struct range_part {
    float lo = 0, hi = 0;
    bool any = false;
};
// Folds p[0..n) into the part; elements that are not numbers before its first
// number are skipped.
void range_part_fold(const float* p, size_t n, range_part& part);
// The parts of a plane, in storage order, folded into lo and hi: the range a
// scan in storage order from `first`, the plane's first element, gives.
void range_parts_merge(const std::vector<range_part>& parts, float first, float& lo, float& hi);

// hf_range on every core: the min and max of e's real plane that one scan in
// storage order from the first element gives.
void range_parallel(hf_entry& e);
// The same on X (hf_update_range); 1 with the stack-empty message when there is none.
int update_range_parallel();

// hf_alloc_real / hf_alloc_complex (complex = 1) for a result that the
// threads are about to write: the untouched array asks for huge pages first,
// which halves the cost of its first writing. Same messages and results.
int hf_alloc_result(hf_entry& e, int xsize, int ysize, const char* name, int complex = 0);
