/* Types of the native-extension table entries that are the engine's own
 * functions rather than plain mruby, SDL or PhysFS ones, and the stand-ins
 * the engine supplies for names that mruby 3.1 has only as macros or inline
 * functions, or no longer has. Valid C and C++; expects mruby.h,
 * mruby/data.h and SDL.h to be included first. */
#ifndef MOONFORGE_NATIVE_EXT_TYPES_H
#define MOONFORGE_NATIVE_EXT_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's own functions (entries 14 to 25 and 495 to 497). */
typedef void (*mnf_free_foreign_object_fn)(mrb_state *mrb, void *object);
typedef void (*mnf_typecheck_float_fn)(mrb_state *mrb, mrb_value value);
typedef void (*mnf_typecheck_int_fn)(mrb_state *mrb, mrb_value value);
typedef void (*mnf_typecheck_bool_fn)(mrb_state *mrb, mrb_value value);
typedef mrb_value (*mnf_float_value_fn)(mrb_state *mrb, double value);
typedef struct RClass *(*mnf_getruntime_error_fn)(mrb_state *mrb);
typedef struct RClass *(*mnf_getargument_error_fn)(mrb_state *mrb);
typedef void (*mnf_typecheck_aggregate_fn)(mrb_state *mrb, mrb_value value, struct RClass *expected_class,
                                           const mrb_data_type *expected_type);
/* Queues width x height RGBA pixels (4 bytes each, rows from the top) as
 * the texture named name for the frame being built; nothing outside one. */
typedef void (*mnf_upload_pixel_array_fn)(const char *name, int width, int height, const void *pixels);
typedef Uint8 *(*mnf_load_image_fn)(const char *path, int *width, int *height);
typedef void (*mnf_free_image_fn)(Uint8 *pixels);
typedef void (*mnf_log_write_fn)(const char *subsystem, Uint32 level, const char *message);
typedef void *(*mnf_android_get_jni_env_fn)(void);
typedef void *(*mnf_android_get_sdl_activity_fn)(void);
typedef void *(*mnf_android_get_bridge_fn)(void);
void *mnf_android_get_jni_env(void);
void *mnf_android_get_sdl_activity(void);
void *mnf_android_get_bridge(void);

/* Stand-ins, exported under these names and reached through the table
 * under the mruby names. */
mrb_value mnf_mrb_Float(mrb_state *mrb, mrb_value value);
mrb_value mnf_mrb_Integer(mrb_state *mrb, mrb_value value);
mrb_value mnf_mrb_ary_ref(mrb_state *mrb, mrb_value ary, mrb_int n);
mrb_value mnf_mrb_convert_to_integer(mrb_state *mrb, mrb_value value, mrb_int base);
mrb_float mnf_mrb_cstr_to_dbl(mrb_state *mrb, const char *text, mrb_bool badcheck);
mrb_value mnf_mrb_cstr_to_inum(mrb_state *mrb, const char *text, mrb_int base, mrb_bool badcheck);
mrb_value mnf_mrb_fixnum_to_str(mrb_state *mrb, mrb_value x, mrb_int base);
mrb_value mnf_mrb_flo_to_fixnum(mrb_state *mrb, mrb_value value);
int mnf_mrb_float_to_cstr(mrb_state *mrb, char *buf, size_t len, const char *fmt, mrb_float f);
mrb_value mnf_mrb_str_to_inum(mrb_state *mrb, mrb_value str, mrb_int base, mrb_bool badcheck);
mrb_value mnf_mrb_string_type(mrb_state *mrb, mrb_value str);
mrb_float mnf_mrb_to_flo(mrb_state *mrb, mrb_value value);
mrb_value mnf_mrb_to_int(mrb_state *mrb, mrb_value value);
mrb_value mnf_mrb_to_str(mrb_state *mrb, mrb_value value);
mrb_value mnf_mrb_word_boxing_int_value(mrb_state *mrb, mrb_int i);
mrb_value mnf_mrb_obj_value(void *p);
mrb_value mnf_mrb_nil_value(void);
mrb_value mnf_mrb_int_value(mrb_state *mrb, mrb_int i);
mrb_value mnf_mrb_float_value(mrb_state *mrb, mrb_float f);
mrb_value mnf_mrb_symbol_value(mrb_sym sym);
typedef __typeof__(&mnf_mrb_Float) mrb_Float_fn;
typedef __typeof__(&mnf_mrb_Integer) mrb_Integer_fn;
typedef __typeof__(&mnf_mrb_ary_ref) mrb_ary_ref_fn;
typedef __typeof__(&mnf_mrb_convert_to_integer) mrb_convert_to_integer_fn;
typedef __typeof__(&mnf_mrb_cstr_to_dbl) mrb_cstr_to_dbl_fn;
typedef __typeof__(&mnf_mrb_cstr_to_inum) mrb_cstr_to_inum_fn;
typedef __typeof__(&mnf_mrb_fixnum_to_str) mrb_fixnum_to_str_fn;
typedef __typeof__(&mnf_mrb_flo_to_fixnum) mrb_flo_to_fixnum_fn;
typedef __typeof__(&mnf_mrb_float_to_cstr) mrb_float_to_cstr_fn;
typedef __typeof__(&mnf_mrb_str_to_inum) mrb_str_to_inum_fn;
typedef __typeof__(&mnf_mrb_string_type) mrb_string_type_fn;
typedef __typeof__(&mnf_mrb_to_flo) mrb_to_flo_fn;
typedef __typeof__(&mnf_mrb_to_int) mrb_to_int_fn;
typedef __typeof__(&mnf_mrb_to_str) mrb_to_str_fn;
typedef __typeof__(&mnf_mrb_word_boxing_int_value) mrb_word_boxing_int_value_fn;
typedef __typeof__(&mnf_mrb_obj_value) mrb_obj_value_fn;
typedef __typeof__(&mnf_mrb_nil_value) mrb_nil_value_fn;
typedef __typeof__(&mnf_mrb_int_value) mrb_int_value_fn;
typedef __typeof__(&mnf_mrb_float_value) mrb_float_value_fn;
typedef __typeof__(&mnf_mrb_symbol_value) mrb_symbol_value_fn;

#ifdef __cplusplus
}
#endif

#endif
