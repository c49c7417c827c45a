// Quarter turns, clipping, resampling, tapering, halving, doubling, joining.
// zedge, half and double take the top field as there (real for half and
// double): their rows check it.
#pragma once

int rotate(int angle);
int clip(int x0, int y0, int width, int height);
int rescale(int new_xsize, int new_ysize);
int zedge(double edge, double power);
int half();
int double_hf(double roughness, double offset);
int join(int horizontal);
