// FFI::ReplayFile: a replay file read by the native reader, held as one
// object whatever its length. The runtime's replay asks it for the tick of
// the next entry and for that entry's values, so entries become script
// values only when they are delivered. Read failures raise RuntimeError
// with the reader's message. Depends on the replay file reader and mruby.
#include <memory>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>

#include "bindings/ffi_internal.h"
#include "input/replay_file.h"

// Called by mruby when a ReplayFile object is collected. It deletes the replay_file that read
// handed over with release, so each file that was read is freed here.
static void replay_binding_free(mrb_state *mrb, void *ptr)
{
    delete (replay_file *)ptr;
}

// This is the tag that mrb_data_get_ptr checks, so a data object of another type yields null
// instead of being reinterpreted.
static const mrb_data_type replay_binding_type = {"ReplayFile", replay_binding_free};

static replay_file *replay_binding_get(mrb_state *mrb, mrb_value self)
{
    // Null both when self is not a ReplayFile data object and when it holds no file.
    replay_file *file = (replay_file *)mrb_data_get_ptr(mrb, self, &replay_binding_type);
    if (!file)
        mrb_raise(mrb, E_RUNTIME_ERROR, "this replay file was never read");
    return file;
}

// Raising unwinds through the callers' C++ frames, which free what they hold.
static void replay_binding_raise_error(mrb_state *mrb)
{
    // The message is SDL's current error text, which the replay reader sets when it fails.
    mrb_raise(mrb, E_RUNTIME_ERROR, SDL_GetError());
}

static mrb_value replay_binding_value(mrb_state *mrb, const std::string &texts, const replay_value &v)
{
    // Text and symbol values are slices of the shared texts string, not strings of their own:
    // text_offset 4 with text_length 3 takes bytes 4 to 6. Any other kind becomes nil.
    switch (v.kind) {
    case REPLAY_TRUE:
        return mrb_true_value();
    case REPLAY_FALSE:
        return mrb_false_value();
    case REPLAY_INTEGER:
        return mrb_int_value(mrb, (mrb_int)v.integer);
    case REPLAY_FLOAT:
        return mrb_float_value(mrb, (mrb_float)v.number);
    case REPLAY_TEXT:
        return mrb_str_new(mrb, texts.data() + v.text_offset, v.text_length);
    case REPLAY_SYMBOL:
        return mrb_symbol_value(mrb_intern(mrb, texts.data() + v.text_offset, v.text_length));
    default:
        return mrb_nil_value();
    }
}

// [name, value_1, value_2, value_3, count, id, tick]
static mrb_value replay_binding_entry_values(mrb_state *mrb, const std::string &texts, const replay_entry &e)
{
    // The name field is turned into its entry point name and interned, so every entry with the
    // same name gives the same Symbol. Count, id and tick become Integers through mrb_int casts.
    mrb_value values[7] = {
        mrb_symbol_value(mrb_intern_cstr(mrb, replay_entry_point_name(e.name))),
        replay_binding_value(mrb, texts, e.values[0]),
        replay_binding_value(mrb, texts, e.values[1]),
        replay_binding_value(mrb, texts, e.values[2]),
        mrb_int_value(mrb, e.count),
        mrb_int_value(mrb, (mrb_int)e.id),
        mrb_int_value(mrb, (mrb_int)e.tick),
    };
    return mrb_ary_new_from_values(mrb, 7, values);
}

// Class method: self is the class, so the object is allocated as an instance of the receiver. The
// reader fills a fresh replay_file from the file name and the whole text, and on success release
// passes ownership to the data object.
static mrb_value replay_binding_read(mrb_state *mrb, mrb_value self)
{
    const char *file_name;
    const char *text;
    mrb_int len;
    mrb_get_args(mrb, "zs", &file_name, &text, &len);
    std::unique_ptr<replay_file> file(new replay_file);
    if (!replay_file_read(file_name, text, (size_t)len, file.get()))
        replay_binding_raise_error(mrb);
    struct RClass *cls = mrb_class_ptr(self);
    return mrb_obj_value(mrb_data_object_alloc(mrb, cls, file.release(), &replay_binding_type));
}

static mrb_value replay_binding_read_entry(mrb_state *mrb, mrb_value self)
{
    const char *line;
    mrb_int len;
    mrb_get_args(mrb, "s", &line, &len);
    // Reads a single entry line on its own, without a file. Its texts live only in this call,
    // which is why the values are turned into script strings before returning.
    std::string texts;
    replay_entry e;
    if (!replay_entry_read(line, (size_t)len, &e, &texts))
        replay_binding_raise_error(mrb);
    return replay_binding_entry_values(mrb, texts, e);
}

static mrb_value replay_binding_seed(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, (mrb_int)replay_binding_get(mrb, self)->seed);
}

static mrb_value replay_binding_stopped_at(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, (mrb_int)replay_binding_get(mrb, self)->stopped_at);
}

static mrb_value replay_binding_recorded_at(mrb_state *mrb, mrb_value self)
{
    const std::string &text = replay_binding_get(mrb, self)->recorded_at;
    return mrb_str_new(mrb, text.data(), text.size());
}

static mrb_value replay_binding_version(mrb_state *mrb, mrb_value self)
{
    const std::string &text = replay_binding_get(mrb, self)->version;
    return mrb_str_new(mrb, text.data(), text.size());
}

// Entry count; tick_at and entry accept indices 0 to size minus 1.
static mrb_value replay_binding_size(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, (mrb_int)replay_binding_get(mrb, self)->entries.size());
}

// The entry at index, or null beyond the table.
static const replay_entry *replay_binding_at(mrb_state *mrb, mrb_value self, const replay_file **file)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    *file = replay_binding_get(mrb, self);
    // With 3 entries, indices -1 and 3 both give null, so tick_at and entry return nil rather than
    // raising.
    if (index < 0 || (size_t)index >= (*file)->entries.size())
        return nullptr;
    return &(*file)->entries[(size_t)index];
}

// Reads only the tick, so the runtime can compare the next entry's tick without building its
// values array.
static mrb_value replay_binding_tick_at(mrb_state *mrb, mrb_value self)
{
    const replay_file *file;
    const replay_entry *e = replay_binding_at(mrb, self, &file);
    return e ? mrb_int_value(mrb, (mrb_int)e->tick) : mrb_nil_value();
}

static mrb_value replay_binding_entry(mrb_state *mrb, mrb_value self)
{
    const replay_file *file;
    const replay_entry *e = replay_binding_at(mrb, self, &file);
    // Uses the file's own texts, which the entry's offsets point into.
    return e ? replay_binding_entry_values(mrb, file->texts, *e) : mrb_nil_value();
}

void ffi_replay_register(mrb_state *mrb, struct RClass *ffi)
{
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "ReplayFile", mrb->object_class);
    // Instances are data objects, and new is removed, so read is how a script gets one. read_entry
    // returns a plain Array and no object.
    MRB_SET_INSTANCE_TT(cls, MRB_TT_DATA);
    mrb_undef_class_method(mrb, cls, "new");
    mrb_define_class_method(mrb, cls, "read", replay_binding_read, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, cls, "read_entry", replay_binding_read_entry, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "seed", replay_binding_seed, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "stopped_at", replay_binding_stopped_at, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "recorded_at", replay_binding_recorded_at, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "version", replay_binding_version, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "size", replay_binding_size, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "tick_at", replay_binding_tick_at, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "entry", replay_binding_entry, MRB_ARGS_REQ(1));
}
