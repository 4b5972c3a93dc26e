// XML to script values. xml_parse drives the tokenizer over a byte buffer
// and reports what it finds to a handler record; the FFI::Misc methods use
// it to build a tree of Hashes:
//   element  {type: :element, name: String (nil for the document root),
//             children: [...], attributes: {String => String} (only when
//             the element has any)}
//   text     {type: :content, data: String}  one run of character data
//            between two tags or processing instructions (comments do not
//            split it), entity and character references replaced
//   pi       {type: :pi, name: target String, data: String}
// The document root's children are the top-level processing instructions
// and the document element. Documents that declare entities are refused
// (only the predefined entities and character references are known), no
// external entity or DTD is ever read, and malformed or incomplete input
// answers nil.
#pragma once

#include <stddef.h>

#include <mruby.h>

// Callbacks answer 1 to go on and 0 to cancel the parse. Names, attribute
// values and processing-instruction data are NUL-terminated UTF-8; character
// data comes with its length.
struct xml_handler {
    void *userdata;
    int (*start)(void *userdata);   // once, before the first byte
    int (*element_start)(void *userdata, const char *name);
    int (*character_data)(void *userdata, const char *text, size_t len);
    int (*element_end)(void *userdata, const char *name);
    int (*attribute)(void *userdata, const char *name, const char *value);   // after its element_start
    int (*processing_instruction)(void *userdata, const char *target, const char *data);
    // Once at the end: ok 1 with error null, or ok 0 with the reason.
    void (*finish)(void *userdata, int ok, const char *error);
    // Filled by the parse: 1 success, -1 failure, and the failure's text.
    int outcome;
    char error[128];
};

// Parses a complete document. 1 on success; 0 on failure with the reason in
// handler->error and in SDL_GetError. Any callback may be null.
int xml_parse(const char *bytes, size_t len, xml_handler *handler);
// The same for a file of the virtual file system; an unreadable file fails
// with "Couldn't load file" before any callback is called.
int xml_parse_file(const char *path, xml_handler *handler);

// The tree of the document, or nil for malformed input. strip: text runs
// lose leading and trailing whitespace and runs left empty are dropped.
mrb_value xml_to_value(mrb_state *mrb, const char *bytes, size_t len, bool strip);

// FFI::Misc#parse_xml_file and #parse_xml.
void ffi_xml_register(mrb_state *mrb, struct RClass *misc);
