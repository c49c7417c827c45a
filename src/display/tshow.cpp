// tshow: a character picture of the top field, each character the mean of one
// block of elements on a ten-step ramp from low to high.
#include <cstdio>

#include "core/interrupt.h"
#include "core/msg.h"
#include "display/display.h"
#include "store/hf.h"

static const char ramp[11] = " .-+*o%#@H";

int tshow(int cols, int rows) {
    const hf_entry& e = stack_top();
    if (e.min == e.max) {
        out("Error: tshow: cannot show constant matrix (min = max).\n");
        return 1;
    }
    double scale = 9.999 / (double(e.max) - double(e.min));
    double xstep = double(e.xsize) / cols, ystep = double(e.ysize) / rows;
    // A line is written in pieces of the buffer's size; Ctrl-C is looked at
    // before each piece, so that no size of picture outlasts it.
    char line[4096];
    for (int i = 0; i < rows; i++) {
        if (interrupted()) return 1;
        int len = 0;
        for (int j = 0; j < cols; j++) {
            double sum = 0;
            long count = 0;
            for (int l = 0; l == 0 || l < ystep; l++) {
                int y = int(ystep * i + l);
                if (y >= e.ysize) y = e.ysize - 1;
                for (int k = 0; k == 0 || k < xstep; k++) {
                    int x = int(xstep * j + k);
                    if (x >= e.xsize) x = e.xsize - 1;
                    sum += e.at(x, y);
                    count++;
                }
            }
            double idx = (sum / count - e.min) * scale;
            // A stale cache must not index outside the ramp.
            int index = !(idx > 0) ? 0 : idx > 9 ? 9 : int(idx);
            line[len++] = ramp[index];
            if (len == int(sizeof line)) {
                out("%.*s", len, line);
                len = 0;
                if (interrupted()) {
                    out("\n");  // the message that follows starts a line of its own
                    return 1;
                }
            }
        }
        out("%.*s\n", len, line);
    }
    return 0;
}
