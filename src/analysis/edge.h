// The edge rule of every neighbour-based operation: when the field wraps, an
// index outside it is taken modulo the size with a non-negative remainder;
// otherwise it is clamped into the field.
#pragma once

inline int wrap_index(int i, int n) {
    int r = i % n;
    return r < 0 ? r + n : r;
}

inline int clamp_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

inline int edge_index(int i, int n, bool wrap) {
    return wrap ? wrap_index(i, n) : clamp_index(i, n);
}
