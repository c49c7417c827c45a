// Work split over the cores: a parallel_for over index ranges (rows, bands,
// lines) with a static, deterministic split.
//
// The number of threads comes from the environment variable ALTORRA_THREADS
// (a positive count; 1 runs everything on the calling thread) and defaults to
// every core of the machine. The range [begin, end) is cut into contiguous
// chunks of equal size (the last may be shorter); chunk c always goes to
// thread c % threads, so which thread computes which element never depends on
// timing. Callers keep every result independent of the split: each element is
// computed by one thread from data no other thread writes, and quantities
// summed over the field are either integers or summed per fixed chunk in
// chunk order.
//
// Each thread tests interrupted() before each of its chunks and stops taking
// chunks once the flag is up; parallel_for then returns 1 and the caller
// leaves through its ordinary failure path. A parallel_for called from inside
// another runs its range on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

// Threads parallel_for uses: ALTORRA_THREADS, read once, or the core count.
int thread_count();
// Sets the count for the rest of the process (tests and benchmarks); n < 1 is 1.
void set_thread_count(int n);

// Calls body(lo, hi) for contiguous sub-ranges covering [begin, end), each
// index exactly once, chunks of at least `grain` indices. Returns 0 when the
// whole range was done, 1 when an interrupt stopped it (some chunks not run).
int parallel_for(long begin, long end, long grain, const std::function<void(long, long)>& body);

// Inside a parallel_for body: which of the job's threads runs it, 0 ..
// thread_count() - 1 (0 outside any). For per-thread work areas set up
// before the job.
int worker_index();

// The same without the interrupt test: every chunk runs. For the one pass of
// an operation that must not stop half way (it writes into the field itself).
void parallel_for_all(long begin, long end, long grain, const std::function<void(long, long)>& body);

// The same, for bodies that count something (pits, changed elements): the
// chunk counts are added in chunk order into *total. 0, or 1 on an interrupt.
int parallel_count(long begin, long end, long grain, const std::function<long(long, long)>& body, long* total);

// Asks for huge pages for an array not yet touched (a fresh result that many
// threads are about to write): fewer page faults. Nothing changes where they
// cannot be had.
void prefer_huge_pages(void* p, size_t bytes);

// memcpy on every core (slices of at least 1 MiB); always completes.
void parallel_copy(void* dst, const void* src, size_t bytes);
