// The plane functions of the neighbourhood commands, which the command
// table's rows name: how far each reads around an element, and how it runs
// on a bare plane. The commands run them through the generic body (or their
// own, where a command prints its progress), the kernels on any array. A new
// neighbourhood command is a plane_op here and a row that names it.
#include "shell/kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "analysis/analysis.h"
#include "analysis/planes.h"
#include "analysis/terrain.h"
#include "arith/arith.h"
#include "arith/stats.h"
#include "core/msg.h"
#include "pictures/pictures.h"
#include "shell/shell.h"
#include "store/hf.h"

void relief_plan_deleter::operator()(relief_plan* p) const { relief_plan_free(p); }

struct plane {
    const float* s;
    float* t;
    int w, h;
    bool wrap;
    size_t count() const { return size_t(w) * size_t(h); }
};

namespace {

const char* const interrupted_text = "Interrupted.";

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
    if (oneop_check(k.c[0], k.a.d(1))) return 1;
    k.uses_range = oneop_uses_range(k.c[0], k.a.d(2));
    return 0;
}

const char* run_oneop(const kernel_step& k, const plane& p, float min, float max) {
    oneop_plane(p.s, p.t, p.count(), k.c[0], k.a.d(1), k.a.d(2), min, max);
    return nullptr;
}

int halo_one(kernel_step& k, int, int) {
    k.halo = 1;
    return 0;
}

const char* run_smooth(const kernel_step& k, const plane& p, float, float) {
    return smooth_pass(p.s, p.t, p.w, p.h, p.wrap, k.a.d(1)) ? interrupted_text : nullptr;
}

int check_nsmooth(kernel_step& k, int, int) {
    k.halo = cycle_passes(k.a.i(1));
    return 0;
}

const char* run_nsmooth(const kernel_step& k, const plane& p, float, float) {
    double lo = k.a.d(2), hi = k.a.d(3);
    return passes(p, k.halo, [&](const float* from, float* to, bool*) {
        return nsmooth_pass(from, to, p.w, p.h, p.wrap, lo, hi);
    });
}

// diff and dif2 take their word exactly.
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
    k.halo = cycle_passes(k.a.i(2));
    return 0;
}

// The command stops when a pass changes nothing; the passes it leaves out
// would change nothing either.
const char* run_lslope(const kernel_step& k, const plane& p, float, float) {
    measure m = cmd_match(k.c[0], "lslope", 3) ? SLOPE_MEASURE : CURVE_MEASURE;
    double a = k.a.d(1);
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

const char* normalize_plane(const plane& p, float lo, float hi, float min, float max) {
    if (!(max > min)) return constant_matrix_text;  // or no finite element
    normalize_values(p.s, p.t, p.count(), lo, hi, min, max, nullptr);
    return nullptr;
}

const char* run_normalize(const kernel_step& k, const plane& p, float min, float max) {
    return normalize_plane(p, k.a.f(1), k.a.f(2), min, max);
}

// normalize's result is in no unit: 0 .. 1, or lo .. hi.
const char* no_unit(const kernel_step&, const hf_geo_ptr&) { return ""; }

const char* run_negate(const kernel_step&, const plane& p, float min, float max) {
    return normalize_plane(p, max, min, min, max);
}

int check_relief(kernel_step& k, int xsize, int ysize) {
    k.plan.reset(relief_plan_make(k.c, 1, xsize, ysize, k.geo ? &k.spacing : nullptr, k.rows.on ? &k.rows : nullptr));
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
    k.terrain.spacing = k.spacing;
    k.terrain.rows = k.rows;  // Cc turns them off again
    if (terrain_parse(k.row->names[0].name, k.c, &k.terrain)) return 1;
    k.halo = 1;
    return 0;
}

const char* run_terrain(const kernel_step& k, const plane& p, float, float) {
    return terrain_plane(k.terrain, p.s, p.t, p.w, p.h, p.wrap) ? interrupted_text : nullptr;
}

const char* terrain_result_unit(const kernel_step& k, const hf_geo_ptr& source) {
    return terrain_unit(k.terrain.product, source);
}

// The step of one command word on a row; its arguments converted.
int make_step(kernel_step& k, const cmd_row& row, int xsize, int ysize) {
    k.row = &row;
    k.a = convert_args(row, k.c);
    return row.plane->check(k, xsize, ysize);
}

}  // namespace

const plane_op oneop_kernel{check_oneop, run_oneop};
const plane_op smooth_kernel{halo_one, run_smooth, NAMED_BY_SOURCE};
const plane_op nsmooth_kernel{check_nsmooth, run_nsmooth};
const plane_op diff_kernel{check_diff, run_diff};
const plane_op lslope_kernel{check_lslope, run_lslope};
const plane_op normalize_kernel{check_range, run_normalize, NAMED_BY_WORD, no_unit};
const plane_op negate_kernel{check_range, run_negate};
const plane_op relief_kernel{check_relief, nullptr};
const plane_op terrain_kernel{check_terrain, run_terrain, NAMED_BY_ROW, terrain_result_unit};

int plane_command(const call& k) {
    const plane_op& op = *k.row.plane;
    const hf_entry& src = stack_top();
    kernel_step step;
    step.c = k.c;
    step.row = &k.row;
    step.a = k.a;
    step.geo = geo_cell_spacing(src, &step.spacing);
    step.rows = geo_latitude_rows(src);
    if (op.check(step, src.xsize, src.ysize)) return 1;
    const char* name = op.named == NAMED_BY_SOURCE ? src.name : op.named == NAMED_BY_ROW ? k.name : k.c[0];
    hf_geo_ptr geo = op.unit ? geo_product(src.geo, op.unit(step, src.geo)) : nullptr;
    const float min = src.min, max = src.max;
    return hf_plane_product(name, op.named == NAMED_BY_SOURCE && src.complex, std::move(geo),
                            [&](const float* s, float* t, int w, int h, bool wrap) {
                                return op.run(step, plane{s, t, w, h, wrap}, min, max) ? 1 : 0;
                            });
}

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
    const char* name = nullptr;
    const cmd_row* row = find_row(typed, &name);
    if (!row) {
        out("'%s' not understood.\n", typed);
        return 1;
    }
    if (!row->plane) {
        out("%s: needs the whole field at once.\n", name);
        return 1;
    }
    try {
        return make_step(k, *row, xsize, ysize);
    } catch (const word_not_a_number& e) {  // strict mode
        out("Error: %s: '%s' is not a number.\n", typed, e.word.c_str());
        return 1;
    }
}

const char* kernel_run(const kernel_step& k, const float* s, float* t, int w, int h, bool wrap, float min, float max) {
    return k.row->plane->run(k, plane{s, t, w, h, wrap}, min, max);
}

int kernel_shade(const kernel_step& k, const float* s, unsigned char* shade, int w, int h, bool wrap) {
    return relief_shade_plane(*k.plan, s, w, h, wrap, shade);
}

void kernel_colour(const kernel_step& k, const float* s, const unsigned char* shade, const float* contour, size_t n,
                   float min, float max, unsigned char* rgb) {
    relief_colour_plane(*k.plan, s, shade, contour, n, min, max, rgb);
}

void kernel_contours(const kernel_step& k, const float* s, int w, int h, float* keep) {
    relief_contour_lines(*k.plan, s, w, h, keep);
}

std::vector<const char*> kernel_names() {
    std::vector<const char*> names;
    for (const cmd_row* r : command_rows())
        if (r->plane)
            for (const cmd_name* n = r->names; n->name; n++) names.push_back(n->name);
    return names;
}
