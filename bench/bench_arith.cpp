// Element-wise arithmetic against a bare loop over the same array.
//
// Usage: bench_arith [size]   (default 8192: fields of size x size)
// For each case prints the best of several runs of the operation, of a plain
// loop doing the same arithmetic on the same kind of array, and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "arith/arith.h"
#include "shell/settings.h"
#include "store/hf.h"

namespace {

const int runs = 7;

double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct timing {
    double op = 1e30, bare = 1e30;
};

// Best of `runs` timings of the operation and of the bare loop, run in turns so
// that both meet the same load on the machine; prepare (untimed) runs before each.
timing compare(const std::function<void()>& prepare, const std::function<void()>& op,
               const std::function<void()>& bare) {
    timing t;
    for (int r = 0; r < runs; r++) {
        prepare();
        double s = seconds(op);
        if (s < t.op) t.op = s;
        prepare();
        s = seconds(bare);
        if (s < t.bare) t.bare = s;
    }
    return t;
}

void fill(float* p, size_t n, unsigned salt) {
    for (size_t i = 0; i < n; i++) p[i] = float((i * 2654435761u + salt) % 10007) / 10007.0f;
}

void push_field(int size, unsigned salt) {
    hf_entry e;
    if (hf_alloc_real(e, size, size, "bench")) std::exit(1);
    fill(e.re(), e.count(), salt);
    hf_range(e);
    hf_push(std::move(e));
}

void report(const char* what, timing t) {
    std::printf("%-10s %9.1f ms   bare loop %9.1f ms   ratio %5.2f\n", what, t.op * 1e3, t.bare * 1e3, t.op / t.bare);
}

}  // namespace

int main(int argc, char** argv) {
    int size = argc > 1 ? std::atoi(argv[1]) : 8192;
    if (size < 16) size = 16;
    settings_defaults();
    stack_init(4);
    std::printf("fields of %d x %d, best of %d runs\n", size, size, runs);

    push_field(size, 1);
    const size_t n = stack_top().count();
    auto none = [] {};
    // An operation may put a new array in X's place: the loops look X up
    // each time rather than keep a pointer into an entry that may be replaced.
    auto xp = [] { return stack_top().re(); };

    report("+ 0.5", compare(
                        none, [] { oneop("+", 0.5, 0); },
                        [&] {
                            float* p = xp();
                            for (size_t i = 0; i < n; i++) p[i] = p[i] + 0.5f;
                        }));
    report("* 2", compare(
                      none, [] { oneop("*", 2, 0); },
                      [&] {
                          float* p = xp();
                          for (size_t i = 0; i < n; i++) p[i] = p[i] * 2.0f;
                      }));
    // Keep the values in a moderate range for the powers.
    auto reset = [&] {
        fill(xp(), n, 3);
        hf_range(stack_top());
    };
    report("pow 0.5", compare(
                          reset, [] { oneop("pow", 0.5, 0); },
                          [&] {
                              float* p = xp();
                              for (size_t i = 0; i < n; i++) p[i] = float(std::pow(double(p[i]), 0.5));
                          }));
    report("pow 0.7", compare(
                          reset, [] { oneop("pow", 0.7, 0); },
                          [&] {
                              float* p = xp();
                              for (size_t i = 0; i < n; i++) p[i] = float(std::pow(double(p[i]), 0.7));
                          }));

    // add: Y and X of the same size, combined into one result; the bare loop
    // adds two arrays into a third, all three already in memory.
    std::vector<float> a(n), b(n), r(n);
    fill(a.data(), n, 5);
    fill(b.data(), n, 7);
    stack_init(4);
    auto two_fields = [&] {
        stack_init(4);
        push_field(size, 5);
        push_field(size, 7);
    };
    report("add", compare(
                      two_fields, [] { composit("add", 0, 0); },
                      [&] {
                          for (size_t i = 0; i < n; i++) r[i] = a[i] + b[i];
                      }));
    return 0;
}
