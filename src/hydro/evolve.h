// evolve: landscape evolution of the top field. Uplift, stream-power river
// incision solved implicitly along the drainage network, hillslope
// diffusion, and depressions that fill to their spill point so that every
// river reaches base level.
#pragma once

#include <vector>

#include "analysis/terrain.h"
#include "core/words.h"
#include "store/hf.h"

// The model's parameters, in the field's own scale: heights in units of its
// range (max - min), distances in cells (the east spacing; the north spacing
// in those units), drainage area in cells, time in steps of dt.
//   dz/dt = U - K A^m S + D laplacian(z)
struct evolve_params {
    double K = 1;           // erodibility
    double m = 0.5;         // drainage-area exponent (the slope exponent n is 1)
    double D = 0.05;        // hillslope diffusivity (cells^2 per unit of time)
    double U = 0.1;         // uplift (range per unit of time)
    double dt = 1;          // time step
    double stop = 1e-4;     // steady: the largest change of a step below this share of the range
    long long steps = -1;   // steps to make; -1 runs until steady
    long long cap = 10000;  // the most steps a run until steady makes
};

// Maps that scale K, U and the rain at each element (null: 1 everywhere),
// n elements each, 0..1.
struct evolve_maps {
    const float* k = nullptr;
    const float* u = nullptr;
    const float* p = nullptr;
};

struct evolve_result {
    long long steps = 0;  // steps made
    double change = 0;    // the largest change of the last one, in units of the range
    bool steady = false;  // a run until steady ended below the stop share
};

// Evolves the real plane of e in place: `wrap` from the tile test, `spacing`
// the ground distances of the elements (only their ratio matters). Base
// level: the border elements of a field that does not wrap, the elements
// next to a non-number (no data), and on a field that wraps its lowest
// element (the first in storage order); base-level elements keep their
// height. Non-numbers stay as they are and take no part. The same bytes on
// any thread count. 0, or 1 when interrupted (e then half evolved: work on
// a copy) or when memory runs out (after the message).
int evolve_field(hf_entry& e, bool wrap, const cell_spacing& spacing, const evolve_params& p, const evolve_maps& maps,
                 evolve_result* r);

// evolve [steps] [Kk] [Mm] [Dd] [Uu] [DTt] [Ss] [kmap] [umap] [pmap]: X
// evolved in place; the maps come from Y, Z, ... in the order their words
// are given. Invalid words, maps of the wrong size and the like are refused
// with a message and change nothing; Ctrl-C leaves the field as it was. X
// is a real field (the command's row refuses others).
int hf_evolve(const command& c);
