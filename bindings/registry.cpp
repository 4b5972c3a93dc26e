// The bindings registry: ffi_init registers every native script binding in
// a fresh interpreter from one table, in order. The bindings take their
// shared helpers from ffi.cpp and never call back into the registry, so a
// new binding is one entry here. Depends on mruby and each binding's
// register function.
#include "bindings/ffi.h"

#include <mruby/error.h>
#include <mruby/string.h>

#include "bindings/ffi_internal.h"
#include "bindings/httpserver.h"

// One binding: it defines classes under the FFI module, or extends core
// classes and defines top-level ones.
struct ffi_binding {
    void (*under_ffi)(mrb_state *mrb, struct RClass *ffi);
    void (*core)(mrb_state *mrb);
};

static const ffi_binding ffi_bindings[] = {
    {ffi_file_register, nullptr},
    {ffi_misc_register, nullptr},
    {ffi_http_client_register, nullptr},
    {ffi_httpserver_register, nullptr},
    {ffi_mrb_register, nullptr},
    {ffi_replay_register, nullptr},
    {ffi_cptr_register, nullptr},
    {ffi_codegen_register, nullptr},
    {nullptr, ffi_fn_register},
    {nullptr, ffi_geometry_register},
    {nullptr, ffi_outputs_array_register},
    {nullptr, ffi_matrix_register},
    {nullptr, ffi_array_ext_register},
    {nullptr, ffi_string_split_register},
    {nullptr, ffi_hash_ext_register},
    {nullptr, ffi_hash_code_register},
    {nullptr, ffi_zlib_register},
    {nullptr, ffi_array_value_register},
};

static mrb_value ffi_init_body(mrb_state *mrb, void *userdata)
{
    ffi_intern_symbols(mrb);
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    mrb_check_frozen(mrb, ffi);
    for (const ffi_binding &b : ffi_bindings) {
        if (b.under_ffi)
            b.under_ffi(mrb, ffi);
        else
            b.core(mrb);
    }
    return mrb_nil_value();
}

int ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *rc)
{
    if (!mrb || !game_dir || !base_dir) {
        SDL_InvalidParamError(!mrb ? "mrb" : !game_dir ? "game_dir" : "base_dir");
        return 0;
    }
    if (!ffi_set_context(game_dir, base_dir, rc))
        return 0;

    // Registration can raise (a frozen FFI, memory); outside a Ruby frame an
    // unhandled raise would abort the process, so it runs protected and the
    // exception is handed back through mrb->exc.
    mrb_bool failed = FALSE;
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value result = mrb_protect_error(mrb, ffi_init_body, NULL, &failed);
    if (failed) {
        mrb_value message = mrb_funcall(mrb, result, "message", 0);
        if (mrb->exc || !mrb_string_p(message)) {
            SDL_SetError("Registering the script bindings raised %s", mrb_obj_classname(mrb, result));
        } else {
            SDL_SetError("Registering the script bindings raised %s: %.*s", mrb_obj_classname(mrb, result),
                         (int)RSTRING_LEN(message), RSTRING_PTR(message));
        }
        mrb->exc = mrb_obj_ptr(result);
        mrb_gc_arena_restore(mrb, ai);
        return 0;
    }
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}
