// The displays: character picture, grey image and 3D viewer.
#pragma once

#include "shell/words.h"
#include "store/hf.h"

int tshow(int cols, int rows);
// show and view3d receive the top entry (possibly an empty slot) and the words.
int show(const hf_entry& top, const command& c);
int view3d(const hf_entry& top, const command& c);
