// The settings commands: `set`, and the two listings of the variables.
#include "shell/settings.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interrupt.h"
#include "core/msg.h"
#include "shell/shell.h"
#include "store/hf.h"
#include "synth/rng.h"

static int truth(const char* value) { return cmd_match(value, "TRUE", 1); }

// The largest values the integer settings take: more stack slots or
// histogram bins than these are a typing error, not a wish.
enum { STACKSIZE_MAX = 65536, HISTBINS_MAX = 1 << 24 };

// An integer setting's value word: "%d" of its start, or, for a word that is
// a number in another form (1e3, 12.0), that number when it is a whole one.
// Returns 0 and *v when it converts to a whole number in lo..hi; 1 when it
// does not convert at all (the setting keeps its value, silently); 2 when it
// is a number outside that range or not a whole one.
static int int_value(const char* value, long long lo, long long hi, int* v) {
    char* end = nullptr;
    double d = std::strtod(value, &end);
    long long n;
    if (end != value && *end == '\0') {
        if (!(d >= double(lo) && d <= double(hi)) || d != std::floor(d)) return 2;
        n = (long long)d;
    } else {
        int k;
        if (!scan_int(value, &k)) return 1;
        n = k;
        if (n < lo || n > hi) return 2;
    }
    *v = int(n);
    return 0;
}

// The refusal of an integer setting's value: the range it takes.
static void range_error(const char* name, long long lo, long long hi, const char* value) {
    out("Error: %s must be a whole number from %lld to %lld, not %s.\n", name, lo, hi, value);
    note_failure();
}

// A value word that is no number: silently kept as it was, except in strict
// mode, where it is refused. True when refused.
static bool refused_word(const char* name, const char* value) {
    if (!vars.strict) return false;
    out("Error: %s: '%s' is not a number.\n", name, value);
    note_failure();
    return true;
}

// A refusal of the value that lets the line go on: the command still counts
// as failed.
static void refusal(const char* msg) {
    out("%s", msg);
    note_failure();
}

// int_value with the range's refusal; values below `lo` are the caller's
// (they become the smallest value, or have a message of their own).
static int int_setting(const char* name, const char* value, long long lo, long long hi, int* v) {
    int r = int_value(value, INT_MIN, hi, v);
    if (r == 2) range_error(name, lo, hi, value);
    if (r == 1) refused_word(name, value);
    return r;
}

// A real setting's value word: any finite number; otherwise the setting
// keeps its value (after a message when the word is a number that is not
// finite).
static void real_value(const char* name, const char* value, double* v) {
    double d;
    char* end = nullptr;
    std::strtod(value, &end);
    if (!scan_double(value, &d) || (vars.strict && *end)) {
        refused_word(name, value);
        return;
    }
    if (!std::isfinite(d)) {
        out("Error: %s must be a finite number, not %s.\n", name, value);
        note_failure();
        return;
    }
    *v = d;
}

static int set_stacksize(const char* value) {
    int n = stack.stacksize;  // a word that is not a number keeps the current size
    // Below two the old message; above the largest, the range.
    int r = int_setting("stacksize", value, 2, STACKSIZE_MAX, &n);
    if (r == 2 || (r == 1 && vars.strict)) return 1;
    if (n == stack.stacksize) {
        out("Stacksize already %d. Stack unchanged.\n", n);
        return 1;
    }
    if (n < 2) {
        out("Stacksize minimum is two.\n");
        return 1;
    }
    if (n == 2) out("Warning: stack will be too small for some operations.\n");
    if (stack_init(n)) {
        out("Error: stack unchanged. Stacksize %d.\n", stack.stacksize);
        return 1;
    }
    out("Stack cleared; stacksize set to %d\n", n);
    return 0;
}

static const char* const truth_values[] = {"TRUE", "FALSE", nullptr};
static const char* const tile_values[] = {"AUTO", "ON", "OFF", nullptr};
static const char* const shader_names[] = {"WIRE", "HEIGHT", "SLOPE", "LIGHT", nullptr};

static const setting_info settings_rows[] = {
    {"histbins", 2, nullptr},      {"stacksize", 2, nullptr},     {"nskip", 2, nullptr},
    {"graphmode", 2, nullptr},     {"formats", 2, nullptr},       {"randgauss", 2, truth_values},
    {"echo_cmd", 4, truth_values}, {"v_tile", 1, truth_values},   {"seed", 2, nullptr},
    {"tolerance", 2, nullptr},     {"sl-min", 3, nullptr},        {"sl-scale", 3, nullptr},
    {"sigbits", 3, nullptr},       {"tile_mode", 3, tile_values}, {"shader", 3, shader_names},
    {"strict", 3, truth_values},   {nullptr, 0, nullptr},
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
        int_setting("histbins", value, 2, HISTBINS_MAX, &vars.histbins);
        if (vars.histbins <= 1) vars.histbins = 2;
    } else if (is(s, "stacksize")) {
        return set_stacksize(value);
    } else if (is(s, "nskip")) {
        int_setting("nskip", value, 1, INT_MAX, &vars.nskip);
        if (vars.nskip <= 0) vars.nskip = 1;
    } else if (is(s, "graphmode")) {
        int r = int_value(value, INT_MIN, INT_MAX, &vars.graphmode);
        if (r == 2) range_error("graphmode", 0, 3, value);
        if (r == 1) refused_word("graphmode", value);
        if (vars.graphmode < 0) vars.graphmode = 0;
        if (vars.graphmode > 3) vars.graphmode = 3;
    } else if (is(s, "formats")) {
        if (help("formats")) note_failure();
    } else if (is(s, "randgauss")) {
        vars.randgauss = truth(value);
    } else if (is(s, "echo_cmd")) {
        vars.echo_cmd = truth(value);
    } else if (is(s, "v_tile")) {
        vars.v_tile = truth(value);
    } else if (is(s, "seed")) {
        int n;
        if (int_value(value, INT_MIN, INT_MAX, &n) == 1 && refused_word("seed", value)) return 0;
        scan_int(value, &vars.seed);
        // |INT_MIN| does not fit an int: keep the largest seed instead.
        vars.seed = vars.seed == INT_MIN ? INT_MAX : std::abs(vars.seed);
        seed_from_clock = 0;
    } else if (is(s, "tolerance")) {
        real_value("tolerance", value, &vars.tolerance);
    } else if (is(s, "sl-min")) {
        real_value("sl-min", value, &vars.sl_min);
    } else if (is(s, "sl-scale")) {
        real_value("sl-scale", value, &vars.sl_scale);
    } else if (is(s, "sigbits")) {
        int bits = vars.sigbits;  // a word that is not a number keeps the setting
        int r = int_value(value, INT_MIN, INT_MAX, &bits);
        if (r == 1 && refused_word("sigbits", value)) return 0;
        if (r == 2) bits = 0;
        if (bits >= 1 && bits <= 16) vars.sigbits = bits;
        else refusal("Error: sigbits must be between 1 and 16 inclusive.\n");
    } else if (is(s, "tile_mode")) {
        if (cmd_match(value, "AUTO", 1)) vars.tile_mode = TILE_AUTO;
        else if (cmd_match(value, "ON", 2)) vars.tile_mode = TILE_ON;
        else if (cmd_match(value, "OFF", 2)) vars.tile_mode = TILE_OFF;
        else refusal("possible tile_mode values: ON OFF AUTO\n");
    } else if (is(s, "shader")) {
        int k = 0;
        while (k < 4 && !cmd_match(value, shader_names[k], 1)) k++;
        if (k < 4) vars.shader = k;
        else refusal("possible shader values: WIRE HEIGHT SLOPE LIGHT\n");
    } else if (is(s, "strict")) {
        vars.strict = truth(value);
    } else {
        out("Variable name not found. These are the variables:\n");
        describe_vars();
        note_failure();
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
    out("tile_mode:   %s", vars.tile_mode == TILE_AUTO ? "AUTO\n" : vars.tile_mode == TILE_ON ? "ON\n" : "OFF\n");
    out("v_tile:      %s", flag(vars.v_tile));
    out("echo_cmd:    %s", flag(vars.echo_cmd));
    int s = vars.shader >= 0 && vars.shader <= 3 ? vars.shader : 0;
    out("shader:      %s\n", shader_names[s]);
    // Shown only when on: the listing of the default settings stays as it was.
    if (vars.strict) out("strict:      TRUE\n");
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
