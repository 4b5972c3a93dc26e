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

// Integer (immediate or boxed) and Float count as numbers; nil, false,
// true, undefined and every other object give the default. Inline: the
// primitive packers convert some twenty fields of every sprite a step.
static inline Sint32 ruby_value_to_int(mrb_value v, Sint32 def)
{
    if (mrb_integer_p(v)) {
        const mrb_int i = mrb_integer(v);
        return i > SDL_MAX_SINT32 ? SDL_MAX_SINT32 : i < SDL_MIN_SINT32 ? SDL_MIN_SINT32 : (Sint32)i;
    }
    if (!mrb_float_p(v)) {
        return def;
    }
    const double d = (double)mrb_float(v);
    if (d != d || d == HUGE_VAL || d == -HUGE_VAL) {
        return def;
    }
    return d >= 2147483647.0 ? SDL_MAX_SINT32 : d <= -2147483648.0 ? SDL_MIN_SINT32 : (Sint32)d;
}

static inline float ruby_value_to_float(mrb_value v, float def)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (!mrb_float_p(v)) {
        return def;
    }
    const double d = (double)mrb_float(v);
    if (d != d || d == HUGE_VAL || d == -HUGE_VAL) {
        return def;
    }
    return d > 3.4028234663852886e38 ? 3.4028234663852886e38f
         : d < -3.4028234663852886e38 ? -3.4028234663852886e38f : (float)d;
}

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
