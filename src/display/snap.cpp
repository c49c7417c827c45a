// snap: the last picture drawn, as the window shows it, in a PNG file.
#include <cstring>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/words.h"
#include "display/display.h"
#include "display/xwin.h"
#include "fileio/png_picture.h"

namespace {

// Grey index i is level 2i, as the ramp allocates it (i x 65536 / 128); the
// no-data colour is black in the grey file, as GIS tools write nodata.
int picture_row(void* context, int y, unsigned char* row) {
    const raster_picture& p = *static_cast<const raster_picture*>(context);
    if (interrupted()) return 1;
    const unsigned char* src = p.row(y);
    for (int x = 0; x < p.width; x++) {
        int g = src[x] == XW_NODATA ? 0 : src[x] < XW_GREYS ? src[x] : XW_GREYS - 1;
        row[x] = (unsigned char)(g * 512 / 256);
    }
    return 0;
}

}  // namespace

int snap_file(const char* path) {
    if (!png_file_name(path)) {
        out("snap: the file name must end in .png.\n");
        return 1;
    }
    if (!xw.picture_drawn || xw.picture.width <= 0 || xw.picture.height <= 0) {
        out("snap: no picture has been drawn yet.\n");
        return 1;
    }
    return write_png_picture(path, xw.picture.width, xw.picture.height, 1, picture_row, &xw.picture);
}

int snap(const command& c) {
    if (!c.has(1)) {
        out("usage: snap FILE.png\n");
        return 1;
    }
    if (c.has(2)) {
        out("snap: %s not recognized.\n", c[2]);
        return 1;
    }
    return snap_file(c[1]);
}
