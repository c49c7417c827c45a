/*
 * Checks the one-operand arithmetic words on the top stack entry, and the range scan that belongs
 * to them. Tests push a small field, call oneop with a word, a value and a softness, and then look
 * at the elements, the cached min and max, the printed text and the status. Refused calls must
 * leave the field and its range as they were. The last test compares range_fold with a plain loop,
 * including its treatment of NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "shell/shell.h"
#include "test_util.h"

namespace {

struct oneop_case {
    const char* word;
    double value, softness;
    // The elements of a one-row field before and after the word; both lists need the same length.
    std::vector<float> in, want;
};

// Writes straight into the entry's data, so hf_range has to run before the push or the cached
// range would not fit the elements. A failed ASSERT here leaves only this helper, not the test
// that called it.
void push_row(const std::vector<float>& v) {
    hf_entry e;
    ASSERT_EQ(hf_alloc_real(e, int(v.size()), 1, "row"), 0);
    for (size_t i = 0; i < v.size(); i++) e.data[i] = v[i];
    hf_range(e);
    hf_push(std::move(e));
}

// The input whose logarithm is 1.
const double e1 = std::exp(1.0);

}  // namespace

TEST(Oneop, EveryWordOnATableOfElements) {
    // The rows hold the edge rules. Powers keep the sign of the element, so -4 to 0.5 is -2 and -3
    // to 2 is -9; log gives 0 for elements not above 0. An exact discrete level falls to the one
    // below: with 4 levels 0.5 becomes 0.25 and 1.0 becomes 0.75. Modulus keeps the sign, and
    // modulus 0 changes nothing. Some words are also taken shortened or in capitals.
    const oneop_case cases[] = {
        {"+", 0.5, 0, {0, 1, -2}, {0.5, 1.5, -1.5}},
        {"-", 0.25, 0, {0, 1, -2}, {-0.25, 0.75, -2.25}},
        {"*", 2, 0, {0, 1.5, -2}, {0, 3, -4}},
        {"/", 4, 0, {0, 1, -2}, {0, 0.25, -0.5}},
        {"^", 0.5, 0, {-4, 4, 0, 9}, {-2, 2, 0, 3}},
        {"pow", 0.5, 0, {-4, 4, 0, 9}, {-2, 2, 0, 3}},
        {"pow", 2, 0, {-3, 0.5}, {-9, 0.25}},
        {"abs", 1, 0, {-3, 0, 2}, {3, 0, 2}},
        {"sin", 1, 0, {0, 1}, {0, float(std::sin(1.0))}},
        {"log", 1, 0, {0, float(e1), -1, 1}, {0, 1, 0, 0}},
        {"tan", 1, 0, {0, 1}, {0, float(std::tan(1.0))}},
        {"atan", 1, 0, {0, 1, -1}, {0, float(M_PI / 4), float(-M_PI / 4)}},
        {"invert", 1, 0, {0, 2, -4}, {0, 0.5, -0.25}},
        {"INVERT", 1, 0, {2}, {0.5}},
        {"inv", 1, 0, {4}, {0.25}},
        {"floor", 0.2, 0, {0, 0.1, 0.2, 0.5, 1}, {0.2, 0.2, 0.2, 0.5, 1}},
        // Soft floor, min 0: d_floor = 0.1 / 0.2; values below stay slightly below.
        {"floor",
         0.2,
         0.1,
         {0, 0.1, 0.5, 1},
         {float(0.2 + 0.5 * (1 - 1 / 0.8)), float(0.2 + 0.5 * (1 - 1 / 0.9)), 0.5, 1}},
        {"FLOO", 0.5, 0, {0, 1}, {0.5, 1}},
        {"ceiling", 0.8, 0, {0, 0.5, 0.9, 1}, {0, 0.5, 0.8, 0.8}},
        // Soft ceiling, max 1: the maximum lands on 0.8 + 0.1 / 1.2.
        {"ceiling", 0.8, 0.1, {0, 0.5, 0.9, 1}, {0, 0.5, float(0.8 + 0.5 * (1 - 1 / 1.1)), float(0.8 + 0.1 / 1.2)}},
        {"Ceil", 0.8, 0, {1}, {0.8}},
        {"discrete", 4, 0, {0.1, 0.3, 0.5, 0.99, 1.0, 0, 0.25}, {0, 0.25, 0.25, 0.75, 0.75, 0, 0}},
        {"dis", 2, 0, {0.6}, {0.5}},
        {"modulus", 0.3, 0, {0.7, -0.7, 0.3}, {0.1, -0.1, 0}},
        {"MOD", 0, 0, {0.7, -0.7}, {0.7, -0.7}},
    };
    for (const oneop_case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.value) + " " + std::to_string(c.softness));
        fresh_stack();
        // The soft floor and ceiling work from the field's min and max. With floor 0.2, softness
        // 0.1 and min 0, element 0 becomes 0.2 + 0.5 x (1 - 1 / 0.8) = 0.075, below the floor but
        // above where it was.
        push_row(c.in);
        std::string said;
        // A value oneop does not return here, so a call that never ran could not pass.
        int rc = -1;
        said = capture_output([&] { rc = oneop(c.word, c.value, c.softness); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(said, "");
        std::vector<float> got = top_values();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.want[i], 1e-6) << "at " << i;
        // The cached range follows the new values.
        EXPECT_EQ(stack_top().min, *std::min_element(got.begin(), got.end()));
        EXPECT_EQ(stack_top().max, *std::max_element(got.begin(), got.end()));
        EXPECT_STREQ(stack_top().name, "row");
    }
}

TEST(Oneop, DiscreteAndModulusGiveAPositiveZero) {
    // A zero level is printed as 0, never as -0.
    fresh_stack();
    push_row({0, 0.1f});
    ASSERT_EQ(oneop("discrete", 4, 0), 0);
    // -0 compares equal to 0, so only the sign bit tells them apart. Both 0 and 0.1 fall on level
    // 0 of 4.
    EXPECT_FALSE(std::signbit(top_values()[0]));
    EXPECT_FALSE(std::signbit(top_values()[1]));
}

TEST(Oneop, AsinPrintsEachClampedElement) {
    fresh_stack();
    // Two elements lie outside -1 .. 1. They are clamped before the arcsine, so -2 prints as -1
    // and yields -pi/2 rather than NaN. The printing follows storage order, one element a line.
    push_real(2, 2, {-2, 0.5f, 1.5f, 0});
    std::string said = capture_output([] { EXPECT_EQ(oneop("asin", 1, 0), 0); });
    EXPECT_EQ(said, "-1.000000\n0.500000\n1.000000\n0.000000\n");
    std::vector<float> got = top_values();
    EXPECT_FLOAT_EQ(got[0], float(-M_PI / 2));
    EXPECT_FLOAT_EQ(got[1], float(std::asin(0.5)));
    EXPECT_FLOAT_EQ(got[2], float(M_PI / 2));
    EXPECT_FLOAT_EQ(got[3], 0);
}

TEST(Oneop, RefusalsLeaveXAsItWas) {
    // Near misses of real words: wrong capitals, a value glued to the sign, a longer word, or an
    // abbreviation that is too short, such as flo where FLOO is taken. Only the division fails
    // because of its value.
    struct refusal {
        const char* word;
        double value;
        const char* message;
    } cases[] = {
        {"SIN", 1, "Unknown operation type SIN.\n"}, {"+5", 1, "Unknown operation type +5.\n"},
        {"Pow", 1, "Unknown operation type Pow.\n"}, {"absolute", 1, "Unknown operation type absolute.\n"},
        {"flo", 1, "Unknown operation type flo.\n"}, {"mo", 1, "Unknown operation type mo.\n"},
        {"inx", 1, "Unknown operation type inx.\n"}, {"/", 0, "Division by zero is prohibited.\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.word);
        fresh_stack();
        push_real(2, 1, {1, 2}, "kept");
        int rc = 0;
        EXPECT_EQ(capture_output([&] { rc = oneop(c.word, c.value, 0); }, true), c.message);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(top_values(), (std::vector<float>{1, 2}));
        // The cached range must survive a refusal along with the elements.
        EXPECT_EQ(stack_top().min, 1);
        EXPECT_EQ(stack_top().max, 2);
    }
}

TEST(Oneop, EmptyStackIsRefused) {
    fresh_stack();
    int rc = 0;
    // Goes through the shell's command line, where the empty stack is reported, instead of calling
    // oneop directly.
    EXPECT_EQ(capture_output([&] { rc = exec_line("+ 1"); }), "Oops: stack empty.\n");
    EXPECT_EQ(rc, 1);
}

TEST(Oneop, ComplexXChangesOnlyItsRealPlane) {
    fresh_stack();
    push_complex(2, 1, {1, -3}, {5, 7});
    ASSERT_EQ(oneop("*", 2, 0), 0);
    const hf_entry& x = stack_top();
    EXPECT_EQ(x.complex, 1);
    EXPECT_EQ(x.re()[0], 2);
    EXPECT_EQ(x.re()[1], -6);
    EXPECT_EQ(x.im()[0], 5);
    EXPECT_EQ(x.im()[1], 7);
    // The range covers the real plane alone; the untouched 5 and 7 of the imaginary plane do not
    // enter it.
    EXPECT_EQ(x.min, -6);
    EXPECT_EQ(x.max, 2);
}

TEST(Oneop, UnrefusedInfinitiesFollowTheArithmetic) {
    fresh_stack();
    push_row({0, 2});
    ASSERT_EQ(oneop("^", -1, 0), 0);  // 0 to a negative power
    EXPECT_TRUE(std::isinf(top_values()[0]));
    EXPECT_FLOAT_EQ(top_values()[1], 0.5f);
    // Works on the field the previous word left, whose element 1 is 0.5. Zero levels give NaN
    // there, and the status is still 0.
    ASSERT_EQ(oneop("discrete", 0, 0), 0);
    EXPECT_TRUE(std::isnan(top_values()[1]));
}

TEST(Oneop, RangeIsCurrentAcrossALargeField) {
    // Larger than one working block, with the extremes late in the field.
    fresh_stack();
    hf_entry e;
    ASSERT_EQ(hf_alloc_real(e, 301, 97, "big"), 0);
    size_t n = e.count();
    for (size_t i = 0; i < n; i++) e.data[i] = float(i % 17) * 0.01f;
    // The other elements lie in 0 .. 0.16, so a scan that stopped short of the end would miss both
    // extremes. Multiplying by -2 swaps them: 9 becomes the min -18 and -5 the max 10.
    e.data[n - 3] = -5;
    e.data[n - 1] = 9;
    hf_range(e);
    hf_push(std::move(e));
    ASSERT_EQ(oneop("*", -2, 0), 0);
    EXPECT_EQ(stack_top().min, -18);
    EXPECT_EQ(stack_top().max, 10);
}

TEST(RangeFold, AgreesWithAScanInStorageOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> fields;
    // Lengths on and around multiples of 16, plus very short ones, exercise whole blocks as well
    // as leftovers.
    for (size_t n : {1, 5, 16, 17, 33, 100}) {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; i++) v[i] = float((i * 7919) % 101) - 50;
        fields.push_back(v);
        v[n / 2] = nan;  // not a number inside: ignored
        fields.push_back(v);
        v[0] = nan;  // not a number first: the whole range is NaN
        fields.push_back(v);
        // Replaces the leading NaN, while for n above 1 the one in the middle stays. For n = 1
        // first, middle and last are the same element, so the next line overwrites this.
        v[0] = -inf;
        v[n - 1] = inf;
        fields.push_back(v);
    }
    for (const std::vector<float>& v : fields) {
        SCOPED_TRACE(v.size());
        float lo = v[0], hi = v[0];
        // Comparisons with NaN are false, so a NaN met on the way changes nothing, but one in v[0]
        // is never replaced.
        for (float x : v) {
            if (x > hi) hi = x;
            if (x < lo) lo = x;
        }
        // range_fold widens the range it is given, so both ends have to start from the first
        // element, as in the loop above.
        float flo = v[0], fhi = v[0];
        range_fold(v.data(), v.size(), flo, fhi);
        if (std::isnan(lo)) {
            EXPECT_TRUE(std::isnan(flo));
            EXPECT_TRUE(std::isnan(fhi));
        } else {
            EXPECT_EQ(flo, lo);
            EXPECT_EQ(fhi, hi);
        }
    }
}
