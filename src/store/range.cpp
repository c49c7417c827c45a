// The range of a field's real plane, part by part on every core, with the
// result of one scan in storage order from the first element.
#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel.h"
#include "grid/finite.h"
#include "store/hf.h"

void range_fold(const float* p, size_t n, float& lo, float& hi) {
    float l = lo, h = hi;
    size_t i = 0;
#if defined(__SSE2__)
    // maxps(a, b) is exactly "a > b ? a : b" (and minps "a < b ? a : b"), the
    // comparison of the scalar loop below, so every lane keeps what a scan in
    // storage order would keep. Four lanes of four hide the latency.
    if (n >= 16) {
        __m128 vl[4], vh[4];
        for (int k = 0; k < 4; k++) {
            vl[k] = _mm_set1_ps(l);
            vh[k] = _mm_set1_ps(h);
        }
        for (; i + 16 <= n; i += 16)
            for (int k = 0; k < 4; k++) {
                __m128 v = _mm_loadu_ps(p + i + 4 * size_t(k));
                vh[k] = _mm_max_ps(v, vh[k]);
                vl[k] = _mm_min_ps(v, vl[k]);
            }
        float ls[16], hs[16];
        for (int k = 0; k < 4; k++) {
            _mm_storeu_ps(ls + 4 * k, vl[k]);
            _mm_storeu_ps(hs + 4 * k, vh[k]);
        }
        for (int k = 0; k < 16; k++) {
            if (hs[k] > h) h = hs[k];
            if (ls[k] < l) l = ls[k];
        }
    }
#endif
    for (; i < n; i++) {
        float v = p[i];
        if (v > h) h = v;
        if (v < l) l = v;
    }
    lo = l;
    hi = h;
}

void range_part_fold(const float* p, size_t n, range_part& part) {
    size_t i = 0;
    if (!part.any) {
        while (i < n && p[i] != p[i]) i++;
        if (i == n) return;
        part = {p[i], p[i], true};
    }
    range_fold(p + i, n - i, part.lo, part.hi);
}

void range_parts_merge(const std::vector<range_part>& parts, float first, float& lo, float& hi) {
    lo = hi = first;
    for (const range_part& r : parts) {
        if (!r.any) continue;
        if (r.hi > hi) hi = r.hi;
        if (r.lo < lo) lo = r.lo;
    }
}

void hf_range(hf_entry& e) {
    if (e.empty() || e.count() == 0) return;
    const float* p = e.re();
    size_t n = e.count();
    const size_t part = 65536;
    std::vector<range_part> parts((n + part - 1) / part);
    parallel_for_all(0, long(parts.size()), 1, [&](long c0, long c1) {
        for (long c = c0; c < c1; c++) {
            size_t begin = size_t(c) * part;
            range_part_fold(p + begin, std::min(n, begin + part) - begin, parts[size_t(c)]);
        }
    });
    range_parts_merge(parts, p[0], e.min, e.max);
    range_settle(p, n, e.min, e.max);
}

namespace {

const size_t finite_part = 65536;

size_t part_count(size_t n) { return (n + finite_part - 1) / finite_part; }

}  // namespace

void range_settle(const float* p, size_t n, float& lo, float& hi) {
    if (finite_value(lo) && finite_value(hi)) return;
    std::vector<range_part> parts(part_count(n));
    parallel_for_all(0, long(parts.size()), 1, [&](long c0, long c1) {
        for (long c = c0; c < c1; c++) {
            range_part& r = parts[size_t(c)];
            for (size_t i = size_t(c) * finite_part, end = std::min(n, i + finite_part); i < end; i++) {
                float v = p[i];
                if (!finite_value(v)) continue;
                if (!r.any) r = {v, v, true};
                if (v > r.hi) r.hi = v;
                if (v < r.lo) r.lo = v;
            }
        }
    });
    bool any = false;
    float l = 0, h = 0;
    for (const range_part& r : parts) {
        if (!r.any) continue;
        if (!any || r.lo < l) l = r.lo;
        if (!any || r.hi > h) h = r.hi;
        any = true;
    }
    if (!any) return;
    lo = l;
    hi = h;
}
