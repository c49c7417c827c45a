// Reads an 8-bit PNG picture for the display tests: greyscale or RGB pixels,
// with their alpha when the file has one, row after row (libpng's simplified
// reader).
#pragma once

#include <png.h>

#include <string>
#include <vector>

namespace xtest {

struct png_picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> bytes;
    bool ok() const { return width > 0; }
    int at(int x, int y, int ch = 0) const {
        return bytes[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(ch)];
    }
};

// The file as stored: its colour type decides grey (1 channel) or RGB (3),
// and, with keep_alpha, one more for its alpha (or transparency chunk).
inline png_picture read_png(const std::string& path, bool keep_alpha = false) {
    png_picture p;
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&im, path.c_str())) return p;
    const bool colour = im.format & PNG_FORMAT_FLAG_COLOR, alpha = keep_alpha && (im.format & PNG_FORMAT_FLAG_ALPHA);
    p.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    im.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    p.bytes.resize(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, p.bytes.data(), 0, nullptr)) {
        png_image_free(&im);
        return png_picture{};
    }
    p.width = int(im.width);
    p.height = int(im.height);
    return p;
}

}  // namespace xtest
