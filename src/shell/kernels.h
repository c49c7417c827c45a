// The field commands that need only a neighbourhood of each element, as
// functions of arrays: no stack, no settings, no messages while they run.
// Each is the command itself (the commands and the kernels share their
// passes), so that a kernel on a field gives the command's bytes; what a
// kernel reads around an element is its halo, which makes them fit for tiles
// that carry that many elements of their neighbours.
//
// A step is one command of a line, checked once (with the command's own
// messages for wrong words) and then run on any number of planes, from any
// thread at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "analysis/terrain.h"
#include "core/words.h"

struct kernel_row;
struct relief_plan;

struct relief_plan_deleter {
    void operator()(relief_plan* p) const;
};

struct kernel_step {
    const kernel_row* row = nullptr;
    command c;               // the command as typed
    int halo = 0;            // how far from an element the step reads, in elements
    bool uses_range = false; // the field's min and max before the step enter its result
    bool picture = false;    // the result is RGB bytes (relief), not a field
    bool contours = false;   // the picture has contour lines (kernel_contours)
    cell_spacing spacing;    // the field's own spacing (its georeference), unless Cc replaces it
    bool geo = false;        // the spacing came from a georeference
    latitude_rows rows;      // a geographic grid's rows (each its own spacing), unless Cc
    std::unique_ptr<relief_plan, relief_plan_deleter> plan;  // relief's options
};

// Checks one command (a segment without ';') as a step for a field of
// xsize x ysize: 0, or 1 after the message: the command's own, "'%s' not
// understood.\n" for a word no command takes, "%s: needs the whole field at
// once.\n" for a command that is no kernel. `geo` is the spacing that a
// field's georeference gives (geo_cell_spacing), or null for a field without
// one: slope, aspect, tri, tpi, roughness and relief take it as the commands
// take a georeferenced field's.
// `rows`, when on, are the rows of a geographic grid (geo_latitude_rows),
// row 0 being the plane's first: each row then takes its own spacing, as
// the commands give a geographic field's rows theirs.
int kernel_parse(const char* segment, int xsize, int ysize, kernel_step& k,
                 const cell_spacing* geo = nullptr, const latitude_rows* rows = nullptr);

// Runs a field step on the w x h plane s into t (w x h floats; t may be s
// for a step of halo 0), under the edge rule `wrap`; min and max are the
// field's range before the step where it uses one. Null, or the message of
// what stopped it (a constant field for normalize; "Interrupted.").
const char* kernel_run(const kernel_step& k, const float* s, float* t, int w, int h, bool wrap,
                       float min, float max);

// relief's picture in two parts: the shade of every element of s (halo 1),
// then the RGB bytes of n heights and their shades (and contours, null
// without them; a map of each element, min and max being the field's range). 0, or 1 when interrupted.
int kernel_shade(const kernel_step& k, const float* s, unsigned char* shade, int w, int h, bool wrap);
void kernel_colour(const kernel_step& k, const float* s, const unsigned char* shade,
                   const float* contour, size_t n, float min, float max, unsigned char* rgb);
// relief's contour lines (when k.contours): the share of its colour that the
// lines leave each element of
// the w x h plane s, whose edges are taken as the field's (halo 1, never
// wrapped), for kernel_colour.
void kernel_contours(const kernel_step& k, const float* s, int w, int h, float* keep);

// The names of the commands that are kernels, as the command table has them.
std::vector<const char*> kernel_names();
