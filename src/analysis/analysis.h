// The tile test command, the generic body of the neighbourhood commands,
// smoothing, differences, peak and sample.
#pragma once

#include <functional>

#include "core/words.h"
#include "store/hf.h"

// The tile test (store/hf.h) on the top entry, reported; 2 (with the
// stack-empty message) when there is none.
int hf_tilable_top(int report);

// A plane function: s (w x h) read, t written, under the edge rule `wrap`;
// 0, or 1 when an interrupt stopped it part way.
using plane_fn = std::function<int(const float* s, float* t, int w, int h, bool wrap)>;

// The body of a neighbourhood command on the top field: a result of its
// size named `name` (complex when `complex`, its imaginary plane zeros) with
// geography `geo` (null: the top's), `run` from the top's real plane into
// the result's under the field's edge rule, the result in the top's place
// and its range updated. 0, or 1 (X as it was) when `run` stopped.
int hf_plane_product(const char* name, bool complex, hf_geo_ptr geo, const plane_fn& run);

// The neighbourhood commands on the top field, which the caller has
// checked is there (and real, except for smooth).
int hf_smooth(double factor);
int hf_nsmooth(int count, double lo, double hi);
int hf_diff(const char* word);
int hf_lslope(const char* word, double threshold, int count);
// peak takes the top field as there, real: its row checks it.
int hf_peak(double fx, double fy);
int hf_sample(const command& c);
