// Single-operand operations: one function applied to every element of X.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arith/arith.h"
#include "core/interrupt.h"
#include "core/msg.h"
#include "core/parallel.h"
#include "core/words.h"
#include "grid/finite.h"
#include "store/hf.h"

namespace {

enum class op1 {
    add,
    sub,
    mul,
    div,
    power,
    abs,
    sin,
    log,
    asin,
    tan,
    atan,
    invert,
    floor,
    ceiling,
    modulus,
    discrete,
    unknown
};

// Words that must be typed exactly as here: same letters, same case.
struct exact_word {
    const char* word;
    op1 op;
};
const exact_word exact_words[] = {
    {"+", op1::add},   {"-", op1::sub},     {"*", op1::mul},   {"/", op1::div},
    {"^", op1::power}, {"pow", op1::power}, {"abs", op1::abs}, {"sin", op1::sin},
    {"log", op1::log}, {"asin", op1::asin}, {"tan", op1::tan}, {"atan", op1::atan},
};

// Words matched like command names: any case, abbreviated down to `min`.
struct abbrev_word {
    const char* name;
    int min;
    op1 op;
};
const abbrev_word abbrev_words[] = {
    {"invert", 3, op1::invert},   {"floor", 4, op1::floor},       {"ceiling", 4, op1::ceiling},
    {"modulus", 3, op1::modulus}, {"discrete", 3, op1::discrete},
};

op1 decode(const char* word) {
    for (const exact_word& w : exact_words)
        if (std::strcmp(word, w.word) == 0) return w.op;
    for (const abbrev_word& w : abbrev_words)
        if (cmd_match(word, w.name, w.min)) return w.op;
    return op1::unknown;
}

double sign_of(double v) { return v < 0 ? -1.0 : 1.0; }

// Truncation toward zero to a whole number, kept in double so that no value is
// out of range; a zero result is +0 as an integer conversion would give.
double whole(double v) { return std::trunc(v) + 0.0; }

// Replaces every element v of e's real plane by f(v), stored as a float, and
// leaves e's min and max current: 0, or 1 on an interrupt or when a new array
// cannot be had (with the message). A costly f (`slow`) makes the new plane
// in a fresh array (a complex e's imaginary plane copied beside it) that
// replaces e's at the end, so that an interrupt leaves e as it was; a cheap
// one, a pass at memory speed, works in place and always finishes. Each
// thread works its part of the plane in blocks small enough to stay in cache
// and takes the range of each block on the way (one pass over memory); the
// ranges of the parts are then folded in storage order, which gives what one
// scan from the first element gives. A function that prints (asin) runs on
// the calling thread alone, so that its lines keep the order of the elements.
enum cost { CHEAP, SLOW, SLOW_IN_ORDER };

template <class F>
int map_plane(hf_entry& e, F f, cost c = SLOW) {
    constexpr size_t block = 1024;
    size_t n = e.count();
    if (n == 0) return 0;
    hf_entry fresh;
    if (c != CHEAP) {
        if (hf_alloc_result(fresh, e.xsize, e.ysize, e.name, e.complex)) return 1;
        if (e.complex) parallel_copy(fresh.im(), e.im(), n * sizeof(float));
    }
    const float* p = e.re();
    float* q = c == CHEAP ? e.re() : fresh.re();
    size_t chunks = (n + 65535) / 65536;
    std::vector<range_part> ranges(chunks);
    auto work = [&](long c0, long c1) {
        for (long c = c0; c < c1; c++) {
            size_t begin = size_t(c) * 65536, stop = std::min(n, begin + 65536);
            range_part r;
            for (size_t b = begin; b < stop; b += block) {
                size_t end = std::min(stop, b + block);
                for (size_t i = b; i < end; i++) q[i] = float(f(p[i]));
                range_part_fold(q + b, end - b, r);
            }
            ranges[size_t(c)] = r;
        }
    };
    if (c == CHEAP) {
        parallel_for_all(0, long(chunks), 1, work);
    } else if (c == SLOW_IN_ORDER) {
        for (size_t k = 0; k < chunks; k++) {
            if (interrupted()) return 1;
            work(long(k), long(k) + 1);
        }
    } else if (parallel_for(0, long(chunks), 1, work)) {
        return 1;
    }
    range_parts_merge(ranges, q[0], e.min, e.max);
    range_settle(q, n, e.min, e.max);
    if (c != CHEAP) e.data = std::move(fresh.data);
    return 0;
}

// The four basic operations v op value, through map(f, cost). When value is
// itself a float the float operation is used: its result is the correctly
// rounded one, the same that the double operation rounded to float gives, and
// it runs at memory speed.
template <class Map, class Op>
int basic_plane(Map& map, double value, Op op) {
    float fv = float(value);
    if (double(fv) == value) return map([=](float v) { return op(v, fv); }, CHEAP);
    return map([=](double v) { return op(v, value); }, CHEAP);
}

// The word's function of each element handed to map(f, cost), which applies
// f to the elements of a plane; min and max are the plane's range before the
// operation (the soft floor and ceiling use it), `print` lets asin print the
// clamped elements as the command does.
template <class Map>
int apply_op(op1 op, double value, double softness, float min, float max, bool print, Map map) {
    // The soft floor and ceiling scale the compressed band by the distance from
    // `value` to the old extreme on that side.
    double d_ceiling = double(max) - value;
    if (d_ceiling != 0) d_ceiling = softness / (double(max) - value);
    double d_floor = value - double(min);
    if (d_floor != 0) d_floor = softness / (value - double(min));

    int rc = 0;
    switch (op) {
    case op1::add: rc = basic_plane(map, value, [](auto v, auto c) { return v + c; }); break;
    case op1::sub: rc = basic_plane(map, value, [](auto v, auto c) { return v - c; }); break;
    case op1::mul: rc = basic_plane(map, value, [](auto v, auto c) { return v * c; }); break;
    case op1::div: rc = basic_plane(map, value, [](auto v, auto c) { return v / c; }); break;
    case op1::power:
        // The square root is the same power, correctly rounded, many times faster.
        if (value == 0.5) rc = map([](double v) { return sign_of(v) * std::sqrt(std::fabs(v)); }, SLOW);
        else rc = map([=](double v) { return sign_of(v) * std::pow(std::fabs(v), value); }, SLOW);
        break;
    case op1::abs: rc = map([](double v) { return std::fabs(v); }, CHEAP); break;
    case op1::sin: rc = map([](double v) { return std::sin(v); }, SLOW); break;
    case op1::log: rc = map([](double v) { return v <= 0 ? 0.0 : std::log(v); }, SLOW); break;
    case op1::asin:
        rc = map(
            [=](double v) {
                double c = v < -1 ? -1.0 : (v > 1 ? 1.0 : v);
                // After Ctrl-C the lines stop at once; the chunk under way is
                // finished silently and the operation then gives up.
                if (print && !interrupted()) out("%f\n", c);
                return std::asin(c);
            },
            print ? SLOW_IN_ORDER : SLOW);
        break;
    case op1::tan: rc = map([](double v) { return std::cos(v) == 0 ? 0.0 : std::tan(v); }, SLOW); break;
    case op1::atan: rc = map([](double v) { return std::atan(v); }, SLOW); break;
    case op1::invert: rc = map([](double v) { return v == 0 ? 0.0 : 1.0 / v; }, CHEAP); break;
    case op1::floor:
        // The soft floor takes the band (value - 1, value) onto (-inf, value),
        // in order, so an element just below value stays just below it. The
        // band's image already reaches -inf: no finite place is left for an
        // element a whole unit or more below value that would keep the order,
        // and the formula is applied there as it stands.
        rc = map(
            [=](double v) {
                if (!(v < value)) return v;  // NaN stays NaN
                if (softness <= 0) return value;
                return value + d_floor * (1.0 - 1.0 / (v + 1.0 - value));
            },
            CHEAP);
        break;
    case op1::ceiling:
        rc = map(
            [=](double v) {
                if (!(v > value)) return v;  // NaN stays NaN
                if (softness <= 0) return value;
                return value + d_ceiling * (1.0 - 1.0 / (v + 1.0 - value));
            },
            CHEAP);
        break;
    case op1::modulus:
        // The remainder with the sign of v; a modulus of 0 has no remainder to
        // take and leaves the element as it is.
        if (value == 0) rc = map([](double v) { return v; }, CHEAP);
        else
            rc = map(
                [=](double v) {
                    double q = whole(v / value);
                    return v - sign_of(v) * std::fabs(value * q);
                },
                CHEAP);
        break;
    case op1::discrete:
        // The small offset puts an element of exactly k/value on the level below.
        rc = map([=](double v) { return whole(v * value - 0.000001) / value; }, CHEAP);
        break;
    case op1::unknown: break;
    }
    return rc;
}

// The word's operation, or unknown after "Unknown operation type %s.\n";
// also unknown after "Division by zero is prohibited.\n" for / 0.
op1 checked_op(const char* word, double value) {
    op1 op = decode(word);
    if (op == op1::unknown) {
        out("Unknown operation type %s.\n", word);
    } else if (op == op1::div && value == 0) {
        out("Division by zero is prohibited.\n");
        op = op1::unknown;
    }
    return op;
}

}  // namespace

// oneop(word, value, softness)
// Reads X; replaces each element of its real plane by the word's function of
// the element, value and softness (the imaginary plane of a complex X is left
// alone) and refreshes X's min and max. The exact words are + - * / ^ pow abs
// sin log asin tan atan; invert, floor, ceiling, modulus and discrete may be
// abbreviated (3, 4, 4, 3, 3 letters) and typed in any case. `asin` prints each
// clamped element with "%f\n".
// X must be there (the command's row checks). Messages: "Unknown operation
// type %s.\n" and "Division by zero is prohibited.\n" (both leave X
// unchanged).
int oneop(const char* word, double value, double softness) { return oneop_on(stack_top(), word, value, softness); }

int oneop_on(hf_entry& x, const char* word, double value, double softness) {
    op1 op = checked_op(word, value);
    if (op == op1::unknown) return 1;
    // A modulus of 0 changes nothing, and nothing is done.
    if (op == op1::modulus && value == 0) return 0;
    return apply_op(op, value, softness, x.min, x.max, true, [&](auto f, cost c) { return map_plane(x, f, c); });
}

int oneop_check(const char* word, double value) { return checked_op(word, value) == op1::unknown; }

bool oneop_uses_range(const char* word, double softness) {
    op1 op = decode(word);
    return (op == op1::floor || op == op1::ceiling) && softness > 0;
}

void oneop_plane(const float* s, float* t, size_t n, const char* word, double value, double softness, float min,
                 float max) {
    apply_op(decode(word), value, softness, min, max, false, [&](auto f, cost) {
        parallel_for_all(0, long((n + 65535) / 65536), 1, [&](long c0, long c1) {
            size_t end = std::min(n, size_t(c1) * 65536);
            for (size_t i = size_t(c0) * 65536; i < end; i++) t[i] = float(f(s[i]));
        });
        return 0;
    });
}
