// The store's memory: how large an array may be, and the element arrays
// themselves, with their huge-page mappings and the pool of freed blocks.
#include "store/alloc.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ALTORRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALTORRA_ASAN 1
#endif
#endif
#ifdef ALTORRA_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "core/msg.h"
#include "core/parallel.h"
#include "store/hf.h"

// The largest array the system will try to allocate: the machine's physical
// memory. Anything larger would only be promised by the kernel and then fail
// when touched.
static uint64_t memory_limit() {
    static uint64_t limit = 0;
    if (!limit) {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        limit = (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : (uint64_t(1) << 34);
    }
    return limit;
}

// Memory the kernel can still hand out without swapping or killing a process
// (MemAvailable), or 0 when it cannot be read.
static uint64_t memory_available() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[128];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) break;
    std::fclose(f);
    return uint64_t(kb) * 1024;
}

// Whether `bytes` more can be held: never more than the physical memory, and
// for large requests not more than four fifths of what is available now (an
// array that is promised but cannot be backed would end the process when it
// is filled; the margin leaves room for the work arrays beside it).
// The store's pool of freed arrays counts as available: it is given back
// before a large array that does not find its size there is mapped.
static bool fits_memory(uint64_t bytes) {
    if (bytes > memory_limit()) return false;
    if (bytes < (uint64_t(256) << 20)) return true;
    uint64_t avail = memory_available();
    return avail == 0 || bytes <= (avail + hf_pool_bytes()) / 5 * 4;
}

int hf_check_size(int xsize, int ysize, int planes) {
    if (xsize <= 0 || ysize <= 0) {
        out("Error: matrix size %d x %d is not positive.\n", xsize, ysize);
        return 1;
    }
    // At most INT_MAX elements a plane, so that every index of a plane fits
    // an int: the limit every reader puts on a file's claimed size (which
    // says so in its own words first), and so on every result.
    uint64_t n = uint64_t(xsize) * uint64_t(ysize) * uint64_t(planes);
    if (uint64_t(xsize) * uint64_t(ysize) > uint64_t(INT_MAX) || !fits_memory(n * sizeof(float))) {
        out("Error: out of memory.\n");
        return 1;
    }
    return 0;
}

int hf_fits_memory(unsigned long long bytes) { return fits_memory(bytes); }

// The element arrays.
//
// Small arrays are calloc'd. Large ones are mappings of their own, aligned to
// a huge page and marked for huge pages before anything touches them, then
// filled part by part on every core, so that the page faults of a fresh
// field are few and run side by side (a fresh one that is to read as zero is
// left to the kernel, which zeroes each page as it is first written). The
// store keeps a table of its large blocks; an array it does not know (a
// small one, or one some code made with malloc or calloc) is given to free.
// A freed large block waits in a pool for the next array of its size: that
// one is filled on every core without a single fault. The sanitizer builds
// take every block from calloc (the sanitizer then sees every overrun past
// an array's end) and mark pooled blocks unusable, so a stale pointer into a
// pooled block is reported.
namespace {

const size_t large_bytes = size_t(1) << 20;  // from here on: mapped and pooled
const size_t huge_page = size_t(2) << 20;
const size_t pool_blocks = 4;

void poison(void* p, size_t bytes) {
#ifdef ALTORRA_ASAN
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

void unpoison(void* p, size_t bytes) {
#ifdef ALTORRA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

// A fresh large block of exactly `bytes` (a multiple of the page size), its
// pages not yet touched (they read as zero); null when refused.
void* map_block(size_t bytes) {
#ifdef ALTORRA_ASAN
    return std::calloc(1, bytes);
#else
    // Over-map by a huge page and cut the ends off, so the block starts on a
    // huge page boundary.
    size_t span = bytes + huge_page;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    uintptr_t lo = uintptr_t(m), start = (lo + huge_page - 1) & ~(huge_page - 1);
    if (start > lo) munmap(m, start - lo);
    size_t tail = (lo + span) - (start + bytes);
    if (tail) munmap(reinterpret_cast<void*>(start + bytes), tail);
    void* p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
#endif
}

void unmap_block(void* p, size_t bytes) {
#ifdef ALTORRA_ASAN
    (void)bytes;
    std::free(p);
#else
    munmap(p, bytes);
#endif
}

struct free_block {
    void* base;
    size_t bytes;
};

struct block_pool {
    std::mutex lock;                 // guards what follows
    std::vector<free_block> blocks;  // oldest first; at most pool_blocks
    size_t bytes = 0;
    std::vector<free_block> live;  // the large blocks in use
};

block_pool& pool() {
    static block_pool* p = new block_pool;  // outlives every static array
    return *p;
}

// A pooled block of exactly `bytes`, or null.
void* pool_take(size_t bytes) {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    for (size_t i = bp.blocks.size(); i-- > 0;) {
        if (bp.blocks[i].bytes != bytes) continue;
        void* p = bp.blocks[i].base;
        bp.blocks.erase(bp.blocks.begin() + long(i));
        bp.bytes -= bytes;
        unpoison(p, bytes);
        return p;
    }
    return nullptr;
}

// Enters a large block in the table; false when there is no room for it.
bool register_block(void* p, size_t bytes) {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    try {
        bp.live.push_back({p, bytes});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Takes p out of the table: its size, or 0 when p is not a large block.
size_t unregister_block(const void* p) {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    for (size_t i = bp.live.size(); i-- > 0;)
        if (bp.live[i].base == p) {
            size_t bytes = bp.live[i].bytes;
            bp.live[i] = bp.live.back();
            bp.live.pop_back();
            return bytes;
        }
    return 0;
}

// The size of large block p (0 when it is none), which `update` may change
// to another place and size under the table's lock.
template <typename F>
size_t change_block(const void* p, F update) {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    for (free_block& b : bp.live)
        if (b.base == p) {
            size_t was = b.bytes;
            update(b);
            return was;
        }
    return 0;
}

// Keeps a freed block for reuse, or gives it back when the pool is full.
void pool_put(void* p, size_t bytes) {
    block_pool& bp = pool();
    {
        std::lock_guard<std::mutex> hold(bp.lock);
        if (bp.blocks.size() < pool_blocks && bp.bytes + bytes <= memory_limit() / 8) {
            try {
                bp.blocks.push_back({p, bytes});
                bp.bytes += bytes;
                poison(p, bytes);
                return;
            } catch (const std::bad_alloc&) {}
        }
    }
    unmap_block(p, bytes);
}

// Sets floats [0, n) of a large array on every core, in slices of a huge page.
// A fresh mapping that is to read as zero is left untouched: it reads as zero
// already, and its pages come when they are first written, so that a field
// whose source fills only part of it (a short grey map of a large claimed
// size) costs only the memory that is written.
void first_touch(float* p, size_t n, start_as how, float value, bool fresh) {
    if (how == start_as::unset || (how == start_as::zero && fresh)) return;
    const size_t slice = huge_page / sizeof(float);
    long slices = long((n + slice - 1) / slice);
    parallel_for_all(0, slices, 1, [=](long s0, long s1) {
        size_t a = size_t(s0) * slice, b = std::min(n, size_t(s1) * slice);
        if (how == start_as::value) {
            std::fill(p + a, p + b, value);
        } else {
            std::memset(p + a, 0, (b - a) * sizeof(float));
        }
    });
}

}  // namespace

// A new array of n floats, null when refused.
float* new_elements(size_t n, start_as how, float value) {
    if (n > (SIZE_MAX - 4096) / sizeof(float)) return nullptr;
    size_t bytes = n * sizeof(float);
    if (bytes < large_bytes) {
        float* p = static_cast<float*>(std::calloc(n ? n : 1, sizeof(float)));
        if (p && how == start_as::value) std::fill(p, p + n, value);
        return p;
    }
    bytes = (bytes + 4095) & ~size_t(4095);
    bool fresh = false;
    void* base = pool_take(bytes);
    if (!base) {
        // A large array of a size the pool does not hold: the pool's blocks
        // go back first, so that they never crowd a new field out.
        if (bytes >= (size_t(256) << 20)) hf_pool_trim(0);
        base = map_block(bytes);
        fresh = true;
    }
    if (!base) return nullptr;
    if (!register_block(base, bytes)) {
        unmap_block(base, bytes);
        return nullptr;
    }
    float* p = static_cast<float*>(base);
    first_touch(p, n, how, value, fresh);
    return p;
}

void hf_free_elements(float* p) noexcept {
    if (!p) return;
    size_t bytes = unregister_block(p);
    if (bytes) pool_put(p, bytes);
    else std::free(p);
}

float* hf_shrink_elements(float* p, size_t floats) noexcept {
    size_t want = floats * sizeof(float);
    // A large block keeps its place and gives its tail pages back (in the
    // sanitizer builds, where it is a calloc'd block, realloc shrinks it).
    const size_t keep = std::max((want + 4095) & ~size_t(4095), large_bytes);
    float* result = p;
    size_t large = change_block(p, [&](free_block& b) {
        if (keep >= b.bytes) return;
#ifdef ALTORRA_ASAN
        void* q = std::realloc(b.base, keep);
        if (!q) return;
        b.base = q;
        result = static_cast<float*>(q);
#else
        munmap(static_cast<char*>(b.base) + keep, b.bytes - keep);
#endif
        b.bytes = keep;
    });
    if (large) return result;
    float* q = static_cast<float*>(std::realloc(p, want ? want : 1));
    return q ? q : p;  // a refused shrink keeps the larger block
}

size_t hf_pool_bytes() {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    return bp.bytes;
}

bool hf_pool_holds(const void* p) {
    block_pool& bp = pool();
    std::lock_guard<std::mutex> hold(bp.lock);
    uintptr_t a = uintptr_t(p);
    for (const free_block& b : bp.blocks)
        if (a >= uintptr_t(b.base) && a < uintptr_t(b.base) + b.bytes) return true;
    return false;
}

void hf_pool_trim(size_t keep) {
    std::vector<free_block> out;
    {
        block_pool& bp = pool();
        std::lock_guard<std::mutex> hold(bp.lock);
        while (bp.bytes > keep && !bp.blocks.empty()) {
            free_block b = bp.blocks.front();
            bp.blocks.erase(bp.blocks.begin());
            bp.bytes -= b.bytes;
            unpoison(b.base, b.bytes);
            out.push_back(b);  // capacity: never more than pool_blocks
        }
    }
    for (const free_block& b : out) unmap_block(b.base, b.bytes);
}

float_array hf_scratch(size_t floats) {
    if (!fits_memory(uint64_t(floats) * sizeof(float))) return nullptr;
    return float_array(new_elements(floats ? floats : 1, start_as::unset, 0));
}
