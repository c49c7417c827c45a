// The displays: character picture, grey image and 3D viewer in the X
// window, and snap of what they drew. The pictures made without a display
// (relief, render) are pictures/.
#pragma once

#include "core/words.h"
#include "store/hf.h"

int tshow(int cols, int rows);
// tshow, show and view3d take the top field as there (their rows check it);
// show and view3d receive it and the words.
int show(const hf_entry& top, const command& c);
int view3d(const hf_entry& top, const command& c);
// Whether a snap at the prompt of the last view3d failed (for the exit status).
bool view3d_snap_failed();
// Paints entry e stretched over the window rectangle (x0, y0) .. (x1, y1):
// 1 without drawing for an empty slot or after a failed allocation, else 0.
int paint_hf(const hf_entry& e, int x0, int y0, int x1, int y1);

// snap FILE.png: the last picture drawn (in the window or off screen) as an
// 8-bit greyscale PNG, grey index i written as level 2i (the window's ramp).
// Messages: "snap: no picture has been drawn yet.\n" (result 1), "snap: the
// file name must end in .png.\n" (result 1), "snap: %s not recognized.\n"
// for a word after the file name (result 1), the PNG writer's.
int snap(const command& c);
// The same for one file name (the viewer's `snap FILE.png`).
int snap_file(const char* path);
