// Hash#hash and Hash#eql? in native code. The interpreter's own versions
// walk the entries in script code: a Hash used as a key of another Hash
// (the answer of Geometry.find_collisions, sets of rects) costs microseconds
// per look-up, since the table compares every key on a probe with eql?.
// Hash#hash mixes every key and value hash and sums them, so it does not
// depend on the entries' order, as Hash#eql? does not; eql? Hashes get
// equal codes. Hash#eql? compares sizes, then the entries, with numbers,
// Symbols and Strings compared directly. Depends on mruby (Hashes, Strings,
// Floats).
#include <string.h>

#include <mruby.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "bindings/ffi_internal.h"

// Hashes nested deeper than this count by their size only; a Hash that
// holds itself therefore ends (it would recurse for ever).
#define HASH_CODE_MAX_DEPTH 8

// Hash#eql? nested deeper than this answers false (Hashes that hold
// themselves would otherwise recurse until the C stack overflows).
#define HASH_EQL_MAX_DEPTH 64

static int hash_eql_depth;

struct hash_code_walk {
    uint64_t sum;
    int depth;
};

static uint64_t hash_code_mix(uint64_t x)
{
    // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

static uint64_t hash_code_of_hash(mrb_state *mrb, mrb_value hash, int depth);

static uint64_t hash_code_of(mrb_state *mrb, mrb_value v, int depth)
{
    switch (mrb_type(v)) {
    case MRB_TT_FALSE:
        return mrb_nil_p(v) ? 0x6e696cULL : 0x66616c7365ULL;
    case MRB_TT_TRUE:
        return 0x74727565ULL;
    case MRB_TT_SYMBOL:
        return hash_code_mix(0x73796dULL ^ (uint64_t)mrb_symbol(v));
    case MRB_TT_INTEGER:
        return hash_code_mix((uint64_t)mrb_integer(v));
    case MRB_TT_FLOAT: {
        double d = mrb_float(v);
        if (d == 0.0) {
            d = 0.0;   // -0.0 eql? 0.0
        }
        uint64_t bits;
        memcpy(&bits, &d, sizeof(bits));
        return hash_code_mix(bits ^ 0x666c6f6174ULL);
    }
    case MRB_TT_STRING:
        return hash_code_mix((uint64_t)mrb_str_hash(mrb, v));
    case MRB_TT_HASH:
        return hash_code_of_hash(mrb, v, depth + 1);
    default: {
        mrb_value code = mrb_funcall_argv(mrb, v, mrb_intern_lit(mrb, "hash"), 0, NULL);
        return hash_code_mix(mrb_integer_p(code) ? (uint64_t)mrb_integer(code) : 0);
    }
    }
}

static int hash_code_visit(mrb_state *mrb, mrb_value key, mrb_value val, void *data)
{
    hash_code_walk *w = (hash_code_walk *)data;
    const uint64_t k = hash_code_of(mrb, key, w->depth);
    const uint64_t v = hash_code_of(mrb, val, w->depth);
    w->sum += hash_code_mix(k * 31 + v);
    return 0;
}

static uint64_t hash_code_of_hash(mrb_state *mrb, mrb_value hash, int depth)
{
    const uint64_t size = (uint64_t)mrb_hash_size(mrb, hash);
    if (depth > HASH_CODE_MAX_DEPTH) {
        return hash_code_mix(size ^ 0x68617368ULL);
    }
    hash_code_walk w = {hash_code_mix(size), depth};
    mrb_hash_foreach(mrb, mrb_hash_ptr(hash), hash_code_visit, &w);
    return w.sum;
}

static mrb_value hash_code_hash(mrb_state *mrb, mrb_value self)
{
    const uint64_t code = hash_code_of_hash(mrb, self, 0);
    // A fixnum, so the interpreter never boxes it.
    return mrb_fixnum_value((mrb_int)(code >> 2));
}

// eql? of two values, without a method call for the common kinds.
static bool hash_eql_values(mrb_state *mrb, mrb_value a, mrb_value b)
{
    if (mrb_integer_p(a) && mrb_integer_p(b)) {
        return mrb_integer(a) == mrb_integer(b);
    }
    if (mrb_float_p(a) && mrb_float_p(b)) {
        return mrb_float(a) == mrb_float(b);
    }
    if (mrb_symbol_p(a) || mrb_symbol_p(b) || mrb_integer_p(a) || mrb_float_p(a)) {
        return mrb_obj_eq(mrb, a, b);
    }
    if (mrb_string_p(a) && mrb_string_p(b)) {
        return mrb_str_equal(mrb, a, b);
    }
    return mrb_eql(mrb, a, b);
}

struct hash_eql_walk {
    mrb_value other;
    bool equal;
};

static int hash_eql_visit(mrb_state *mrb, mrb_value key, mrb_value val, void *data)
{
    hash_eql_walk *w = (hash_eql_walk *)data;
    if (!mrb_hash_key_p(mrb, w->other, key) || !hash_eql_values(mrb, val, mrb_hash_get(mrb, w->other, key))) {
        w->equal = false;
        return 1;
    }
    return 0;
}

// Decrements the nesting count however the comparison ends.
struct hash_eql_nesting {
    hash_eql_nesting() { hash_eql_depth++; }
    ~hash_eql_nesting() { hash_eql_depth--; }
};

static mrb_value hash_code_eql(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_obj_eq(mrb, self, other)) {
        return mrb_true_value();
    }
    if (!mrb_hash_p(other) || mrb_hash_size(mrb, self) != mrb_hash_size(mrb, other) ||
        hash_eql_depth >= HASH_EQL_MAX_DEPTH) {
        return mrb_false_value();
    }
    hash_eql_nesting nesting;
    hash_eql_walk w = {other, true};
    mrb_hash_foreach(mrb, mrb_hash_ptr(self), hash_eql_visit, &w);
    return mrb_bool_value(w.equal);
}

void ffi_hash_code_register(mrb_state *mrb)
{
    hash_eql_depth = 0;
    mrb_define_method(mrb, mrb->hash_class, "hash", hash_code_hash, MRB_ARGS_NONE());
    mrb_define_method(mrb, mrb->hash_class, "eql?", hash_code_eql, MRB_ARGS_REQ(1));
}
