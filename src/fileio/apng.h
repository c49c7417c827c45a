// Animated PNG (APNG) files written a frame at a time: each frame encoded by
// the PNG encoder into memory, its image data then written as the first
// frame's IDAT chunks or a later frame's fdAT chunks, each frame after an
// fcTL chunk of its size and delay. Viewers without APNG show the first
// frame as a plain PNG.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fileio/png_encode.h"

struct apng_writer {
    FILE* f = nullptr;
    png_format fmt;
    int frames = 0;                      // announced in acTL
    int written = 0;                     // frames written so far
    uint32_t sequence = 0;               // of the fcTL and fdAT chunks
    int delay_num = 8, delay_den = 100;  // each frame's time on show
};

// Starts the file on f for `frames` frames of fmt (8 or 16 bits, 1 to 4
// channels), each shown delay_num / delay_den seconds, looping.
void apng_begin(apng_writer& w, FILE* f, const png_format& fmt, int frames, int delay_num, int delay_den);

// The next frame, its rows from fill. png_written, or what png_encode said.
png_result apng_frame(apng_writer& w, const png_fill& fill);

// Ends the file (IEND); false when fewer frames were written than announced.
bool apng_end(apng_writer& w);
