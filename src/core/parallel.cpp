// A small pool of its own rather than OpenMP: the split has to be one fixed
// function of the range and the thread count, the interrupt flag has to stop
// the hand-out of chunks, and the threads are started once, on first use, and
// joined at exit, which also keeps the sanitizer builds free of a runtime
// whose own threads they cannot see through.
#include "core/parallel.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/interrupt.h"

namespace {

int threads_setting = 0;  // 0 = not read yet

int threads_from_environment() {
    const char* s = std::getenv("ALTORRA_THREADS");
    if (s && *s) {
        char* end = nullptr;
        long n = std::strtol(s, &end, 10);
        if (end && *end == 0 && n >= 1) return int(std::min(n, 1024L));
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? int(std::min(hw, 1024u)) : 1;
}

thread_local int worker_number = 0;

// One parallel_for in progress.
struct job {
    const std::function<void(long, long)>* body = nullptr;
    long begin = 0, end = 0, chunk = 1, chunks = 0;
    int threads = 1;
    bool stoppable = true;
    std::atomic<bool> stopped{false};
    std::mutex error_lock;
    std::exception_ptr error;  // the first exception a body threw

    // Thread t runs chunks t, t + threads, t + 2 threads, ... A body that
    // throws stops the job; the caller rethrows once every thread is done
    // with it, so that nothing still uses the job when the stack unwinds.
    void run(int t) {
        for (long c = t; c < chunks; c += threads) {
            if (stopped.load(std::memory_order_relaxed)) return;
            if (stoppable && interrupted()) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            long lo = begin + c * chunk, hi = std::min(end, lo + chunk);
            try {
                (*body)(lo, hi);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_lock);
                if (!error) error = std::current_exception();
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
};

thread_local bool in_worker = false;

// Holds back, on the calling thread while it lives, every signal sent to the
// process (not the ones a fault raises). The workers are started under it and
// keep it, so that each such signal reaches the main thread, where a signal
// held back for a moment (while a save's temporary file is made) or awaited
// stays the main thread's business.
struct signals_held {
    sigset_t old;
    signals_held() {
        sigset_t all;
        sigfillset(&all);
        for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, sync);
        pthread_sigmask(SIG_BLOCK, &all, &old);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

class pool {
public:
    ~pool() {
        {
            std::lock_guard<std::mutex> lock(m);
            quit = true;
        }
        start.notify_all();
        for (std::thread& t : workers) t.join();
    }

    // Runs j on j.threads threads, the caller being thread 0; on the caller
    // alone while another thread's job has the pool, so that callers on
    // several threads each keep a core instead of waiting in turn.
    void run(job& j) {
        std::unique_lock<std::mutex> one_at_a_time(dispatch, std::try_to_lock);
        if (!one_at_a_time) {
            j.threads = 1;
            in_worker = true;
            j.run(0);
            in_worker = false;
            return;
        }
        // Threads started below take the caller's mask of held signals.
        std::unique_ptr<signals_held> held;
        if (int(workers.size()) < j.threads - 1) held.reset(new signals_held);
        {
            std::unique_lock<std::mutex> lock(m);
            // A thread that cannot be started (no memory for its stack, a
            // process limit) leaves the job to the threads there are: which
            // chunks a thread takes never changes a result.
            try {
                while (int(workers.size()) < j.threads - 1) {
                    int index = int(workers.size()) + 1;
                    workers.emplace_back([this, index] { work(index); });
                }
            } catch (const std::exception&) {
                j.threads = int(workers.size()) + 1;
            }
            current = &j;
            pending = j.threads - 1;
            generation++;
        }
        held.reset();
        start.notify_all();
        in_worker = true;
        worker_number = 0;
        j.run(0);
        in_worker = false;
        std::unique_lock<std::mutex> lock(m);
        done.wait(lock, [this] { return pending == 0; });
        current = nullptr;
    }

private:
    void work(int index) {
        in_worker = true;
        worker_number = index;
        long seen = 0;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            start.wait(lock, [&] { return quit || generation != seen; });
            if (quit) return;
            seen = generation;
            job* j = current;
            // A worker that sleeps through a whole job it had no part in may
            // wake between jobs.
            if (!j || index >= j->threads) continue;
            lock.unlock();
            j->run(index);
            lock.lock();
            if (--pending == 0) done.notify_one();
        }
    }

    std::mutex dispatch;  // one job at a time
    std::mutex m;         // guards what follows
    std::condition_variable start, done;
    std::vector<std::thread> workers;
    job* current = nullptr;
    long generation = 0;
    int pending = 0;
    bool quit = false;
};

pool& the_pool() {
    static pool p;
    return p;
}

}  // namespace

int worker_index() { return worker_number; }

int thread_count() {
    if (threads_setting == 0) threads_setting = threads_from_environment();
    return threads_setting;
}

void set_thread_count(int n) { threads_setting = n < 1 ? 1 : std::min(n, 1024); }

namespace {

int run_range(long begin, long end, long grain, const std::function<void(long, long)>& body, bool stoppable) {
    if (end <= begin) return stoppable && interrupted() ? 1 : 0;
    long n = end - begin;
    if (grain < 1) grain = 1;
    int threads = in_worker ? 1 : thread_count();
    // At least 64 chunks, so that even one thread looks at the interrupt flag
    // often during a long pass; never chunks smaller than the grain.
    long want = std::max(64L, 4L * threads);
    long chunk = std::max(grain, (n + want - 1) / want);
    job j;
    j.body = &body;
    j.stoppable = stoppable;
    j.begin = begin;
    j.end = end;
    j.chunk = chunk;
    j.chunks = (n + chunk - 1) / chunk;
    j.threads = int(std::min<long>(threads, j.chunks));
    if (j.threads <= 1) {
        j.threads = 1;
        j.run(0);
    } else {
        the_pool().run(j);
    }
    if (j.error) std::rethrow_exception(j.error);
    return j.stopped.load() ? 1 : 0;
}

}  // namespace

int parallel_for(long begin, long end, long grain, const std::function<void(long, long)>& body) {
    return run_range(begin, end, grain, body, true);
}

void parallel_for_all(long begin, long end, long grain, const std::function<void(long, long)>& body) {
    run_range(begin, end, grain, body, false);
}

int parallel_count(long begin, long end, long grain, const std::function<long(long, long)>& body, long* total) {
    // Counts per chunk of `grain`-aligned blocks, so that the order of the
    // final addition is fixed by the range alone.
    if (grain < 1) grain = 1;
    long n = end > begin ? end - begin : 0;
    long blocks = std::max(1L, std::min(256L, n / grain));
    long block = n ? (n + blocks - 1) / blocks : 1;
    blocks = n ? (n + block - 1) / block : 0;
    std::vector<long> counts(size_t(blocks), 0);
    int r = parallel_for(0, blocks, 1, [&](long b0, long b1) {
        for (long b = b0; b < b1; b++) {
            long lo = begin + b * block, hi = std::min(end, lo + block);
            counts[size_t(b)] = body(lo, hi);
        }
    });
    long sum = 0;
    for (long c : counts) sum += c;
    *total = sum;
    return r;
}

void prefer_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(2) << 20;
    uintptr_t lo = (uintptr_t(p) + huge - 1) & ~(huge - 1);
    uintptr_t hi = (uintptr_t(p) + bytes) & ~(huge - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void parallel_copy(void* dst, const void* src, size_t bytes) {
    const size_t slice = size_t(1) << 20;
    long slices = long((bytes + slice - 1) / slice);
    parallel_for_all(0, slices, 1, [=](long s0, long s1) {
        size_t a = size_t(s0) * slice, b = std::min(bytes, size_t(s1) * slice);
        std::memcpy(static_cast<char*>(dst) + a, static_cast<const char*>(src) + a, b - a);
    });
}
