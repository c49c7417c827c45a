// Text formats written on every core: rows formatted side by side, each into
// a slot of its own, and written in order, so the file is the same bytes
// whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Writes `rows` rows to f, row y being the text format_row(y, p) puts at p
// (returning the end of what it wrote, at most `row_bound` bytes). Rows are
// formatted a batch at a time (batches of at most about 64 MiB of text).
// 0; 1 when the memory could not be had; 2 when an interrupt stopped it.
int write_text_rows(FILE* f, long rows, size_t row_bound, const std::function<char*(long y, char* p)>& format_row);

// "%e" of v (C locale), the same characters printf writes; returns the end.
char* put_exponent_form(char* p, double v);
