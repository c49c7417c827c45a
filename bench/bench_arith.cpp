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

#include "arith/arith.h"
#include "shell/settings.h"
#include "store/hf.h"

namespace {

const int runs = 5;

double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of `runs` timings of fn, with prepare (untimed) before each.
double best(const std::function<void()>& prepare, const std::function<void()>& fn) {
    double t = 1e30;
    for (int r = 0; r < runs; r++) {
        prepare();
        double s = seconds(fn);
        if (s < t) t = s;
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

void report(const char* what, double op, double bare) {
    std::printf("%-10s %9.1f ms   bare loop %9.1f ms   ratio %5.2f\n", what, op * 1e3, bare * 1e3,
                op / bare);
}

}  // namespace

int main(int argc, char** argv) {
    int size = argc > 1 ? std::atoi(argv[1]) : 8192;
    if (size < 16) size = 16;
    settings_defaults();
    stack_init(4);
    std::printf("fields of %d x %d, best of %d runs\n", size, size, runs);

    push_field(size, 1);
    hf_entry& x = stack_top();
    float* p = x.re();
    size_t n = x.count();
    auto none = [] {};

    double op = best(none, [] { oneop("+", 0.5, 0); });
    double bare = best(none, [&] {
        for (size_t i = 0; i < n; i++) p[i] = p[i] + 0.5f;
    });
    report("+ 0.5", op, bare);

    op = best(none, [] { oneop("*", 2, 0); });
    bare = best(none, [&] {
        for (size_t i = 0; i < n; i++) p[i] = p[i] * 2.0f;
    });
    report("* 2", op, bare);

    // Keep the values in a moderate range for the powers.
    auto reset = [&] { fill(p, n, 3); hf_range(x); };
    op = best(reset, [] { oneop("pow", 0.5, 0); });
    bare = best(reset, [&] {
        for (size_t i = 0; i < n; i++) p[i] = float(std::pow(double(p[i]), 0.5));
    });
    report("pow 0.5", op, bare);
    op = best(reset, [] { oneop("pow", 0.7, 0); });
    bare = best(reset, [&] {
        for (size_t i = 0; i < n; i++) p[i] = float(std::pow(double(p[i]), 0.7));
    });
    report("pow 0.7", op, bare);

    // add: Y and X of the same size, combined into one result.
    stack_init(4);
    op = best([&] { stack_init(4); push_field(size, 5); push_field(size, 7); },
              [] { composit("add", 0, 0); });
    stack_init(4);
    float_array a(static_cast<float*>(std::malloc(n * sizeof(float))));
    float_array b(static_cast<float*>(std::malloc(n * sizeof(float))));
    float_array r(static_cast<float*>(std::malloc(n * sizeof(float))));
    if (!a || !b || !r) return 1;
    fill(a.get(), n, 5);
    fill(b.get(), n, 7);
    std::memset(r.get(), 0, n * sizeof(float));
    bare = best(none, [&] {
        for (size_t i = 0; i < n; i++) r[i] = a[i] + b[i];
    });
    report("add", op, bare);
    return 0;
}
