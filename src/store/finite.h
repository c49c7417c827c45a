// Elements that are not finite (NaN, the nodata of a DEM, and infinities):
// the cheap tests that let every operation keep its plain kernel on a clean
// field and take the careful one only where such an element is near, and the
// range of the finite part of a plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// 1 when v is neither NaN nor infinite.
inline bool finite_value(float v) { return v - v == 0.0f; }

// True when none of p[0..n) is NaN or infinite. Integer work on the exponent
// bits only, which the compiler turns into vector code: an element whose
// exponent is all ones carries into bit 31 when one unit is added to it.
inline bool all_finite(const float* p, size_t n) {
    uint32_t acc = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, p + i, sizeof b);
        acc |= (b & 0x7f800000u) + 0x00800000u;
    }
    return (acc & 0x80000000u) == 0;
}

// The same over a whole plane, part by part on every core.
bool plane_all_finite(const float* p, size_t n);

// Settles a range lo .. hi taken from p[0..n) by the store's scan: when it is
// finite it is already the range of the finite elements and stays; otherwise
// (an infinity in the plane, or NaN first) it becomes the range of the finite
// elements, so that one nodata or infinite value does not take the range
// with it. A plane without a finite element keeps the scan's range.
void range_settle(const float* p, size_t n, float& lo, float& hi);
