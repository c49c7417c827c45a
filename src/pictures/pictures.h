// The pictures made without any display, written to files: relief, the
// top field as a coloured relief map, and render, the top field as a lit 3D
// scene. The stack is not changed.
#pragma once

#include <cstddef>

#include "core/words.h"
#include "store/hf.h"

// relief FILE.png [ramp] [Zz] [Cc] [Aaz] [Halt]: the top field at its own
// resolution as a colour-relief RGB PNG (see relief.cpp); the stack is not
// changed.
int relief(const hf_entry& top, const command& c);
// render FILE.png [options] | FILE.gif N [options]: the top field as a lit,
// coloured 3D scene, or a turntable of N frames (see render.cpp); the stack is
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
void relief_colour_plane(const relief_plan& p, const float* s, const unsigned char* shade, const float* contour,
                         size_t n, float min, float max, unsigned char* rgb);
// Contour lines (relief's I option): whether the plan draws them, and the
// share of its colour that the lines leave each element of the w x h plane
// s (1 away from them), the plane's edges taken as the field's (they do not
// wrap); the colours take them (null without contours).
bool relief_plan_contours(const relief_plan& p);
void relief_contour_lines(const relief_plan& p, const float* s, int w, int h, float* keep);
