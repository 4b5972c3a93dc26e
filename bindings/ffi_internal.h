// Registration entry points of the binding modules (the registry calls them
// in order) and helpers the modules share.
#pragma once

#include <stddef.h>

#include <SDL.h>

#include <mruby.h>

void ffi_file_register(mrb_state *mrb, struct RClass *ffi);
void ffi_misc_register(mrb_state *mrb, struct RClass *ffi);
// Defines f both as a module function of m and as an instance method of
// the module, for objects that include it.
void ffi_define_function(mrb_state *mrb, struct RClass *m, const char *name, mrb_func_t f, mrb_aspec arity);
// FFI::Misc's HTTP client methods and get_local_ip_address.
void ffi_http_client_register(mrb_state *mrb, struct RClass *ffi);
void ffi_mrb_register(mrb_state *mrb, struct RClass *ffi);
// FFI::ReplayFile, replay files read by the native reader.
void ffi_replay_register(mrb_state *mrb, struct RClass *ffi);
// ORB::Codegen (dump, eval_hash) and FFI::Compiler#dump_codegen.
void ffi_codegen_register(mrb_state *mrb, struct RClass *ffi);
// The core class extensions, each registered in its slot: the top-level
// class Fn (and the same helpers on the runtime's ORB::Fn); resolved? and add_dwim on ORB::OutputsArray (only when the
// runtime library has defined it); the Array class iteration methods;
// String.split; the Hash properties, Hash and Enumerable class methods.
void ffi_fn_register(mrb_state *mrb);
void ffi_outputs_array_register(mrb_state *mrb);
void ffi_array_ext_register(mrb_state *mrb);
void ffi_string_split_register(mrb_state *mrb);
void ffi_hash_ext_register(mrb_state *mrb);
// The top-level class Zlib.
void ffi_zlib_register(mrb_state *mrb);
// The native rect tests and searches of ORB::Geometry (module functions and
// instance methods), defining the module when the runtime has not.
void ffi_geometry_register(mrb_state *mrb);
// The native operations of MatrixFunctions over the runtime's Vec2..Mat4.
void ffi_matrix_register(mrb_state *mrb);
// Hash#hash and Hash#eql? in native code (order-independent, well mixed).
void ffi_hash_code_register(mrb_state *mrb);

// zlib streams of byte buffers. Both answer an SDL_malloc'ed buffer and its
// length, or null with the reason in SDL_GetError. Decompression refuses
// invalid and truncated streams and those that expand beyond limit bytes;
// Zlib.uncompress allows ZLIB_UNCOMPRESS_MAX (1 GiB).
#define ZLIB_UNCOMPRESS_MAX ((size_t)1 << 30)
Uint8 *zlib_compress_bytes(const Uint8 *data, size_t len, size_t *out_len);
Uint8 *zlib_uncompress_bytes(const Uint8 *data, size_t len, size_t limit, size_t *out_len);

// The String as NUL-terminated text for use as a path, or null when it holds
// a NUL byte (such a path would silently name a different file).
const char *ffi_path_cstr(mrb_state *mrb, mrb_value str);

// The support library's own registration: the symbols of ffi_syms, FFI::CPtr
// and Array#value; and the context ffi_init keeps for the bindings
// (copies of both directories; 0 when out of memory).
void ffi_intern_symbols(mrb_state *mrb);
void ffi_cptr_register(mrb_state *mrb, struct RClass *ffi);
void ffi_array_value_register(mrb_state *mrb);
struct render_context;
int ffi_set_context(const char *game_dir, const char *base_dir, render_context *rc);
