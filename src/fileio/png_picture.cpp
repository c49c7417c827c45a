// 8-bit greyscale and RGB pictures as PNG (see png_picture.h).
#include "fileio/png_picture.h"

#include <cstring>

#include "core/msg.h"
#include "core/words.h"
#include "fileio/png_encode.h"
#include "fileio/save_file.h"

// Pictures are written at zlib's fastest level with a filter chosen per row:
// on shaded relief and rendered scenes the slower levels gain a few percent
// of the size for several times the time (bench/bench_display.cpp).
namespace {

int write_picture(const char* path, int width, int height, int channels, int depth, png_row_source source,
                  void* context) {
    png_format fmt;
    fmt.depth = depth;
    fmt.width = width;
    fmt.height = height;
    fmt.channels = channels;
    fmt.level = 1;
    if (!png_row_bytes(fmt)) {
        out("Had error writing PNG file %s: no such picture format.\n", path);
        return 1;
    }
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening PNG file %s", path);
        return 1;
    }
    png_result r = png_encode(f, fmt, [&](int y, unsigned char* row) { return source(context, y, row); });
    if (r == png_abandoned) return 1;
    if (r != png_written) {
        out("Memory allocation error\n");
        return 1;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}

}  // namespace

int write_png_picture(const char* path, int width, int height, int channels, png_row_source source, void* context) {
    return write_picture(path, width, height, channels, 8, source, context);
}

int write_png_picture_16(const char* path, int width, int height, int channels, png_row_source source, void* context) {
    return write_picture(path, width, height, channels, 16, source, context);
}

bool png_file_name(const char* name) { return ends_with_ci(name, ".png"); }
