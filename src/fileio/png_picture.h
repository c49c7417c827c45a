// Writing pictures (not height fields) as 8-bit PNG files: greyscale or RGB
// rows asked of a source, through the safe save of save_file.h and the banded
// encoder of png_encode.h.
#pragma once

// True for a name ending in ".png" (letter case ignored).
bool png_file_name(const char* name);

// Fills row y (width x channels bytes); returns 0, or 1 to abandon the file.
// It is called from several threads at once, for any row in any order (a row
// possibly twice), so it must only read what it shares.
using png_row_source = int (*)(void* context, int y, unsigned char* row);

// Writes a width x height PNG of 1 (grey), 2 (grey, alpha), 3 (RGB) or 4
// (RGBA) channels, 8 bits each (16, most significant byte first, with the
// _16 form), rows from `source`. 0 when written; 1 after the message otherwise:
// "Trouble opening PNG file %s\n" (standard error), "Memory allocation
// error\n", "Had error opening PNG file.\n" (a size no PNG can have), the
// system-error report of a failed write, or nothing when the source abandoned
// the file (the file being replaced then stays as it was).
int write_png_picture(const char* path, int width, int height, int channels, png_row_source source, void* context);
int write_png_picture_16(const char* path, int width, int height, int channels, png_row_source source, void* context);
