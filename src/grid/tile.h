// The tile test on a plane: whether a field continues across its edges as it
// does inside, which decides the edge rule (grid/edge.h) of every
// neighbourhood operation on it.
#pragma once

// A plane of xsize x ysize (at least one element) row by row, its range, and
// whether the field it belongs to is placed on the earth (which tile_mode
// AUTO never wraps: it is a piece of a larger terrain).
struct tile_plane {
    const float* p;
    int xsize, ysize;
    float min, max;
    bool georeferenced;
};

// 1 when the plane wraps around its edges, 0 when not. Quiet (report 0)
// honours tile_mode; with report 1 it always measures and prints the
// figures.
int plane_tilable(const tile_plane& e, int report);
