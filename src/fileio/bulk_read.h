// The binary readers' way in: the file's bytes in one large read into a work
// array, then converted into the field on every core.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "store/hf.h"

// Reads up to `bytes` bytes of f into dst, in pieces of 64 MiB with an
// interrupt test between them. The number of bytes read (fewer at the end of
// the stream, on an error or an interrupt).
size_t read_bulk(FILE* f, void* dst, size_t bytes);

// A work array of at least `bytes` bytes (contents not set), null when it
// cannot be had.
float_array bulk_buffer(size_t bytes);

// Calls convert(lo, hi) for sub-ranges of [0, n) on every core, ranges of at
// least 64 Ki elements. 0, or 1 when an interrupt stopped it.
int convert_parallel(size_t n, const std::function<void(size_t, size_t)>& convert);
