// Native extensions: shared objects a game ships under
// "native/<platform>/<name>.so" in its file system, loaded from script with
// Queues width x height RGBA pixels as the texture named name for the
// frame the simulation step is building; nothing outside one.
void mnf_upload_pixel_array(const char *name, int width, int height, const void *pixels);

// FFI::Misc#orb_dlopen. The engine finds the object through the virtual
// file system (copying it out to a private temporary file when it lives in
// an archive), loads it and calls its registration entry points with the
// engine's function table (build/moonforge_ext.h describes it to authors).
// Simulation thread only.
#pragma once

#include <mruby.h>

// "linux-amd64" on x86-64, "linux-arm64" on 64-bit Arm.
const char *native_ext_platform(void);

// A loaded shared object; never unloaded once its registration has run.
struct native_lib {
    void *handle;
};

// Loads path + ".so" of the virtual file system. Null when it cannot (the
// reason in the info log and SDL's error text).
native_lib *dlopenfile(const char *path);
// The symbol's address, or null (a null library logs "lib was NULL!").
void *dlsymfile(native_lib *lib, const char *symbol);
// Unloads the object and frees the record.
void dlclosefile(native_lib *lib);

// The engine function table: entry k (0-based here) and its name; and the
// lookup the first entry point receives (null for unknown names).
int native_api_count(void);
void *native_api_entry(int index);
const char *native_api_name(int index);
void *native_api_lookup(const char *name);

// Queues width x height RGBA pixels as the texture named name for the
// frame the simulation step is building; nothing outside one.
void mnf_upload_pixel_array(const char *name, int width, int height, const void *pixels);

// FFI::Misc#orb_dlopen and #get_dlopen_path.
void native_ext_register(mrb_state *mrb, struct RClass *misc);
