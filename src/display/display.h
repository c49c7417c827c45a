// The displays: character picture, grey image and 3D viewer.
#pragma once

#include "core/words.h"
#include "store/hf.h"

int tshow(int cols, int rows);
// show and view3d receive the top entry (possibly an empty slot) and the words.
int show(const hf_entry& top, const command& c);
int view3d(const hf_entry& top, const command& c);
// Paints entry e stretched over the window rectangle (x0, y0) .. (x1, y1):
// 1 without drawing for an empty slot or after a failed allocation, else 0.
int paint_hf(const hf_entry& e, int x0, int y0, int x1, int y1);
