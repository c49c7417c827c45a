// Height-field matrices and the ring stack that holds them.
//
// Element (column x, row y) of a matrix is data[y * xsize + x]. A complex matrix
// holds the real plane (N = xsize * ysize floats) followed by the imaginary plane;
// the planes are not interleaved. min and max always describe the real plane.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "store/geo.h"

struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
// Frees an element array: a large one of the store's (hf_alloc_*) may go to
// the store's pool of free arrays for the next matrix of its size; any other
// (small, or made with malloc or calloc) goes to free.
void hf_free_elements(float* p) noexcept;
struct elements_deleter {
    void operator()(float* p) const noexcept { hf_free_elements(p); }
};
// Element arrays come from the store's allocator (see hf_alloc_real): large
// ones on huge pages, touched first by every core, reused from a small pool.
using float_array = std::unique_ptr<float[], elements_deleter>;

// One matrix, also one stack slot. Moving an entry moves the ownership of its
// elements; an entry whose data is null is an empty slot.
struct hf_entry {
    float_array data;    // the elements; null = no matrix
    int xsize = 0;       // number of columns
    int ysize = 0;       // number of rows
    float min = 0;       // cached smallest value of the real plane
    float max = 0;       // cached largest value of the real plane
    int complex = 0;     // 0 real, 1 complex (imaginary plane follows)
    char name[16] = {};  // at most 14 characters and a terminator
    hf_geo_ptr geo;      // georeference, CRS, nodata and unit; null for none

    bool empty() const { return !data; }
    // N, the number of elements of one plane.
    size_t count() const { return size_t(xsize) * size_t(ysize); }
    // Number of floats held: N, or 2N for a complex matrix.
    size_t floats() const { return complex ? 2 * count() : count(); }
    float* re() { return data.get(); }
    const float* re() const { return data.get(); }
    float* im() { return data.get() + count(); }
    const float* im() const { return data.get() + count(); }
    float& at(int x, int y) { return data[size_t(y) * size_t(xsize) + size_t(x)]; }
    float at(int x, int y) const { return data[size_t(y) * size_t(xsize) + size_t(x)]; }

    void set_name(const char* s);  // keeps the first 14 characters
    void release();                // frees the elements and the geography: the slot becomes empty
};

// The ring of slots. X is slots[top], Y the slot below it, and so on around the ring.
struct hf_stack {
    std::unique_ptr<hf_entry[]> slots;  // stacksize slots
    int stacksize = 0;                  // number of slots, at least 2 once running
    int top = 0;                        // index of X's slot
};

extern hf_stack stack;

// Slot at `depth` positions below the top (0 = X, 1 = Y, 2 = Z), wrapping.
hf_entry& stack_slot(int depth);
inline hf_entry& stack_top() { return stack_slot(0); }

// (Re)create the stack with n empty slots; 0 or 1 (message on failure).
int stack_init(int n);
// 0 when X holds a matrix; otherwise "Oops: stack empty.\n" and 1.
int stack_empty();

// Checks that an xsize x ysize matrix of `planes` planes can be held: sizes of 0
// or less, planes of more than INT_MAX elements (the readers' limit, the one
// rule for every result) and arrays larger than the machine's memory are
// refused with a message. Returns 0 when the size is acceptable.
int hf_check_size(int xsize, int ysize, int planes);
// 1 when an array of `bytes` bytes is within the same limit (the machine's
// memory), for the working arrays that are not matrices.
int hf_fits_memory(unsigned long long bytes);
// Give `e` a new zeroed real (complex) matrix. On failure prints the message,
// returns 1 and leaves `e` unchanged. The entry's old array is not released
// by a failed call; a successful one replaces it. A large array is on huge
// pages and already touched on every core (or reused from the pool), so that
// the operation writing it meets no page faults.
int hf_alloc_real(hf_entry& e, int xsize, int ysize, const char* name);
int hf_alloc_complex(hf_entry& e, int xsize, int ysize, const char* name);
// The same (complex = 1: hf_alloc_complex) for a result that the threads are
// about to write. Same messages and results.
int hf_alloc_result(hf_entry& e, int xsize, int ysize, const char* name, int complex = 0);
// The same with every element set to `value` (const): one pass over the
// fresh array on every core, which is also its first touch.
int hf_alloc_filled(hf_entry& e, int xsize, int ysize, const char* name, float value);
// A work array of `floats` floats whose contents are not set (a reader's
// file bytes, for instance), from the same allocator; null when refused.
float_array hf_scratch(size_t floats);
// Shrinks an array of the store's to its first `floats` elements (keep_real
// drops an imaginary plane): the array that holds them, which may have
// moved; never fails (a refused shrink keeps the larger array).
float* hf_shrink_elements(float* p, size_t floats) noexcept;
// The store's pool of freed large arrays: a freed array waits there for the
// next matrix of the same size (reused without the page faults of fresh
// memory), at most a few at a time. At the end of each command, and when the
// stack is made anew, the pool gives back to the system whatever exceeds the
// memory the stack's matrices hold twice over (a command's result and its
// work arrays), so a cleared stack leaves it empty.
size_t hf_pool_bytes();
// Whether p lies inside an array the pool holds (tests).
bool hf_pool_holds(const void* p);
// Gives pooled memory back until the pool holds at most `keep` bytes.
void hf_pool_trim(size_t keep);
// Bytes the stack's matrices hold (the pool's allowance).
size_t stack_bytes();
// Deep copy of src into dst (size, kind, range, name, elements); 0 or 1.
int hf_copy(hf_entry& dst, const hf_entry& src);

// Store e one place above the top (releasing what that slot held).
void hf_push(hf_entry&& e);
// Store e in X's place, releasing X's elements. A result of X's size without
// geography of its own takes X's (set e.geo = geo_dropped() for none).
void hf_replace_top(hf_entry&& e);
// Recompute X's min and max; 1 with the stack-empty message when there is no X.
int hf_update_range();
// Recompute min and max of any entry from its real plane, part by part on
// every core: the range of its finite elements (NaN and infinities are left
// out); a plane without a finite element has the range one scan in storage
// order from the first element gives.
void hf_range(hf_entry& e);

// Folds the smallest and largest of p[0..n) into lo and hi, which hold the
// range found so far (start both at the first element), as that scan does.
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
// Settles a range lo .. hi taken from p[0..n) by the store's scan: when it is
// finite it is already the range of the finite elements and stays; otherwise
// (an infinity in the plane, or NaN first) it becomes the range of the finite
// elements, so that one nodata or infinite value does not take the range
// with it. A plane without a finite element keeps the scan's range.
void range_settle(const float* p, size_t n, float& lo, float& hi);

// The tile test (grid/tile.h) on e's real plane and range: 1 when e wraps
// around its edges, 0 when not. Quiet (report 0) honours tile_mode, and in
// AUTO a field placed on the earth (a georeference) never wraps; with report
// 1 it always measures and prints the figures. An entry without elements
// gives 1.
int hf_tilable(const hf_entry& e, int report);
// Release X and move the top down one place; 1 on an empty stack.
int hf_pop();

// Undo of the stack's structure for a command that is interrupted. While a
// command runs, the entries the store releases (a push over the deepest slot,
// a replaced top, a pop, a cleared or resized stack) are kept aside instead
// of freed; stack_end_command then either frees them or, when the command is
// to be undone, puts every slot back as stack_begin_command found it (moves
// of the element arrays, no copies) and releases what was built meanwhile.
// Changes to the elements themselves are the operations' own business.
void stack_begin_command();
void stack_end_command(bool undo);
