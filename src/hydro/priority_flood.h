// Depression filling by priority flood, the core that depfill and any other
// command needing a drained surface share.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills every depression of the w x h plane z in place: each element becomes
// the lowest height at which water can leave it for the outside. Outside are
// the grid's border and every element that is not a number (nodata), which
// stays as it is; so the border elements and the elements next to nodata are
// the outlets and keep their heights. With `epsilon` each filled element
// rises instead by the smallest float step above the element it drains to,
// so that no flat remains. *raised (when given) receives the number of
// elements whose height changed. 0, 1 when an interrupt stopped it (z then
// half filled: work on a copy), 2 when memory ran out (no message).
// Memory: a byte a element, with bands also a label of 4 bytes, and queues.
// The flat fill runs on `bands` bands of rows at once (0: one a thread, of
// 256 rows at least; 1: the whole field as one), with the same result.
int priority_flood(float* z, int w, int h, bool epsilon, size_t* raised = nullptr, int bands = 0);

// Breaches every depression of the w x h plane z in place instead of filling
// it: from the bottom of each (an element without a lower neighbour that is
// not an outlet) a channel is cut along the route the flood took to it from
// the outlets, each element of the channel lowered to just below the one
// before it, until ground lower than the bottom is reached. With `maxdepth`
// (>= 0) a depression whose channel would lower an element by more than
// that is left as it is. *left (when given) receives the number of bottoms
// left so. Never raises an element. 0, 1 on an interrupt (z half done: work
// on a copy), 2 when memory ran out.
int priority_breach(float* z, int w, int h, double maxdepth, size_t* left = nullptr);

// The same flood (without epsilon) from outlets the caller chooses: the
// elements of the w x h plane z whose label is not 0 (numbers only; the label
// of nodata is ignored). Every element the flood reaches is filled as above
// and takes the label of the outlet its water leaves by, so that the labels
// part the plane into the catchments of the outlets; nodata is left as it
// is. 0, 1 on an interrupt, 2 when memory ran out.
int priority_flood_labelled(float* z, int w, int h, uint32_t* label);
