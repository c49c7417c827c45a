// The tile test: does a field continue across its edges as it does inside?
#include "grid/tile.h"

#include <cmath>

#include "core/msg.h"
#include "core/settings.h"
#include "grid/finite.h"

namespace {

// Sum over `lines` lines of |last - first| - |second - first|, where first,
// second and last are the elements at positions 0, 1 and len - 1 of a line.
// Line k starts at p + k * line_step; its elements lie `step` apart. A line of
// one element continues itself across the seam: it adds nothing.
// A line where one of the three is not finite (nodata) is left out: the sum
// is then taken over the *used lines only.
double seam_sum(const float* p, int lines, size_t line_step, int len, size_t step, int* used) {
    *used = lines;
    if (len < 2) return 0;
    double sum = 0;
    size_t last = size_t(len - 1) * step;
    for (int k = 0; k < lines; k++) {
        const float* line = p + size_t(k) * line_step;
        if (!(finite_value(line[0]) && finite_value(line[step]) && finite_value(line[last]))) {
            --*used;
            continue;
        }
        double first = line[0], second = line[step], end = line[last];
        sum += std::fabs(end - first) - std::fabs(second - first);
    }
    return sum;
}

// The mean seam figure over the used lines, divided by the range; 0 when no
// line could be used.
double seam_figure(double sum, int used, double range) { return used ? sum / (range * used) : 0.0; }

// Whether enough lines of an edge of `lines` could be used for its figure to
// mean anything: at least half of them. A DEM whose border is mostly nodata
// (a warped tile's corners) tells nothing about its seam.
bool enough_lines(int used, int lines) { return 2LL * used >= lines; }

}  // namespace

// plane_tilable(e, report)
// Reads the plane, its size and its range. Quiet (report 0): tile_mode ON
// gives 1 and OFF gives 0 without looking at the data; AUTO gives 0 for a
// field that carries a georeference and measures any other. With the report
// on it always measures and prints "horizontal difference = %5.3e\n",
// "vertical difference = %5.3e\n", "tile tolerance %5.3e\n" and then "HF
// should be tilable.\n" or "HF appears not to tile.\n"; then, when a line
// could not be used (an end that is not a number), how many of each edge's
// lines were, and in AUTO, for a georeferenced field, that it is not wrapped.
// The figures compare the jump across each seam with the step just inside the
// edge, averaged along the edge and divided by the range (1 for a flat field);
// the field wraps when both lie strictly within `tolerance` of 0 and at least
// half of each edge's lines could be used. A field one element wide (high)
// counts as seamless across that direction.
int plane_tilable(const tile_plane& e, int report) {
    if (!report) {
        if (vars.tile_mode == TILE_ON) return 1;
        if (vars.tile_mode != TILE_AUTO) return 0;
        if (e.georeferenced) return 0;
    }
    double range = double(e.max) - double(e.min);
    if (!(range > 0) || !std::isfinite(range)) range = 1;  // flat, or no finite element
    const float* p = e.p;
    size_t xs = size_t(e.xsize);

    int rows_used, columns_used;
    double h = seam_sum(p, e.ysize, xs, e.xsize, 1, &rows_used);
    h = seam_figure(h, rows_used, range);
    if (report) out("horizontal difference = %5.3e\n", double(float(h)));
    double v = seam_sum(p, e.xsize, 1, e.ysize, xs, &columns_used);
    v = seam_figure(v, columns_used, range);
    const bool enough = enough_lines(rows_used, e.ysize) && enough_lines(columns_used, e.xsize);
    bool wraps = enough && std::fabs(v) < vars.tolerance && std::fabs(h) < vars.tolerance;
    if (report) {
        out("vertical difference = %5.3e\n", double(float(v)));
        out("tile tolerance %5.3e\n", double(float(vars.tolerance)));
        out(wraps ? "HF should be tilable.\n" : "HF appears not to tile.\n");
        if (rows_used < e.ysize || columns_used < e.xsize)
            out("seam lines used: %d of %d rows, %d of %d columns%s\n", rows_used, e.ysize, columns_used, e.xsize,
                enough ? "" : " (too few: half of each are needed)");
        if (vars.tile_mode == TILE_AUTO && e.georeferenced)
            out("HF carries a georeference: tile_mode AUTO does not wrap it.\n");
    }
    return wraps ? 1 : 0;
}
