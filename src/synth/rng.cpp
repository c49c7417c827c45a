// The universal random generator: a lagged-Fibonacci subtractive sequence
// (lags 97 and 33) combined with an arithmetic sequence. Every quantity is a
// multiple of 2^-24 below 2, so single-precision arithmetic is exact and the
// sequence is the same on every machine.
#include "synth/rng.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include "core/msg.h"
#include "core/settings.h"

double rand_max = 32767.0;

namespace {

struct generator : ran1_stream {
    bool seeded = false;
};

generator g;
const float cd = 7654321.0f / 16777216.0f;
const float cm = 16777213.0f / 16777216.0f;

// Written without data-dependent branches: half of the wrap-arounds are
// taken, and mispredicting them cost more than the arithmetic.
inline float draw(ran1_stream& s) {
    float uni = s.u[s.i97] - s.u[s.j97];
    uni += uni < 0.0f ? 1.0f : 0.0f;
    s.u[s.i97] = uni;
    s.i97 = s.i97 == 1 ? 97 : s.i97 - 1;
    s.j97 = s.j97 == 1 ? 97 : s.j97 - 1;
    float c = s.cseq - cd;
    c += c < 0.0f ? cm : 0.0f;
    s.cseq = c;
    uni -= c;
    uni += uni < 0.0f ? 1.0f : 0.0f;
    return uni;
}

double gauss_add = 3.4641016151377544;
double gauss_fac = 2 * 3.4641016151377544 / (4 * 32767.0);

}  // namespace

void seed_ran1(int ij, int kl) {
    if (unsigned(ij) > 31328u || unsigned(kl) > 30081u) {
        out("The first random number seed must have a value between 0 and 31328.\n");
        out("The second seed must have a value between 0 and 30081.\n");
        std::fflush(stdout);
        std::exit(1);
    }
    int i = (ij / 177) % 177 + 2;
    int j = ij % 177 + 2;
    int k = (kl / 169) % 178 + 1;
    int l = kl % 169;
    for (int ii = 1; ii <= 97; ii++) {
        float s = 0.0f, t = 0.5f;
        for (int jj = 0; jj < 24; jj++) {
            int m = (((i * j) % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t *= 0.5f;
        }
        g.u[ii] = s;
    }
    g.cseq = 362436.0f / 16777216.0f;
    g.i97 = 97;
    g.j97 = 33;
    g.seeded = true;
}

double ran1() {
    if (!g.seeded) {
        err("Call the init routine seed_ran1() before calling ran1().");
        std::exit(1);
    }
    return draw(g);
}

double ran1_stream::next() { return draw(*this); }

double ran1_stream::gauss() {
    double sum = 0;
    for (int k = 0; k < 4; k++) sum += draw(*this) * 32767.0;
    return sum * gauss_fac - gauss_add;
}

namespace {

// Polynomials of degree below 97 over the integers mod 2^24 (held in 32-bit
// words, which wrap at a multiple of 2^24), reduced by x^97 = 1 - x^64: the
// lag table's recurrence, w[m] = w[m-97] - w[m-33].
using lag_poly = std::array<uint32_t, 97>;

lag_poly poly_mul(const lag_poly& a, const lag_poly& b) {
    uint32_t prod[193] = {};
    for (int i = 0; i < 97; i++) {
        if (!a[size_t(i)]) continue;
        for (int j = 0; j < 97; j++) prod[i + j] += a[size_t(i)] * b[size_t(j)];
    }
    for (int d = 192; d >= 97; d--) {
        prod[d - 97] += prod[d];
        prod[d - 33] -= prod[d];
    }
    lag_poly r;
    std::copy(prod, prod + 97, r.begin());
    return r;
}

// p times x.
void poly_shift(lag_poly& p) {
    uint32_t top = p[96];
    for (int i = 96; i > 0; i--) p[size_t(i)] = p[size_t(i) - 1];
    p[0] = top;
    p[64] -= top;
}

}  // namespace

// The table read in the order of the draws: w[k] is what the first lag index
// reads at the k-th draw from now, for k = 0 .. 96; every later w follows
// from the recurrence, so w[draws + k] is the combination of w[0 .. 96] that
// the coefficients of x^(draws + k) reduced give. The arithmetic sequence
// falls by cd at every draw, modulo cm.
ran1_stream ran1_ahead(unsigned long long draws) {
    const double unit = 16777216.0;
    uint32_t w[97];
    for (int k = 0; k < 97; k++) w[k] = uint32_t(double(g.u[(g.i97 - 1 - k + 97 * 2) % 97 + 1]) * unit);
    lag_poly p{}, base{};
    p[0] = 1;
    base[1] = 1;
    for (unsigned long long e = draws; e; e >>= 1) {
        if (e & 1) p = poly_mul(p, base);
        if (e > 1) base = poly_mul(base, base);
    }
    ran1_stream s;
    for (int k = 0; k < 97; k++) {
        uint32_t v = 0;
        for (int j = 0; j < 97; j++) v += p[size_t(j)] * w[j];
        s.u[97 - k] = float(double(v & 0xFFFFFFu) / unit);
        poly_shift(p);
    }
    s.i97 = 97;
    s.j97 = 33;
    const unsigned long long mod = 16777213u, step = 7654321u;
    unsigned long long c = (unsigned long long)(double(g.cseq) * unit);
    unsigned long long fall = (draws % mod) * step % mod;
    s.cseq = float(double((c + mod - fall) % mod) / unit);
    return s;
}

// |factor * s| mod m with the product wrapped to 32 bits, the magnitude taken
// without overflow (the wrapped product may be the most negative int).
static int reduce_seed(int32_t factor, int32_t s, uint32_t m) {
    int32_t w = int32_t(uint32_t(factor) * uint32_t(s));
    uint32_t mag = w < 0 ? 0u - uint32_t(w) : uint32_t(w);
    return int(mag % m);
}

void seed_rand(int s) { seed_ran1(reduce_seed(97, s, 31329u), reduce_seed(33, s, 30082u)); }

// Every seed a generation has used in this run, so that the clock never hands
// one out again: two surfaces made in the same instant differ all the same.
static std::unordered_set<int>& seeds_used() {
    static std::unordered_set<int> used;
    return used;
}

// A seed in 0 ... 999999 from the clock: the time to the nanosecond and a
// count of the draws, mixed so that neighbouring instants land far apart. A
// seed already used in this run is drawn again (after a million of them
// every seed has been used and the record starts afresh).
static int clock_seed() {
    static uint64_t draws = 0;
    std::unordered_set<int>& used = seeds_used();
    if (used.size() >= 1000000) used.clear();
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
        x ^= ++draws * 0x9E3779B97F4A7C15u;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        x ^= x >> 31;
        int s = int(x % 1000000u);
        if (!used.count(s)) return s;
    }
}

void init_rand() {
    rand_max = std::pow(2.0, 15) - 1;
    gauss_add = std::sqrt(3.0 * 4.0);
    gauss_fac = 2 * gauss_add / (4 * rand_max);
    if (seed_from_clock) vars.seed = clock_seed();
    seeds_used().insert(vars.seed);
    seed_rand(vars.seed);
    seed_from_clock = 1;
}

double gauss_rand() {
    double sum = 0;
    for (int k = 0; k < 4; k++) sum += ran1() * 32767.0;
    return sum * gauss_fac - gauss_add;
}

double avg4_rand() {
    double sum = 0;
    for (int k = 0; k < 4; k++) sum += ran1();
    return sum / 4;
}

void ran1_skip(unsigned long long draws) { static_cast<ran1_stream&>(g) = ran1_ahead(draws); }
