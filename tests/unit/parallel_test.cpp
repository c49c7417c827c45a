// The thread pool: every index once, the same split for the same count, nested
// ranges on the calling thread, counts in order, and the interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/interrupt.h"
#include "core/parallel.h"

namespace {

// Remembers the thread count when constructed and puts it back when the test ends, also after a
// failed ASSERT or an exception. It has to be declared before the first set_thread_count, or it
// would save the changed count.
struct restore_threads {
    int saved = thread_count();
    ~restore_threads() { set_thread_count(saved); }
};

}  // namespace

TEST(Parallel, EveryIndexOnceForAnyRangeAndThreadCount) {
    restore_threads keep;
    // Covers an empty range, single indices, counts on either side of 64, a negative start, and a
    // grain one short of the whole range.
    struct range_case {
        long begin, end, grain;
    } ranges[] = {{0, 0, 1},  {0, 1, 1},     {5, 6, 1},       {0, 63, 1},     {0, 64, 1},
                  {0, 65, 1}, {-7, 1000, 1}, {0, 4097, 4096}, {3, 100000, 10}};
    for (int threads : {1, 2, 3, 8, 15}) {
        set_thread_count(threads);
        for (const range_case& r : ranges) {
            // One counter more than there are indices, so the empty range still has a vector to
            // refer to. The counters are atomic because a faulty split could let two threads touch
            // the same one.
            std::vector<std::atomic<int>> seen(size_t(r.end - r.begin + 1));
            std::atomic<long> chunks{0};
            EXPECT_EQ(parallel_for(r.begin, r.end, r.grain,
                                   [&](long lo, long hi) {
                                       EXPECT_LT(lo, hi);
                                       // A chunk holds at least grain indices unless it is the one
                                       // that ends the range.
                                       EXPECT_TRUE(hi - lo >= r.grain || hi == r.end);
                                       for (long i = lo; i < hi; i++) seen[size_t(i - r.begin)]++;
                                       chunks++;
                                   }),
                      0);
            for (long i = r.begin; i < r.end; i++)
                EXPECT_EQ(seen[size_t(i - r.begin)].load(), 1) << i << " with " << threads << " threads";
        }
    }
}

TEST(Parallel, TheSplitDependsOnTheCountAlone) {
    restore_threads keep;
    set_thread_count(4);
    auto owners = [] {
        // -1 marks an index no thread took. Plain ints will do, since each index is written by the
        // one thread that owns it.
        std::vector<int> owner(1000, -1);
        parallel_for(0, 1000, 1, [&](long lo, long hi) {
            for (long i = lo; i < hi; i++) owner[size_t(i)] = worker_index();
        });
        return owner;
    };
    std::vector<int> first = owners();
    // Repeated runs must give each index to the same worker, not merely cut the range at the same
    // places.
    for (int run = 0; run < 5; run++) EXPECT_EQ(owners(), first);
    for (int w : first) EXPECT_TRUE(w >= 0 && w < 4);
}

TEST(Parallel, NestedRangesRunOnTheCallingThread) {
    restore_threads keep;
    set_thread_count(4);
    // The inner result of pair (i, j) sits at i * 10 + j, so i = 63, j = 9 fills the last of the
    // 640 places.
    std::vector<int> inner_owner(64 * 10, -1), outer_owner(64, -1);
    parallel_for(0, 64, 1, [&](long lo, long hi) {
        for (long i = lo; i < hi; i++) {
            outer_owner[size_t(i)] = worker_index();
            parallel_for(0, 10, 1, [&](long a, long b) {
                for (long j = a; j < b; j++) inner_owner[size_t(i * 10 + j)] = worker_index();
            });
        }
    });
    for (long i = 0; i < 64; i++)
        for (long j = 0; j < 10; j++) EXPECT_EQ(inner_owner[size_t(i * 10 + j)], outer_owner[size_t(i)]);
}

TEST(Parallel, CountsAndCopies) {
    restore_threads keep;
    for (int threads : {1, 3}) {
        set_thread_count(threads);
        long total = -1;
        // Adds up what the chunks return: 100000 indices counted twice make 200000, however the
        // range is cut.
        EXPECT_EQ(parallel_count(
                      10, 100010, 7, [](long lo, long hi) { return (hi - lo) * 2; }, &total),
                  0);
        EXPECT_EQ(total, 200000);
        std::vector<char> src(3 << 20), dst(src.size());
        for (size_t i = 0; i < src.size(); i++) src[i] = char(i * 31);
        // Leaves out the last 5 bytes, to show that the copy ends exactly where it is told.
        parallel_copy(dst.data(), src.data(), src.size() - 5);
        EXPECT_TRUE(std::equal(src.begin(), src.end() - 5, dst.begin()));
        // The source byte here is nonzero (3145727 x 31 leaves 225 modulo 256), so a 0 shows that
        // it was not copied.
        EXPECT_EQ(dst[src.size() - 1], 0);
    }
}

TEST(Parallel, AnInterruptStopsTheHandOutButNotTheUnstoppable) {
    restore_threads keep;
    for (int threads : {1, 4}) {
        set_thread_count(threads);
        std::atomic<long> done{0};
        // Raised before the range starts, so parallel_for must return 1 without running the body
        // at all.
        request_interrupt();
        EXPECT_EQ(parallel_for(0, 1000, 1, [&](long lo, long hi) { done += hi - lo; }), 1);
        EXPECT_EQ(done.load(), 0);
        // The interrupt is still pending here; this variant runs the whole range regardless.
        parallel_for_all(0, 1000, 1, [&](long lo, long hi) { done += hi - lo; });
        EXPECT_EQ(done.load(), 1000);
        // The request stays set until cleared, and would stop the next range before its first
        // chunk.
        clear_interrupt();
        // Raised part way: the chunks already begun finish, no new one starts.
        done = 0;
        EXPECT_EQ(parallel_for(0, 1000, 1,
                               [&](long lo, long hi) {
                                   // The chunk that starts at 0 raises the request. For the total
                                   // to stay below 1000 the range must be cut into several chunks
                                   // even with one thread.
                                   if (lo == 0) request_interrupt();
                                   done += hi - lo;
                               }),
                  1);
        clear_interrupt();
        EXPECT_LT(done.load(), 1000);
    }
}

TEST(Parallel, AThrowingBodyReachesTheCallerOnceEveryThreadIsDone) {
    restore_threads keep;
    for (int threads : {1, 4}) {
        set_thread_count(threads);
        // Thrown on the calling thread (chunk 0) and on a worker (the last).
        for (long bad : {0L, 999L}) {
            // Counts the bodies in progress. The throwing one takes itself off first, so anything
            // but 0 after the catch means a body was still running, with references to locals the
            // caller is about to leave.
            std::atomic<long> running{0};
            EXPECT_THROW(parallel_for(0, 1000, 1,
                                      [&](long lo, long hi) {
                                          running++;
                                          // Exactly one chunk contains the bad index, so there is
                                          // one throw however the range is split.
                                          if (lo <= bad && bad < hi) {
                                              running--;
                                              throw std::runtime_error("body");
                                          }
                                          running--;
                                      }),
                         std::runtime_error);
            EXPECT_EQ(running.load(), 0);
            // The pool is whole again: a later range runs on every thread.
            std::atomic<long> done{0};
            EXPECT_EQ(parallel_for(0, 1000, 1, [&](long lo, long hi) { done += hi - lo; }), 0);
            EXPECT_EQ(done.load(), 1000);
        }
    }
}
