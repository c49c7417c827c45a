// Hydraulic erosion by droplets: water drops run down the top field, pick up
// material where they speed down slopes and drop it where they slow or climb.
// Also the masks both erosion commands (erode, thermal) can leave under their
// result.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/words.h"
#include "store/hf.h"

// The droplet model's parameters, with their defaults. Deposition, erosion,
// evaporation, radius and min slope are set to what carves connected valleys
// on fractal surfaces (fewer D8 sinks, far more points draining 100 or
// more): quicker pick-up and drop (0.3), water that lasts the whole path
// (0.01), a brush of radius 2 that cuts a channel rather than a trough, and
// a min slope of 0.005, below most slopes of a field of heights 0..1 over
// hundreds of elements, so that the capacity follows the slope.
struct erode_params {
    double inertia = 0.05;      // share of the old direction kept at each step (0..1)
    double capacity = 4;        // sediment a droplet can hold per unit of slope, speed and water
    double deposition = 0.3;    // share of the excess sediment dropped per step (0..1)
    double erosion = 0.3;       // share of the free capacity picked up per step (0..1)
    double evaporation = 0.01;  // share of the water lost per step (0..1)
    int radius = 2;             // material is taken from the points closer than this
    int max_steps = 30;         // the longest path of one droplet, in steps
    double min_slope = 0.005;   // the slope the capacity assumes on flat ground
    double gravity = 4;         // how fast a droplet speeds up going down
    double unit = 1;            // the height a gradient is measured in when the droplet turns
};

// Where a droplet ended, how many steps it made and the sediment it still
// carried then.
struct droplet_end {
    double x, y;
    int steps;
    double carried;
};

// One droplet from (x, y) over the real plane of e, changing it in place;
// `wrap` is the tile test's answer. A position is (column, row) in element
// units. Material is conserved: what the droplet takes it lays again, what it
// still carries at its end as an even layer over the field. Its random
// directions come from droplet 0 of seed 0.
droplet_end erode_droplet(hf_entry& e, bool wrap, const erode_params& p, double x, double y);

// `count` droplets at random places over e, in place, printing "." after every
// 100000; min and max are left to the caller. Droplet i draws its start and
// its random directions from (seed, i) alone, and the droplets run in batches
// whose order is fixed, so that the result is the same to the bit for any
// number of threads. What the droplets still carry at their ends is laid
// at last as one even layer over every point that holds a number; *layer (if
// given) receives its thickness. When `flow` is not null (e.count() zeroes)
// it receives the water that passed each point. Returns 1 when interrupted,
// with e half eroded: the command works on a copy.
// Maps that vary the droplets over the field, each of e's size, or null:
// `erodibility` multiplies the share `erosion` where a droplet is (its values
// clamped to 0 (hard) .. 1, read bilinearly; not a number counts as 0);
// `rain` weighs where droplets start (a cell's weight is the value at its
// first corner, below 0 or not a number counting as 0; it needs a positive
// weight somewhere).
struct erode_maps {
    const float* erodibility = nullptr;
    const float* rain = nullptr;
};

int erode_field(hf_entry& e, bool wrap, const erode_params& p, long long count, uint64_t seed, float* flow = nullptr,
                double* layer = nullptr, const erode_maps& maps = erode_maps());

// The infinite elements of a field, set aside while an erosion runs: they
// are no data to the droplets and to weathering, as NaN is, so that one
// infinite element cannot spread over the field. hide_infinities makes them
// NaN in e (and remembers them in `cells`), restore_infinities puts them back.
struct infinities {
    std::vector<std::pair<size_t, float>> cells;
    void hide(hf_entry& e);
    void restore(hf_entry& e) const;
};

// Hides e's infinities for its own lifetime.
struct infinities_hidden {
    hf_entry& e;
    infinities inf;
    explicit infinities_hidden(hf_entry& field) : e(field) { inf.hide(e); }
    ~infinities_hidden() { inf.restore(e); }
    infinities_hidden(const infinities_hidden&) = delete;
    infinities_hidden& operator=(const infinities_hidden&) = delete;
};

// The base level of a field for erosion: a point at a border that does not
// wrap, or next to a point that is not a number (the sea, a lake, the edge of
// the known terrain), may not be cut below the lower of its height at the
// start and its lowest neighbour holding a number as they stand: the edge no
// longer deepens pass after pass, nor does it stand as a wall above the
// terrain inside. `start` holds the starting height of those points and NaN
// elsewhere; it is empty when there are none.
struct base_level {
    std::vector<float> start;
    bool any() const { return !start.empty(); }
    // The height point i of z (w x h, wrapping when `wrap`) may not be cut
    // below; -infinity for a point that is free.
    float floor(const float* z, int w, int h, bool wrap, size_t i) const;
};
// The base level of e's real plane (neighbours wrap when `wrap`).
base_level find_base_level(const hf_entry& e, bool wrap);

// The droplet parameters in the field's height unit: the model's heights are
// counted in units of the field's height range (1 for a flat field), its
// lengths in cells, so that the same terrain in metres, feet or 0..1 erodes
// to the same shape; a field whose heights span exactly 1 keeps `p` as it is.
erode_params erode_params_for(const erode_params& p, const hf_entry& e);

// erode [droplets [inertia capacity deposition erosion evaporation radius
// steps min-slope gravity]] [masks] [absolute] [erodibility] [rain]:
// `droplets` droplets (default one per point) over the top field, in place;
// prints "laid %.3g over every cell" with the even layer of what the
// droplets still carried. `absolute` asks for masks in the field's units
// (wear and deposit heights, flow in droplets); `erodibility` and `rain` take
// their maps from the entries under X, in the order of the words. Invalid
// arguments are refused with a message and change nothing; Ctrl-C leaves
// the field as it was and returns 1 silently. X is a real field (the
// command's row refuses others).
int hf_erode(const command& c);

// The masks of an erosion from `before` to `after` (same size), each scaled
// to 0..1 by its largest value: flow (the given water or material that passed
// each point), wear (what the point lost) and deposit (what it gained), the
// change counted from before + `layer` (an even layer laid over the whole
// field, not part of the deposit). Where `after` is not a number, so are the
// masks. 0, or 1 with the message when memory runs out.
struct erosion_masks {
    hf_entry flow, wear, deposit;
};
// With `absolute` the masks keep their units: wear and deposit in the
// field's heights, flow in droplets (the water of one fresh droplet).
int make_masks(const hf_entry& before, const hf_entry& after, const float* flow, double layer, erosion_masks& m,
               bool absolute = false);

// Replaces the top field with `result` and puts the masks under it: X the
// result, Y flow, Z wear, then deposit (the ring drops what no longer fits).
void push_with_masks(hf_entry&& result, erosion_masks&& m);

// The steps every erosion command shares, on a real field on top (the
// commands' rows refuse others). erosion_start: the top field, or null
// after the message of a refused word; *args gets the number words, *masks
// whether "masks" came. erosion_copy: a copy of the top to work on and, for
// masks, a zeroed plane for the flow; 0 or 1. erosion_end: the copy replaces the top
// field, with the masks under it when asked (the flow plane and the even
// layer as make_masks takes them); 0 or 1.
hf_entry* erosion_start(const char* name, const command& c, int most, command& args, bool* masks);
// An option word of an erosion command and the least letters that name it.
struct erosion_option {
    const char* word;
    int least;
};
// The same with `count` option words: order[k] is 0 when options[k] did not
// come, else its place among the options (1 for the first).
hf_entry* erosion_start(const char* name, const command& c, int most, command& args, const erosion_option* options,
                        int count, int* order);
int erosion_copy(const hf_entry& top, bool masks, hf_entry& work, std::vector<float>& flow);
int erosion_end(hf_entry&& work, const std::vector<float>& flow, double layer, bool masks, bool absolute = false);

// Argument word `k` of `c` as a number in lo .. hi (a whole one when `whole`),
// left as it is when absent; otherwise "<name>: <what> must be <range>, not
// <word>" and false.
bool erosion_arg(const char* name, const command& c, int k, const char* what, double lo, double hi, bool whole,
                 const char* range, double* v);

// The number words of an erosion command: 1 + the count of those before the
// optional last word "masks" (*masks says whether it came). A word after
// "masks", or beyond `most` numbers, is refused with "<name>: unexpected word
// <word>" and -1.
int erosion_words(const char* name, const command& c, int most, bool* masks);
// The same for option words: the numbers come first, the options (each at
// most once, in any order) after; order[] as erosion_start gives it.
int erosion_options(const char* name, const command& c, int most, const erosion_option* options, int count, int* order);
