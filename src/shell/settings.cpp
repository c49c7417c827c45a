// The settings commands: `set`, and the two listings of the variables.
#include "shell/settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupt.h"
#include "core/msg.h"
#include "shell/shell.h"
#include "store/hf.h"
#include "synth/rng.h"

static int truth(const char* value) { return cmd_match(value, "TRUE", 1); }

static int set_stacksize(const char* value) {
    int n = stack.stacksize;  // a word that is not a number keeps the current size
    scan_int(value, &n);
    if (n == stack.stacksize) {
        out("Stacksize already %d. Stack unchanged.\n", n);
        return 1;
    }
    if (n < 2) {
        out("Stacksize minimum is two.\n");
        return 1;
    }
    if (n == 2) out("Warning: stack will be too small for some operations.\n");
    if (stack_init(n))
        out("Error: stack cleared. Stacksize %d.\n", stack.stacksize);
    else
        out("Stack cleared; stacksize set to %d\n", n);
    return 0;
}

static const char* const truth_values[] = {"TRUE", "FALSE", nullptr};
static const char* const tile_values[] = {"AUTO", "ON", "OFF", nullptr};
static const char* const shader_names[] = {"WIRE", "HEIGHT", "SLOPE", "LIGHT", nullptr};

static const setting_info settings_rows[] = {
    {"histbins", 2, nullptr},   {"stacksize", 2, nullptr},     {"nskip", 2, nullptr},
    {"graphmode", 2, nullptr},  {"formats", 2, nullptr},       {"randgauss", 2, truth_values},
    {"echo_cmd", 4, truth_values}, {"v_tile", 1, truth_values}, {"seed", 2, nullptr},
    {"tolerance", 2, nullptr},  {"sl-min", 3, nullptr},        {"sl-scale", 3, nullptr},
    {"sigbits", 3, nullptr},    {"tile_mode", 3, tile_values}, {"shader", 3, shader_names},
    {nullptr, 0, nullptr},
};

const setting_info* setting_table() { return settings_rows; }

const setting_info* find_setting(const char* typed) {
    for (const setting_info* s = settings_rows; s->name; s++)
        if (cmd_match(typed, s->name, s->min)) return s;
    return nullptr;
}

static bool is(const setting_info* s, const char* name) { return s && std::strcmp(s->name, name) == 0; }

int set_var(const char* name, const char* value) {
    const setting_info* s = find_setting(name);
    if (is(s, "histbins")) {
        scan_int(value, &vars.histbins);
        if (vars.histbins <= 1) vars.histbins = 2;
    } else if (is(s, "stacksize")) {
        return set_stacksize(value);
    } else if (is(s, "nskip")) {
        scan_int(value, &vars.nskip);
        if (vars.nskip <= 0) vars.nskip = 1;
    } else if (is(s, "graphmode")) {
        scan_int(value, &vars.graphmode);
        if (vars.graphmode < 0) vars.graphmode = 0;
        if (vars.graphmode > 3) vars.graphmode = 3;
    } else if (is(s, "formats")) {
        help("formats");
    } else if (is(s, "randgauss")) {
        vars.randgauss = truth(value);
    } else if (is(s, "echo_cmd")) {
        vars.echo_cmd = truth(value);
    } else if (is(s, "v_tile")) {
        vars.v_tile = truth(value);
    } else if (is(s, "seed")) {
        scan_int(value, &vars.seed);
        // |INT_MIN| does not fit an int: keep the largest seed instead.
        vars.seed = vars.seed == INT_MIN ? INT_MAX : std::abs(vars.seed);
        seed_from_clock = 0;
    } else if (is(s, "tolerance")) {
        scan_double(value, &vars.tolerance);
    } else if (is(s, "sl-min")) {
        scan_double(value, &vars.sl_min);
    } else if (is(s, "sl-scale")) {
        scan_double(value, &vars.sl_scale);
    } else if (is(s, "sigbits")) {
        int bits = vars.sigbits;  // a word that is not a number keeps the setting
        scan_int(value, &bits);
        if (bits >= 1 && bits <= 16)
            vars.sigbits = bits;
        else
            out("Error: sigbits must be between 1 and 16 inclusive.\n");
    } else if (is(s, "tile_mode")) {
        if (cmd_match(value, "AUTO", 1))
            vars.tile_mode = TILE_AUTO;
        else if (cmd_match(value, "ON", 2))
            vars.tile_mode = TILE_ON;
        else if (cmd_match(value, "OFF", 2))
            vars.tile_mode = TILE_OFF;
        else
            out("possible tile_mode values: ON OFF AUTO\n");
    } else if (is(s, "shader")) {
        int k = 0;
        while (k < 4 && !cmd_match(value, shader_names[k], 1)) k++;
        if (k < 4)
            vars.shader = k;
        else
            out("possible shader values: WIRE HEIGHT SLOPE LIGHT\n");
    } else {
        out("Variable name not found. These are the variables:\n");
        describe_vars();
    }
    return 0;
}

static const char* flag(int v) { return v ? "TRUE\n" : "FALSE\n"; }

void show_vars() {
    out("histbins:    %d\n", vars.histbins);
    out("stacksize:   %d\n", stack.stacksize);
    out("nskip:       %d\n", vars.nskip);
    out("tolerance:   %1.3f\n", double(float(vars.tolerance)));
    out("graphmode:   %d\n", vars.graphmode);
    out("sl-min:      %1.3f\n", double(float(vars.sl_min)));
    out("sl-scale:    %1.3f\n", double(float(vars.sl_scale)));
    out("sigbits:     %d\n", vars.sigbits);
    out("seed:      %s %d\n", seed_from_clock ? " " : "*", vars.seed);
    out("randgauss:   %s", flag(vars.randgauss));
    out("tile_mode:   %s", vars.tile_mode == TILE_AUTO ? "AUTO\n"
                           : vars.tile_mode == TILE_ON ? "ON\n" : "OFF\n");
    out("v_tile:      %s", flag(vars.v_tile));
    out("echo_cmd:    %s", flag(vars.echo_cmd));
    int s = vars.shader >= 0 && vars.shader <= 3 ? vars.shader : 0;
    out("shader:      %s\n", shader_names[s]);
}

void describe_vars() {
    static const char* const lines[] = {
        "------------Altorra internal variables: 'set <varname>'---",
        "",
        "nskip:      matrix elements to skip in 3D viewing mode",
        "v_tile      TRUE: view tiled HF   FALSE: view single HF",
        "graphmode:  DOS graphics mode [0:320x200 1:640x480 2:800x600 3:1024x768]",
        "shader:     view 3D shading model [WIRE HEIGHT SLOPE LIGHT]",
        "sl-min      slope to set to black (eg, minimum slope) in SLOPE model",
        "sl-scale    range of HF slopes to span the colors black...white",
        "sigbits     number of bits to store in PNG or POT format files (1..16)",
        "seed        rand# seed used last, or if '*' present, to be used next",
        "",
        "tile_mode:  treatment of matrix edge-wraparound [ON OFF AUTO]",
        "stacksize:  number of HFs to store on stack. Changing clears stack.",
        "tolerance:  threshold for HF to be tilable (if tile_mode = AUTO)",
        "echo_cmd:   if commands from a script file should be echoed on screen",
        "randgauss:  RAND distribution function: TRUE: normal  FALSE: uniform",
        "histbins:   the number of bins used by EQUALIZE (histogram equalization)",
        "",
    };
    for (const char* l : lines) {
        if (interrupted()) return;
        out("%s\n", l);
    }
}
