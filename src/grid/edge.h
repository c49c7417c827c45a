// The edge rule of every neighbour-based operation: when the field wraps, an
// index outside it is taken modulo the size with a non-negative remainder;
// otherwise it is clamped into the field. Sizes are at least 1.
#pragma once

// i modulo n in 0 .. n - 1, for any int i (negative ones included).
inline int wrap_index(int i, int n) {
    int r = i % n;
    return r < 0 ? r + n : r;
}

// The nearest index inside 0 .. n - 1.
inline int clamp_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The index a neighbour lookup uses: wrapped on a tileable field, clamped
// otherwise (`wrap` is the answer of hf_tilable).
inline int edge_index(int i, int n, bool wrap) { return wrap ? wrap_index(i, n) : clamp_index(i, n); }
