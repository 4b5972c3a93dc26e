// Registration of the native script bindings (ffi_init) and the support
// library shared by the bindings and native extensions: type checks, error
// classes, boxed floats, foreign-object release, FFI::CPtr and Array#value.
// Depends on mruby and SDL; the classes themselves live in file.cpp,
// misc.cpp and mrb.cpp.
#include "bindings/ffi.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include "bindings/ffi_internal.h"
#include "bindings/httpserver.h"

// Filled by ffi_init_body before any binding is registered, so the symbols are valid for every
// binding of the interpreter last passed to ffi_init; each ffi_init interns them again in the
// interpreter it is given.
ffi_symbols ffi_syms;

// Relaxed atomics: readers need each counter's value on its own, not any ordering against other
// memory written by ffi_init.
static std::atomic<Uint32> ffi_start_time;
static std::atomic<Uint32> ffi_init_generation;
// Stored exactly as given and not owned here; ffi_init does not check it, so it may be null.
static render_context *ffi_rc;
// Heap copies made by SDL_strdup and replaced on each ffi_init; they are null until the first copy
// succeeds, which is why the accessors below answer "" in that case.
static char *ffi_game_directory;
static char *ffi_base_directory;

Uint32 ffi_bindings_start_time(void)
{
    return ffi_start_time.load(std::memory_order_relaxed);
}

Uint32 ffi_generation(void)
{
    return ffi_init_generation.load(std::memory_order_relaxed);
}

render_context *ffi_render_context(void)
{
    return ffi_rc;
}

const char *ffi_game_dir(void)
{
    return ffi_game_directory ? ffi_game_directory : "";
}

const char *ffi_base_dir(void)
{
    return ffi_base_directory ? ffi_base_directory : "";
}

const char *ffi_path_cstr(mrb_state *mrb, mrb_value str)
{
    // A Ruby String can hold NUL bytes, and the C string would end at the first one, so
    // "a.txt\0.rb" would name "a.txt"; such strings give NULL, and callers must treat NULL as a
    // rejected path.
    if (memchr(RSTRING_PTR(str), '\0', (size_t)RSTRING_LEN(str))) {
        return NULL;
    }
    return mrb_string_cstr(mrb, str);
}

// Type checks

void mnf_typecheck_float(mrb_state *mrb, mrb_value value)
{
    // An exact type match: the Integer 1 fails where a Float is expected, and 1.0 passes.
    mrb_check_type(mrb, value, MRB_TT_FLOAT);
}

void mnf_typecheck_int(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_INTEGER);
}

// How a value is named in the type-check messages.
static mrb_value ffi_type_text(mrb_state *mrb, mrb_value value)
{
    // The order matters: nil, Integer and Symbol are tested before the generic immediate case so
    // they get fixed names, other immediates such as true show their own text ("true"), and heap
    // objects show their class name.
    if (mrb_nil_p(value)) {
        return mrb_str_new_lit(mrb, "nil");
    }
    if (mrb_integer_p(value)) {
        return mrb_str_new_lit(mrb, "Fixnum");
    }
    if (mrb_symbol_p(value)) {
        return mrb_str_new_lit(mrb, "Symbol");
    }
    if (mrb_immediate_p(value)) {
        return mrb_obj_as_string(mrb, value);
    }
    return mrb_str_new_cstr(mrb, mrb_obj_classname(mrb, value));
}

void mnf_typecheck_bool(mrb_state *mrb, mrb_value value)
{
    // nil passes along with true and false, so an omitted optional flag does not raise.
    if (mrb_nil_p(value) || mrb_true_p(value) || mrb_false_p(value)) {
        return;
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %S (expected true or false)", ffi_type_text(mrb, value));
}

void mnf_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                             const mrb_data_type *expected_type)
{
    // Non-data values, and any value when expected_type is null, fall straight through to the
    // error.
    if (mrb_data_p(value) && expected_type) {
        const mrb_data_type *actual = DATA_TYPE(value);
        // Pointer identity is tried first; the name comparison needs both names to be non-null, so
        // an unnamed type matches only itself.
        if (actual && (actual == expected_type ||
                       (actual->struct_name && expected_type->struct_name &&
                        strcmp(actual->struct_name, expected_type->struct_name) == 0))) {
            return;
        }
    }
    // With no class to name, the message shows "?" as the expected type.
    mrb_value expected = expected_class ? mrb_str_new_cstr(mrb, mrb_class_name(mrb, expected_class))
                                        : mrb_str_new_lit(mrb, "?");
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %S (expected %S)", ffi_type_text(mrb, value), expected);
}

mrb_value mnf_float_value(mrb_state *mrb, double value)
{
    // In a build where mrb_float is narrower than double, the value is rounded here.
    return mrb_float_value(mrb, (mrb_float)value);
}

// mrb_exc_get_id looks the name up in Object at call time, raises
// "exception corrupted" for a non-class and falls back to Exception.
struct RClass *mnf_getruntime_error(mrb_state *mrb)
{
    return mrb_exc_get_id(mrb, mrb_intern_lit(mrb, "RuntimeError"));
}

struct RClass *mnf_getargument_error(mrb_state *mrb)
{
    return mrb_exc_get_id(mrb, mrb_intern_lit(mrb, "ArgumentError"));
}

void mnf_free_foreign_object(mrb_state *mrb, void *object)
{
    mnf_foreign_object *fo = (mnf_foreign_object *)object;
    if (!fo) {
        return;
    }
    // The pointer is released only for pointer records that own it, so a borrowed pointer outlives
    // the record; the record itself is always released with free(), matching the malloc that made
    // it.
    if (fo->kind == MNF_FOREIGN_POINTER && fo->owns_pointer) {
        free(fo->pointer);
    }
    free(fo);
}

// FFI::CPtr

static void ffi_cptr_free(mrb_state *mrb, void *ptr)
{
    // The pointer belongs to whoever handed it over.
}

// "CPtr" is also the name mnf_typecheck_aggregate compares, so another data type named "CPtr"
// passes that check but not the pointer comparison in ffi_cptr_set.
static const mrb_data_type ffi_cptr_type = {"CPtr", ffi_cptr_free};

static mrb_value ffi_cptr_initialize(mrb_state *mrb, mrb_value self)
{
    // Any argument is rejected; a CPtr made from Ruby holds NULL until ffi_cptr_set stores a
    // pointer.
    mrb_get_args(mrb, "");
    mrb_data_init(self, NULL, &ffi_cptr_type);
    return self;
}

mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer)
{
    // Looked up on every call, so FFI::CPtr must already be registered by ffi_init; mrb_module_get
    // and mrb_class_get_under raise when the constant is missing.
    struct RClass *ffi = mrb_module_get(mrb, "FFI");
    struct RClass *cls = mrb_class_get_under(mrb, ffi, "CPtr");
    return mrb_obj_value(mrb_data_object_alloc(mrb, cls, pointer, &ffi_cptr_type));
}

void ffi_cptr_set(mrb_value object, void *pointer)
{
    // The check compares the data-type pointer, so only objects of this file's CPtr type are
    // changed and any other value is ignored without an error.
    if (mrb_data_p(object) && DATA_TYPE(object) == &ffi_cptr_type) {
        DATA_PTR(object) = pointer;
    }
}

static void ffi_cptr_register(mrb_state *mrb, struct RClass *ffi)
{
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
    // Without the DATA instance type, instances would not be data objects and mrb_data_init in
    // initialize would have no slot for the pointer.
    MRB_SET_INSTANCE_TT(cls, MRB_TT_DATA);
    mrb_define_method(mrb, cls, "initialize", ffi_cptr_initialize, MRB_ARGS_NONE());
}

// Array#value: element access that answers nil instead of raising.
static mrb_value ffi_array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    // mrb_ary_entry counts negative indexes from the end and answers nil outside the Array, so
    // [1,2].value(-1) is 2 and [1,2].value(5) is nil.
    return mrb_ary_entry(self, index);
}

void ffi_define_function(mrb_state *mrb, struct RClass *m, const char *name, mrb_func_t f, mrb_aspec arity)
{
    // Defining the function both on the module object and as an instance method makes it callable
    // as M.name and from objects that include M.
    mrb_define_class_method(mrb, m, name, f, arity);
    mrb_define_method(mrb, m, name, f, arity);
}

// Protected calls

struct ffi_call {
    // The call's arguments are packed so they pass through the single void* that mrb_protect_error
    // hands to ffi_call_body; argv is only borrowed for the duration of the call.
    mrb_value self;
    mrb_sym mid;
    mrb_int argc;
    const mrb_value *argv;
};

static mrb_value ffi_call_body(mrb_state *mrb, void *ud)
{
    const ffi_call *c = (const ffi_call *)ud;
    return mrb_funcall_argv(mrb, c->self, c->mid, c->argc, c->argv);
}

int ffi_protected_call(mrb_state *mrb, mrb_value self, mrb_sym mid, mrb_int argc, const mrb_value *argv,
                       mrb_value *result)
{
    ffi_call c = {self, mid, argc, argv};
    mrb_bool failed = FALSE;
    mrb_value answer = mrb_protect_error(mrb, ffi_call_body, &c, &failed);
    // mrb->exc is checked as well: a call can return normally and still leave an exception set,
    // and that case is reported as a failure carrying that exception.
    if (failed || mrb->exc) {
        *result = failed ? answer : mrb_obj_value(mrb->exc);
        // Cleared so that later calls into the interpreter do not see this exception as still
        // pending.
        mrb->exc = nullptr;
        return 0;
    }
    *result = answer;
    return 1;
}

static mrb_value ffi_inspect_body(mrb_state *mrb, void *value) { return mrb_inspect(mrb, *(mrb_value *)value); }

void ffi_describe(mrb_state *mrb, mrb_value value, char *out, size_t size)
{
    if (size == 0)
        return;
    // The arena is saved so that the inspect string and its temporaries go back to the GC once the
    // text is copied out.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, ffi_inspect_body, &value, &failed);
    // Any exception raised by inspect is discarded; the description then becomes "?".
    mrb->exc = nullptr;
    if (failed || !mrb_string_p(text)) {
        SDL_strlcpy(out, "?", size);
    } else {
        const size_t len = (size_t)RSTRING_LEN(text);
        SDL_strlcpy(out, "", size);
        // With size 10 and a 20-byte text, 6 bytes are copied and "..." plus the NUL fill
        // out[6..9]; with size 4 or less, a long text leaves the "" written above.
        if (len < size) {
            SDL_memcpy(out, RSTRING_PTR(text), len);
            out[len] = '\0';
        } else if (size > 4) {
            SDL_memcpy(out, RSTRING_PTR(text), size - 4);
            SDL_strlcpy(out + size - 4, "...", 4);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

// Registration

static mrb_value ffi_init_body(mrb_state *mrb, void *userdata)
{
    // Interned before any register call, so the bindings can use ffi_syms during their own
    // registration.
    ffi_syms.strip_bang = mrb_intern_lit(mrb, "strip!");
    ffi_syms.empty_p = mrb_intern_lit(mrb, "empty?");
    ffi_syms.http_response_header = mrb_intern_lit(mrb, "http_response_header");
    ffi_syms.http_response_data = mrb_intern_lit(mrb, "http_response_data");
    ffi_syms.http_done = mrb_intern_lit(mrb, "http_done");

    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    // A frozen FFI module raises here, before any binding is added to it.
    mrb_check_frozen(mrb, ffi);

    // The first six registrations receive the FFI module; the ones from ffi_fn_register on take
    // only the interpreter.
    ffi_file_register(mrb, ffi);
    ffi_misc_register(mrb, ffi);
    ffi_http_client_register(mrb, ffi);
    ffi_httpserver_register(mrb, ffi);
    ffi_mrb_register(mrb, ffi);
    ffi_cptr_register(mrb, ffi);

    // The remaining bindings register here, in this order: code generation,
    // Fn, geometry, outputs, matrices, the Array extensions, String.split,
    // the Hash and Enumerable extensions, then Zlib.
    ffi_codegen_register(mrb, ffi);
    ffi_fn_register(mrb);
    ffi_geometry_register(mrb);
    ffi_outputs_array_register(mrb);
    ffi_matrix_register(mrb);
    ffi_array_ext_register(mrb);
    ffi_string_split_register(mrb);
    ffi_hash_ext_register(mrb);
    ffi_hash_code_register(mrb);
    ffi_zlib_register(mrb);

    // Defined last, on the core Array class.
    mrb_define_method(mrb, mrb->array_class, "value", ffi_array_value, MRB_ARGS_REQ(1));
    return mrb_nil_value();
}

static int ffi_replace_string(char **slot, const char *value)
{
    // The new copy is made before the old one is freed, so on allocation failure the slot keeps
    // its previous string.
    char *copy = SDL_strdup(value);
    if (!copy) {
        SDL_OutOfMemory();
        return 0;
    }
    SDL_free(*slot);
    *slot = copy;
    return 1;
}

int ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *rc)
{
    if (!mrb || !game_dir || !base_dir) {
        // The SDL error names the first missing parameter, checked in the order mrb, game_dir,
        // base_dir.
        SDL_InvalidParamError(!mrb ? "mrb" : !game_dir ? "game_dir" : "base_dir");
        return 0;
    }

    // The start time and generation are updated before the copies and the registration, so an
    // ffi_init that fails after this point still counts as a new generation.
    ffi_start_time.store(SDL_GetTicks(), std::memory_order_relaxed);
    ffi_init_generation.fetch_add(1, std::memory_order_relaxed);
    ffi_rc = rc;
    if (!ffi_replace_string(&ffi_game_directory, game_dir) || !ffi_replace_string(&ffi_base_directory, base_dir)) {
        return 0;
    }

    // Registration can raise (a frozen FFI, memory); outside a Ruby frame an
    // unhandled raise would abort the process, so it runs protected and the
    // exception is handed back through mrb->exc.
    mrb_bool failed = FALSE;
    // The arena is restored on both paths, so objects created during registration do not stay
    // pinned.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value result = mrb_protect_error(mrb, ffi_init_body, NULL, &failed);
    if (failed) {
        // The exception's message goes into the SDL error text; when message leaves mrb->exc set
        // or does not answer a String, only the class name is reported.
        mrb_value message = mrb_funcall(mrb, result, "message", 0);
        if (mrb->exc || !mrb_string_p(message)) {
            SDL_SetError("Registering the script bindings raised %s", mrb_obj_classname(mrb, result));
        } else {
            SDL_SetError("Registering the script bindings raised %s: %.*s", mrb_obj_classname(mrb, result),
                         (int)RSTRING_LEN(message), RSTRING_PTR(message));
        }
        // The registration exception replaces anything that message left behind, so the caller
        // finds the original error in mrb->exc.
        mrb->exc = mrb_obj_ptr(result);
        mrb_gc_arena_restore(mrb, ai);
        return 0;
    }
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}
