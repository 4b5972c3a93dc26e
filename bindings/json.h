// JSON text to script values in one pass, and script values to JSON text: objects become Hashes with String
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
// truncated, nested too deeply). Never raises for bad input. With
// symbolize_names, object keys are Symbols; with keep_floats, numbers with
// a fraction or an exponent stay Floats even when whole (3.0, -0.0).
mrb_value json_parse(mrb_state *mrb, const char *text, size_t len, int symbolize_names = 0, int keep_floats = 0);

// Why the last json_parse failed, with the 1-based line and column (in
// characters) where the reader stopped; null after a success.
const char *json_last_error(int *line, int *column);

// The JSON text of a script value: Hashes (keys as text), Arrays, Strings
// and Symbols, Integers, Floats (shortest form that reads back the same),
// true, false and nil; other objects by their to_json, else their to_s.
// Bytes that are not UTF-8 are written as \u00XX escapes. Raises
// JSON::GeneratorError for NaN and infinities and JSON::NestingError
// beyond JSON_MAX_DEPTH levels (a value that holds itself).
mrb_value json_generate(mrb_state *mrb, mrb_value value, int pretty);

// FFI::Misc#parse_json (text, optional symbolize_names and keep_floats
// flags), #parse_json_file (path, optional symbolize_names), #parse_json_error and #generate_json(value, pretty).
void ffi_json_register(mrb_state *mrb, struct RClass *misc);
