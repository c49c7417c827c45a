// The PNG encoder of every file the program writes: the image is cut into
// bands of rows, each band filtered and deflated on its own thread into a
// raw deflate stream that ends on a full flush (the last one on the stream's
// end), and the bands are written in order as consecutive IDAT chunks of one
// zlib stream, its Adler-32 combined from theirs. The bands depend only on
// the image's size, so the file has the same bytes for any thread count.
#pragma once

#include <cstdio>
#include <functional>

struct png_format {
    int width = 0, height = 0;
    int channels = 1;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int depth = 8;           // 8 or 16 bits a sample
    int sbit = 0;            // significant bits written in an sBIT chunk; 0 writes none
    bool gamma_one = false;  // a gAMA chunk of 1.0
    int filter = -1;         // the row filter, 0 .. 4; -1 chooses one per row
    int level = 1;           // zlib's compression level
};

// Fills row y of the image (width x channels samples, 16-bit ones most
// significant byte first). It is called from several threads at once, each
// row possibly more than once, in any order; 1 abandons the file.
using png_fill = std::function<int(int y, unsigned char* row)>;

enum png_result { png_written = 0, png_abandoned = 1, png_no_memory = 2, png_bad_format = 3 };

// Bytes of one image row; 0 for a format that is not one of the above.
size_t png_row_bytes(const png_format& fmt);

// Writes the whole file (signature to IEND) to f. An interrupt abandons the
// file like the filler's 1. Nothing is printed; write errors are left in the
// stream's error flag.
png_result png_encode(FILE* f, const png_format& fmt, const png_fill& fill);
