// Script-value packers: pack one interpreter value (an Integer, a Float, a
// String or anything else) as one stream item, and the lenient number
// conversions behind them that the primitive packers share. Numbers that
// cannot be represented are sanitised: NaN and infinities take the
// default, finite values beyond the target range saturate.
#pragma once

#include <SDL.h>

#include <mruby.h>

#include <math.h>

#include "stream/threadstream.h"

// Finite doubles saturate at the target's range.
static inline Sint32 ruby_int_of_finite(double d)
{
    return d >= 2147483647.0 ? SDL_MAX_SINT32 : d <= -2147483648.0 ? SDL_MIN_SINT32 : (Sint32)d;
}

static inline float ruby_float_of_finite(double d)
{
    return d > 3.4028234663852886e38 ? 3.4028234663852886e38f
         : d < -3.4028234663852886e38 ? -3.4028234663852886e38f : (float)d;
}

static inline Sint32 ruby_int_of_double(double d, Sint32 def)
{
    return d != d || d == HUGE_VAL || d == -HUGE_VAL ? def : ruby_int_of_finite(d);
}

static inline float ruby_float_of_double(double d, float def)
{
    return d != d || d == HUGE_VAL || d == -HUGE_VAL ? def : ruby_float_of_finite(d);
}

static inline Sint32 ruby_int_of_integer(mrb_int i)
{
    return i > SDL_MAX_SINT32 ? SDL_MAX_SINT32 : i < SDL_MIN_SINT32 ? SDL_MIN_SINT32 : (Sint32)i;
}

// The number v holds as an Sint32 or a float. Integer (immediate or boxed)
// and Float count as numbers; nil gives the default; every other value
// (false, true, Symbols, Strings, other objects) gives the default and sets
// *wrong, so a caller that validates learns of it from the conversion it
// does anyway. Inline: the primitive packers convert some twenty fields of
// every sprite a step, and the common values (fixnums, inline Floats,
// nil) are told apart by their tag bits without touching memory.
static inline Sint32 ruby_value_read_int(mrb_value v, Sint32 def, int *wrong)
{
#ifdef MRB_WORDBOX_ROTATED_FLOAT
    const uintptr_t w = v.w;
    if (w & 1) {
        return ruby_int_of_integer(mrb_fixnum(v));
    }
    if ((w & WORDBOX_FLOAT_MASK) == WORDBOX_FLOAT_FLAG) {
        return ruby_int_of_finite(mrb_float(v));   // inline Floats are finite
    }
    if (w == MRB_Qnil) {
        return def;
    }
#endif
    if (mrb_integer_p(v)) {
        return ruby_int_of_integer(mrb_integer(v));
    }
    if (mrb_float_p(v)) {
        return ruby_int_of_double((double)mrb_float(v), def);
    }
    *wrong |= !mrb_nil_p(v);
    return def;
}

static inline float ruby_value_read_float(mrb_value v, float def, int *wrong)
{
#ifdef MRB_WORDBOX_ROTATED_FLOAT
    const uintptr_t w = v.w;
    if (w & 1) {
        return (float)mrb_fixnum(v);
    }
    if ((w & WORDBOX_FLOAT_MASK) == WORDBOX_FLOAT_FLAG) {
        return ruby_float_of_finite(mrb_float(v));   // inline Floats are finite
    }
    if (w == MRB_Qnil) {
        return def;
    }
#endif
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return ruby_float_of_double((double)mrb_float(v), def);
    }
    *wrong |= !mrb_nil_p(v);
    return def;
}

// The lenient forms: anything that is not a number gives the default.
static inline Sint32 ruby_value_to_int(mrb_value v, Sint32 def)
{
    int wrong = 0;
    return ruby_value_read_int(v, def, &wrong);
}

static inline float ruby_value_to_float(mrb_value v, float def)
{
    int wrong = 0;
    return ruby_value_read_float(v, def, &wrong);
}

// A memory of one answer about the last class asked (what it responds to,
// what it is a kind of): a caller that asks every element of a collection
// the same question answers objects of one class without a method search
// or an ancestor walk, for as long as no method table, ancestor list or
// class has changed anywhere in the interpreter.
struct ruby_class_memo {
    mrb_state *mrb;
    struct RClass *cls;
    uint32_t serial;
    int answer;
};
// 1 with *answer when memo holds a valid answer for v's class; else 0,
// and ruby_class_memo_keep stores the answer the caller works out.
int ruby_class_memo_find(mrb_state *mrb, mrb_value v, ruby_class_memo *memo, int *answer);
int ruby_class_memo_keep(ruby_class_memo *memo, int answer);
// mrb_respond_to through a memo (one per question asked).
int ruby_value_responds(mrb_state *mrb, mrb_value v, mrb_sym mid, ruby_class_memo *memo);

// primitive_marker methods that answer one Symbol whatever the object
// (the runtime's sprite, label and line mix-ins and Array markings): the
// method is defined natively on module, and a caller that wants the marker
// reads it from the method itself instead of calling it.
void ruby_define_constant_marker(mrb_state *mrb, struct RClass *module, mrb_sym marker);
// v's primitive_marker (mid), which v responds to: read from the method
// when it is such a constant one, called otherwise (check mrb->exc then).
// One memo per call site.
mrb_value ruby_value_marker(mrb_state *mrb, mrb_value v, mrb_sym mid, ruby_class_memo *memo);

// 1 when v is an Integer or a Float.
int ruby_value_is_number(mrb_value v);
// The bytes of a String or the name of a Symbol; 0 for anything else and
// for a text too long for a stream string.
int ruby_value_text(mrb_state *mrb, mrb_value v, const char **bytes, Sint32 *len);

int threadstream_pack_ruby_int(threadstream *s, mrb_value v);
int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, Sint32 def);
int threadstream_pack_ruby_float(threadstream *s, mrb_value v);
int threadstream_pack_ruby_float_or_default(threadstream *s, mrb_value v, float def);
// A String packs its bytes; anything else packs the absent string.
int threadstream_pack_ruby_string(threadstream *s, mrb_value v);
// As above, but a value that is not a String packs def (absent when none).
int threadstream_pack_ruby_string_or_default(threadstream *s, mrb_value v, const char *def);

// The inspected value for a log line, written to out (NUL-terminated) and
// cut to fit with "..."; "?" when inspect raised (the exception is cleared).
void ruby_value_describe(mrb_state *mrb, mrb_value value, char *out, size_t size);
