// Flow directions and flow accumulation over a height field, and the
// hydrology commands built on them: depfill, flowacc, basins, streams, twi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/words.h"
#include "store/hf.h"

// The ground geometry of the grid, row by row: the distance between the
// centres of neighbouring columns (`dx`, rows of a geographic grid narrow
// towards the poles) and rows (`dy`), and the area of one element. Without a
// georeference every element is 1 x 1.
struct flow_spacing {
    std::vector<double> dx, area;
    double dy = 1;
    bool geo = false;  // the spacing comes from a georeference
};
// The spacing of e's grid: a projected CRS by its pixel size; a geographic
// one (degrees) on a sphere of 111120 m a degree of latitude, as the terrain
// products take it, with the element's area between its two latitudes.
flow_spacing flow_spacing_of(const hf_entry& e);

enum flow_method { FLOW_D8, FLOW_DINF, FLOW_MFD };

// Direction bytes: 0 for no downhill neighbour (an outlet or a sink; also
// nodata), else the neighbour k = 1..8 (clockwise from the upper left:
// 1 2 3 / 8 . 4 / 7 6 5), with FLAT_ROUTED set where a flat's element was
// given its way out across the flat.
constexpr uint8_t FLAT_ROUTED = 0x10, DIR_MASK = 0x0f;

// The steepest-descent (D8) direction of every element of the w x h plane z
// (drop over distance, the diagonals sqrt(dx^2 + dy^2) away), nodata and
// neighbours beyond the grid left out; then every flat that has a way out
// routed towards it and away from higher ground. 0, or 1 on an interrupt,
// 2 when memory ran out.
int flow_directions(const float* z, int w, int h, const flow_spacing& s, uint8_t* dir);

// The flats among n listed elements of a field `width` elements wide
// (index[i] = row * width + column, each once), routed as flow_directions
// routes them: the list holds every element of each set of elements of one
// height (8-connected) that it touches, and noflow[i] says whether element
// i has no way down (all eight neighbours in the field, numbers, none
// lower). dir[i] gets the direction byte of each such element (0 when its
// flat has no way out), 0 for the others. 0, 1 on an interrupt, 2 when
// memory ran out, 3 when an index is negative or listed twice.
int route_listed_flats(size_t n, const int64_t* index, const float* z, const uint8_t* noflow, int64_t width,
                       uint8_t* dir);

// What drains through every element (itself included) into acc: each
// element's own weight (1, or its area when `area`) plus the water of the
// elements upstream, by `method` (D8 along dir; D-infinity and multiple flow
// direction from the heights, with dir's routes across flats). Nodata stays
// NaN. 0, 1 on an interrupt, 2 when memory ran out.
int flow_accumulate(flow_method method, const float* z, int w, int h, const flow_spacing& s, const uint8_t* dir,
                    bool area, float* acc);

// depfill [epsilon], breach [maxdepth], flowacc [d8|dinf|mfd] [area],
// basins, streams T [strahler], twi: on a field on top, which for all but
// streams is real. The words of all but streams are read first, by the
// *_words functions (0, or 1 after the message); no_words refuses any word
// after the command's `name`. streams reads its words after the stack is
// looked at (T's range is the top's size) and refuses a complex field
// after them.
int depfill_words(const command& c, bool* epsilon);
int breach_words(const command& c, double* maxdepth);
int flowacc_words(const command& c, flow_method* method, bool* area);
int no_words(const char* name, const command& c);
int hf_depfill(bool epsilon);
int hf_breach(double maxdepth);
int hf_flowacc(flow_method method, bool area);
int hf_basins();
int hf_streams(const command& c);
int hf_twi();
