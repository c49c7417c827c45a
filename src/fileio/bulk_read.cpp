/*
 * Loads raw bytes piecewise and converts them in parallel; an interrupt shows as a short count
 * when reading, as 1 when converting.
 */
#include "fileio/bulk_read.h"

#include "core/interrupt.h"
#include "core/parallel.h"

size_t read_bulk(FILE* f, void* dst, size_t bytes) {
    const size_t piece = size_t(64) << 20;
    size_t got = 0;
    while (got < bytes && !interrupted()) {
        size_t want = bytes - got < piece ? bytes - got : piece;
        size_t n = std::fread(static_cast<char*>(dst) + got, 1, want, f);
        got += n;
        if (n < want) break;
    }
    return got;
}

// Rounds up to whole floats: 5 bytes give (5 + 3) / 4 = 2 elements.
float_array bulk_buffer(size_t bytes) { return hf_scratch((bytes + sizeof(float) - 1) / sizeof(float)); }

int convert_parallel(size_t n, const std::function<void(size_t, size_t)>& convert) {
    return parallel_for(0, long(n), 1L << 16, [&](long lo, long hi) { convert(size_t(lo), size_t(hi)); });
}
