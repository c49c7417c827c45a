// The passes of the neighbourhood operations on bare planes: s, w x h row by
// row, is read and t written (t != s), under the edge rule `wrap`. The
// commands run them on the stack's fields and the kernels on any array. Each
// returns 0, or 1 when an interrupt stopped it part way.
#pragma once

// smooth: h + f * (mean of the four neighbours - h).
int smooth_pass(const float* s, float* t, int w, int h, bool wrap, double f);
// nsmooth: the neighbour mean for elements strictly inside (lo, hi).
int nsmooth_pass(const float* s, float* t, int w, int h, bool wrap, double lo, double hi);

enum measure { SLOPE_MEASURE, CURVE_MEASURE };
// diff (slope) and dif2 (curvature): the measure of every element.
int measure_pass(const float* s, float* t, int w, int h, measure m, bool wrap);
// lslope / lcurve: the neighbour mean where the measure exceeds a; t null
// counts only. The number of such elements goes to *changed.
int lslope_pass(const float* s, float* t, int w, int h, measure m, bool wrap, double a, long* changed);
