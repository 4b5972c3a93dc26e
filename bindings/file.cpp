// FFI::File: file access for scripts. Reads, listing, stat and deletion go
// through the virtual file system (PhysFS); writes go to real files under
// the game or base directory, whole-file writes through a temporary file
// renamed over the old one. Write paths must stay inside their directory.
// Depends on mruby, PhysFS and the file utilities.
#include <string.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <physfs.h>

#include "bindings/ffi.h"
#include "bindings/ffi_internal.h"
#include "base/util.h"
#include "log/log.h"

// A relative path that cannot leave its directory: no leading "/", no ".."
// component, no backslash (another system's separator) and no NUL byte.
// NULL when refused, with the reason in *why.
static const char *file_write_path(mrb_state *mrb, mrb_value str, const char **why)
{
    // ffi_path_cstr answers null for a String holding a NUL byte. The chain then tests in order
    // and keeps only the first reason that applies, so "/a\b" is reported as absolute, not as
    // holding a backslash.
    const char *path = ffi_path_cstr(mrb, str);
    *why = !path                 ? "the path contains a NUL byte"
           : path[0] == '\0'     ? "the path is empty"
           : path[0] == '/'      ? "absolute paths are not allowed"
           : strchr(path, '\\') ? "the path contains a backslash"
                                 : NULL;
    // A null reason means the path passed every check so far. Only the ".." scan below is left.
    if (*why) {
        return NULL;
    }
    // Walks the components between slashes. For "a/../b" the parts are "a" (n = 1) and then ".."
    // (n = 2), which is refused. A name like "..b" (n = 3), a single "." and empty parts as in
    // "a//b" (n = 0) all pass.
    for (const char *part = path; part; ) {
        const char *end = strchr(part, '/');
        const size_t n = end ? (size_t)(end - part) : strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            *why = "a \"..\" component would leave the game's folder";
            return NULL;
        }
        // After the last component strchr found no slash, so part becomes null and the loop ends.
        part = end ? end + 1 : NULL;
    }
    return path;
}

// A game that retries a refused or failing write every tick would flood the
// log: each path is reported once.
static void file_report_write_failure(mrb_state *mrb, mrb_value path_str, const char *why)
{
    // The escaped copy serves both as the log_once key and as the text in the warning. When it
    // cannot be made (null), nothing is logged, and SDL_free accepts the null.
    char *text = escape_control_chars_len(RSTRING_PTR(path_str), (size_t)RSTRING_LEN(path_str));
    if (text && log_once(text)) {
        log_warn("Game", "* WARNING: Writing the file '%s' failed: %s.", text, why);
    }
    SDL_free(text);
}

// A Ruby raise unwinds through these frames as a C++ exception; these
// release what PhysFS and the loaders handed out on every way out.
struct file_sdl_buffer {
    // An SDL-allocated buffer this guard owns; it may be null.
    void *data;
    ~file_sdl_buffer() { SDL_free(data); }
};
struct file_physfs_list {
    char **names;
    ~file_physfs_list() { PHYSFS_freeList(names); }
};

// Expects two Strings (mrb_get_args raises otherwise). Answers true only when the helper reports
// success. A refused path never reaches the disk, and refusals and failures both go through the
// once-per-path warning. append chooses between appending and the atomic whole-file replace.
static mrb_value file_write_under(mrb_state *mrb, const char *dir, int append)
{
    mrb_value path_str;
    mrb_value data;
    mrb_get_args(mrb, "SS", &path_str, &data);
    const char *why = NULL;
    const char *path = file_write_path(mrb, path_str, &why);
    if (!path) {
        file_report_write_failure(mrb, path_str, why);
        return mrb_false_value();
    }
    // The data may hold NUL bytes, so its length is passed explicitly instead of relying on a
    // terminator.
    const void *bytes = RSTRING_PTR(data);
    const size_t len = (size_t)RSTRING_LEN(data);
    const int ok = append ? appendfile_write_override(dir, path, bytes, len)
                          : storefile_write_override_atomic(dir, path, bytes, len);
    if (!ok) {
        // The reason logged is whatever SDL_GetError holds after the write helper returns.
        file_report_write_failure(mrb, path_str, SDL_GetError());
    }
    return mrb_bool_value(ok);
}

static mrb_value file_write(mrb_state *mrb, mrb_value self)
{
    return file_write_under(mrb, ffi_game_dir(), 0);
}

static mrb_value file_append(mrb_state *mrb, mrb_value self)
{
    return file_write_under(mrb, ffi_game_dir(), 1);
}

// The _root variants write under the base directory instead of the game directory, with the same
// path rules.
static mrb_value file_write_root(mrb_state *mrb, mrb_value self)
{
    return file_write_under(mrb, ffi_base_dir(), 0);
}

static mrb_value file_append_root(mrb_state *mrb, mrb_value self)
{
    return file_write_under(mrb, ffi_base_dir(), 1);
}

static mrb_value file_mtime(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    // A path with a NUL byte answers -1 without touching the file system.
    return mrb_int_value(mrb, path ? (mrb_int)lastmodtime(path) : -1);
}

static mrb_value file_change_stamp(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    return mrb_int_value(mrb, path ? (mrb_int)file_change_stamp(path) : -1);
}

static mrb_value file_path_exists(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    // A path with a NUL byte reads as not existing.
    return mrb_bool_value(path && path_exists(path));
}

static mrb_value file_read(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    if (!path) {
        return mrb_nil_value();
    }
    size_t len = 0;
    // The guard frees the loaded buffer on return, and also if mrb_str_new raises. mrb_str_new
    // copies the bytes, so the String does not depend on the buffer.
    const file_sdl_buffer buf = {loadfile(path, &len)};
    if (!buf.data) {
        return mrb_nil_value();
    }
    return mrb_str_new(mrb, (const char *)buf.data, (mrb_int)len);
}

// The game-relative path a file of the game folder really is once its
// links are followed; nil when a link leads out of the folder.
static mrb_value file_resolve_in_game_dir(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    if (!path) {
        return mrb_nil_value();
    }
    // The resolved path is freed by the guard after it is copied into the new String.
    const file_sdl_buffer resolved = {util_resolve_inside(ffi_game_dir(), path)};
    if (!resolved.data) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, (const char *)resolved.data);
}

static mrb_value file_get_base_dir(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, ffi_base_dir());
}

static mrb_value file_get_game_dir(mrb_state *mrb, mrb_value self)
{
    return mrb_str_new_cstr(mrb, ffi_game_dir());
}

static mrb_value file_load_image(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    // Image decoding joins here: [pixels, width, height] for a loadable image.
    return mrb_nil_value();
}

static mrb_value file_list(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *dir = ffi_path_cstr(mrb, str);
    // The result is made before enumerating, so a NUL path or an unreadable directory answers an
    // empty Array, never nil.
    mrb_value result = mrb_ary_new(mrb);
    char **names = dir ? PHYSFS_enumerateFiles(dir) : NULL;
    if (!names) {
        return result;
    }
    // Frees the PhysFS list on return and also when an allocation in the loop raises.
    const file_physfs_list guard = {names};
    // Each new String stays reachable through result, so restoring the arena after every push
    // keeps the arena from growing with the number of names.
    const int ai = mrb_gc_arena_save(mrb);
    for (char **n = guard.names; *n; n++) {
        mrb_ary_push(mrb, result, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Entry k - 1 names PhysFS error code k. The table must follow the order of PhysFS's error codes
// for the messages to be right.
static const char *const file_physfs_error_names[] = {
    "OTHER_ERROR", "OUT_OF_MEMORY", "NOT_INITIALIZED", "IS_INITIALIZED", "ARGV0_IS_NULL",
    "UNSUPPORTED", "PAST_EOF", "FILES_STILL_OPEN", "INVALID_ARGUMENT", "NOT_MOUNTED",
    "NOT_FOUND", "SYMLINK_FORBIDDEN", "NO_WRITE_DIR", "OPEN_FOR_READING", "OPEN_FOR_WRITING",
    "NOT_A_FILE", "READ_ONLY", "CORRUPT", "SYMLINK_LOOP", "IO",
    "PERMISSION", "NO_SPACE", "BAD_FILENAME", "BUSY", "DIR_NOT_EMPTY",
    "OS_ERROR", "DUPLICATE", "BAD_PASSWORD", "APP_CALLBACK",
};

static mrb_noreturn void file_raise_delete_error(mrb_state *mrb, int code)
{
    const int count = (int)SDL_arraysize(file_physfs_error_names);
    // Codes outside 1..count fall through to the generic message, including 0 and any code past
    // the end of the table.
    if (code >= 1 && code <= count) {
        mrb_raisef(mrb, mnf_getruntime_error(mrb), "Error occurred in delete_file: PHYSFS_ERR_%s",
                   file_physfs_error_names[code - 1]);
    }
    // Reached only for out-of-range codes, because mrb_raisef does not return.
    mrb_raisef(mrb, mnf_getruntime_error(mrb),
               "Unknown error occurred in delete_file. Please report this (error code %d) with the steps "
               "that led to it on the Moonforge community forum.",
               code);
}

static mrb_value file_delete(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    if (!path) {
        // A path with a NUL byte raises through the table as code PHYSFS_ERR_BAD_FILENAME. That
        // entry sits at index 22, giving "PHYSFS_ERR_BAD_FILENAME".
        file_raise_delete_error(mrb, PHYSFS_ERR_BAD_FILENAME);
    }
    // Success answers nil. A failure raises with the last PhysFS error code, which is read right
    // after the failing call.
    if (!PHYSFS_delete(path)) {
        file_raise_delete_error(mrb, (int)PHYSFS_getLastErrorCode());
    }
    return mrb_nil_value();
}

static mrb_value file_stat(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *path = ffi_path_cstr(mrb, str);
    PHYSFS_Stat st;
    // Answers nil for a NUL path or when PhysFS cannot stat the path, such as a missing file.
    if (!path || !PHYSFS_stat(path, &st)) {
        return mrb_nil_value();
    }
    const char *type;
    switch (st.filetype) {
    case PHYSFS_FILETYPE_REGULAR: type = "regular"; break;
    case PHYSFS_FILETYPE_DIRECTORY: type = "directory"; break;
    case PHYSFS_FILETYPE_SYMLINK: type = "symlink"; break;
    // Any other PhysFS file type becomes :other.
    default: type = "other"; break;
    }
    mrb_value hash = mrb_hash_new(mrb);
    // :path holds the argument String object itself.
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "path")), str);
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "file_size")), mrb_int_value(mrb, st.filesize));
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "mod_time")), mrb_int_value(mrb, st.modtime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "create_time")), mrb_int_value(mrb, st.createtime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "access_time")), mrb_int_value(mrb, st.accesstime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "readonly")), mrb_bool_value(st.readonly != 0));
    mrb_hash_set(mrb, hash, mrb_symbol_value(mrb_intern_lit(mrb, "file_type")),
                 mrb_symbol_value(mrb_intern_cstr(mrb, type)));
    return hash;
}

static mrb_value file_mount(mrb_state *mrb, mrb_value self)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    const char *dir = ffi_path_cstr(mrb, str);
    if (dir) {
        // PhysFS leaves an already mounted directory where it is.
        PHYSFS_mount(dir, dir, 0);
    }
    return mrb_nil_value();
}

void ffi_file_register(mrb_state *mrb, struct RClass *ffi)
{
    // File is a class under FFI, and these are instance methods defined only through
    // mrb_define_method. Scripts therefore call them on a File instance, unlike the module
    // functions made by ffi_define_function.
    struct RClass *cls = mrb_define_class_under(mrb, ffi, "File", mrb->object_class);
    mrb_define_method(mrb, cls, "mtime", file_mtime, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "change_stamp", file_change_stamp, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "path_exists", file_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "read", file_read, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "write", file_write, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, cls, "append", file_append, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, cls, "write_root", file_write_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, cls, "append_root", file_append_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, cls, "get_base_dir", file_get_base_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "get_game_dir", file_get_game_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, cls, "resolve_in_game_dir", file_resolve_in_game_dir, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "load_image", file_load_image, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "list", file_list, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "delete", file_delete, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "stat", file_stat, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, cls, "mount", file_mount, MRB_ARGS_REQ(1));
}
