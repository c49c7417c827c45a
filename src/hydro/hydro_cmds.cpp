// The hydrology commands over the top field: depression filling (depfill)
// and breaching (breach), flow accumulation (flowacc), drainage basins
// (basins), stream networks with their Strahler order (streams) and the
// topographic wetness index (twi). The field's border and its nodata are where water leaves; a field
// that tiles is treated like any other, as water leaves a map at its edges.
//
// The products other than depfill and breach are pushed above the field (which stays
// beneath for the next product), on its grid and in its CRS, with the unit
// of the product ("cells", "m2", "none", "order") and a nodata of their own.
//
// Strahler order: A. N. Strahler (1957), "Quantitative analysis of
// watershed geomorphology", Transactions AGU 38(6), 913-920: a stream
// element without upstream stream elements has order 1; where two or more
// of the largest order meet the order rises by one, else it is the largest.
//
// Wetness index: K. J. Beven and M. J. Kirkby (1979), "A physically based,
// variable contributing area model of basin hydrology", Hydrological
// Sciences Bulletin 24(1), 43-69: ln(a / tan b), a the specific catchment
// area (the D-infinity upslope area over the width of one element, the
// square root of its area) and b the slope (Horn's, as the slope command
// gives it), tan b at least 0.0001 on flat ground.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "analysis/terrain.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/finite.h"
#include "grid/neighbours.h"
#include "hydro/flow.h"
#include "hydro/priority_flood.h"
#include "store/hf.h"

namespace {

const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// The real top field when the hydrology command `name` can work on it; else
// null after the message.
const hf_entry* hydro_field(const char* name) {
    const hf_entry& e = stack_top();
    if (e.xsize < 2 || e.ysize < 2) {
        out("%s error: the field is %d x %d; at least 2 x 2 needed.\n", name, e.xsize, e.ysize);
        return nullptr;
    }
    const float* z = e.re();
    const size_t n = e.count();
    size_t first = 0;
    while (first < n && !finite_value(z[first])) first++;
    if (first == n) {
        out("%s error: no element is a number.\n", name);
        return nullptr;
    }
    bool constant = true;
    for (size_t i = first + 1; i < n && constant; i++) constant = !finite_value(z[i]) || z[i] == z[first];
    if (constant) {
        out("%s error: the field is constant.\n", name);
        return nullptr;
    }
    return &e;
}

bool refuse_memory(int status) {
    if (status == 2) out("Error: out of memory.\n");
    return status != 0;
}

// The geography of a product of src: the same grid and CRS, the product's
// unit and nodata. Null for a field without geography.
hf_geo_ptr product_geo(const hf_entry& src, const char* unit, double nodata) {
    if (!src.geo) return geo_dropped();
    auto g = std::make_shared<hf_geo>(*geo_product(src.geo, unit));
    g->nodata = nodata;
    return g;
}

void push_product(hf_entry&& r, const hf_entry& src, const char* unit, double nodata) {
    r.geo = product_geo(src, unit, nodata);
    if (r.geo == geo_dropped()) r.geo.reset();
    hf_range(r);
    hf_push(std::move(r));
}

// D8 directions of the top field, flats routed; 0 or 1 after the message.
int directions(const hf_entry& src, const flow_spacing& s, std::vector<uint8_t>& dir) {
    try {
        dir.resize(src.count());
    } catch (const std::bad_alloc&) {
        return refuse_memory(2);
    }
    return refuse_memory(flow_directions(src.re(), src.xsize, src.ysize, s, dir.data()));
}

}  // namespace

int depfill_words(const command& c, bool* epsilon) {
    *epsilon = false;
    for (int k = 1; k < c.n; k++) {
        if (cmd_match(c[k], "epsilon", 1)) {
            *epsilon = true;
            continue;
        }
        out("depfill: %s not recognized.\n", c[k]);
        return 1;
    }
    return 0;
}

int hf_depfill(bool epsilon) {
    const hf_entry* src = hydro_field("depfill");
    if (!src) return 1;
    hf_entry r;
    if (hf_alloc_result(r, src->xsize, src->ysize, src->name)) return 1;
    parallel_copy(r.re(), src->re(), src->count() * sizeof(float));
    if (refuse_memory(priority_flood(r.re(), r.xsize, r.ysize, epsilon))) return 1;
    hf_range(r);
    hf_replace_top(std::move(r));
    return 0;
}

int breach_words(const command& c, double* maxdepth) {
    *maxdepth = -1;
    if (c.has(1) && (!scan_double(c[1], maxdepth) || !(*maxdepth >= 0) || !std::isfinite(*maxdepth))) {
        out("breach: maxdepth must be a number of 0 or more, not %s\n", c[1]);
        return 1;
    }
    if (c.has(2)) {
        out("breach: %s not recognized.\n", c[2]);
        return 1;
    }
    return 0;
}

int hf_breach(double maxdepth) {
    const hf_entry* src = hydro_field("breach");
    if (!src) return 1;
    hf_entry r;
    if (hf_alloc_result(r, src->xsize, src->ysize, src->name)) return 1;
    parallel_copy(r.re(), src->re(), src->count() * sizeof(float));
    size_t left = 0;
    if (refuse_memory(priority_breach(r.re(), r.xsize, r.ysize, maxdepth, &left))) return 1;
    if (left) out("breach: depressions deeper than %g left as they are: %zu\n", maxdepth, left);
    hf_range(r);
    hf_replace_top(std::move(r));
    return 0;
}

int flowacc_words(const command& c, flow_method* method, bool* area) {
    *method = FLOW_D8;
    *area = false;
    for (int k = 1; k < c.n; k++) {
        const char* w = c[k];
        if (cmd_match(w, "d8", 2)) *method = FLOW_D8;
        else if (cmd_match(w, "dinf", 2)) *method = FLOW_DINF;
        else if (cmd_match(w, "mfd", 1)) *method = FLOW_MFD;
        else if (cmd_match(w, "area", 1)) *area = true;
        else {
            out("flowacc: %s not recognized.\n", w);
            return 1;
        }
    }
    return 0;
}

int hf_flowacc(flow_method method, bool area) {
    const hf_entry* src = hydro_field("flowacc");
    if (!src) return 1;
    const flow_spacing s = flow_spacing_of(*src);
    if (area && !s.geo) {
        out("flowacc error: area needs a georeference (the field has none).\n");
        return 1;
    }
    std::vector<uint8_t> dir;
    if (directions(*src, s, dir)) return 1;
    hf_entry r;
    if (hf_alloc_result(r, src->xsize, src->ysize, "flowacc")) return 1;
    if (refuse_memory(flow_accumulate(method, src->re(), src->xsize, src->ysize, s, dir.data(), area, r.re())))
        return 1;
    push_product(std::move(r), *src, area ? "m2" : "cells", -1);
    return 0;
}

int no_words(const char* name, const command& c) {
    if (!c.has(1)) return 0;
    out("%s: %s not recognized.\n", name, c[1]);
    return 1;
}

int hf_basins() {
    const hf_entry* src = hydro_field("basins");
    if (!src) return 1;
    const int w = src->xsize, h = src->ysize;
    const flow_spacing s = flow_spacing_of(*src);
    std::vector<uint8_t> dir;
    if (directions(*src, s, dir)) return 1;
    hf_entry r;
    if (hf_alloc_result(r, w, h, "basins")) return 1;
    const float* z = src->re();
    float* id = r.re();
    const size_t n = src->count();
    // The outlets (elements without a way down) take the ids 1, 2 ... in
    // row order; every other element the id at the end of its path.
    double next = 1;
    for (size_t i = 0; i < n; i++)
        id[i] = !finite_value(z[i]) ? not_a_number : (dir[i] & DIR_MASK) ? 0.0f : float(next++);
    std::vector<size_t> path;
    for (size_t i = 0; i < n; i++) {
        if (id[i] != 0) continue;  // an id, or nodata
        size_t j = i;
        path.clear();
        while (id[j] == 0) {
            path.push_back(j);
            int k = dir[j] & DIR_MASK;
            int x = int(j % size_t(w)) + step_dx[k], y = int(j / size_t(w)) + step_dy[k];
            j = size_t(y) * size_t(w) + size_t(x);
        }
        for (size_t p : path) id[p] = id[j];
    }
    push_product(std::move(r), *src, "none", -1);
    return 0;
}

int hf_streams(const command& c) {
    const hf_entry* top = &stack_top();
    const double most = double(top->count());
    double t = 0;
    bool strahler = false;
    if (!c.has(1) || !scan_double(c[1], &t) || !(t >= 1 && t <= most) || t != std::floor(t)) {
        out("streams: T must be a whole number of elements from 1 to %.0f, not %s\n", most,
            c.has(1) ? c[1] : "nothing");
        return 1;
    }
    for (int k = 2; k < c.n; k++) {
        if (cmd_match(c[k], "strahler", 1)) {
            strahler = true;
            continue;
        }
        out("streams: %s not recognized.\n", c[k]);
        return 1;
    }
    // The words are read before a complex field is refused.
    if (top->complex) {
        out("%s error: matrix is complex.\n", "streams");
        return 1;
    }
    const hf_entry* src = hydro_field("streams");
    if (!src) return 1;
    const int w = src->xsize, h = src->ysize;
    const size_t n = src->count();
    const flow_spacing s = flow_spacing_of(*src);
    std::vector<uint8_t> dir;
    if (directions(*src, s, dir)) return 1;
    hf_entry r;
    if (hf_alloc_result(r, w, h, "streams")) return 1;
    float* v = r.re();
    if (refuse_memory(flow_accumulate(FLOW_D8, src->re(), w, h, s, dir.data(), false, v))) return 1;
    // Stream elements: bit 7; then the number of stream elements draining
    // into each one in the low bits.
    std::vector<uint8_t> st;
    try {
        st.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return refuse_memory(2);
    }
    auto down = [&](size_t i) {
        int k = dir[i] & DIR_MASK;
        int x = int(i % size_t(w)) + step_dx[k], y = int(i / size_t(w)) + step_dy[k];
        return size_t(y) * size_t(w) + size_t(x);
    };
    for (size_t i = 0; i < n; i++)
        if (v[i] >= t) st[i] = 0x80;
    if (!strahler) {
        for (size_t i = 0; i < n; i++)
            if (finite_value(v[i])) v[i] = st[i] ? 1.0f : 0.0f;
        push_product(std::move(r), *src, "none", -1);
        return 0;
    }
    // Downstream of a stream element is a stream element (accumulation
    // grows downstream).
    for (size_t i = 0; i < n; i++)
        if (st[i] && (dir[i] & DIR_MASK)) st[down(i)]++;
    for (size_t i = 0; i < n; i++)
        if (finite_value(v[i]) && !st[i]) v[i] = 0;
    // In dependency order: an element's order once all its upstream stream
    // elements have theirs.
    for (size_t i0 = 0; i0 < n; i0++) {
        if (st[i0] != 0x80) continue;
        size_t i = i0;
        for (;;) {
            int x = int(i % size_t(w)), y = int(i / size_t(w));
            float most_order = 0;
            int meeting = 0;
            for (int k = 1; k <= 8; k++) {
                int nx = x + step_dx[k], ny = y + step_dy[k];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                size_t j = size_t(ny) * size_t(w) + size_t(nx);
                if (!(st[j] & 0x80) || !(dir[j] & DIR_MASK) || down(j) != i) continue;
                if (v[j] > most_order) {
                    most_order = v[j];
                    meeting = 1;
                } else if (v[j] == most_order) {
                    meeting++;
                }
            }
            v[i] = most_order == 0 ? 1.0f : meeting > 1 ? most_order + 1 : most_order;
            st[i] |= 0x40;  // done
            if (!(dir[i] & DIR_MASK)) break;
            size_t j = down(i);
            if ((--st[j] & 0x0f) != 0) break;
            i = j;
        }
    }
    push_product(std::move(r), *src, "order", -1);
    return 0;
}

int hf_twi() {
    const hf_entry* src = hydro_field("twi");
    if (!src) return 1;
    const int w = src->xsize, h = src->ysize;
    const flow_spacing s = flow_spacing_of(*src);
    std::vector<uint8_t> dir;
    if (directions(*src, s, dir)) return 1;
    hf_entry r, slope;
    if (hf_alloc_result(r, w, h, "twi") || hf_alloc_result(slope, w, h, "slope")) return 1;
    float* a = r.re();
    if (refuse_memory(flow_accumulate(FLOW_DINF, src->re(), w, h, s, dir.data(), true, a))) return 1;
    terrain_job j;
    geo_cell_spacing(*src, &j.spacing);
    command word;
    word.set_word(0, "slope", 5);
    word.n = 1;
    if (terrain_parse("slope", word, &j)) return 1;
    if (terrain_plane(j, src->re(), slope.re(), w, h, false)) return 1;
    const float* b = slope.re();
    const double rad = 3.14159265358979323846 / 180;
    parallel_for_all(0, h, 1, [&](long y0, long y1) {
        for (long y = y0; y < y1; y++) {
            const double width = std::sqrt(s.area[size_t(y)]);
            for (size_t i = size_t(y) * size_t(w), e = i + size_t(w); i < e; i++) {
                if (!finite_value(a[i]) || !finite_value(b[i])) {
                    a[i] = not_a_number;
                    continue;
                }
                double tan_b = std::tan(double(b[i]) * rad);
                if (tan_b < 0.0001) tan_b = 0.0001;
                a[i] = float(std::log(double(a[i]) / width / tan_b));
            }
        }
    });
    push_product(std::move(r), *src, "none", -9999);
    return 0;
}
