// JSON text to script values in one pass: objects become Hashes with String
// keys (a repeated key keeps its last value), arrays Arrays, strings Strings
// (any bytes, NUL included), numbers Integers when they are whole and fit
// 64 bits (3.0 too) and Floats otherwise, true/false/null true/false/nil.
// Text after the first complete value is ignored.
#pragma once

#include <stddef.h>

#include <mruby.h>

// Deeper nesting of arrays and objects than this answers nil.
#define JSON_MAX_DEPTH 1000

// The value of the JSON text, or nil when it does not parse (malformed,
// truncated, nested too deeply). Never raises for bad input.
mrb_value json_parse(mrb_state *mrb, const char *text, size_t len);

// FFI::Misc#parse_json and #parse_json_file.
void ffi_json_register(mrb_state *mrb, struct RClass *misc);
