// The kernel table: which commands are kernels, how far each reads around an
// element, and how it runs on a bare plane. A new neighbourhood command is a
// new row: its names, its check (halo, range) and its run.
#include "shell/kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "analysis/planes.h"
#include "analysis/terrain.h"
#include "arith/arith.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "display/display.h"
#include "shell/shell.h"

void relief_plan_deleter::operator()(relief_plan* p) const { relief_plan_free(p); }

namespace {

const char* const interrupted_text = "Interrupted.";

struct plane {
    const float* s;
    float* t;
    int w, h;
    bool wrap;
    size_t count() const { return size_t(w) * size_t(h); }
};

}  // namespace

struct kernel_row {
    const char* names[20];  // the command table's names, null-terminated
    // Sets the step's halo and range use: 0, or 1 after the command's message.
    int (*check)(kernel_step& k, int xsize, int ysize);
    // Null, or what stopped it.
    const char* (*run)(const kernel_step& k, const plane& p, float min, float max);
};

namespace {

// n passes of `pass` (from, to) from p.s into p.t, through one scratch plane;
// `fixed` (the last pass changed nothing) ends them early, the result being
// the same as the whole count of passes would give.
template <class Pass>
const char* passes(const plane& p, int n, Pass pass) {
    std::vector<float> scratch;
    if (n > 1) scratch.resize(p.count());
    const float* from = p.s;
    float* to = p.t;
    for (int k = 0; k < n; k++) {
        bool fixed = false;
        if (pass(from, to, &fixed)) return interrupted_text;
        if (fixed || k + 1 == n) {
            if (to != p.t) std::memcpy(p.t, to, p.count() * sizeof(float));
            break;
        }
        from = to;
        to = to == p.t ? scratch.data() : p.t;
    }
    return nullptr;
}

// Cycles of two passes with the first pass of the last one kept: 2n - 1
// passes, n below 1 counting as 1 (and a count past any field's size as
// INT_MAX / 2, which the passes never reach: a field settles long before).
int cycle_passes(int n) { return 2 * std::min(std::max(n, 1), INT_MAX / 2) - 1; }

int check_oneop(kernel_step& k, int, int) {
    const command& c = k.c;
    if (oneop_check(c[0], c.d(1, 1.0))) return 1;
    k.uses_range = oneop_uses_range(c[0], c.d(2, 0.0));
    return 0;
}

const char* run_oneop(const kernel_step& k, const plane& p, float min, float max) {
    const command& c = k.c;
    oneop_plane(p.s, p.t, p.count(), c[0], c.d(1, 1.0), c.d(2, 0.0), min, max);
    return nullptr;
}

int halo_one(kernel_step& k, int, int) {
    k.halo = 1;
    return 0;
}

const char* run_smooth(const kernel_step& k, const plane& p, float, float) {
    return smooth_pass(p.s, p.t, p.w, p.h, p.wrap, k.c.d(1, 0.5)) ? interrupted_text : nullptr;
}

int check_nsmooth(kernel_step& k, int, int) {
    k.halo = cycle_passes(k.c.i(1, 1));
    return 0;
}

const char* run_nsmooth(const kernel_step& k, const plane& p, float, float) {
    double lo = k.c.d(2, -HUGE_VAL), hi = k.c.d(3, HUGE_VAL);
    return passes(p, k.halo, [&](const float* from, float* to, bool*) {
        return nsmooth_pass(from, to, p.w, p.h, p.wrap, lo, hi);
    });
}

// diff and dif2 take their word exactly, as the command does.
int check_diff(kernel_step& k, int, int) {
    const char* w = k.c[0];
    if (std::strcmp(w, "diff") != 0 && std::strcmp(w, "dif2") != 0) {
        out("Unknown operation type %s.\n", w);
        return 1;
    }
    k.halo = 1;
    return 0;
}

const char* run_diff(const kernel_step& k, const plane& p, float, float) {
    measure m = std::strcmp(k.c[0], "diff") == 0 ? SLOPE_MEASURE : CURVE_MEASURE;
    return measure_pass(p.s, p.t, p.w, p.h, m, p.wrap) ? interrupted_text : nullptr;
}

int check_lslope(kernel_step& k, int, int) {
    const char* w = k.c[0];
    if (!cmd_match(w, "lslope", 3) && !cmd_match(w, "lcurve", 3)) {
        out("Unknown operation type %s.\n", w);
        return 1;
    }
    k.halo = cycle_passes(k.c.i(2, 1));
    return 0;
}

// The command stops when a pass changes nothing; the passes it leaves out
// would change nothing either.
const char* run_lslope(const kernel_step& k, const plane& p, float, float) {
    measure m = cmd_match(k.c[0], "lslope", 3) ? SLOPE_MEASURE : CURVE_MEASURE;
    double a = k.c.d(1, 0.01);
    return passes(p, k.halo, [&](const float* from, float* to, bool* fixed) {
        long changed = 0;
        int r = lslope_pass(from, to, p.w, p.h, m, p.wrap, a, &changed);
        *fixed = changed == 0;
        return r;
    });
}

int check_range(kernel_step& k, int, int) {
    k.uses_range = true;
    return 0;
}

// (v - min) * (hi - lo) / (max - min) + lo, as normalize computes it.
const char* normalize_plane(const plane& p, float lo, float hi, float min, float max) {
    if (!(max > min)) return "Error: cannot normalize constant matrix (min = max).";  // or no finite element
    const double dmin = min, base = lo;
    const double scale = (double(hi) - double(lo)) / (double(max) - dmin);
    size_t n = p.count();
    parallel_for_all(0, long((n + 65535) / 65536), 1, [&](long c0, long c1) {
        size_t end = std::min(n, size_t(c1) * 65536);
        for (size_t i = size_t(c0) * 65536; i < end; i++) p.t[i] = float((double(p.s[i]) - dmin) * scale + base);
    });
    return nullptr;
}

const char* run_normalize(const kernel_step& k, const plane& p, float min, float max) {
    return normalize_plane(p, k.c.f(1, 0.0f), k.c.f(2, 1.0f), min, max);
}

const char* run_negate(const kernel_step&, const plane& p, float min, float max) {
    return normalize_plane(p, max, min, min, max);
}

int check_relief(kernel_step& k, int xsize, int ysize) {
    k.plan.reset(relief_plan_make(k.c, 1, xsize, ysize, k.geo ? &k.spacing : nullptr,
                                  k.rows.on ? &k.rows : nullptr));
    if (!k.plan) return 1;
    k.halo = 1;
    k.uses_range = true;
    k.picture = true;
    k.contours = relief_plan_contours(*k.plan);
    return 0;
}

// slope, aspect, tri, tpi and roughness: the step's spacing (1 without a
// georeference), or the command's Cc.
int check_terrain(kernel_step& k, int, int) {
    terrain_job j;
    j.spacing = k.spacing;
    j.rows = k.rows;
    if (terrain_parse(resolve_command(k.c[0]), k.c, &j)) return 1;
    k.halo = 1;
    return 0;
}

// The words were checked: read again, they give the same job without a word.
const char* run_terrain(const kernel_step& k, const plane& p, float, float) {
    terrain_job j;
    j.spacing = k.spacing;
    j.rows = k.rows;  // Cc turns them off again
    terrain_parse(resolve_command(k.c[0]), k.c, &j);
    return terrain_plane(j, p.s, p.t, p.w, p.h, p.wrap) ? interrupted_text : nullptr;
}

const kernel_row rows[] = {
    {{"+", "-", "*", "/", "^", "invert", "pow", "abs", "sin", "log", "asin", "tan", "atan", "modulus",
      "discrete", "floor", "ceiling"},
     check_oneop, run_oneop},
    {{"smooth"}, halo_one, run_smooth},
    {{"nsmooth"}, check_nsmooth, run_nsmooth},
    {{"diff", "dif2"}, check_diff, run_diff},
    {{"lslope", "lcurve"}, check_lslope, run_lslope},
    {{"normalize"}, check_range, run_normalize},
    {{"negate"}, check_range, run_negate},
    {{"relief"}, check_relief, nullptr},
    {{"slope", "aspect", "tri", "tpi", "roughness"}, check_terrain, run_terrain},
};

const kernel_row* row_named(const char* name) {
    for (const kernel_row& r : rows)
        for (const char* const* n = r.names; *n; n++)
            if (std::strcmp(*n, name) == 0) return &r;
    return nullptr;
}

}  // namespace

int kernel_parse(const char* segment, int xsize, int ysize, kernel_step& k, const cell_spacing* geo,
                 const latitude_rows* rows) {
    k = kernel_step();
    if (geo) {
        k.spacing = *geo;
        k.geo = true;
    }
    if (rows) k.rows = *rows;
    bool bad = false;
    split_words(segment, k.c, &bad);
    if (bad) return 1;
    const char* typed = k.c[0];
    const char* name = resolve_command(typed);
    if (!name) {
        out("'%s' not understood.\n", typed);
        return 1;
    }
    k.row = row_named(name);
    if (!k.row) {
        out("%s: needs the whole field at once.\n", name);
        return 1;
    }
    try {
        return k.row->check(k, xsize, ysize);
    } catch (const word_not_a_number& e) {  // strict mode
        out("Error: %s: '%s' is not a number.\n", typed, e.word.c_str());
        return 1;
    }
}

const char* kernel_run(const kernel_step& k, const float* s, float* t, int w, int h, bool wrap,
                       float min, float max) {
    return k.row->run(k, plane{s, t, w, h, wrap}, min, max);
}

int kernel_shade(const kernel_step& k, const float* s, unsigned char* shade, int w, int h, bool wrap) {
    return relief_shade_plane(*k.plan, s, w, h, wrap, shade);
}

void kernel_colour(const kernel_step& k, const float* s, const unsigned char* shade,
                   const float* contour, size_t n, float min, float max, unsigned char* rgb) {
    relief_colour_plane(*k.plan, s, shade, contour, n, min, max, rgb);
}

void kernel_contours(const kernel_step& k, const float* s, int w, int h, float* keep) {
    relief_contour_lines(*k.plan, s, w, h, keep);
}

std::vector<const char*> kernel_names() {
    std::vector<const char*> names;
    for (const kernel_row& r : rows)
        for (const char* const* n = r.names; *n; n++) names.push_back(*n);
    return names;
}
