// The settings variables and their start-up values.
#include "core/settings.h"

// Zero-initialized, so nskip and histbins sit below their minimums until settings_defaults() has
// run.
settings_vars vars;
int seed_from_clock = 1;

void settings_defaults() {
    vars.nskip = 1;
    vars.v_tile = 0;
    vars.graphmode = 2;
    vars.shader = SHADE_LIGHT;
    vars.sl_min = 1.0;
    vars.sl_scale = 1.0;
    vars.sigbits = 16;
    vars.tile_mode = TILE_AUTO;
    vars.tolerance = 0.01;
    vars.histbins = 1000;
    // Only a placeholder: with seed_from_clock raised again, the next generation takes its seed
    // from the clock.
    vars.seed = 0;
    seed_from_clock = 1;
    vars.randgauss = 1;
    vars.echo_cmd = 1;
    vars.strict = 0;
}
