// Native extensions: locating, copying out, loading and registering shared
// objects, and the table of engine functions handed to them. The table is
// built from bindings/native_api.def, the same list the build turns into
// the public header moonforge_ext.h, so the header's member types check the
// engine's functions at compile time. An object inside an archive is
// copied to a file of its own in the write directory (named from the
// process id and a per-process counter and created exclusively, so two
// loads never share a path, which would make the loader hand back the first
// library for the second), loaded, and unlinked at once: a loaded object
// stays mapped. Depends on mruby, SDL's shared-object loader, PhysFS, the
// log and the scene stream (for pixel-array uploads).
#include "bindings/native_ext.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <SDL.h>
#include <physfs.h>

#include "moonforge_ext.h"

#include "bindings/ffi.h"
#include "bindings/ffi_internal.h"
#include "base/engine_state.h"
#include "base/util.h"
#include "image/image.h"
#include "log/log.h"
#include "render/outputs.h"
#include "render/scene.h"

#define NATIVE_COPY_DIR "moonforge-sharedobjs"
#define NATIVE_COPY_ATTEMPTS 128

const char *native_ext_platform(void)
{
#if defined(__aarch64__)
    return "linux-arm64";
#elif defined(__x86_64__)
    return "linux-amd64";
#elif defined(__i386__)
    return "linux-x86";
#else
    return "linux-unknown";
#endif
}

// Stand-ins for the table entries mruby 3.1 has only as macros or inline
// functions, or no longer has; they behave as the names did.
extern "C" {

mrb_value mnf_mrb_Float(mrb_state *mrb, mrb_value value)
{
    if (mrb_string_p(value))
        return mrb_float_value(mrb, mrb_str_to_dbl(mrb, value, TRUE));
    return mrb_ensure_float_type(mrb, value);
}

mrb_value mnf_mrb_convert_to_integer(mrb_state *mrb, mrb_value value, mrb_int base)
{
    if (mrb_string_p(value))
        return mrb_str_to_integer(mrb, value, base, TRUE);
    if (base != 0)
        mrb_raise(mrb, E_ARGUMENT_ERROR, "base specified for non string value");
    if (mrb_float_p(value))
        return mrb_float_to_integer(mrb, value);
    return mrb_ensure_int_type(mrb, value);
}

mrb_value mnf_mrb_Integer(mrb_state *mrb, mrb_value value)
{
    return mnf_mrb_convert_to_integer(mrb, value, 0);
}

mrb_value mnf_mrb_ary_ref(mrb_state *mrb, mrb_value ary, mrb_int n)
{
    return mrb_ary_entry(ary, n);
}

mrb_float mnf_mrb_cstr_to_dbl(mrb_state *mrb, const char *text, mrb_bool badcheck)
{
    return mrb_str_to_dbl(mrb, mrb_str_new_cstr(mrb, text), badcheck);
}

mrb_value mnf_mrb_cstr_to_inum(mrb_state *mrb, const char *text, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, mrb_str_new_cstr(mrb, text), base, badcheck);
}

mrb_value mnf_mrb_fixnum_to_str(mrb_state *mrb, mrb_value x, mrb_int base)
{
    return mrb_integer_to_str(mrb, x, base);
}

mrb_value mnf_mrb_flo_to_fixnum(mrb_state *mrb, mrb_value value)
{
    return mrb_float_to_integer(mrb, value);
}

int mnf_mrb_float_to_cstr(mrb_state *mrb, char *buf, size_t len, const char *fmt, mrb_float f)
{
    return snprintf(buf, len, fmt ? fmt : "%.17g", (double)f);
}

mrb_value mnf_mrb_str_to_inum(mrb_state *mrb, mrb_value str, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, str, base, badcheck);
}

mrb_value mnf_mrb_string_type(mrb_state *mrb, mrb_value str)
{
    return mrb_ensure_string_type(mrb, str);
}

mrb_float mnf_mrb_to_flo(mrb_state *mrb, mrb_value value)
{
    return mrb_float(mrb_ensure_float_type(mrb, value));
}

mrb_value mnf_mrb_to_int(mrb_state *mrb, mrb_value value)
{
    return mrb_ensure_int_type(mrb, value);
}

mrb_value mnf_mrb_to_str(mrb_state *mrb, mrb_value value)
{
    return mrb_ensure_string_type(mrb, value);
}

mrb_value mnf_mrb_word_boxing_int_value(mrb_state *mrb, mrb_int i)
{
    return mrb_boxing_int_value(mrb, i);
}

mrb_value mnf_mrb_obj_value(void *p)
{
    return mrb_obj_value(p);
}

mrb_value mnf_mrb_nil_value(void)
{
    return mrb_nil_value();
}

mrb_value mnf_mrb_int_value(mrb_state *mrb, mrb_int i)
{
    return mrb_int_value(mrb, i);   // a heap Integer beyond the immediate range
}

mrb_value mnf_mrb_float_value(mrb_state *mrb, mrb_float f)
{
    return mrb_float_value(mrb, f);
}

mrb_value mnf_mrb_symbol_value(mrb_sym sym)
{
    return mrb_symbol_value(sym);
}

void *mnf_android_get_jni_env(void)
{
    return NULL;
}

void *mnf_android_get_sdl_activity(void)
{
    return NULL;
}

void *mnf_android_get_bridge(void)
{
    return NULL;
}

} // extern "C"

void mnf_upload_pixel_array(const char *name, int width, int height, const void *pixels)
{
    if (!pixels || width <= 0 || height <= 0 || (Uint64)width * (Uint64)height * 4 > SCENE_PIXELS_MAX_BYTES)
        return;
    threadstream *s = outputs_pass_open() ? nullptr : simulation_current_stream();
    if (!s)
        return;
    scene_pixel_array c;
    c.name = scene_text(name);
    c.width = width;
    c.height = height;
    c.pixels = (const Uint8 *)pixels;
    scene_write_pixel_array(s, &c);
}

// The table, in the order of the definition file; the member types of
// mnf_api reject an engine function of the wrong type.
static const mnf_api native_api = {
#define MNF_API(name, function) &function,
#include "bindings/native_api.def"
#undef MNF_API
};

static const char *const native_api_names[] = {
#define MNF_API(name, function) #name,
#include "bindings/native_api.def"
#undef MNF_API
};

static_assert(sizeof native_api == sizeof(void *) * MNF_API_COUNT, "the table is one pointer per entry");
static_assert(sizeof native_api_names / sizeof *native_api_names == MNF_API_COUNT, "one name per entry");

int native_api_count(void)
{
    return MNF_API_COUNT;
}

void *native_api_entry(int index)
{
    if (index < 0 || index >= MNF_API_COUNT)
        return nullptr;
    void *entry;
    memcpy(&entry, (const char *)&native_api + (size_t)index * sizeof(void *), sizeof entry);
    return entry;
}

const char *native_api_name(int index)
{
    return index >= 0 && index < MNF_API_COUNT ? native_api_names[index] : nullptr;
}

void *native_api_lookup(const char *name)
{
    if (!name)
        return nullptr;
    for (int i = 0; i < MNF_API_COUNT; i++)
        if (strcmp(native_api_names[i], name) == 0)
            return native_api_entry(i);
    return nullptr;
}

// Loading

static native_lib *load_shared_object(const char *path)
{
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) {
        SDL_SetError("Couldn't resolve '%s': %s", path, strerror(errno));
        return nullptr;
    }
    log_info("Engine", "* INFO - load_shared_object %s", resolved);
    void *handle = SDL_LoadObject(resolved);
    if (!handle)
        return nullptr;
    native_lib *lib = (native_lib *)SDL_calloc(1, sizeof *lib);
    if (!lib) {
        SDL_UnloadObject(handle);
        SDL_OutOfMemory();
        return nullptr;
    }
    lib->handle = handle;
    return lib;
}

static bool is_os_directory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the whole buffer to a new file; fails if the name is taken.
static int write_exclusive(const char *path, const void *data, size_t len)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return errno == EEXIST ? -1 : 0;
    const char *p = (const char *)data;
    size_t left = len;
    while (left) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(path);
            return 0;
        }
        p += n;
        left -= (size_t)n;
    }
    if (close(fd) != 0) {
        unlink(path);
        return 0;
    }
    return 1;
}

// Copies an object out of an archive into the write directory and loads
// the copy, which is removed again whether or not the load worked.
static native_lib *load_from_archive(const char *fname)
{
    static std::atomic<unsigned> loads;
    size_t len = 0;
    void *data = loadfile(fname, &len);
    if (!data)
        return nullptr;
    struct sdl_buffer {
        void *data;
        ~sdl_buffer() { SDL_free(data); }
    } guard = {data};

    const char *wd = PHYSFS_getWriteDir();
    if (!wd) {
        SDL_SetError("No write directory to copy '%s' into", fname);
        return nullptr;
    }
    char *dir = sprintf_alloc("%s%s" NATIVE_COPY_DIR, wd, wd[0] && wd[SDL_strlen(wd) - 1] == '/' ? "" : "/");
    if (!dir)
        return nullptr;
    if (mkdir(dir, 0700) != 0 && errno != EEXIST) {
        SDL_SetError("Couldn't create '%s': %s", dir, strerror(errno));
        SDL_free(dir);
        return nullptr;
    }

    const unsigned long long now = (unsigned long long)time(nullptr);
    const unsigned load = loads.fetch_add(1);
    char *copy = nullptr;
    for (int attempt = 0; attempt < NATIVE_COPY_ATTEMPTS && !copy; attempt++) {
        char *path = sprintf_alloc("%s/obj-%llu-%d-%u-%d.so", dir, now, (int)getpid(), load, attempt);
        if (!path)
            break;
        const int rc = write_exclusive(path, data, len);
        if (rc == 1) {
            copy = path;
        } else {
            SDL_free(path);
            if (rc == 0) {
                SDL_SetError("Couldn't write a copy of '%s' into '%s': %s", fname, dir, strerror(errno));
                break;
            }
        }
    }
    native_lib *lib = copy ? load_shared_object(copy) : nullptr;
    if (copy) {
        unlink(copy);
        SDL_free(copy);
    }
    rmdir(dir);   // only when no other copy is in it
    SDL_free(dir);
    return lib;
}

native_lib *dlopenfile(const char *path)
{
    log_info("Engine", "* INFO - dlopenfile %s", path);
    char *fname = sprintf_alloc("%s.%s", path, "so");
    if (!fname)
        return nullptr;
    log_info("Engine", "* INFO - fname_with_extension %s", fname);
    log_info("Engine", "* INFO - dlopenfile_internal %s", fname);

    native_lib *lib = nullptr;
    const char *real_dir = PHYSFS_getRealDir(fname);
    log_info("Engine", "* INFO - PHYSFS_getRealDir is %s", real_dir ? real_dir : "(null)");
    if (!real_dir) {
        SDL_SetError("'%s' was not found", fname);
    } else if (is_os_directory(real_dir)) {
        const size_t n = SDL_strlen(real_dir);
        const char *sep = n == 0 || real_dir[n - 1] == '/' ? "" : "/";
        char *full = sprintf_alloc("%s%s%s", real_dir, sep, fname);
        if (full) {
            lib = load_shared_object(full);
            SDL_free(full);
        }
    } else {
        lib = load_from_archive(fname);
    }
    SDL_free(fname);
    if (!lib)
        log_info("Engine", "* INFO - dlopenfile dlopenfile was NULL!");
    return lib;
}

void *dlsymfile(native_lib *lib, const char *symbol)
{
    if (!lib) {
        log_info("Engine", "* INFO - lib was NULL!");
        return nullptr;
    }
    return SDL_LoadFunction(lib->handle, symbol);
}

void dlclosefile(native_lib *lib)
{
    if (!lib)
        return;
    SDL_UnloadObject(lib->handle);
    SDL_free(lib);
}

// Script methods

typedef void (*register_with_lookup)(void *(*lookup)(const char *), mrb_state *, struct RClass *);
typedef void (*register_with_api)(mrb_state *, const mnf_api *);

static mrb_value misc_orb_dlopen(mrb_state *mrb, mrb_value self)
{
    mrb_value name_str;
    mrb_get_args(mrb, "S", &name_str);
    const char *name = ffi_path_cstr(mrb, name_str);
    if (!name) {
        log_info("Engine", "* INFO - lib was NULL!");
        return mrb_nil_value();
    }
    char *path = sprintf_alloc("native/%s/%s", native_ext_platform(), name);
    if (!path)
        return mrb_nil_value();
    native_lib *lib = dlopenfile(path);
    SDL_free(path);
    if (!lib) {
        log_info("Engine", "* INFO - lib was NULL!");
        return mrb_nil_value();
    }
    // The library stays loaded: the classes it registers point into it.
    log_info("Engine", "* INFO - dlsymfile");
    if (auto first = (register_with_lookup)dlsymfile(lib, "mnf_register_c_extensions")) {
        mrb_value ffi = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "FFI"));
        first(native_api_lookup, mrb, mrb_type(ffi) == MRB_TT_MODULE ? mrb_class_ptr(ffi) : nullptr);
    }
    log_info("Engine", "* INFO - dlsymfile");
    if (auto second = (register_with_api)dlsymfile(lib, "mnf_register_c_extensions_with_api"))
        second(mrb, &native_api);
    return mrb_nil_value();
}

static mrb_value misc_get_dlopen_path(mrb_state *mrb, mrb_value self)
{
    mrb_value name = mrb_nil_value();
    mrb_get_args(mrb, "|S!", &name);
    if (mrb_nil_p(name))
        return mrb_format(mrb, "native/%s", native_ext_platform());
    return mrb_format(mrb, "native/%s/%v.so", native_ext_platform(), name);
}

void native_ext_register(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "orb_dlopen", misc_orb_dlopen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "get_dlopen_path", misc_get_dlopen_path, MRB_ARGS_OPT(1));
}
