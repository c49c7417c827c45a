// The real-to-complex path of the Fourier filters of a real field.
#pragma once

#include <functional>

struct hf_entry;

// The gain g(i, j) of the folded frequency (i, j), 0 <= i <= xsize / 2,
// 0 <= j <= ysize / 2; a function of the radius alone (g(i, j) = g(j, i)).
using filter_gain = std::function<double(int i, int j)>;

// The real field x filtered as the complex filter with gains g would filter
// its spectrum (transform, filter, inverse transform normalised by the
// element count, real part) into `result`, a new real matrix named as x.
// `step` is told of each step ("FFT...", "filter...", "IFFT...") as it
// begins. 0; 1 when memory or a plan could not be had ("Error: out of
// memory.") or an interrupt stopped it (x is never changed).
int real_fourier_filter(const hf_entry& x, hf_entry& result, const filter_gain& gain,
                        const std::function<void(const char*)>& step);
