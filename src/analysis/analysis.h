// Tile test, smoothing, differences, peak and sample.
#pragma once

#include "core/words.h"
#include "store/hf.h"

// 1 when e wraps around its edges, 0 when not. Quiet (report 0) honours
// tile_mode; with report 1 it always measures and prints the figures.
int hf_tilable(const hf_entry& e, int report);
// The same on the top entry; 2 (with the stack-empty message) when there is none.
int hf_tilable_top(int report);

int hf_smooth(double factor);
int hf_nsmooth(int count, double lo, double hi);
int hf_diff(const char* word);
int hf_lslope(const char* word, double threshold, int count);
int hf_peak(double fx, double fy);
int hf_sample(const command& c);
