// Operations on the value distribution of the top field.
#pragma once

#include <cstddef>
#include <vector>

// What normalize says of a field whose min is not below its max (or one
// without a finite element); a message line without its newline.
extern const char* const constant_matrix_text;

// (v - min) * (hi - lo) / (max - min) + lo for the n values of s into t (t
// may be s), on every core; max > min. With `extremes`, the least and the
// greatest result go to extremes[0] and extremes[1] (+inf and -inf for none).
void normalize_values(const float* s, float* t, size_t n, float lo, float hi, float min, float max, float* extremes);

// On the top field as there (equalize: a real one); the rows check it.
int hf_normalize(float lo, float hi);
int hf_negate();
int hf_equalize(float weight);
int hf_histogram(int rows);
// Counts of X's real plane in `bins` equal bins between min and max.
int hh_hist(int bins, std::vector<long>& counts);
