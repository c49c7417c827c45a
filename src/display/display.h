// The displays: character picture, grey image and 3D viewer.
#pragma once

#include "core/words.h"
#include "store/hf.h"

int tshow(int cols, int rows);
// show and view3d receive the top entry (possibly an empty slot) and the words.
int show(const hf_entry& top, const command& c);
int view3d(const hf_entry& top, const command& c);
// Whether a snap at the prompt of the last view3d failed (for the exit status).
bool view3d_snap_failed();
// Paints entry e stretched over the window rectangle (x0, y0) .. (x1, y1):
// 1 without drawing for an empty slot or after a failed allocation, else 0.
int paint_hf(const hf_entry& e, int x0, int y0, int x1, int y1);

// True for a name ending in ".png" (letter case ignored).
bool png_file_name(const char* name);
// snap FILE.png: the last picture drawn (in the window or off screen) as an
// 8-bit greyscale PNG, grey index i written as level 2i (the window's ramp).
// Messages: "snap: no picture has been drawn yet.\n" (result 1), "snap: the
// file name must end in .png.\n" (result 1), "snap: %s not recognized.\n"
// for a word after the file name (result 1), the PNG writer's.
int snap(const command& c);
// The same for one file name (the viewer's `snap FILE.png`).
int snap_file(const char* path);
// relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt]: the top field at its own
// resolution as a colour-relief RGB PNG (see relief.cpp); the stack is not
// changed.
int relief(const hf_entry& top, const command& c);
// render FILE.png [options] | FILE.gif N [options]: the top field as a lit,
// coloured 3D scene, or a turntable of N frames (see scene.cpp); the stack is
// not changed.
int render(const hf_entry& top, const command& c);
// The same picture as a function of a plane (the kernels): a plan holds the
// options of c from word `first` on for a field of xsize x ysize (null after
// the command's message for a wrong option); the shade of each element of the
// w x h plane s under the edge rule `wrap` (0, or 1 when interrupted), then
// the RGB pixels of n heights and their shades, min and max being the
// field's range. `geo` is the spacing of a georeferenced field (null for
// none), which relief takes when C does not give one.
struct relief_plan;
struct cell_spacing;
struct latitude_rows;
relief_plan* relief_plan_make(const command& c, int first, int xsize, int ysize, const cell_spacing* geo,
                              const latitude_rows* rows = nullptr);
void relief_plan_free(relief_plan* p);
int relief_shade_plane(const relief_plan& p, const float* s, int w, int h, bool wrap, unsigned char* shade);
void relief_colour_plane(const relief_plan& p, const float* s, const unsigned char* shade,
                         const float* contour, size_t n, float min, float max, unsigned char* rgb);
// Contour lines (relief's I option): whether the plan draws them, and the
// share of its colour that the lines leave each element of the w x h plane
// s (1 away from them), the plane's edges taken as the field's (they do not
// wrap); the colours take them (null without contours).
bool relief_plan_contours(const relief_plan& p);
void relief_contour_lines(const relief_plan& p, const float* s, int w, int h, float* keep);
