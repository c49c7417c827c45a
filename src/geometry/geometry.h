// Quarter turns, clipping, resampling, tapering, halving, doubling, joining.
// Each takes the top field as there (real for clip, half and double, and
// for join also the field under it with a stack of two or more): their rows
// check it. rotate refuses a complex field after the angle.
#pragma once

int rotate(int angle);
int clip(int x0, int y0, int width, int height);
int rescale(int new_xsize, int new_ysize);
int zedge(double edge, double power);
int half();
int double_hf(double roughness, double offset);
int join(int horizontal);
