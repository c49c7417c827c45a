// tshow: a character picture of the top field, each character the mean of one
// block of elements on a ten-step ramp from low to high.
#include <cstdio>

#include "display/display.h"
#include "core/msg.h"
#include "store/hf.h"

static const char ramp[11] = " .-+*o%#@H";

int tshow(int cols, int rows) {
    if (stack_empty()) return 1;
    const hf_entry& e = stack_top();
    if (e.min == e.max) {
        out("Error: tshow: cannot show constant matrix (min = max).\n");
        return 1;
    }
    double scale = 9.999 / (double(e.max) - double(e.min));
    double xstep = double(e.xsize) / cols, ystep = double(e.ysize) / rows;
    char line[4096];
    for (int i = 0; i < rows; i++) {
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
                std::fwrite(line, 1, size_t(len), stdout);
                len = 0;
            }
        }
        std::fwrite(line, 1, size_t(len), stdout);
        out("\n");
    }
    return 0;
}
