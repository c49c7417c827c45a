// Elements that are not finite (NaN, the nodata of a DEM, and infinities):
// the cheap tests that let every operation keep its plain kernel on a clean
// field and take the careful one only where such an element is near, and the
// range of the finite part of a plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// 1 when v is neither NaN nor infinite: the one test of missing data.
inline bool finite_value(float v) { return v - v == 0.0f; }
inline bool finite_value(double v) { return v - v == 0.0; }

// True when none of p[0..n) is NaN or infinite. Exact bits: an element
// whose exponent is all ones carries into bit 31 when one unit is added to it.
inline bool all_finite_bits(const float* p, size_t n) {
    uint32_t acc = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, p + i, sizeof b);
        acc |= (b & 0x7f800000u) + 0x00800000u;
    }
    return (acc & 0x80000000u) == 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The sum of p[0 .. 32k) in eight-lane AVX vectors, for the processors that
// have them; *done is the count added.
__attribute__((target("avx"))) inline bool sum_finite_avx(const float* p, size_t n, size_t* done) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(p + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(p + i + 8));
        s2 = _mm256_add_ps(s2, _mm256_loadu_ps(p + i + 16));
        s3 = _mm256_add_ps(s3, _mm256_loadu_ps(p + i + 24));
    }
    *done = i;
    __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    __m256 zero = _mm256_sub_ps(s, s);  // 0 in the lanes that are finite
    return _mm256_movemask_ps(_mm256_cmp_ps(zero, zero, _CMP_UNORD_Q)) == 0;
}

inline bool cpu_has_avx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

// The same, at a fraction of an instruction an element where the processor
// adds eight lanes at once: the plain sum of the elements is finite only when
// every element is (NaN and the infinities stay in a sum); only a sum that is
// not finite, from nodata or from finite values too large to add, is looked
// at bit by bit. Elsewhere the bits alone, which the compiler vectorises.
inline bool all_finite(const float* p, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= 32 && cpu_has_avx()) {
        size_t done;
        if (!sum_finite_avx(p, n, &done)) return all_finite_bits(p, n);
        return all_finite_bits(p + done, n - done);
    }
#endif
    return all_finite_bits(p, n);
}
