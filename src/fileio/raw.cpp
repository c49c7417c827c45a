// Text triangle meshes: the field's name, then two triangles per grid cell,
// nine numbers a line, spanning the unit square with the height as z.
#include <cstdio>

#include "core/interrupt.h"
#include "core/msg.h"
#include "fileio/fileio.h"
#include "fileio/save_file.h"
#include "store/hf.h"

// Messages: "Trouble opening RAW file %s\n" (standard error), "Error writing
// file <path>" (system-error report).
int write_raw(const hf_entry& e, const char* path) {
    save_file file;
    FILE* f = file.open(path);
    if (!f) {
        sys_errorf("Trouble opening RAW file %s", path);
        return 1;
    }
    std::fprintf(f, "%s\n", e.name);
    int w = e.xsize, h = e.ysize;
    for (int y = 0; y + 1 < h; y++) {
        if (interrupted()) return 1;  // the partial file is removed
        double y0 = double(y) / (h - 1), y1 = double(y + 1) / (h - 1);
        for (int x = 0; x + 1 < w; x++) {
            double x0 = double(x) / (w - 1), x1 = double(x + 1) / (w - 1);
            double h00 = e.at(x, y), h10 = e.at(x + 1, y), h01 = e.at(x, y + 1), h11 = e.at(x + 1, y + 1);
            std::fprintf(f, "%1.4f %1.4f %1.4f", x0, y0, h00);
            std::fprintf(f, " %1.4f %1.4f %1.4f", x1, y0, h10);
            std::fprintf(f, " %1.4f %1.4f %1.4f\n", x1, y1, h11);
            std::fprintf(f, "%1.4f %1.4f %1.4f", x0, y0, h00);
            std::fprintf(f, " %1.4f %1.4f %1.4f", x1, y1, h11);
            std::fprintf(f, " %1.4f %1.4f %1.4f\n", x0, y1, h01);
        }
    }
    if (file.commit() == 0) return 0;
    write_failed(path);
    return 1;
}
