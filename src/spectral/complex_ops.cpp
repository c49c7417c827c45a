// Moving fields into and out of complex form: plane exchange, joining and
// splitting, magnitude, polar/rectangular conversion, and the gradient pair
// with its path integral.
#include <cmath>
#include <cstring>
#include <utility>

#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "grid/edge.h"
#include "grid/neighbourhood.h"
#include "spectral/spectral.h"
#include "store/hf.h"
#include "store/stack_cmds.h"

// cswap: exchanges the planes of a complex X; a real X becomes complex with
// its values in the imaginary plane and zeros in the real plane.
int cswap() {
    hf_entry& top = stack_top();
    size_t n = top.count();
    if (top.complex) {
        float* re = top.re();
        float* im = top.im();
        parallel_for_all(0, long(n), 65536, [=](long a, long b) {
            for (long i = a; i < b; i++) std::swap(re[i], im[i]);
        });
    } else {
        hf_entry r;
        if (hf_alloc_result(r, top.xsize, top.ysize, top.name, 1)) return 1;
        parallel_copy(r.im(), top.re(), n * sizeof(float));
        hf_replace_top(std::move(r));
    }
    return hf_update_range();
}

// cjoin: X (real part) and Y (imaginary part), of one size, become one
// complex field "cjoin" in their place.
int cjoin() {
    const hf_entry& x = stack_slot(0);
    const hf_entry& y = stack_slot(1);
    if (y.empty()) {
        out("c_join: two matrices needed\n");
        return 1;
    }
    if (x.xsize != y.xsize || x.ysize != y.ysize) {
        out("c_join: matrices must be of same size\n");
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, x.xsize, x.ysize, "cjoin", 1)) return 1;
    parallel_copy(r.re(), x.re(), x.count() * sizeof(float));
    parallel_copy(r.im(), y.re(), x.count() * sizeof(float));
    r.geo = x.geo ? x.geo : y.geo;
    hf_pop();
    hf_pop();
    hf_push(std::move(r));
    return hf_update_range();
}

// csplit: a complex X is replaced by its imaginary plane "imag" and, on top,
// its real plane "real".
int csplit() {
    const hf_entry& top = stack_top();
    if (!top.complex) {
        out("csplit error: matrix not complex.\n");
        return 1;
    }
    hf_entry re, im;
    if (hf_alloc_result(re, top.xsize, top.ysize, "real")) return 1;
    if (hf_alloc_result(im, top.xsize, top.ysize, "imag")) return 1;
    parallel_copy(re.re(), top.re(), top.count() * sizeof(float));
    parallel_copy(im.re(), top.im(), top.count() * sizeof(float));
    re.geo = im.geo = top.geo;
    hf_pop();
    hf_push(std::move(im));
    hf_update_range();
    hf_push(std::move(re));
    return hf_update_range();
}

// cmag: a complex X is replaced by its magnitude, "cmag".
int cmag() {
    const hf_entry& top = stack_top();
    if (!top.complex) {
        out("cmag error: matrix not complex.\n");
        return 1;
    }
    hf_entry r;
    if (hf_alloc_result(r, top.xsize, top.ysize, "cmag")) return 1;
    const float* re = top.re();
    const float* im = top.im();
    float* m = r.re();
    if (parallel_for(0, long(top.count()), 65536, [=](long a, long b) {
            for (long i = a; i < b; i++)
                m[i] = float(std::sqrt(std::pow(double(re[i]), 2) + std::pow(double(im[i]), 2)));
        }))
        return 1;
    hf_replace_top(std::move(r));
    return hf_update_range();
}

// cpolar (mode 0): (re, im) to (magnitude, angle); crect (mode 1): back. In place.
int cconvert(int mode) {
    hf_entry& top = stack_top();
    if (!top.complex) {
        out("convert error: matrix not complex.\n");
        return 1;
    }
    // Into a copy that takes X's place at the end (an interrupt leaves X).
    hf_entry r;
    if (hf_alloc_result(r, top.xsize, top.ysize, top.name, 1)) return 1;
    const float* a = top.re();
    const float* b = top.im();
    float* ra = r.re();
    float* rb = r.im();
    if (parallel_for(0, long(top.count()), 65536, [=](long i0, long i1) {
            for (long i = i0; i < i1; i++) {
                double p = a[i], q = b[i];
                if (mode == 0) {
                    ra[i] = float(std::sqrt(p * p + q * q));
                    rb[i] = (p == 0 && q == 0) ? 0.0f : float(std::atan2(q, p));
                } else {
                    ra[i] = float(p * std::cos(q));
                    rb[i] = float(p * std::sin(q));
                }
            }
        }))
        return 1;
    top.data = std::move(r.data);
    return hf_update_range();
}

// cdiff: X (its real plane) is replaced by the complex pair of its backward
// differences along x (real part) and y (imaginary part), "cdiff".
int cdiff() {
    const hf_entry& top = stack_top();
    bool wrap = hf_tilable(top, 0) == 1;
    int w = top.xsize, h = top.ysize;
    hf_entry r;
    if (hf_alloc_result(r, w, h, "cdiff", 1)) return 1;
    r.geo = top.geo;
    float* dre = r.re();
    float* dim = r.im();
    if (neighbour_pass(top.re(), w, h, wrap, [=](const row_view& v, int x, int xl, int) {
            double here = v.mid[x];
            dre[size_t(v.y) * w + x] = float(here - v.mid[xl]);
            dim[size_t(v.y) * w + x] = float(here - v.up[x]);
        }))
        return 1;
    hf_pop();
    hf_push(std::move(r));
    return hf_update_range();
}

// cint: the path integral of a difference pair; X replaced by real "cint".
int cint() {
    const hf_entry& top = stack_top();
    if (!top.complex) {
        out("cint error: input must be complex.\n");
        return 1;
    }
    int w = top.xsize, h = top.ysize;
    hf_entry r;
    if (hf_alloc_result(r, w, h, "cint")) return 1;
    const float* re = top.re();
    const float* im = top.im();
    auto idx = [w](int x, int y) { return size_t(y) * w + x; };
    float* o = r.re();
    o[0] = 0;
    for (int x = 1; x < w; x++) o[idx(x, 0)] = float((long double)o[idx(x - 1, 0)] + re[idx(x, 0)]);
    for (int y = 1; y < h; y++) o[idx(0, y)] = float((long double)o[idx(0, y - 1)] + im[idx(0, y)]);
    // Each element needs its left and upper neighbours only: row by row they
    // are always there, and the rows run along memory.
    for (int y = 1; y < h; y++) {
        if ((y - 1) % 256 == 0 && interrupted()) return 1;
        for (int x = 1; x < w; x++)
            o[idx(x, y)] =
                float(0.5L * ((long double)o[idx(x - 1, y)] + re[idx(x, y)] + o[idx(x, y - 1)] + im[idx(x, y)]));
    }
    hf_replace_top(std::move(r));
    return hf_update_range();
}
