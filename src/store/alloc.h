// The element arrays of the store, for hf.cpp's entries: the allocator and
// its pool live in alloc.cpp. Other code takes arrays through store/hf.h.
#pragma once

#include <cstddef>

// How a new array's elements begin.
enum class start_as { zero, value, unset };

// A new array of n floats, null when refused; hf_free_elements frees it.
float* new_elements(size_t n, start_as how, float value);
