// 8-bit greyscale and RGB pictures as PNG (see png_picture.h).
#include "fileio/png_picture.h"

#include <png.h>

#include <cstdlib>
#include <memory>

#include "core/msg.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

// The libpng part, apart so that nothing with a destructor lives in the
// frame that the library's error handling jumps back to.
int encode(FILE* f, int width, int height, int channels, png_row_source source, void* context,
           unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out("Had error opening PNG file.\n");
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out("Had error opening PNG file.\n");
        return 1;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        if (source(context, y, row)) {
            png_destroy_write_struct(&png, &info);
            return 1;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

int write_png_picture(const char* path, int width, int height, int channels, png_row_source source,
                      void* context) {
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) {
        out("Had error opening PNG file.\n");
        return 1;
    }
    std::unique_ptr<unsigned char[], free_deleter> row(
        static_cast<unsigned char*>(std::malloc(size_t(width) * size_t(channels))));
    if (!row) {
        out("Memory allocation error\n");
        return 1;
    }
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening PNG file %s", path);
        return 1;
    }
    if (encode(f, width, height, channels, source, context, row.get())) {
        if (std::ferror(f)) write_failed(path);  // the file and the system's reason
        return 1;
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
