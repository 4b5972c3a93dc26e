// Script Floats are IEEE doubles with every bit: a value made from a double
// reads back as the same bit pattern (sign, payload of a NaN, subnormals),
// whether the interpreter keeps it inline or as a heap object, through the
// inline macros and through the real functions native extensions call.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/boxing_word.h>
#include <mruby/class.h>

#include "mruby_run.h"

static uint64_t bits_of(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

static double double_of(uint64_t u)
{
    double d;
    memcpy(&d, &u, sizeof d);
    return d;
}

class FloatValues : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    void SetUp() override { mrb = mrb_open(); }
    void TearDown() override { mrb_close(mrb); }

    // Empty when the pattern survives every way in and out, else what broke.
    std::string round_trip(uint64_t bits)
    {
        const double d = double_of(bits);
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_float_value(mrb, d);
        mrb_value w = mrb_word_boxing_float_value(mrb, d);
        std::string bad;
        if (!mrb_float_p(v) || mrb_type(v) != MRB_TT_FLOAT) bad = "not a Float";
        else if (bits_of(mrb_float(v)) != bits) bad = "mrb_float";
        else if (bits_of(mrb_word_boxing_value_float(v)) != bits) bad = "mrb_word_boxing_value_float";
        else if (!mrb_float_p(w) || bits_of(mrb_float(w)) != bits) bad = "mrb_word_boxing_float_value";
        else if (mrb_class(mrb, v) != mrb->float_class) bad = "class";
        mrb_gc_arena_restore(mrb, ai);
        return bad;
    }
};

TEST_F(FloatValues, EdgePatternsKeepEveryBit)
{
    const uint64_t table[] = {
        0x0000000000000000, 0x8000000000000000,   // +0.0, -0.0
        0x0000000000000001, 0x8000000000000001,   // smallest subnormals
        0x000fffffffffffff, 0x800fffffffffffff,   // largest subnormals
        0x0010000000000000, 0x8010000000000000,   // smallest normals
        0x7fefffffffffffff, 0xffefffffffffffff,   // largest finite
        0x7ff0000000000000, 0xfff0000000000000,   // infinities
        0x7ff8000000000000, 0xfff8000000000000,   // quiet NaNs
        0x7ff0000000000001, 0x7ff4000000000abc,   // signalling NaN payloads
        0x7fffffffffffffff, 0xffffffffffffffff,   // NaN with every payload bit
        0x3ff0000000000000, 0x3ff0000000000001,   // 1.0 and the next double
        0x3fb999999999999a, 0x3fd3333333333334,   // 0.1, 0.1 * 3
        0x3fefffffffffffff, 0xbfefffffffffffff,   // just below 1.0
        0x3000000000000000,                       // would encode like +0.0
    };
    for (uint64_t bits : table) EXPECT_EQ(round_trip(bits), "") << std::hex << bits;

    // Smallest and largest value of every exponent, both signs: the inline
    // range ends at exponents whose top three bits are 011 and 100.
    for (uint64_t exponent = 0; exponent < 2048; exponent++) {
        for (uint64_t sign = 0; sign < 2; sign++) {
            const uint64_t base = (sign << 63) | (exponent << 52);
            EXPECT_EQ(round_trip(base), "") << std::hex << base;
            EXPECT_EQ(round_trip(base | 0x000fffffffffffff), "") << std::hex << (base | 0x000fffffffffffff);
            EXPECT_EQ(round_trip(base | 1), "") << std::hex << (base | 1);
        }
    }
}

TEST_F(FloatValues, MillionsOfRandomPatternsKeepEveryBit)
{
    std::mt19937_64 random(20261213);
    int failures = 0;
    for (int i = 0; i < 4000000 && failures < 10; i++) {
        const uint64_t bits = random();
        const std::string bad = round_trip(bits);
        if (!bad.empty()) {
            ADD_FAILURE() << std::hex << bits << ": " << bad;
            failures++;
        }
    }
}

TEST_F(FloatValues, HeapFloatsLiveThroughGarbageCollection)
{
    const double values[] = {-0.0, 1e300, -1e-300, double_of(0x7ff4000000000abc), 5e-324, 0.5};
    mrb_value list = mrb_ary_new(mrb);
    for (double d : values) mrb_ary_push(mrb, list, mrb_float_value(mrb, d));
    mrb_gc_protect(mrb, list);
    for (int i = 0; i < 100000; i++) {   // garbage heap Floats to sweep
        const int ai = mrb_gc_arena_save(mrb);
        mrb_float_value(mrb, 1e300 * i);
        mrb_gc_arena_restore(mrb, ai);
    }
    mrb_full_gc(mrb);
    ASSERT_EQ(RARRAY_LEN(list), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(bits_of(mrb_float(RARRAY_PTR(list)[i])), bits_of(values[i])) << i;
}

TEST_F(FloatValues, ScriptsSeeOneFloatWhereverItIsKept)
{
    const struct {
        const char *code, *want;
    } cases[] = {
        {"0.1 * 3", "0.30000000000000004"},
        {"[0.1 * 3 == 0.3, (0.1 * 10).to_i, 1.0 + Float::EPSILON == 1.0]", "[false, 1, false]"},
        {"[5e-324, 5e-324 / 2, -0.0, 1e300 * 1e10]", "[5.0e-324, 0.0, -0.0, Infinity]"},
        {"[Float::MAX, Float::MIN, Float::EPSILON, Float::DIG]",
         "[1.7976931348623157e+308, 2.2250738585072014e-308, 2.220446049250313e-16, 15]"},
        {"{0.0 => :zero, 1e300 => :big}.values_at(-0.0, 0.5e300 * 2)", "[:zero, :big]"},
        {"n = 0.0 / 0; [n == n, n != n, n.equal?(n), n.nan?]", "[false, true, true, true]"},
        {"[-0.0, 1e-300, 2.0**300].map { |f| [f.class, f.frozen?, f.to_s.to_f == f] }",
         "[[Float, true, true], [Float, true, true], [Float, true, true]]"},
    };
    for (const auto &c : cases) EXPECT_EQ(mruby_run(mrb, c.code), c.want) << c.code;
}
