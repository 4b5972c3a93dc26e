// Native versions of idioms that game code uses on every tick: attribute-style
// Hash access (with methods defined lazily on first use), class-level
// iteration helpers on Array, Hash, Enumerable and Fn, a byte-wise
// String.split, Array#sum, #max and #min, Integer and Float #clamp,
// Kernel#respond_to_missing?, Float#round with half:, Float-to-Integer
// conversions that raise RangeError instead of wrapping, <=> that answers
// nil for NaN, and the push logic of the runtime's ORB::OutputsArray.
// Depends on mruby (classes, procs with environments, arrays, hashes).
#include <math.h>
#include <string.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <SDL.h>

#include "bindings/ffi_internal.h"
#include "render/outputs.h"
#include "stream/ruby_pack.h"

// Classes and symbols looked up once per interpreter at registration.
struct core_ext_state {
    mrb_state *mrb;
    struct RClass *enumerable;
    struct RClass *struct_class;   // null without the struct gem
    struct RClass *open_entity;    // null before the runtime library defines it
    struct RClass *value_type;
    mrb_sym original_method_missing;
    mrb_sym original_split;
    mrb_sym to_enum;
    mrb_sym to_a;
    mrb_sym call;
    mrb_sym draw_override;
    mrb_sym primitive_marker;
    mrb_sym pending;
    mrb_sym text;
    mrb_sym path;
    mrb_sym x;
    mrb_sym array_primitive_p;
    mrb_sym mark_and_id_bang;
    mrb_sym push_internal;   // __push__
    mrb_sym not_a_primitive; // __not_a_primitive__, the report hook for skipped values
    mrb_sym push_count;      // $perf_counter_outputs_push_count
    mrb_sym plus;
    mrb_sym cmp;                 // <=>
    mrb_sym enumerable_max;      // __enumerable_max__ (Enumerable#max with n and blocks)
    mrb_sym enumerable_min;
    mrb_sym comparable_clamp;    // __comparable_clamp__ (Comparable#clamp with ranges)
    mrb_sym round_half;          // __round_half__ (Float#round with half:)
    mrb_sym half;
    mrb_sym extend;
    mrb_sym shared_marks;        // a class's table of the shared classes that extend it
    mrb_func_t float_original[6];   // the interpreter's own Float conversions (float_conversion)
    mrb_func_t integer_cmp;         // the interpreter's own Integer#<=> and Float#<=>
    mrb_func_t float_cmp;
};

static core_ext_state core_ext;

// Nesting of Arrays that add_dwim expands; beyond it the input is treated as
// runaway (deep nesting would exhaust the native stack).
#define CORE_EXT_DWIM_MAX_DEPTH 256

static void core_ext_raise_no_block(mrb_state *mrb)
{
    mrb_raise(mrb, E_ARGUMENT_ERROR, "no block given");
}

static mrb_value core_ext_call_block(mrb_state *mrb, mrb_value blk, mrb_int argc, const mrb_value *argv)
{
    if (mrb_proc_p(blk)) {
        return mrb_yield_argv(mrb, blk, argc, argv);
    }
    return mrb_funcall_argv(mrb, blk, core_ext.call, argc, argv);
}

// Hash properties

static mrb_value hash_property_get(mrb_state *mrb, mrb_value self)
{
    const mrb_int argc = mrb_get_argc(mrb);
    if (argc != 0) {
        mrb_argnum_error(mrb, argc, 0, 0);
    }
    return mrb_hash_get(mrb, self, mrb_proc_cfunc_env_get(mrb, 0));
}

static mrb_value hash_property_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = mrb_get_arg1(mrb);
    mrb_hash_set(mrb, self, mrb_proc_cfunc_env_get(mrb, 0), value);
    return value;
}

// Set by $orb.strict_hashes!: a name read from a Hash that is neither one of
// its keys nor a primitive field of the property table is a typo
// ({a: 1}.lenght), answered with NoMethodError instead of nil.
static int hash_strict;

static void hash_no_such_key(mrb_state *mrb, mrb_sym name)
{
    mrb_raisef(mrb, E_NOMETHOD_ERROR,
               "undefined method '%n' for a Hash: it has no key :%n (strict hashes, see $orb.strict_hashes!)", name,
               name);
}

// Getters defined on first use of a name outside the property table.
static mrb_value hash_lazy_property_get(mrb_state *mrb, mrb_value self)
{
    const mrb_int argc = mrb_get_argc(mrb);
    if (argc != 0) {
        mrb_argnum_error(mrb, argc, 0, 0);
    }
    const mrb_value key = mrb_proc_cfunc_env_get(mrb, 0);
    if (hash_strict && !mrb_hash_key_p(mrb, self, key)) {
        hash_no_such_key(mrb, mrb_symbol(key));
    }
    return mrb_hash_get(mrb, self, key);
}

static void hash_define_getter(mrb_state *mrb, mrb_sym name, mrb_sym key, mrb_func_t getter)
{
    mrb_value env = mrb_symbol_value(key);
    struct RProc *proc = mrb_proc_new_cfunc_with_env(mrb, getter, 1, &env);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, proc);
    mrb_define_method_raw(mrb, mrb->hash_class, name, m);
}

static mrb_value hash_set_strict(mrb_state *mrb, mrb_value self)
{
    hash_strict = mrb_test(mrb_get_arg1(mrb)) ? 1 : 0;
    return mrb_bool_value(hash_strict);
}

static mrb_value hash_get_strict(mrb_state *mrb, mrb_value self) { return mrb_bool_value(hash_strict); }

static void hash_define_property(mrb_state *mrb, mrb_sym name, mrb_sym key, mrb_bool setter)
{
    mrb_value env = mrb_symbol_value(key);
    struct RProc *proc =
        mrb_proc_new_cfunc_with_env(mrb, setter ? hash_property_set : hash_property_get, 1, &env);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, proc);
    mrb_define_method_raw(mrb, mrb->hash_class, name, m);
}

static const char *hash_symbol_name(mrb_state *mrb, mrb_sym name, mrb_int *len)
{
    const char *s = mrb_sym_name_len(mrb, name, len);
    if (!s) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%Y cannot be converted to String", mrb_symbol_value(name));
    }
    return s;
}

// Defines the getter `name` (key: the name, or the name without a trailing
// underscore, so `class_` reads :class) and answers its value for self.
static mrb_value hash_lazy_get(mrb_state *mrb, mrb_value self, mrb_sym name)
{
    mrb_int len;
    const char *s = hash_symbol_name(mrb, name, &len);
    mrb_sym key = name;
    if (len > 1 && s[len - 1] == '_') {
        key = mrb_intern(mrb, s, (size_t)len - 1);
    }
    if (hash_strict && !mrb_hash_key_p(mrb, self, mrb_symbol_value(key))) {
        hash_no_such_key(mrb, name);
    }
    hash_define_getter(mrb, name, key, hash_lazy_property_get);
    return mrb_hash_get(mrb, self, mrb_symbol_value(key));
}

// Defines the setter `name` (ending in "=") and stores value under its key.
static mrb_value hash_lazy_set(mrb_state *mrb, mrb_value self, mrb_sym name, mrb_value value)
{
    mrb_int len;
    const char *s = hash_symbol_name(mrb, name, &len);
    mrb_sym key = mrb_intern(mrb, s, (size_t)len - 1);
    hash_define_property(mrb, name, key, TRUE);
    mrb_hash_set(mrb, self, mrb_symbol_value(key), value);
    return value;
}

static mrb_value hash_method_missing(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    const mrb_value *argv;
    mrb_int argc;
    mrb_value blk;
    mrb_get_args(mrb, "n*&", &name, &argv, &argc, &blk);

    mrb_int len;
    const char *s = hash_symbol_name(mrb, name, &len);
    const char last = len > 0 ? s[len - 1] : '\0';
    if (mrb_nil_p(blk) && last != '?' && last != '!') {
        if (argc == 1 && last == '=' && len > 1) {
            return hash_lazy_set(mrb, self, name, argv[0]);
        }
        if (argc == 0) {
            return hash_lazy_get(mrb, self, name);
        }
    }

    // Everything else gets the interpreter's own missing-method error.
    mrb_value args = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, args, mrb_symbol_value(name));
    for (mrb_int i = 0; i < argc; i++) {
        mrb_ary_push(mrb, args, argv[i]);
    }
    return mrb_funcall_with_block(mrb, self, core_ext.original_method_missing, argc + 1, RARRAY_PTR(args), blk);
}

static mrb_value hash_get_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    mrb_get_args(mrb, "n", &name);
    return hash_lazy_get(mrb, self, name);
}

static mrb_value hash_set_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    mrb_value value;
    mrb_get_args(mrb, "no", &name, &value);
    mrb_int len;
    const char *s = hash_symbol_name(mrb, name, &len);
    if (len < 2 || s[len - 1] != '=') {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "~Hash#__set_hash_property__~ expects a setter name ending in =, but received %n.",
                   name);
    }
    return hash_lazy_set(mrb, self, name, value);
}

// Property names with the key each reads and writes (null: the name itself).
static const char *const hash_property_table[][2] = {
    {"x", NULL},
    {"x1", "x"},
    {"y", NULL},
    {"y1", "y"},
    {"dx", NULL},
    {"dy", NULL},
    {"x2", NULL},
    {"y2", NULL},
    {"x3", NULL},
    {"y3", NULL},
    {"w", NULL},
    {"h", NULL},
    {"text", NULL},
    {"size_enum", NULL},
    {"size_px", NULL},
    {"alignment_enum", NULL},
    {"vertical_alignment_enum", NULL},
    {"pos", NULL},
    {"z", NULL},
    {"r", NULL},
    {"g", NULL},
    {"b", NULL},
    {"a", NULL},
    {"font", NULL},
    {"tile_x", NULL},
    {"tile_y", NULL},
    {"tile_w", NULL},
    {"tile_h", NULL},
    {"source_x", NULL},
    {"source_y", NULL},
    {"source_w", NULL},
    {"source_h", NULL},
    {"flip_horizontally", NULL},
    {"flip_vertically", NULL},
    {"angle_anchor_x", NULL},
    {"angle_anchor_y", NULL},
    {"angle", NULL},
    {"angle_x", NULL},
    {"angle_y", NULL},
    {"blendmode_enum", NULL},
    {"at", NULL},
    {"path", NULL},
    {"anchor_x", NULL},
    {"anchor_y", NULL},
    {"s", NULL},
    {"id", NULL},
    {"area", NULL},
    {"hypotenuse", NULL},
    {"tick", "s"},
};

// Hash class methods

// Merges other into target; with a block, keys present in both get
// block(key, current, other's).
static void hash_merge_into(mrb_state *mrb, mrb_value target, mrb_value other, mrb_value blk)
{
    if (mrb_nil_p(blk)) {
        mrb_hash_merge(mrb, target, other);
        return;
    }
    mrb_value keys = mrb_hash_keys(mrb, other);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = mrb_ary_ref(mrb, keys, i);
        if (!mrb_hash_key_p(mrb, other, key)) {
            continue;   // removed by an earlier block call
        }
        mrb_value value = mrb_hash_get(mrb, other, key);
        if (mrb_hash_key_p(mrb, target, key)) {
            mrb_value args[3] = {key, mrb_hash_get(mrb, target, key), value};
            value = core_ext_call_block(mrb, blk, 3, args);
        }
        mrb_hash_set(mrb, target, key, value);
        mrb_gc_arena_restore(mrb, ai);
    }
}

static mrb_value hash_class_merge(mrb_state *mrb, mrb_value self)
{
    mrb_value hash, other, blk;
    mrb_get_args(mrb, "HH&", &hash, &other, &blk);
    mrb_value result = mrb_hash_dup(mrb, hash);
    hash_merge_into(mrb, result, other, blk);
    return result;
}

static mrb_value hash_class_merge_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value hash, other, blk;
    mrb_get_args(mrb, "HH&", &hash, &other, &blk);
    hash_merge_into(mrb, hash, other, blk);
    return hash;
}

static mrb_value hash_class_select(mrb_state *mrb, mrb_value self)
{
    mrb_value hash, blk;
    mrb_get_args(mrb, "H&", &hash, &blk);
    if (mrb_nil_p(blk)) {
        return mrb_funcall_argv(mrb, hash, core_ext.to_enum, 0, NULL);
    }
    mrb_value keys = mrb_hash_keys(mrb, hash);
    mrb_value result = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = mrb_ary_ref(mrb, keys, i);
        if (!mrb_hash_key_p(mrb, hash, key)) {
            continue;
        }
        mrb_value pair[2] = {key, mrb_hash_get(mrb, hash, key)};
        if (mrb_test(core_ext_call_block(mrb, blk, 2, pair))) {
            mrb_ary_push(mrb, result, mrb_assoc_new(mrb, pair[0], pair[1]));
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Array class methods. Every loop re-reads the length, so a block that
// shrinks the Array ends the walk instead of reading past its end.

static mrb_value array_args(mrb_state *mrb, const char *method, mrb_bool need_block, mrb_value *blk)
{
    mrb_value ary;
    mrb_get_args(mrb, "o&", &ary, blk);
    if (!mrb_array_p(ary)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~Array::%s~ expects an array, but received %v.", method, ary);
    }
    if (need_block && mrb_nil_p(*blk)) {
        core_ext_raise_no_block(mrb);
    }
    return ary;
}

enum array_walk_kind {
    ARRAY_WALK_MAP,
    ARRAY_WALK_MAP_WITH_INDEX,
    ARRAY_WALK_EACH,
    ARRAY_WALK_EACH_WITH_INDEX,
    ARRAY_WALK_SELECT,
    ARRAY_WALK_REJECT,
    ARRAY_WALK_FILTER_MAP,
    ARRAY_WALK_FLAT_MAP,
};

static mrb_value array_walk(mrb_state *mrb, const char *method, array_walk_kind kind)
{
    mrb_value blk;
    mrb_value ary = array_args(mrb, method, TRUE, &blk);
    const mrb_bool with_index = kind == ARRAY_WALK_MAP_WITH_INDEX || kind == ARRAY_WALK_EACH_WITH_INDEX;
    const mrb_bool collects = kind != ARRAY_WALK_EACH && kind != ARRAY_WALK_EACH_WITH_INDEX;
    mrb_value result = collects ? mrb_ary_new_capa(mrb, RARRAY_LEN(ary)) : mrb_nil_value();
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value args[2] = {RARRAY_PTR(ary)[i], mrb_fixnum_value(i)};
        mrb_gc_protect(mrb, args[0]);
        mrb_value v = mrb_yield_argv(mrb, blk, with_index ? 2 : 1, args);
        switch (kind) {
        case ARRAY_WALK_MAP:
        case ARRAY_WALK_MAP_WITH_INDEX:
            mrb_ary_push(mrb, result, v);
            break;
        case ARRAY_WALK_SELECT:
            if (mrb_test(v)) {
                mrb_ary_push(mrb, result, args[0]);
            }
            break;
        case ARRAY_WALK_REJECT:
            if (!mrb_test(v)) {
                mrb_ary_push(mrb, result, args[0]);
            }
            break;
        case ARRAY_WALK_FILTER_MAP:
            if (mrb_test(v)) {
                mrb_ary_push(mrb, result, v);
            }
            break;
        case ARRAY_WALK_FLAT_MAP:
            if (!mrb_array_p(v)) {
                mrb_raisef(mrb, E_TYPE_ERROR, "~Array::flat_map~ expects a block that returns an array, but received %v.",
                           v);
            }
            mrb_ary_concat(mrb, result, v);
            break;
        default:
            break;
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

static mrb_value array_class_map(mrb_state *mrb, mrb_value self) { return array_walk(mrb, "map", ARRAY_WALK_MAP); }

static mrb_value array_class_map_with_index(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "map_with_index", ARRAY_WALK_MAP_WITH_INDEX);
}

static mrb_value array_class_each(mrb_state *mrb, mrb_value self) { return array_walk(mrb, "each", ARRAY_WALK_EACH); }

static mrb_value array_class_each_with_index(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "each", ARRAY_WALK_EACH_WITH_INDEX);
}

static mrb_value array_class_select(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "select", ARRAY_WALK_SELECT);
}

static mrb_value array_class_reject(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "reject", ARRAY_WALK_REJECT);
}

static mrb_value array_class_filter_map(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "filter_map", ARRAY_WALK_FILTER_MAP);
}

static mrb_value array_class_flat_map(mrb_state *mrb, mrb_value self)
{
    return array_walk(mrb, "flat_map", ARRAY_WALK_FLAT_MAP);
}

static mrb_value array_class_map_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value blk;
    mrb_value ary = array_args(mrb, "map!", TRUE, &blk);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value v = mrb_yield(mrb, blk, RARRAY_PTR(ary)[i]);
        if (i < RARRAY_LEN(ary)) {
            mrb_ary_set(mrb, ary, i, v);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return ary;
}

// Compacts ary in place to the elements the block keeps (keep_truthy: those
// it answers true for), in the order they were visited. Kept elements move
// down to index `kept`, which never passes the walk index; when the block
// has shortened the Array below it, the element goes at the new end, so no
// nil holes appear.
static mrb_value array_compact_in_place(mrb_state *mrb, const char *method, mrb_bool keep_truthy)
{
    mrb_value blk;
    mrb_value ary = array_args(mrb, method, TRUE, &blk);
    mrb_int kept = 0;
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value e = RARRAY_PTR(ary)[i];
        mrb_gc_protect(mrb, e);
        const mrb_bool truthy = mrb_test(mrb_yield(mrb, blk, e));
        if (truthy == keep_truthy) {
            if (kept > RARRAY_LEN(ary)) {
                kept = RARRAY_LEN(ary);
            }
            mrb_ary_set(mrb, ary, kept++, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    if (kept < RARRAY_LEN(ary)) {
        mrb_ary_resize(mrb, ary, kept);
    }
    return ary;
}

static mrb_value array_class_select_bang(mrb_state *mrb, mrb_value self)
{
    return array_compact_in_place(mrb, "select!", TRUE);
}

static mrb_value array_class_reject_bang(mrb_state *mrb, mrb_value self)
{
    return array_compact_in_place(mrb, "reject!", FALSE);
}

static mrb_value array_class_compact(mrb_state *mrb, mrb_value self)
{
    mrb_value blk;
    mrb_value ary = array_args(mrb, "compact", FALSE, &blk);
    const mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new_capa(mrb, n);
    for (mrb_int i = 0; i < n; i++) {
        if (!mrb_nil_p(RARRAY_PTR(ary)[i])) {
            mrb_ary_push(mrb, result, RARRAY_PTR(ary)[i]);
        }
    }
    return result;
}

static mrb_value array_class_compact_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value blk;
    mrb_value ary = array_args(mrb, "compact!", FALSE, &blk);
    const mrb_int n = RARRAY_LEN(ary);
    mrb_int kept = 0;
    for (mrb_int i = 0; i < n; i++) {
        if (!mrb_nil_p(RARRAY_PTR(ary)[i])) {
            if (kept != i) {
                mrb_ary_set(mrb, ary, kept, RARRAY_PTR(ary)[i]);
            }
            kept++;
        }
    }
    if (kept < n) {
        mrb_ary_resize(mrb, ary, kept);
    }
    return ary;
}

// Enumerable class methods

static mrb_value enumerable_class_select(mrb_state *mrb, mrb_value self)
{
    mrb_value obj, blk;
    mrb_get_args(mrb, "o&", &obj, &blk);
    if (mrb_nil_p(blk)) {
        return mrb_funcall_argv(mrb, obj, core_ext.to_enum, 0, NULL);
    }
    mrb_value ary = obj;
    if (!mrb_array_p(ary)) {
        if (mrb_respond_to(mrb, obj, core_ext.to_a)) {
            ary = mrb_funcall_argv(mrb, obj, core_ext.to_a, 0, NULL);
        }
        if (!mrb_array_p(ary)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "~Enumerable::select~ expects an enumerable, but received %v.", obj);
        }
    }
    mrb_value result = mrb_ary_new(mrb);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value e = RARRAY_PTR(ary)[i];
        mrb_gc_protect(mrb, e);
        if (mrb_test(core_ext_call_block(mrb, blk, 1, &e))) {
            mrb_ary_push(mrb, result, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Fn class methods

// The array argument of the Fn helpers: nil walks nothing, anything but an
// Array is refused.
static mrb_bool fn_array(mrb_state *mrb, const char *method, mrb_value ary)
{
    if (mrb_nil_p(ary)) {
        return FALSE;
    }
    if (!mrb_array_p(ary)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~Fn::%s~ expects an array, but received %v.", method, ary);
    }
    return TRUE;
}

static mrb_value fn_send(mrb_state *mrb, const char *method, mrb_bool with_index)
{
    mrb_value ary, receiver;
    mrb_sym mid;
    mrb_get_args(mrb, "oon", &ary, &receiver, &mid);
    if (!fn_array(mrb, method, ary)) {
        return mrb_nil_value();
    }
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value args[2] = {RARRAY_PTR(ary)[i], mrb_fixnum_value(i)};
        mrb_funcall_argv(mrb, receiver, mid, with_index ? 2 : 1, args);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

static mrb_value fn_class_each_send(mrb_state *mrb, mrb_value self) { return fn_send(mrb, "each_send", FALSE); }

static mrb_value fn_class_each_with_index_send(mrb_state *mrb, mrb_value self)
{
    return fn_send(mrb, "each_with_index_send", TRUE);
}

// The callable of Fn.each, Fn.each_with_index and Fn.map: the second
// argument, or the block when there is none.
static mrb_value fn_walk(mrb_state *mrb, const char *method, mrb_bool with_index, mrb_bool collect)
{
    mrb_value ary, fn = mrb_nil_value(), blk;
    mrb_get_args(mrb, "o|o&", &ary, &fn, &blk);
    if (mrb_nil_p(fn)) {
        fn = blk;
    }
    if (mrb_nil_p(fn)) {
        core_ext_raise_no_block(mrb);
    }
    mrb_value result = collect ? mrb_ary_new(mrb) : mrb_nil_value();
    if (!fn_array(mrb, method, ary)) {
        return result;
    }
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value args[2] = {RARRAY_PTR(ary)[i], mrb_fixnum_value(i)};
        mrb_value v = core_ext_call_block(mrb, fn, with_index ? 2 : 1, args);
        if (collect) {
            mrb_ary_push(mrb, result, v);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

static mrb_value fn_class_each(mrb_state *mrb, mrb_value self) { return fn_walk(mrb, "each", FALSE, FALSE); }

static mrb_value fn_class_each_with_index(mrb_state *mrb, mrb_value self)
{
    return fn_walk(mrb, "each_with_index", TRUE, FALSE);
}

static mrb_value fn_class_map(mrb_state *mrb, mrb_value self) { return fn_walk(mrb, "map", FALSE, TRUE); }

// String.split

static void split_push(mrb_state *mrb, mrb_value result, const char *p, mrb_int len)
{
    const int ai = mrb_gc_arena_save(mrb);
    mrb_ary_push(mrb, result, mrb_str_new(mrb, p, (size_t)len));
    mrb_gc_arena_restore(mrb, ai);
}

// Fields of s split on the byte c. With limit >= 1 at most limit fields, the
// last holding the rest of the string, and empty fields are kept; otherwise
// every field, with trailing empty fields dropped.
static mrb_value split_on_byte(mrb_state *mrb, const char *s, mrb_int len, char c, mrb_int limit)
{
    mrb_value result = mrb_ary_new(mrb);
    mrb_int start = 0;
    mrb_int fields = 0;
    mrb_int pending_empty = 0;   // empty fields held back until a non-empty one follows
    for (mrb_int i = 0; i < len; i++) {
        if (s[i] != c) {
            continue;
        }
        if (limit >= 1 && fields + 1 >= limit) {
            break;
        }
        if (i == start && limit < 1) {
            pending_empty++;
        } else {
            for (; pending_empty > 0; pending_empty--) {
                split_push(mrb, result, s, 0);
            }
            split_push(mrb, result, s + start, i - start);
        }
        fields++;
        start = i + 1;
    }
    if (start < len || limit >= 1) {
        for (; pending_empty > 0; pending_empty--) {
            split_push(mrb, result, s, 0);
        }
        split_push(mrb, result, s + start, len - start);
    }
    return result;
}

static mrb_value split_bytes(mrb_state *mrb, const char *s, mrb_int len, mrb_int limit)
{
    mrb_value result = mrb_ary_new_capa(mrb, len);
    for (mrb_int i = 0; i < len; i++) {
        if (limit >= 1 && i + 1 >= limit) {
            split_push(mrb, result, s + i, len - i);
            break;
        }
        split_push(mrb, result, s + i, 1);
    }
    // A limit beyond the length leaves an empty last field, as a separator
    // at the very end does.
    if (limit > len) {
        split_push(mrb, result, s, 0);
    }
    return result;
}

static mrb_value string_class_split(mrb_state *mrb, mrb_value self)
{
    mrb_value str, sep = mrb_nil_value(), limit_v = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "o|oo", &str, &sep, &limit_v);
    if (!mrb_string_p(str)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~String::split~ expects a string, but received %v.", str);
    }
    if (!mrb_nil_p(sep) && !mrb_string_p(sep)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~String::split~ expects a string separator, but received %v.", sep);
    }
    if (!mrb_nil_p(limit_v) && !mrb_integer_p(limit_v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~String::split~ expects an integer limit, but received %v.", limit_v);
    }
    const mrb_int limit = mrb_integer_p(limit_v) ? mrb_integer(limit_v) : 0;

    if (mrb_string_p(sep) && RSTRING_LEN(sep) > 1) {
        mrb_value args[2] = {sep, limit_v};
        const mrb_int n = argc >= 3 && !mrb_nil_p(limit_v) ? 2 : 1;
        mrb_sym mid = mrb_respond_to(mrb, str, core_ext.original_split) ? core_ext.original_split : mrb_intern_lit(mrb, "split");
        return mrb_funcall_argv(mrb, str, mid, n, args);
    }

    const char *s = RSTRING_PTR(str);
    const mrb_int len = RSTRING_LEN(str);
    if (len == 0) {
        return mrb_ary_new(mrb);
    }
    if (mrb_string_p(sep) && RSTRING_LEN(sep) == 0) {
        return split_bytes(mrb, s, len, limit);
    }
    const char c = mrb_string_p(sep) ? RSTRING_PTR(sep)[0] : ' ';
    return split_on_byte(mrb, s, len, c, limit);
}

// ORB::OutputsArray

enum { KIND_STRUCT = 1, KIND_VALUE_TYPE = 2, KIND_ENUMERABLE = 4, KIND_OPEN_ENTITY = 8 };

static int kind_bit(mrb_state *mrb, mrb_value obj, struct RClass *cls, int bit)
{
    return cls && mrb_obj_is_kind_of(mrb, obj, cls) ? bit : 0;
}

// Which of the classes the pushes tell apart obj is a kind of: asked for
// every primitive a game pushes, answered once per class.
static int outputs_kinds(mrb_state *mrb, mrb_value obj)
{
    static ruby_class_memo memo;
    int kinds;
    if (ruby_class_memo_find(mrb, obj, &memo, &kinds)) {
        return kinds;
    }
    kinds = kind_bit(mrb, obj, core_ext.struct_class, KIND_STRUCT) |
            kind_bit(mrb, obj, core_ext.value_type, KIND_VALUE_TYPE) |
            kind_bit(mrb, obj, core_ext.enumerable, KIND_ENUMERABLE) |
            kind_bit(mrb, obj, core_ext.open_entity, KIND_OPEN_ENTITY);
    return ruby_class_memo_keep(&memo, kinds);
}

// 1 when obj's primitive_marker, which it responds to, names a kind (it is
// neither nil nor :pending). The runtime's constant markers are read, not
// called.
static int marker_names_kind(mrb_state *mrb, mrb_value obj)
{
    static ruby_class_memo constants;
    const mrb_value marker = ruby_value_marker(mrb, obj, core_ext.primitive_marker, &constants);
    return !mrb_nil_p(marker) && !(mrb_symbol_p(marker) && mrb_symbol(marker) == core_ext.pending);
}

static mrb_bool outputs_resolved(mrb_state *mrb, mrb_value obj)
{
    if (mrb_hash_p(obj)) {
        return TRUE;
    }
    if (mrb_immediate_p(obj)) {
        return FALSE;
    }
    if (outputs_kinds(mrb, obj) & (KIND_OPEN_ENTITY | KIND_STRUCT)) {
        return TRUE;
    }
    static ruby_class_memo overrides, markers, array_overrides, array_markers;
    if (mrb_array_p(obj)) {
        // Arrays marked alike share a class; their marker answers first,
        // and only an Array without one is asked for draw_override.
        if (ruby_value_responds(mrb, obj, core_ext.primitive_marker, &array_markers) && marker_names_kind(mrb, obj)) {
            return TRUE;
        }
        return ruby_value_responds(mrb, obj, core_ext.draw_override, &array_overrides);
    }
    if (ruby_value_responds(mrb, obj, core_ext.draw_override, &overrides)) {
        return TRUE;
    }
    return ruby_value_responds(mrb, obj, core_ext.primitive_marker, &markers) && marker_names_kind(mrb, obj);
}

static mrb_value outputs_resolved_p(mrb_state *mrb, mrb_value self)
{
    mrb_value obj;
    mrb_get_args(mrb, "o", &obj);
    return mrb_bool_value(outputs_resolved(mrb, obj));
}

// The Arrays add_dwim is expanding, innermost first.
struct dwim_frame {
    const struct dwim_frame *outer;
    struct RBasic *array;
    int depth;
};

static void outputs_add(mrb_state *mrb, mrb_value self, mrb_value obj, const dwim_frame *outer)
{
    if (mrb_nil_p(obj)) {
        return;
    }
    mrb_value candidate = obj;
    const int kinds = mrb_hash_p(obj) ? 0 : outputs_kinds(mrb, obj);
    if (mrb_hash_p(obj) || (kinds & KIND_STRUCT)) {
        mrb_ary_push(mrb, self, obj);
        return;
    }
    if (kinds & KIND_VALUE_TYPE) {
        // Skipped; the runtime's hook names the game line that pushed it.
        if (mrb_respond_to(mrb, self, core_ext.not_a_primitive)) {
            mrb_funcall_argv(mrb, self, core_ext.not_a_primitive, 1, &obj);
        }
        return;
    }
    if (mrb_array_p(obj)) {
        if (RARRAY_LEN(obj) == 0) {
            return;
        }
    } else if (!mrb_immediate_p(obj) && (kinds & KIND_ENUMERABLE)) {
        candidate = mrb_funcall_argv(mrb, obj, core_ext.to_a, 0, NULL);
        if (mrb_array_p(candidate) && RARRAY_LEN(candidate) == 0) {
            return;
        }
    }

    if (outputs_resolved(mrb, candidate)) {
        mrb_ary_push(mrb, self, obj);
        return;
    }

    if (!mrb_array_p(candidate)) {
        mrb_bool primitive = FALSE;
        if (mrb_respond_to(mrb, candidate, core_ext.primitive_marker)) {
            primitive = !mrb_nil_p(mrb_funcall_argv(mrb, candidate, core_ext.primitive_marker, 0, NULL));
        }
        if (primitive || mrb_respond_to(mrb, candidate, core_ext.draw_override) ||
            mrb_respond_to(mrb, candidate, core_ext.text) || mrb_respond_to(mrb, candidate, core_ext.path) ||
            mrb_respond_to(mrb, candidate, core_ext.x)) {
            mrb_ary_push(mrb, self, candidate);
            return;
        }
        mrb_raisef(mrb, E_TYPE_ERROR,
                   "~%C~ does not look like a rendering primitive.\n\n"
                   "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
                   "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, "
                   "~:line~, or ~:border~.\n"
                   "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
                   "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
                   "- Object must implement ~draw_override~.\n",
                   mrb_obj_class(mrb, candidate));
    }

    mrb_bool all_resolved = TRUE;
    for (mrb_int i = 0; i < RARRAY_LEN(candidate) && all_resolved; i++) {
        all_resolved = outputs_resolved(mrb, RARRAY_PTR(candidate)[i]);
    }
    if (all_resolved) {
        mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(candidate), RARRAY_PTR(candidate));
        mrb_ary_concat(mrb, self, copy);
        return;
    }
    if (mrb_test(mrb_funcall_argv(mrb, self, core_ext.array_primitive_p, 1, &candidate))) {
        mrb_funcall_argv(mrb, self, core_ext.mark_and_id_bang, 1, &candidate);
        mrb_ary_push(mrb, self, candidate);
        return;
    }

    // An Array that holds itself (directly or deeper) would expand forever.
    struct RBasic *array = mrb_basic_ptr(candidate);
    const int depth = outer ? outer->depth + 1 : 1;
    for (const dwim_frame *f = outer; f; f = f->outer) {
        if (f->array == array) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "~add_dwim~ received an Array that contains itself.");
        }
    }
    if (depth > CORE_EXT_DWIM_MAX_DEPTH) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "~add_dwim~ received Arrays nested too deeply.");
    }
    const dwim_frame frame = {outer, array, depth};
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(candidate); i++) {
        outputs_add(mrb, self, RARRAY_PTR(candidate)[i], &frame);
        mrb_gc_arena_restore(mrb, ai);
    }
}

static mrb_value outputs_add_dwim(mrb_state *mrb, mrb_value self)
{
    mrb_value obj;
    mrb_get_args(mrb, "o", &obj);
    if (outputs_push_sites_wanted()) {
        outputs_note_push_site(mrb, obj);
    }
    outputs_add(mrb, self, obj, NULL);
    return self;
}

static void count_push(mrb_state *mrb)
{
    mrb_value count = mrb_gv_get(mrb, core_ext.push_count);
    if (mrb_nil_p(count)) {
        count = mrb_fixnum_value(1);   // the counter starts with the first push
    } else if (mrb_integer_p(count) && mrb_integer(count) < MRB_INT_MAX) {
        count = mrb_int_value(mrb, mrb_integer(count) + 1);
    } else {
        mrb_value one = mrb_fixnum_value(1);
        count = mrb_funcall_argv(mrb, count, core_ext.plus, 1, &one);
    }
    mrb_gv_set(mrb, core_ext.push_count, count);
}

// <<, the push a game makes for every primitive of every tick: counted and
// added here without a method call in between (a Hash appended at once, nil
// and false skipped); only Enumerables other than Arrays take the script's
// __push__, which turns them into Arrays first.
static mrb_value outputs_push_one(mrb_state *mrb, mrb_value self)
{
    mrb_value obj;
    mrb_get_args(mrb, "o", &obj);
    if (outputs_push_sites_wanted()) {
        outputs_note_push_site(mrb, obj);
    }
    if (mrb_hash_p(obj)) {
        count_push(mrb);
        mrb_ary_push(mrb, self, obj);
    } else if (!mrb_test(obj)) {
        count_push(mrb);
    } else if (!mrb_array_p(obj) && !mrb_immediate_p(obj) && (outputs_kinds(mrb, obj) & KIND_ENUMERABLE)) {
        return mrb_funcall_argv(mrb, self, core_ext.push_internal, 1, &obj);
    } else {
        count_push(mrb);
        outputs_add(mrb, self, obj, NULL);
    }
    return self;
}

// Registration

static struct RClass *core_ext_lookup(mrb_state *mrb, struct RClass *outer, const char *name)
{
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    if (!mrb_const_defined(mrb, mrb_obj_value(outer), sym)) {
        return NULL;
    }
    mrb_value v = mrb_const_get(mrb, mrb_obj_value(outer), sym);
    const enum mrb_vtype t = mrb_type(v);
    return t == MRB_TT_CLASS || t == MRB_TT_MODULE ? mrb_class_ptr(v) : NULL;
}

static void core_ext_init_state(mrb_state *mrb)
{
    core_ext.mrb = mrb;
    core_ext.enumerable = mrb_module_get(mrb, "Enumerable");
    core_ext.struct_class = core_ext_lookup(mrb, mrb->object_class, "Struct");
    struct RClass *orb = core_ext_lookup(mrb, mrb->object_class, "ORB");
    core_ext.open_entity = orb ? core_ext_lookup(mrb, orb, "OpenEntity") : NULL;
    core_ext.value_type = orb ? core_ext_lookup(mrb, orb, "ValueType") : NULL;
    if (!core_ext.value_type) {
        core_ext.value_type = core_ext_lookup(mrb, mrb->object_class, "ValueType");
    }
    core_ext.original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");
    core_ext.original_split = mrb_intern_lit(mrb, "__original_split__");
    core_ext.to_enum = mrb_intern_lit(mrb, "to_enum");
    core_ext.to_a = mrb_intern_lit(mrb, "to_a");
    core_ext.call = mrb_intern_lit(mrb, "call");
    core_ext.draw_override = mrb_intern_lit(mrb, "draw_override");
    core_ext.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    core_ext.pending = mrb_intern_lit(mrb, "pending");
    core_ext.text = mrb_intern_lit(mrb, "text");
    core_ext.path = mrb_intern_lit(mrb, "path");
    core_ext.x = mrb_intern_lit(mrb, "x");
    core_ext.array_primitive_p = mrb_intern_lit(mrb, "array_primitive?");
    core_ext.mark_and_id_bang = mrb_intern_lit(mrb, "mark_and_id!");
    core_ext.push_internal = mrb_intern_lit(mrb, "__push__");
    core_ext.not_a_primitive = mrb_intern_lit(mrb, "__not_a_primitive__");
    core_ext.push_count = mrb_intern_lit(mrb, "$perf_counter_outputs_push_count");
    core_ext.plus = mrb_intern_lit(mrb, "+");
    core_ext.cmp = mrb_intern_lit(mrb, "<=>");
    core_ext.enumerable_max = mrb_intern_lit(mrb, "__enumerable_max__");
    core_ext.enumerable_min = mrb_intern_lit(mrb, "__enumerable_min__");
    core_ext.comparable_clamp = mrb_intern_lit(mrb, "__comparable_clamp__");
    core_ext.round_half = mrb_intern_lit(mrb, "__round_half__");
    core_ext.half = mrb_intern_lit(mrb, "half");
    core_ext.extend = mrb_intern_lit(mrb, "extend");
    core_ext.shared_marks = mrb_intern_lit(mrb, "__shared_marks__");
}

static void fn_define(mrb_state *mrb, struct RClass *fn)
{
    mrb_define_class_method(mrb, fn, "each_send", fn_class_each_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each_with_index_send", fn_class_each_with_index_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each", fn_class_each, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "each_with_index", fn_class_each_with_index, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "map", fn_class_map, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK());
}

void ffi_fn_register(mrb_state *mrb)
{
    core_ext_init_state(mrb);
    fn_define(mrb, mrb_define_class(mrb, "Fn", mrb->object_class));
    // The runtime library's ORB::Fn (reached as args.fn) gets the same helpers.
    struct RClass *orb = core_ext_lookup(mrb, mrb->object_class, "ORB");
    struct RClass *orb_fn = orb ? core_ext_lookup(mrb, orb, "Fn") : NULL;
    if (orb_fn && orb_fn->tt == MRB_TT_CLASS) {
        fn_define(mrb, orb_fn);
    }
}

void ffi_outputs_array_register(mrb_state *mrb)
{
    core_ext_init_state(mrb);
    struct RClass *orb = core_ext_lookup(mrb, mrb->object_class, "ORB");
    struct RClass *outputs = orb ? core_ext_lookup(mrb, orb, "OutputsArray") : NULL;
    if (!outputs || outputs->tt != MRB_TT_CLASS) {
        return;   // no runtime library in this interpreter
    }
    // The markers of the runtime's mix-ins and Array markings answer one
    // Symbol each; the pushes and the packers read it without a call.
    static const struct {
        const char *module;   // under ORB::Primitive when it holds "::"
        const char *marker;
    } constant_markers[] = {
        {"AttrSprite", "sprite"},    {"AttrLabel", "label"},   {"AttrLine", "line"},
        {"::Common", "pending"},     {"::Solid", "solid"},     {"::Border", "border"},
        {"::Line", "line"},          {"::Label", "label"},     {"::Sprite", "sprite"},
        {"::Triangle", "triangle"},
    };
    struct RClass *primitive = core_ext_lookup(mrb, orb, "Primitive");
    for (const auto &c : constant_markers) {
        const int nested = c.module[0] == ':';
        struct RClass *module = nested ? (primitive ? core_ext_lookup(mrb, primitive, c.module + 2) : NULL)
                                       : core_ext_lookup(mrb, mrb->object_class, c.module);
        if (module && module->tt == MRB_TT_MODULE) {
            ruby_define_constant_marker(mrb, module, mrb_intern_cstr(mrb, c.marker));
        }
    }
    mrb_define_method(mrb, outputs, "resolved?", outputs_resolved_p, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs, "add_dwim", outputs_add_dwim, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs, "<<", outputs_push_one, MRB_ARGS_REQ(1));
}

// Element i of an Array being summed, through the block when one is given
// (the block may shrink the Array, so callers re-read its length).
static mrb_value array_sum_item(mrb_state *mrb, mrb_value self, mrb_int i, mrb_value blk)
{
    mrb_value item = RARRAY_PTR(self)[i];
    return mrb_nil_p(blk) ? item : core_ext_call_block(mrb, blk, 1, &item);
}

// Array#sum(init = 0) { |item| ... }: Integers add exactly, Floats with
// Kahan-Babuska compensation as in Ruby (so ([0.1] * 10).sum is 1.0), and
// anything else (Strings, Arrays, Rationals, an Integer overflow) through `+`.
// As in Ruby, the leading Integers are added first and their sum is then
// added to a non-Integer init (Integer + init), so [0, 0].sum("") raises
// "String can't be coerced into Integer".
static mrb_value array_sum(mrb_state *mrb, mrb_value self)
{
    mrb_value acc = mrb_int_value(mrb, 0);
    mrb_value blk = mrb_nil_value();
    mrb_get_args(mrb, "|o&", &acc, &blk);
    const int ai = mrb_gc_arena_save(mrb);
    mrb_int i = 0;
    mrb_value item = mrb_undef_value();   // read but not yet added
    const bool int_init = mrb_integer_p(acc);
    mrb_int n = int_init ? mrb_integer(acc) : 0;
    for (; i < RARRAY_LEN(self); i++) {
        item = array_sum_item(mrb, self, i, blk);
        mrb_int sum;
        if (!mrb_integer_p(item) || mrb_int_add_overflow(n, mrb_integer(item), &sum)) break;
        n = sum;
        item = mrb_undef_value();
        mrb_gc_arena_restore(mrb, ai);
    }
    if (int_init) {
        acc = mrb_int_value(mrb, n);
    } else if (i > 0) {
        mrb_value whole = mrb_int_value(mrb, n);
        acc = mrb_funcall_argv(mrb, whole, core_ext.plus, 1, &acc);
        mrb_gc_protect(mrb, acc);
    }
    if (mrb_float_p(item) && (!mrb_test(acc) || mrb_true_p(acc) || mrb_string_p(acc))) {
        // Ruby turns the sum so far into a Float to add a Float to it.
        mrb_raisef(mrb, E_TYPE_ERROR, "no implicit conversion to float from %s",
                   mrb_nil_p(acc) ? "nil" : mrb_true_p(acc) ? "true" : mrb_string_p(acc) ? "string" : "false");
    }
    if (mrb_float_p(acc) || (mrb_integer_p(acc) && mrb_float_p(item))) {
        double f = mrb_as_float(mrb, acc), c = 0.0;
        for (;; i++) {
            if (mrb_undef_p(item)) {
                if (i >= RARRAY_LEN(self)) break;
                item = array_sum_item(mrb, self, i, blk);
            }
            double x;
            if (mrb_float_p(item)) x = mrb_float(item);
            else if (mrb_integer_p(item)) x = (double)mrb_integer(item);
            else break;
            if (isnan(f)) {
                // NaN stays NaN whatever follows.
            }
            else if (isnan(x) || isinf(x)) {
                f = (isinf(f) && isinf(x) && signbit(x) != signbit(f)) ? NAN : x;
            }
            else if (!isinf(f)) {
                const double t = f + x;
                c += fabs(f) >= fabs(x) ? (f - t) + x : (x - t) + f;
                f = t;
            }
            item = mrb_undef_value();
            mrb_gc_arena_restore(mrb, ai);
        }
        acc = mrb_float_value(mrb, f + c);
    }
    for (;; i++) {
        if (mrb_undef_p(item)) {
            if (i >= RARRAY_LEN(self)) break;
            item = array_sum_item(mrb, self, i, blk);
        }
        acc = mrb_funcall_argv(mrb, acc, core_ext.plus, 1, &item);
        item = mrb_undef_value();
        mrb_gc_arena_restore(mrb, ai);
        mrb_gc_protect(mrb, acc);
    }
    return acc;
}

// Compares two Integers or Floats: -1, 0 or 1, and 2 when either is not a
// number or is NaN (the caller then asks `<=>`).
static int core_ext_compare_numbers(mrb_value a, mrb_value b)
{
    if (mrb_integer_p(a) && mrb_integer_p(b)) {
        const mrb_int x = mrb_integer(a), y = mrb_integer(b);
        return x < y ? -1 : x > y;
    }
    if (!(mrb_integer_p(a) || mrb_float_p(a)) || !(mrb_integer_p(b) || mrb_float_p(b))) return 2;
    const double x = mrb_integer_p(a) ? (double)mrb_integer(a) : mrb_float(a);
    const double y = mrb_integer_p(b) ? (double)mrb_integer(b) : mrb_float(b);
    if (isnan(x) || isnan(y)) return 2;
    return x < y ? -1 : x > y;
}

// a <=> b as -1, 0 or 1; raises ArgumentError where they do not compare.
static int core_ext_compare(mrb_state *mrb, mrb_value a, mrb_value b)
{
    const int c = core_ext_compare_numbers(a, b);
    if (c != 2) return c;
    const mrb_value r = mrb_funcall_argv(mrb, a, core_ext.cmp, 1, &b);
    if (mrb_integer_p(r)) return mrb_integer(r) < 0 ? -1 : mrb_integer(r) > 0;
    if (mrb_float_p(r) && !isnan(mrb_float(r))) return mrb_float(r) < 0 ? -1 : mrb_float(r) > 0;
    // Ruby's words: the right side by value when it is a plain number, nil
    // or a Symbol, else by class.
    if (mrb_immediate_p(b) || mrb_float_p(b)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "comparison of %C with %!v failed", mrb_obj_class(mrb, a), b);
    }
    mrb_raisef(mrb, E_ARGUMENT_ERROR, "comparison of %C with %C failed", mrb_obj_class(mrb, a), mrb_obj_class(mrb, b));
    return 0;
}

// Array#max and #min without arguments or block scan in C (`[a, b].max` is
// common in game code); max(n) and a comparison block go to Enumerable's.
static mrb_value array_extreme(mrb_state *mrb, mrb_value self, int sign, mrb_sym general)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_value blk;
    mrb_get_args(mrb, "*&", &argv, &argc, &blk);
    if (argc > 0 || !mrb_nil_p(blk)) return mrb_funcall_with_block(mrb, self, general, argc, argv, blk);
    if (RARRAY_LEN(self) == 0) return mrb_nil_value();
    mrb_value best = RARRAY_PTR(self)[0];
    // A `<=>` of the game's may take best out of the Array: the arena keeps it.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, best);
    for (mrb_int i = 1; i < RARRAY_LEN(self); i++) {
        const mrb_value item = RARRAY_PTR(self)[i];
        if (core_ext_compare(mrb, item, best) == sign) best = item;
        mrb_gc_arena_restore(mrb, ai);
        mrb_gc_protect(mrb, best);
    }
    return best;
}

static mrb_value array_max(mrb_state *mrb, mrb_value self)
{
    return array_extreme(mrb, self, 1, core_ext.enumerable_max);
}

static mrb_value array_min(mrb_state *mrb, mrb_value self)
{
    return array_extreme(mrb, self, -1, core_ext.enumerable_min);
}

// Integer#clamp and Float#clamp between two numbers in C; a Range or other
// bounds go to Comparable#clamp.
static mrb_value numeric_clamp(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc == 2) {
        const int order = core_ext_compare_numbers(argv[0], argv[1]);
        const int below = core_ext_compare_numbers(self, argv[0]);
        const int above = core_ext_compare_numbers(self, argv[1]);
        if (order != 2 && below != 2 && above != 2) {
            if (order > 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "min argument must be smaller than max argument");
            if (below < 0) return argv[0];
            if (above > 0) return argv[1];
            return self;
        }
    }
    return mrb_funcall_argv(mrb, self, core_ext.comparable_clamp, argc, argv);
}

// The Float methods that answer an Integer, wrapped around the
// interpreter's own: beyond the 64-bit range those wrap around, so the
// wrappers raise RangeError first.
enum float_conversion { FLOAT_TO_I, FLOAT_TO_INT, FLOAT_TRUNCATE, FLOAT_FLOOR, FLOAT_CEIL, FLOAT_ROUND };
static const char *const float_conversion_names[] = {"to_i", "to_int", "truncate", "floor", "ceil", "round"};

static mrb_value float_convert(mrb_state *mrb, mrb_value self, enum float_conversion which)
{
    const mrb_float f = mrb_float(self);
    // Without digits the answer is an Integer; NaN and the infinities are
    // left to the interpreter's FloatDomainError.
    if (mrb_get_argc(mrb) == 0 && isfinite(f) && !(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) {
        mrb_raisef(mrb, E_RANGE_ERROR, "float %v out of range of integer", self);
    }
    return core_ext.float_original[which](mrb, self);
}

static mrb_value float_to_i(mrb_state *mrb, mrb_value self) { return float_convert(mrb, self, FLOAT_TO_I); }
static mrb_value float_to_int(mrb_state *mrb, mrb_value self) { return float_convert(mrb, self, FLOAT_TO_INT); }
static mrb_value float_truncate(mrb_state *mrb, mrb_value self) { return float_convert(mrb, self, FLOAT_TRUNCATE); }
static mrb_value float_floor(mrb_state *mrb, mrb_value self) { return float_convert(mrb, self, FLOAT_FLOOR); }
static mrb_value float_ceil(mrb_state *mrb, mrb_value self) { return float_convert(mrb, self, FLOAT_CEIL); }

// Float#round: the interpreter's own rounding (half away from zero) unless
// a `half:` keyword asks for another, which the runtime library handles.
static mrb_value float_round(mrb_state *mrb, mrb_value self)
{
    if (mrb->c->ci->nk == 0) return float_convert(mrb, self, FLOAT_ROUND);
    mrb_int ndigits = 0;
    mrb_value half = mrb_undef_value();
    const mrb_sym names[] = {core_ext.half};
    const mrb_kwargs kw = {1, 0, names, &half, NULL};
    mrb_get_args(mrb, "|i:", &ndigits, &kw);
    const mrb_value args[] = {mrb_int_value(mrb, ndigits), mrb_undef_p(half) ? mrb_nil_value() : half};
    return mrb_funcall_argv(mrb, self, core_ext.round_half, 2, args);
}

// Kernel#respond_to_missing?: the end of the chain for classes that answer
// some names through method_missing and call super for the rest. Native,
// because every respond_to? that finds no method asks it.
static mrb_value kernel_respond_to_missing(mrb_state *mrb, mrb_value self)
{
    (void)mrb;
    (void)self;
    return mrb_false_value();
}

// Integer#<=> and Float#<=> answer nil when either side is NaN, as Ruby's
// do (the interpreter's own answer 0, so NaN sorted and clamped as equal to
// everything).
static mrb_value numeric_cmp_nan(mrb_state *mrb, mrb_value self, mrb_func_t original)
{
    const mrb_value other = mrb_get_arg1(mrb);
    if ((mrb_float_p(self) && isnan(mrb_float(self))) || (mrb_float_p(other) && isnan(mrb_float(other)))) {
        return mrb_nil_value();
    }
    return original(mrb, self);
}

static mrb_value integer_cmp(mrb_state *mrb, mrb_value self) { return numeric_cmp_nan(mrb, self, core_ext.integer_cmp); }
static mrb_value float_cmp(mrb_state *mrb, mrb_value self) { return numeric_cmp_nan(mrb, self, core_ext.float_cmp); }

// The interpreter's own C method name of c, or null; never one of ours, so
// registering twice keeps the original underneath.
static mrb_func_t core_ext_original(mrb_state *mrb, struct RClass *c, const char *name, mrb_func_t ours)
{
    const mrb_method_t m = mrb_method_search_vm(mrb, &c, mrb_intern_cstr(mrb, name));
    const mrb_func_t found = MRB_METHOD_UNDEF_P(m) ? NULL : MRB_METHOD_CFUNC(m);
    return found == ours ? NULL : found;
}

static void float_conversions_define(mrb_state *mrb)
{
    static const mrb_func_t wrappers[] = {float_to_i, float_to_int, float_truncate, float_floor, float_ceil, float_round};
    for (int i = 0; i < (int)SDL_arraysize(wrappers); i++) {
        const mrb_func_t original = core_ext_original(mrb, mrb->float_class, float_conversion_names[i], wrappers[i]);
        if (original) core_ext.float_original[i] = original;
        if (core_ext.float_original[i]) {
            mrb_define_method(mrb, mrb->float_class, float_conversion_names[i], wrappers[i], MRB_ARGS_OPT(1));
        }
    }
}

// Array#__mark_with__(mod): the Array answers mod's methods from now on.
// Arrays marked with the same modules in the same order share one class
// (a shared singleton class above which `class` still answers the Array's
// own class), so a game's calls on its many marked Arrays hit the method
// cache instead of searching a class of each Array's own. The class made
// for (class, mod) is kept in a table on the class it extends. An Array
// with singleton methods of its own (or of a frozen class) is extended in
// place.
static mrb_value array_mark_with(mrb_state *mrb, mrb_value self)
{
    mrb_value mod;
    mrb_get_args(mrb, "o", &mod);
    if (mrb_type(mod) != MRB_TT_MODULE) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected Module)", mrb_obj_class(mrb, mod));
    }
    mrb_check_frozen(mrb, mrb_obj_ptr(self));
    struct RBasic *array = mrb_basic_ptr(self);
    struct RClass *from = array->c;
    if ((from->tt == MRB_TT_SCLASS && !(from->flags & MRB_FL_CLASS_IS_SHARED)) || mrb_frozen_p(from)) {
        return mrb_funcall_argv(mrb, self, core_ext.extend, 1, &mod);
    }
    mrb_value table = mrb_obj_iv_get(mrb, (struct RObject *)from, core_ext.shared_marks);
    if (!mrb_hash_p(table)) {
        table = mrb_hash_new(mrb);
        mrb_obj_iv_set(mrb, (struct RObject *)from, core_ext.shared_marks, table);
    }
    mrb_value to = mrb_hash_get(mrb, table, mod);
    if (mrb_nil_p(to)) {
        struct RClass *shared = mrb_shared_singleton_class_new(mrb, from);
        to = mrb_obj_value(shared);
        mrb_hash_set(mrb, table, mod, to);
        mrb_include_module(mrb, shared, mrb_class_ptr(mod));
    }
    array->c = mrb_class_ptr(to);
    mrb_field_write_barrier(mrb, array, (struct RBasic *)array->c);
    return self;
}

void ffi_array_ext_register(mrb_state *mrb)
{
    core_ext_init_state(mrb);
    struct RClass *a = mrb->array_class;
    mrb_define_class_method(mrb, a, "map", array_class_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "map!", array_class_map_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "map_with_index", array_class_map_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "each", array_class_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "each_with_index", array_class_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "reject", array_class_reject, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "reject!", array_class_reject_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "find_all", array_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "select", array_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "select!", array_class_select_bang, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "compact", array_class_compact, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "compact!", array_class_compact_bang, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "filter_map", array_class_filter_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, a, "flat_map", array_class_flat_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, a, "__mark_with__", array_mark_with, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, a, "sum", array_sum, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, a, "max", array_max, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, a, "min", array_min, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, mrb->integer_class, "clamp", numeric_clamp, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, mrb->float_class, "clamp", numeric_clamp, MRB_ARGS_ARG(1, 1));
    float_conversions_define(mrb);
    const mrb_func_t icmp = core_ext_original(mrb, mrb->integer_class, "<=>", integer_cmp);
    const mrb_func_t fcmp = core_ext_original(mrb, mrb->float_class, "<=>", float_cmp);
    if (icmp) core_ext.integer_cmp = icmp;
    if (fcmp) core_ext.float_cmp = fcmp;
    if (core_ext.integer_cmp) mrb_define_method(mrb, mrb->integer_class, "<=>", integer_cmp, MRB_ARGS_REQ(1));
    if (core_ext.float_cmp) mrb_define_method(mrb, mrb->float_class, "<=>", float_cmp, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->kernel_module, "respond_to_missing?", kernel_respond_to_missing, MRB_ARGS_ARG(1, 1));
}

void ffi_string_split_register(mrb_state *mrb)
{
    core_ext_init_state(mrb);
    mrb_define_class_method(mrb, mrb->string_class, "split", string_class_split, MRB_ARGS_ARG(1, 2));
}

void ffi_hash_ext_register(mrb_state *mrb)
{
    core_ext_init_state(mrb);
    struct RClass *h = mrb->hash_class;
    const int ai = mrb_gc_arena_save(mrb);
    for (size_t i = 0; i < SDL_arraysize(hash_property_table); i++) {
        const char *name = hash_property_table[i][0];
        const char *key = hash_property_table[i][1] ? hash_property_table[i][1] : name;
        char setter[64];
        SDL_snprintf(setter, sizeof(setter), "%s=", name);
        hash_define_property(mrb, mrb_intern_cstr(mrb, name), mrb_intern_cstr(mrb, key), FALSE);
        hash_define_property(mrb, mrb_intern_cstr(mrb, setter), mrb_intern_cstr(mrb, key), TRUE);
        mrb_gc_arena_restore(mrb, ai);
    }
    // Registering twice must not alias the replacement onto itself.
    if (!mrb_obj_respond_to(mrb, h, core_ext.original_method_missing)) {
        mrb_define_alias_id(mrb, h, core_ext.original_method_missing, mrb_intern_lit(mrb, "method_missing"));
    }
    mrb_define_method(mrb, h, "method_missing", hash_method_missing, MRB_ARGS_ANY() | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, h, "__get_hash_property__", hash_get_hash_property, MRB_ARGS_REQ(1));
    hash_strict = 0;
    mrb_define_class_method(mrb, h, "__strict__=", hash_set_strict, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, h, "__strict__", hash_get_strict, MRB_ARGS_NONE());
    mrb_define_method(mrb, h, "__set_hash_property__", hash_set_hash_property, MRB_ARGS_REQ(2));

    mrb_define_class_method(mrb, h, "merge", hash_class_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, h, "merge!", hash_class_merge_bang, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, h, "find_all", hash_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, h, "select", hash_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());

    struct RClass *e = core_ext.enumerable;
    mrb_define_class_method(mrb, e, "find_all", enumerable_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, e, "select", enumerable_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}
