// Script-value packers and conversions: read Integers, Floats and Strings
// out of interpreter values without calling into the interpreter, clamp
// them to what the stream items hold, and pack them with the plain
// threadstream packers, and the inspected text of a value for log lines.

#include "stream/ruby_pack.h"

#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/string.h>

// Strings longer than this cannot carry their length in a stream item.
#define RUBY_PACK_MAX_TEXT ((mrb_int)SDL_MAX_SINT32 - 8)

// Reads numbers and text straight out of mruby values, packs them as thread-stream items, and
// renders a value's inspect text for logs. A ruby_class_memo caches one answer per call site,
// keyed on the receiver's class, the interpreter and its cache_serial. A lookup calls find first
// and, on a miss, works out the answer and stores it with keep. Marker methods carry their symbol
// in the native proc's environment, so ruby_value_marker can read the symbol from the method table
// instead of calling the method.
int ruby_value_is_number(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

int ruby_class_memo_find(mrb_state *mrb, mrb_value v, ruby_class_memo *memo, int *answer)
{
    struct RClass *cls = mrb_class(mrb, v);
    // A hit needs the same class, the same interpreter and an unchanged cache_serial; a change to
    // any of them forces the caller to recompute.
    if (cls == memo->cls && mrb->cache_serial == memo->serial && mrb == memo->mrb) {
        *answer = memo->answer;
        return 1;
    }
    // On a miss the memo is re-keyed before its answer is known, so a caller must follow with
    // ruby_class_memo_keep or the memo will hand the previous class's answer to this one.
    memo->mrb = mrb;
    memo->cls = cls;
    memo->serial = mrb->cache_serial;
    return 0;
}

int ruby_class_memo_keep(ruby_class_memo *memo, int answer)
{
    memo->answer = answer;
    return answer;
}

int ruby_value_responds(mrb_state *mrb, mrb_value v, mrb_sym mid, ruby_class_memo *memo)
{
    int answer;
    if (ruby_class_memo_find(mrb, v, memo, &answer)) {
        return answer;
    }
    return ruby_class_memo_keep(memo, mrb_obj_respond_to(mrb, memo->cls, mid));
}

static mrb_value constant_marker(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    // Slot 0 of the proc environment holds the symbol captured by ruby_define_constant_marker.
    return mrb_proc_cfunc_env_get(mrb, 0);
}

void ruby_define_constant_marker(mrb_state *mrb, struct RClass *module, mrb_sym marker)
{
    const mrb_value v = mrb_symbol_value(marker);
    struct RProc *p = mrb_proc_new_cfunc_with_env(mrb, constant_marker, 1, &v);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, p);
    mrb_define_method_raw(mrb, module, mrb_intern_lit(mrb, "primitive_marker"), m);
}

mrb_value ruby_value_marker(mrb_state *mrb, mrb_value v, mrb_sym mid, ruby_class_memo *memo)
{
    int answer;
    if (!ruby_class_memo_find(mrb, v, memo, &answer)) {
        struct RClass *cls = memo->cls;
        // The search may rewrite its class argument, so a copy is passed and memo->cls keeps the
        // receiver's class.
        const mrb_method_t m = mrb_method_search_vm(mrb, &cls, mid);
        answer = 0;
        if (!MRB_METHOD_UNDEF_P(m) && MRB_METHOD_PROC_P(m)) {
            const struct RProc *p = MRB_METHOD_PROC(m);
            // Only a proc built by ruby_define_constant_marker matches; any other method leaves
            // answer at 0, which means "call it" below.
            if (MRB_PROC_CFUNC_P(p) && p->body.func == constant_marker && MRB_PROC_ENV_P(p)) {
                answer = (int)mrb_symbol(MRB_PROC_ENV(p)->stack[0]);
            }
        }
        ruby_class_memo_keep(memo, answer);
    }
    if (answer) {
        return mrb_symbol_value((mrb_sym)answer);
    }
    return mrb_funcall_argv(mrb, v, mid, 0, NULL);
}

int ruby_value_text(mrb_state *mrb, mrb_value v, const char **bytes, Sint32 *len)
{
    if (mrb_string_p(v)) {
        const mrb_int n = RSTRING_LEN(v);
        if (n > RUBY_PACK_MAX_TEXT) {
            return 0;
        }
        *bytes = RSTRING_PTR(v);
        *len = (Sint32)n;
        return 1;
    }
    if (mrb_symbol_p(v)) {
        mrb_int n = 0;
        // The name is the interpreter's own storage, not a copy.
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &n);
        if (!name || n > RUBY_PACK_MAX_TEXT) {
            return 0;
        }
        *bytes = name;
        *len = (Sint32)n;
        return 1;
    }
    return 0;
}

int threadstream_pack_ruby_int(threadstream *s, mrb_value v)
{
    return threadstream_pack_int(s, ruby_value_to_int(v, 0));
}

int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, Sint32 def)
{
    return threadstream_pack_int(s, ruby_value_to_int(v, def));
}

int threadstream_pack_ruby_float(threadstream *s, mrb_value v)
{
    return threadstream_pack_float(s, ruby_value_to_float(v, 0.0f));
}

int threadstream_pack_ruby_float_or_default(threadstream *s, mrb_value v, float def)
{
    return threadstream_pack_float(s, ruby_value_to_float(v, def));
}

int threadstream_pack_ruby_string(threadstream *s, mrb_value v)
{
    if (!mrb_string_p(v)) {
        // A NULL pointer makes pack_buffer write the length -1, the absent string.
        return threadstream_pack_buffer(s, NULL, 0);
    }
    if (RSTRING_LEN(v) > RUBY_PACK_MAX_TEXT) {
        // The stream is not marked failed here, so later packs into it still proceed.
        SDL_SetError("string of %lld bytes is too long for a stream", (long long)RSTRING_LEN(v));
        return 0;
    }
    return threadstream_pack_buffer(s, RSTRING_PTR(v), (size_t)RSTRING_LEN(v));
}

int threadstream_pack_ruby_string_or_default(threadstream *s, mrb_value v, const char *def)
{
    if (!mrb_string_p(v)) {
        return threadstream_pack_string(s, def);
    }
    return threadstream_pack_ruby_string(s, v);
}

static mrb_value describe_inspect_body(mrb_state *mrb, void *value) { return mrb_inspect(mrb, *(mrb_value *)value); }

void ruby_value_describe(mrb_state *mrb, mrb_value value, char *out, size_t size)
{
    if (size == 0)
        return;
    // Inspect allocates; restoring the arena afterwards releases those temporaries.
    const int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, describe_inspect_body, &value, &failed);
    // Any exception is cleared, whether or not the protected call reports failure.
    mrb->exc = nullptr;
    if (failed || !mrb_string_p(text)) {
        SDL_strlcpy(out, "?", size);
    } else {
        const size_t len = (size_t)RSTRING_LEN(text);
        SDL_strlcpy(out, "", size);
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
