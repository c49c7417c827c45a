// Thermal weathering: material slides from each point to its lower
// neighbours wherever the slope is steeper than the talus angle.
#pragma once

#include "core/words.h"
#include "store/hf.h"

// `iterations` passes over the real plane of e, in place; `wrap` is the tile
// test's answer (otherwise nothing crosses the border). Each pass reads the
// field as the previous one left it and writes a second buffer, so that every
// point sees the same heights whatever the threads. When `moved` is not null
// (e.count() zeroes) it receives the material that left each point. Returns 1
// when interrupted, with e part way: the command works on a copy.
int thermal_field(hf_entry& e, bool wrap, int iterations, double talus, double amount, float* moved);

// thermal [iterations [talus [amount]]] [masks]: thermal weathering of the top
// field (default 50 iterations, talus 4 (max - min) / N with N the larger
// side, amount 0.5); X is a real field (the command's row refuses others).
int hf_thermal(const command& c);
