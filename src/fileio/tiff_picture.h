// Writing pictures (not height fields) as TIFF files: grey, grey and alpha,
// RGB or RGBA, 8 or 16 bits a sample, deflated with the horizontal
// predictor, through the safe save of save_file.h. Rows come from the same
// sources as the PNG pictures' (16-bit samples most significant byte first),
// a band of them at a time on every core.
#pragma once

#include "fileio/png_picture.h"

// True for a name ending in .tif or .tiff (letter case ignored).
bool tiff_picture_name(const char* name);

// Writes the width x height picture of `channels` (1 to 4) samples of
// `depth` (8 or 16) bits. 0 when written; 1 after the message otherwise:
// "Trouble opening TIFF file %s" (with the system's reason), "Memory
// allocation error\n", the system-error report of a failed write, or
// nothing when the source abandoned the file.
int write_tiff_picture(const char* path, int width, int height, int channels, int depth, png_row_source source,
                       void* context);
