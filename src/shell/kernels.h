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
#include "shell/table.h"

struct relief_plan;

struct relief_plan_deleter {
    void operator()(relief_plan* p) const;
};

struct kernel_step {
    const cmd_row* row = nullptr;  // the command's row in the command table
    command c;                     // the command as typed
    arg_values a;                  // its arguments, converted as the row says
    int halo = 0;                  // how far from an element the step reads, in elements
    bool uses_range = false;       // the field's min and max before the step enter its result
    bool picture = false;          // the result is RGB bytes (relief), not a field
    bool contours = false;         // the picture has contour lines (kernel_contours)
    cell_spacing spacing;          // the field's own spacing (its georeference), unless Cc replaces it
    bool geo = false;              // the spacing came from a georeference
    latitude_rows rows;            // a geographic grid's rows (each its own spacing), unless Cc
    std::unique_ptr<relief_plan, relief_plan_deleter> plan;  // relief's options
    terrain_job terrain;                                     // a terrain product's options
};

struct plane;

// What the command and the kernels of a neighbourhood command share: one
// row's plane function. `check` reads the step's words (and its spacing)
// into its halo, range use and options: 0, or 1 after the command's message.
// `run` is null for a picture.
enum result_name : char { NAMED_BY_WORD, NAMED_BY_ROW, NAMED_BY_SOURCE };
struct plane_op {
    int (*check)(kernel_step& k, int xsize, int ysize);
    const char* (*run)(const kernel_step& k, const plane& p, float min, float max);
    // How the generic body names its result: the typed word, the row's
    // name, or the source's name (which also keeps a complex field complex).
    result_name named = NAMED_BY_WORD;
    // The unit of the result's heights, for a product whose unit differs from
    // the source's (its nodata then NaN, as geo_product gives it); null keeps
    // the source's geography.
    const char* (*unit)(const kernel_step& k, const hf_geo_ptr& source) = nullptr;
};

// The plane functions of the rows.
extern const plane_op oneop_kernel, smooth_kernel, nsmooth_kernel, diff_kernel, lslope_kernel, normalize_kernel,
    negate_kernel, relief_kernel, terrain_kernel;

// The generic body of a row with a plane function: a result like the top
// field, the plane function over its rows, the result in the top's place and
// its range updated. The stack was checked by the row.
int plane_command(const call& k);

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
int kernel_parse(const char* segment, int xsize, int ysize, kernel_step& k, const cell_spacing* geo = nullptr,
                 const latitude_rows* rows = nullptr);

// Runs a field step on the w x h plane s into t (w x h floats; t may be s
// for a step of halo 0), under the edge rule `wrap`; min and max are the
// field's range before the step where it uses one. Null, or the message of
// what stopped it (a constant field for normalize; "Interrupted.").
const char* kernel_run(const kernel_step& k, const float* s, float* t, int w, int h, bool wrap, float min, float max);

// relief's picture in two parts: the shade of every element of s (halo 1),
// then the RGB bytes of n heights and their shades (and contours, null
// without them; a map of each element, min and max being the field's range). 0, or 1 when interrupted.
int kernel_shade(const kernel_step& k, const float* s, unsigned char* shade, int w, int h, bool wrap);
void kernel_colour(const kernel_step& k, const float* s, const unsigned char* shade, const float* contour, size_t n,
                   float min, float max, unsigned char* rgb);
// relief's contour lines (when k.contours): the share of its colour that the
// lines leave each element of
// the w x h plane s, whose edges are taken as the field's (halo 1, never
// wrapped), for kernel_colour.
void kernel_contours(const kernel_step& k, const float* s, int w, int h, float* keep);

// The names of the commands that are kernels (the rows with a plane
// function), as the command table has them.
std::vector<const char*> kernel_names();
