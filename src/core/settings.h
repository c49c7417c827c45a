// The settings variables that tune other operations ("set <name> <value>"
// changes them; the shell carries out that command).
#pragma once

enum tile_modes { TILE_AUTO = 0, TILE_OFF = 1, TILE_ON = 2 };
enum shaders { SHADE_WIRE = 0, SHADE_HEIGHT = 1, SHADE_SLOPE = 2, SHADE_LIGHT = 3 };

struct settings_vars {
    int histbins;      // bins of equalize, at least 2
    int nskip;         // grid step of the 3D viewer, at least 1
    int graphmode;     // 0..3, kept for the display options, no effect
    int randgauss;     // 1: random draws bell-shaped values, 0: uniform
    int echo_cmd;      // 1: command files show their prompts and lines
    int v_tile;        // 1: the 3D viewer draws the field tiled
    int seed;          // seed of the last random generation (or of the next, see seed_from_clock)
    double tolerance;  // threshold of the automatic tile test
    double sl_min;     // "sl-min": slope drawn black in SLOPE shading
    double sl_scale;   // "sl-scale": slope range spanning black to white
    int sigbits;       // significant bits of PNG and POT files, 1..16
    int tile_mode;     // TILE_AUTO, TILE_OFF or TILE_ON
    int shader;        // SHADE_WIRE .. SHADE_LIGHT
    int strict;        // 1: scripts stop at the first failure; words are checked strictly
};
// The stack size lives in the stack itself (stack.stacksize).

extern settings_vars vars;
// 1 while the next generation takes its seed from the clock; `set seed` clears it.
extern int seed_from_clock;

// Every variable to its start-up value.
void settings_defaults();
