// The 3D viewer: its state, the viewing mode and the perspective renderer.
#pragma once

// The viewer's state, one per program. "Kept" items survive from one view3d
// to the next; the others are set each time view3d starts.
struct view_state {
    double ex = 0, ey = -2, ez = -3;  // eye position (kept); the grid spans z -1 (front) .. +1
    double l1 = 1, l2 = 0, l3 = -1;   // light vector (kept), unit length once viewing
    double vscale = 0.3;              // vertical scale of the surface
    double intensity = 0.8;           // LIGHT shading gain
    double persp = 0.3;               // perspective factor K
    double near_limit = 0.001;        // cells closer than this to the eye are not drawn
    bool contrast = false;            // contrast maximisation
    int cmin = 0, cmax = 127;         // grey range of triangle A in the last plain picture
    bool update = true;               // redraw after each command (kept)
    bool clear = true;                // clear the window before each picture
    bool first_view = true;           // the first view3d sets the grid step
    short cx = 0, cy = 0;             // screen centre: half the window size
    int yoff = 0;                     // vertical offset of the picture
    int win_w = 0, win_h = 0;         // window size read last
};

extern view_state view;

// One picture of the field (real plane `data`, xsize x ysize) with the given
// shader and tiling, back to front, then flushed. The caller has cleared the
// window and set the screen centre and the vertical offset. 0, or 1 when an
// interrupt stopped the drawing between two strips (what was drawn is shown,
// the flag is left raised).
// Elements that are not finite (nodata) stand at `nodata_height` and the
// cells around them are drawn in the no-data colour.
int render_grid(const float* data, int xsize, int ysize, int shader, int tile, float nodata_height = 0);
// Projects, shades and paints one cell with corners (x0, z0) .. (x1, z1) and
// heights h00 (x0, z0), h11 (x1, z1), h01 (x1, z0), h10 (x0, z1).
void render_cell(double x0, double z0, double x1, double z1, double h00, double h11, double h01, double h10,
                 int shader);
// SLOPE's grey of a profile: trunc((atan2(a, b) - sl-min) x 127 x sl-scale),
// the angle taken as 0 when a and b are both 0 (before the clamp).
int slope_grey(double a, double b);
// yoff for the present eye and screen centre.
int view_offset();
