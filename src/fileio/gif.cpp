// GIF and POT images through gd. Heights are palette indices: the writers use
// a fixed 256-entry ramp and the readers never look at the colours.
#include <gd.h>

#include <cstdio>
#include <memory>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/settings.h"
#include "fileio/fileio.h"
#include "fileio/save_file.h"
#include "store/hf.h"

namespace {

struct gd_deleter {
    void operator()(gdImage* im) const { gdImageDestroy(im); }
};
using gd_image = std::unique_ptr<gdImage, gd_deleter>;

// A palette image with the ramp whose entry i is (max(i-2,0), i, max(i-3,0)):
// nearly grey, no two entries equal.
gd_image ramp_image(int width, int height) {
    gd_image im(gdImageCreate(width, height));
    if (!im) return im;
    for (int i = 0; i < 256; i++) gdImageColorAllocate(im.get(), i > 2 ? i - 2 : 0, i, i > 3 ? i - 3 : 0);
    return im;
}

// Writes the image to `path` as GIF; `kind` names the format in messages.
int save_gif_image(gdImage* im, const char* path, const char* kind) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening %s file %s", kind, path);
        return 1;
    }
    gdImageGif(im, f);
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}

// Decodes a GIF; null when gd cannot (the caller reports it). gd itself has
// no palette-free form, but a true-colour result is refused all the same.
gd_image decode_gif(FILE* f) {
    gd_image im(gdImageCreateFromGif(f));
    if (im && gdImageTrueColor(im.get())) im.reset();
    return im;
}

}  // namespace

// Heights are palette indices / 255. Messages (standard error): "Could not
// open %s.\n", "Trouble reading GIF file %s\n" when gd cannot decode it.
int read_gif_stream(FILE* f, const char* path, hf_entry& e) {
    gd_image im = decode_gif(f);
    if (!im) {
        err("Trouble reading GIF file %s\n", path);
        return 1;
    }
    int w = gdImageSX(im.get()), h = gdImageSY(im.get());
    hf_entry fresh;
    if (hf_alloc_real(fresh, w, h, "gif")) return 1;
    for (int y = 0; y < h; y++) {
        if (interrupted()) return 1;
        for (int x = 0; x < w; x++) fresh.at(x, y) = float(gdImagePalettePixel(im.get(), x, y)) / 255.0f;
    }
    e = std::move(fresh);
    return 0;
}

int read_gif(const char* path, hf_entry& e) {
    return read_file(path, e, read_gif_stream, [](const char* p) { sys_errorf("Could not open %s", p); });
}

// ".gif": pixel (x, y) is the palette index trunc(255 v).
int write_gif(const hf_entry& e, const char* path) {
    // GIF sizes are 16-bit; a larger field would be written wrongly.
    if (e.xsize > 65535 || e.ysize > 65535) {
        out("Error: %s files hold at most %d x %d pixels.\n", "GIF", 65535, 65535);
        return 1;
    }
    gd_image im = ramp_image(e.xsize, e.ysize);
    if (!im) {
        out("Error: out of memory.\n");
        return 1;
    }
    for (int y = 0; y < e.ysize; y++) {
        if (interrupted()) return 1;
        for (int x = 0; x < e.xsize; x++)
            gdImagePalettePixel(im.get(), x, y) = (unsigned char)quantise(255.0, e.at(x, y), 255);
    }
    return save_gif_image(im.get(), path, "GIF");
}

// Element (x, y) = left index / 256 + right index / 65536 of an even-width
// GIF. Messages: "Trouble opening POT file %s\n", "Trouble reading POT file
// %s\n" (standard error), "Error: file cannot be POT, horizontal dimension is
// odd.\n".
int read_pot_stream(FILE* f, const char* path, hf_entry& e) {
    gd_image im = decode_gif(f);
    if (!im) {
        err("Trouble reading POT file %s\n", path);
        return 1;
    }
    int w = gdImageSX(im.get()), h = gdImageSY(im.get());
    if (w % 2) {
        out("Error: file cannot be POT, horizontal dimension is odd.\n");
        return 1;
    }
    hf_entry fresh;
    if (hf_alloc_real(fresh, w / 2, h, "pot")) return 1;
    for (int y = 0; y < h; y++) {
        if (interrupted()) return 1;
        for (int x = 0; x < w / 2; x++) {
            int hi = gdImagePalettePixel(im.get(), x, y), lo = gdImagePalettePixel(im.get(), x + w / 2, y);
            fresh.at(x, y) = float(double(hi) / 256.0 + double(lo) / 65536.0);
        }
    }
    e = std::move(fresh);
    return 0;
}

int read_pot(const char* path, hf_entry& e) {
    return read_file(path, e, read_pot_stream, [](const char* p) { sys_errorf("Trouble opening POT file %s", p); });
}

// ".pot": twice as wide; the left half holds the high bytes of
// q = trunc(65535.999 v), the right half the low bytes, masked by sigbits.
int write_pot(const hf_entry& e, const char* path) {
    if (e.xsize > 32767 || e.ysize > 65535) {
        out("Error: %s files hold at most %d x %d pixels.\n", "POT", 32767, 65535);
        return 1;
    }
    gd_image im = ramp_image(2 * e.xsize, e.ysize);
    if (!im) {
        out("Error: out of memory.\n");
        return 1;
    }
    int bits = vars.sigbits;
    int m16 = top_bits_mask(bits - 8), m8 = top_bits_mask(bits);
    for (int y = 0; y < e.ysize; y++) {
        if (interrupted()) return 1;
        for (int x = 0; x < e.xsize; x++) {
            int q = quantise(65535.999, e.at(x, y), 65535);
            int hi, lo;
            if (bits > 8) {
                hi = (q >> 8) & 255;
                lo = (q & 255) & m16;
            } else {
                hi = (q >> 8) & m8;
                lo = 0;
            }
            gdImagePalettePixel(im.get(), x, y) = (unsigned char)hi;
            gdImagePalettePixel(im.get(), x + e.xsize, y) = (unsigned char)lo;
        }
    }
    return save_gif_image(im.get(), path, "POT");
}
