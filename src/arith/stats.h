// Operations on the value distribution of the top field.
#pragma once

#include <vector>

int hf_normalize(float lo, float hi);
int hf_negate();
int hf_equalize(float weight);
int hf_histogram(int rows);
// Counts of X's real plane in `bins` equal bins between min and max.
int hh_hist(int bins, std::vector<long>& counts);
