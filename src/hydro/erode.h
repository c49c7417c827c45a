// Hydraulic erosion by droplets: water drops run down the top field, pick up
// material where they speed down slopes and drop it where they slow or climb.
#pragma once

#include "core/words.h"
#include "store/hf.h"

// The droplet model's parameters, with their defaults.
struct erode_params {
    double inertia = 0.05;     // share of the old direction kept at each step (0..1)
    double capacity = 4;       // sediment a droplet can hold per unit of slope, speed and water
    double deposition = 0.1;   // share of the excess sediment dropped per step (0..1)
    double erosion = 0.1;      // share of the free capacity picked up per step (0..1)
    double evaporation = 0.05; // share of the water lost per step (0..1)
    int radius = 3;            // material is taken from the points closer than this
    int max_steps = 30;        // the longest path of one droplet, in steps
    double min_slope = 0.01;   // the slope the capacity assumes on flat ground
    double gravity = 4;        // how fast a droplet speeds up going down
};

// Where a droplet ended and how many steps it made.
struct droplet_end {
    double x, y;
    int steps;
};

// One droplet from (x, y) over the real plane of e, changing it in place;
// `wrap` is the tile test's answer. A position is (column, row) in element
// units. Material is conserved: what the droplet takes it drops again.
droplet_end erode_droplet(hf_entry& e, bool wrap, const erode_params& p, double x, double y);

// `count` droplets at random places over e, in place, printing "." after every
// 100000; min and max are left to the caller. Draws from the running
// generation (the caller calls init_rand). Returns 1 when interrupted, with e
// half eroded: the command works on a copy.
int erode_field(hf_entry& e, bool wrap, const erode_params& p, long long count);

// erode [droplets [inertia capacity deposition erosion evaporation radius
// steps min-slope gravity]]: `droplets` droplets (default one per point) over
// the top field, in place. Invalid arguments are refused with a message and
// change nothing; Ctrl-C leaves the field as it was and returns 1 silently.
int hf_erode(const command& c);
