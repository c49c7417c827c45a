// The body shared by the fuzz targets: the input bytes as a memory stream
// handed to one reader, whose messages are discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fileio/fileio.h"
#include "store/hf.h"

inline int fuzz_reader(int (*read)(FILE*, const char*, hf_entry&), const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    hf_entry e;
    if (read(f, "fuzz", e) == 0) {
        // A complete entry: every element is there to be read.
        volatile float sum = 0;
        for (size_t i = 0; i < e.floats(); i += 4096) sum = sum + e.data[i];
    }
    std::fclose(f);
    return 0;
}

// GIF inputs whose logical screen exceeds 4 M pixels are skipped: gd decodes
// a frame of up to the screen's size before the reader sees it, and such a
// frame takes longer than the fuzzer's time limit without being damaged.
inline bool gif_screen_is_small(const uint8_t* data, size_t size) {
    if (size < 10) return true;
    long w = data[6] | (data[7] << 8), h = data[8] | (data[9] << 8);
    return w * h <= (1L << 22);
}

#define ALTORRA_FUZZ_GIF_READER(reader)                                               \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {         \
        return gif_screen_is_small(data, size) ? fuzz_reader(reader, data, size) : 0; \
    }

#define ALTORRA_FUZZ_READER(reader) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_reader(reader, data, size); }
