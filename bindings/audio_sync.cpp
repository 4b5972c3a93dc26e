// The reconciliation of the runtime's audio hash (`args.audio`) with the
// playing sources, once per tick: new entries start sources, live entries
// push their settings and read back their play position, and sources whose
// entries have gone are stopped. Each entry is handled under protection, so
// nothing the game puts into the hash raises out of the pass; an entry that
// cannot be played is reported once and its key deleted. Depends on mruby,
// the FFI::CPtr binding and the audio source module.
#include "bindings/audio_sync.h"

#include "audio/audio.h"

#include "bindings/ffi.h"
#include "log/log.h"
#include "stream/ruby_pack.h"

#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <string>
#include <unordered_set>
#include <vector>

enum { S_AUDIO, S_VOLUME, S_CALL, S_INPUT, S_X, S_Y, S_GAIN, S_PITCH, S_LOOPING, S_PAUSED, S_PLAYTIME, S_LENGTH,
       S_PLAYLENGTH, S_CPTR, S_ORB, SYM_COUNT };
static mrb_sym syms[SYM_COUNT];
static const char *const sym_names[SYM_COUNT] = {"audio", "volume", "call", "input", "x", "y", "gain", "pitch",
                                                 "looping", "paused", "playtime", "length", "playlength", "cptr",
                                                 "$orb"};

// Whether the cached symbols still name what they did: a rebooted
// interpreter may sit at the same address with other symbol numbers.
static int syms_valid(mrb_state *mrb)
{
    for (int i = 0; i < SYM_COUNT; i++) {
        const char *name = mrb_sym_name_len(mrb, syms[i], nullptr);
        if (!name || SDL_strcmp(name, sym_names[i]) != 0)
            return 0;
    }
    return 1;
}

static void intern_syms(mrb_state *mrb)
{
    if (syms_valid(mrb))
        return;
    for (int i = 0; i < SYM_COUNT; i++)
        syms[i] = mrb_intern_cstr(mrb, sym_names[i]);
}

static int in_pass;
static Uint32 pass_serial;
static mrb_state *pass_mrb;
// Set by the producer when the script's callable raised or answered bad
// samples: the entry's key is then deleted.
static int producer_failed;
// Recycled conversion buffers (keys of the pass, static samples).
static std::vector<mrb_value> pass_keys;
static std::vector<float> static_samples;

// ---------------------------------------------------------------------------
// Reports: each distinct message once per run, so a game that re-adds a bad
// entry every tick does not flood the log.

static std::unordered_set<std::string> reported;

static void report(const char *fmt, ...) SDL_PRINTF_VARARG_FUNC(1);
static void report(const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (reported.size() >= 1024 || !reported.insert(text).second)
        return;
    log_warn("Game", "%s", text);
}

// The inspected value, cut to fit a log line; "?" when inspect raised.
static std::string describe(mrb_state *mrb, mrb_value value)
{
    char text[121];
    ruby_value_describe(mrb, value, text, sizeof text);
    return text;
}

// ---------------------------------------------------------------------------
// Conversions

static float to_float(double d)
{
    if (isnan(d))
        return 0.0f;
    if (d > FLT_MAX)
        return FLT_MAX;
    if (d < -FLT_MAX)
        return -FLT_MAX;
    return (float)d;
}

static int is_number(mrb_value v) { return mrb_integer_p(v) || mrb_float_p(v); }

static float number_value(mrb_value v)
{
    return mrb_integer_p(v) ? to_float((double)mrb_integer(v)) : to_float(mrb_float(v));
}

// Numbers convert; nil, booleans and anything else give fallback.
static float number_or(mrb_value v, float fallback) { return is_number(v) ? number_value(v) : fallback; }

static mrb_value entry_get(mrb_state *mrb, mrb_value entry, mrb_sym key)
{
    return mrb_hash_fetch(mrb, entry, mrb_symbol_value(key), mrb_nil_value());
}

// gain and pitch: missing or nil is 1; false, true and non-numbers are 0.
static float factor_value(mrb_state *mrb, mrb_value entry, mrb_sym key)
{
    mrb_value v = entry_get(mrb, entry, key);
    return mrb_nil_p(v) ? 1.0f : number_or(v, 0.0f);
}

static Uint32 count_value(mrb_value v)
{
    if (!mrb_integer_p(v) || mrb_integer(v) < 0 || (Uint64)mrb_integer(v) > 0xFFFFFFFFu)
        return 0;
    return (Uint32)mrb_integer(v);
}

// Sample values: numbers, with NaN and infinities (also after narrowing)
// as silence.
static int sample_value(mrb_value v, float *out)
{
    if (!is_number(v))
        return 0;
    float f = mrb_integer_p(v) ? (float)mrb_integer(v) : (float)mrb_float(v);
    *out = isfinite(f) ? f : 0.0f;
    return 1;
}

static void read_settings(mrb_state *mrb, mrb_value entry, AudioSource *s)
{
    s->x = number_or(entry_get(mrb, entry, syms[S_X]), 0.0f);
    s->y = number_or(entry_get(mrb, entry, syms[S_Y]), 0.0f);
    s->requested_playtime = number_or(entry_get(mrb, entry, syms[S_PLAYTIME]), 0.0f);
    s->gain = factor_value(mrb, entry, syms[S_GAIN]);
    s->pitch = factor_value(mrb, entry, syms[S_PITCH]);
    s->looping = mrb_test(entry_get(mrb, entry, syms[S_LOOPING]));
    s->paused = mrb_test(entry_get(mrb, entry, syms[S_PAUSED]));
    if (s->input_type == AUDIO_INPUT_DYNAMIC) {
        mrb_value input = entry_get(mrb, entry, syms[S_INPUT]);
        mrb_value state = mrb_array_p(input) && RARRAY_LEN(input) >= 3 ? RARRAY_PTR(input)[2] : mrb_nil_value();
        static_assert(sizeof state == sizeof s->producer_state, "a script value fits the producer state");
        SDL_memcpy(&s->producer_state, &state, sizeof state);
    }
}

// ---------------------------------------------------------------------------
// The native chunk producer of dynamic sources: calls the stored callable
// and converts the Array it answers.

struct producer_call {
    mrb_value callable;
};

static mrb_value producer_body(mrb_state *mrb, void *ud)
{
    return mrb_funcall_argv(mrb, ((producer_call *)ud)->callable, syms[S_CALL], 0, nullptr);
}

static float *native_producer(void *userdata, Uint32 *count)
{
    *count = 0;
    mrb_state *mrb = pass_mrb;
    if (!mrb || !userdata)
        return nullptr;
    producer_call c;
    SDL_memcpy(&c.callable, userdata, sizeof c.callable);
    if (!mrb_respond_to(mrb, c.callable, syms[S_CALL]))
        return nullptr;
    int arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value chunk = mrb_protect_error(mrb, producer_body, &c, &failed);
    if (failed || mrb->exc) {
        mrb_value exc = failed ? chunk : mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        report("* WARNING: A sound producer raised %s; its sound is stopped.", describe(mrb, exc).c_str());
        producer_failed = 1;
        mrb_gc_arena_restore(mrb, arena);
        return nullptr;
    }
    if (!mrb_array_p(chunk)) {
        mrb_gc_arena_restore(mrb, arena);
        return nullptr;
    }
    mrb_int n = RARRAY_LEN(chunk);
    if ((Uint64)n > 0x1FFFFFFFu)
        n = 0x1FFFFFFF;
    float *out = (float *)SDL_malloc((size_t)(n > 0 ? n : 1) * sizeof(float));
    if (!out) {
        mrb_gc_arena_restore(mrb, arena);
        return nullptr;
    }
    for (mrb_int i = 0; i < n; i++) {
        if (!sample_value(RARRAY_PTR(chunk)[i], &out[i])) {
            report("* WARNING: A sound producer answered %s among its samples (numbers expected); its sound is "
                   "stopped.",
                   describe(mrb, RARRAY_PTR(chunk)[i]).c_str());
            producer_failed = 1;
            SDL_free(out);
            mrb_gc_arena_restore(mrb, arena);
            return nullptr;
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    *count = (Uint32)n;
    return out;
}

// ---------------------------------------------------------------------------
// One entry

struct entry_call {
    mrb_value collection;
    mrb_value key;
    float volume;
    AudioSource **kept;
};

static mrb_value delete_key(mrb_state *mrb, entry_call *c)
{
    mrb_hash_delete_key(mrb, c->collection, c->key);
    return mrb_nil_value();
}

static const char *cptr_type_name = "CPtr";

// The record an entry's cptr names, when it is a started source that this
// pass has not handed to another entry yet and was made for this very
// CPtr object (a copied entry shares the object; a stale one names a record
// that has gone).
static AudioSource *claimable_record(mrb_value cptr)
{
    void *p = DATA_PTR(cptr);
    if (!audio_source_is_live(p))
        return nullptr;
    AudioSource *s = (AudioSource *)p;
    if (s->pass == pass_serial || s->owner != (const void *)mrb_ptr(cptr))
        return nullptr;
    return s;
}

// Starts the entry's sound; the new record, or null when the key was
// deleted.
static AudioSource *start_entry(mrb_state *mrb, entry_call *c, mrb_value entry)
{
    mrb_value input = entry_get(mrb, entry, syms[S_INPUT]);
    if (mrb_nil_p(input))
        return (AudioSource *)(delete_key(mrb, c), nullptr);
    AudioSource d;
    SDL_zero(d);
    std::string path;
    if (mrb_string_p(input)) {
        path.assign(RSTRING_PTR(input), (size_t)RSTRING_LEN(input));
        if (path.find('\0') != std::string::npos) {
            report("* WARNING: ~args.audio[%s]~: the path %s holds a NUL byte; nothing plays.",
                   describe(mrb, c->key).c_str(), describe(mrb, input).c_str());
            return (AudioSource *)(delete_key(mrb, c), nullptr);
        }
        d.input_type = AUDIO_INPUT_FILE;
        d.data = path.c_str();
    } else if (mrb_array_p(input)) {
        if (RARRAY_LEN(input) < 3) {
            report("* WARNING: ~args.audio[%s]~: an input Array is [channels, rate, samples or producer], not %s.",
                   describe(mrb, c->key).c_str(), describe(mrb, input).c_str());
            return (AudioSource *)(delete_key(mrb, c), nullptr);
        }
        d.channels = count_value(RARRAY_PTR(input)[0]);
        d.frequency = count_value(RARRAY_PTR(input)[1]);
        mrb_value samples = RARRAY_PTR(input)[2];
        if (mrb_array_p(samples)) {
            mrb_int n = RARRAY_LEN(samples);
            if ((Uint64)n > 0x1FFFFFFFu) {
                report("* WARNING: ~args.audio[%s]~: too many samples.", describe(mrb, c->key).c_str());
                return (AudioSource *)(delete_key(mrb, c), nullptr);
            }
            static_samples.resize((size_t)n);
            for (mrb_int i = 0; i < n; i++) {
                if (!sample_value(RARRAY_PTR(samples)[i], &static_samples[(size_t)i])) {
                    report("* WARNING: ~args.audio[%s]~: sample %d is %s, not a number; nothing plays.",
                           describe(mrb, c->key).c_str(), (int)i, describe(mrb, RARRAY_PTR(samples)[i]).c_str());
                    return (AudioSource *)(delete_key(mrb, c), nullptr);
                }
            }
            d.input_type = AUDIO_INPUT_STATIC;
            d.data = static_samples.data();
            d.sample_count = (Uint32)n;
            if (n == 0)
                d.data = nullptr;
        } else if (mrb_respond_to(mrb, samples, syms[S_CALL])) {
            d.input_type = AUDIO_INPUT_DYNAMIC;
            d.data = (const void *)native_producer;
            d.userdata = &d.producer_state;
        } else {
            report("* WARNING: ~args.audio[%s]~: the third input element must be an Array of samples or answer "
                   "~call~, not %s.",
                   describe(mrb, c->key).c_str(), describe(mrb, samples).c_str());
            return (AudioSource *)(delete_key(mrb, c), nullptr);
        }
    } else {
        report("* WARNING: ~args.audio[%s]~: ~input~ must be a path String or an Array, not %s.",
               describe(mrb, c->key).c_str(), describe(mrb, input).c_str());
        return (AudioSource *)(delete_key(mrb, c), nullptr);
    }
    read_settings(mrb, entry, &d);
    AudioSource *s = audio_play_source(&d, c->volume);
    if (!s) {
        if (d.input_type == AUDIO_INPUT_FILE)
            report("* WARNING: ~args.audio[%s]~: couldn't play =%s=: %s", describe(mrb, c->key).c_str(),
                   path.c_str(), SDL_GetError());
        else
            report("* WARNING: ~args.audio[%s]~: couldn't play %d channel(s) at %u Hz: %s",
                   describe(mrb, c->key).c_str(), (int)d.channels, (unsigned)d.frequency, SDL_GetError());
        return (AudioSource *)(delete_key(mrb, c), nullptr);
    }
    if (s->input_type == AUDIO_INPUT_DYNAMIC)
        s->userdata = &s->producer_state;
    mrb_value cptr = ffi_cptr_new(mrb, s);
    s->owner = mrb_ptr(cptr);
    mrb_hash_set(mrb, entry, mrb_symbol_value(syms[S_CPTR]), cptr);
    mrb_hash_set(mrb, entry, mrb_symbol_value(syms[S_LENGTH]), mrb_float_value(mrb, s->length));
    mrb_hash_set(mrb, entry, mrb_symbol_value(syms[S_PLAYLENGTH]), mrb_float_value(mrb, s->length));
    return s;
}

static mrb_value sync_entry(mrb_state *mrb, void *ud)
{
    entry_call *c = (entry_call *)ud;
    mrb_value entry = mrb_hash_fetch(mrb, c->collection, c->key, mrb_undef_value());
    if (mrb_undef_p(entry))
        return mrb_nil_value();   // deleted during this pass (by a producer)
    if (!mrb_hash_p(entry))
        return delete_key(mrb, c);
    mrb_gc_protect(mrb, entry);
    producer_failed = 0;
    mrb_value cptr = entry_get(mrb, entry, syms[S_CPTR]);
    AudioSource *s = nullptr;
    if (mrb_nil_p(cptr)) {
        s = start_entry(mrb, c, entry);
    } else if (mrb_data_p(cptr) && DATA_TYPE(cptr) && SDL_strcmp(DATA_TYPE(cptr)->struct_name, cptr_type_name) == 0) {
        s = claimable_record(cptr);
        if (s) {
            read_settings(mrb, entry, s);
            audio_update_source(s, c->volume);
        } else {
            s = start_entry(mrb, c, entry);
        }
    } else {
        return delete_key(mrb, c);
    }
    if (!s)
        return mrb_nil_value();
    s->pass = pass_serial;
    mrb_hash_set(mrb, entry, mrb_symbol_value(syms[S_PLAYTIME]), mrb_float_value(mrb, s->current_playtime));
    if (s->finished || producer_failed) {
        // Left in the playlist: the end of the pass stops it. A looping
        // entry keeps its key and starts afresh at the next pass.
        mrb_hash_delete_key(mrb, entry, mrb_symbol_value(syms[S_CPTR]));
        if (!s->looping || producer_failed)
            delete_key(mrb, c);
        return mrb_nil_value();
    }
    audio_playlist_unlink(s);
    audio_list_push(c->kept, s);
    return mrb_nil_value();
}

static mrb_value delete_body(mrb_state *mrb, void *ud) { return delete_key(mrb, (entry_call *)ud); }

// ---------------------------------------------------------------------------
// The pass

// receiver.method under protection; undef when it raised (reported).
static mrb_value protected_call(mrb_state *mrb, mrb_value receiver, mrb_sym method)
{
    mrb_value v;
    if (!ffi_protected_call(mrb, receiver, method, 0, nullptr, &v)) {
        mrb_value exc = v;
        report("* WARNING: ~%s~ raised %s while sounds were updated.", mrb_sym_name(mrb, method),
               describe(mrb, exc).c_str());
        return mrb_undef_value();
    }
    return v;
}

static int collect_key(mrb_state *mrb, mrb_value key, mrb_value, void *)
{
    pass_keys.push_back(key);
    return 0;
}

void audio_sync_pass(mrb_state *mrb, mrb_value runtime)
{
    if (in_pass || !mrb)
        return;
    in_pass = 1;
    intern_syms(mrb);
    pass_mrb = mrb;
    if (++pass_serial == 0)
        pass_serial = 1;
    int arena = mrb_gc_arena_save(mrb);

    mrb_value collection = protected_call(mrb, runtime, syms[S_AUDIO]);
    if (mrb_undef_p(collection)) {
        // Nothing is known about the entries: leave every source as it is.
        mrb_gc_arena_restore(mrb, arena);
        pass_mrb = nullptr;
        in_pass = 0;
        return;
    }
    float volume = 1.0f;
    pass_keys.clear();
    if (mrb_hash_p(collection)) {
        mrb_gc_protect(mrb, collection);
        if (mrb_respond_to(mrb, collection, syms[S_VOLUME])) {
            mrb_value v = protected_call(mrb, collection, syms[S_VOLUME]);
            volume = mrb_undef_p(v) ? 1.0f : number_or(v, 1.0f);
        }
        // Keys first, so entries can be deleted on the way.
        mrb_hash_foreach(mrb, mrb_hash_ptr(collection), collect_key, nullptr);
        for (mrb_value key : pass_keys)
            mrb_gc_protect(mrb, key);
    }

    AudioSource *kept = nullptr;
    // Indexing: a producer may reach a nested pass that returns at once, but
    // never changes pass_keys.
    for (size_t i = 0; i < pass_keys.size(); i++) {
        int entry_arena = mrb_gc_arena_save(mrb);
        entry_call c = {collection, pass_keys[i], volume, &kept};
        mrb_bool failed = FALSE;
        mrb_value r = mrb_protect_error(mrb, sync_entry, &c, &failed);
        if (failed || mrb->exc) {
            mrb_value exc = failed ? r : mrb_obj_value(mrb->exc);
            mrb->exc = nullptr;
            report("* WARNING: ~args.audio[%s]~ raised %s; its sound is stopped.", describe(mrb, c.key).c_str(),
                   describe(mrb, exc).c_str());
            mrb_protect_error(mrb, delete_body, &c, &failed);
            mrb->exc = nullptr;
        }
        mrb_gc_arena_restore(mrb, entry_arena);
    }

    // What is still in the playlist has no entry any more, or finished.
    while (audio_playlist)
        audio_stop_source(audio_playlist);
    audio_playlist = kept;
    mrb_gc_arena_restore(mrb, arena);
    pass_mrb = nullptr;
    in_pass = 0;
}

mrb_value audio_sync_runtime_method(mrb_state *mrb, mrb_value self)
{
    audio_sync_pass(mrb, self);
    return mrb_nil_value();
}

mrb_value audio_sync_draw_method(mrb_state *mrb, mrb_value self)
{
    intern_syms(mrb);
    mrb_value runtime = mrb_gv_get(mrb, syms[S_ORB]);
    if (!mrb_nil_p(runtime))
        audio_sync_pass(mrb, runtime);
    return mrb_nil_value();
}
