// XML to script values through expat. Expat reports character data in
// pieces (per line, around references and comments); the driver collects
// them in one growing buffer and hands the run over only when an element
// starts or ends or a processing instruction arrives, so a comment inside a
// text does not split it. Hostile documents are contained at the source: a
// document that declares an entity stops the parse (only the predefined
// entities and character references are known), no external-entity handler
// is installed and parameter entities are never parsed, so nothing outside
// the buffer is read and no expansion can grow without bound. The tree
// builder keeps the open elements in an mruby Array (an explicit stack, so
// deep documents cost no C stack) that also keeps them reachable for the
// garbage collector. Depends on expat, mruby, SDL and the file utilities.
#include "bindings/xml.h"

#include <limits.h>
#include <string.h>

#include <expat.h>

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>

#include "base/util.h"

// Reported for documents that end early (no element, or an open token, partial character or open
// CDATA section at the end), in place of expat's own text.
#define XML_INCOMPLETE_TEXT "XML document is incomplete or malformed"

// Parse state that the expat callbacks share through the parser's user data. It pairs the parser
// with the caller's handler and the pending text buffer.
struct xml_driver {
    XML_Parser parser;
    xml_handler *h;
    char *text;   // pending character data
    size_t text_len;
    size_t text_cap;
    const char *failure;   // set by a callback that stopped the parse
};

static void xml_stop(xml_driver *d, const char *why)
{
    // Only the first reason is kept, so xml_parse reports whatever stopped the parse first.
    if (!d->failure)
        d->failure = why;
    // Stopping without resume makes the pending XML_Parse call return an error status, which
    // xml_parse then reads together with failure.
    XML_StopParser(d->parser, XML_FALSE);
}

static int xml_flush(xml_driver *d)
{
    if (d->text_len == 0)
        return 1;
    // The length is taken and cleared before the callback runs, so the buffer is reused for the
    // next run. The callback gets a pointer and a length with no terminating zero.
    const size_t len = d->text_len;
    d->text_len = 0;
    if (d->h->character_data && !d->h->character_data(d->h->userdata, d->text, len)) {
        xml_stop(d, "Cancelled");
        return 0;
    }
    return 1;
}

static void XMLCALL xml_on_text(void *ud, const XML_Char *s, int len)
{
    xml_driver *d = (xml_driver *)ud;
    if (len <= 0)
        return;
    // The buffer grows by doubling from 256. With 200 bytes pending and a 100-byte piece, 256
    // becomes 512; a first piece of 600 bytes goes 256, 512, 1024.
    if (d->text_len + (size_t)len > d->text_cap) {
        size_t cap = d->text_cap ? d->text_cap : 256;
        while (cap < d->text_len + (size_t)len)
            cap *= 2;
        char *grown = (char *)SDL_realloc(d->text, cap);
        if (!grown) {
            // On failure the old buffer stays in place, and xml_parse's guard frees it.
            xml_stop(d, "Out of memory");
            return;
        }
        d->text = grown;
        d->text_cap = cap;
    }
    memcpy(d->text + d->text_len, s, (size_t)len);
    d->text_len += (size_t)len;
}

static void XMLCALL xml_on_start(void *ud, const XML_Char *name, const XML_Char **atts)
{
    xml_driver *d = (xml_driver *)ud;
    // Text gathered so far comes before this element, so it is delivered first. A false return
    // means the parse is already stopping.
    if (!xml_flush(d))
        return;
    if (d->h->element_start && !d->h->element_start(d->h->userdata, name)) {
        xml_stop(d, "Cancelled");
        return;
    }
    if (!d->h->attribute)
        return;
    // Expat passes attributes as a null-terminated list of name and value pairs; the first refusal
    // stops the parse.
    for (int i = 0; atts[i]; i += 2) {
        if (!d->h->attribute(d->h->userdata, atts[i], atts[i + 1])) {
            xml_stop(d, "Cancelled");
            return;
        }
    }
}

static void XMLCALL xml_on_end(void *ud, const XML_Char *name)
{
    xml_driver *d = (xml_driver *)ud;
    if (!xml_flush(d))
        return;
    if (d->h->element_end && !d->h->element_end(d->h->userdata, name))
        xml_stop(d, "Cancelled");
}

static void XMLCALL xml_on_pi(void *ud, const XML_Char *target, const XML_Char *data)
{
    xml_driver *d = (xml_driver *)ud;
    // A processing instruction also closes the current text run, so the text on each side of it
    // reaches the handler as separate runs.
    if (!xml_flush(d))
        return;
    if (d->h->processing_instruction && !d->h->processing_instruction(d->h->userdata, target, data))
        xml_stop(d, "Cancelled");
}

static void XMLCALL xml_on_entity_decl(void *ud, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                                       const XML_Char *, const XML_Char *, const XML_Char *)
{
    // Any entity declaration, internal or external, stops the parse with this reason.
    xml_stop((xml_driver *)ud, "Entity declarations are not supported");
}

static int xml_fail(xml_handler *h, const char *why)
{
    // Marks the handler failed, copies the reason into its fixed error buffer (cut short if
    // longer), sets SDL's error and tells finish. It always returns 0 for the caller to pass on.
    h->outcome = -1;
    SDL_strlcpy(h->error, why, sizeof h->error);
    SDL_SetError("%s", h->error);
    if (h->finish)
        h->finish(h->userdata, 0, h->error);
    return 0;
}

int xml_parse(const char *bytes, size_t len, xml_handler *handler)
{
    handler->outcome = 0;
    handler->error[0] = '\0';
    if (handler->start && !handler->start(handler->userdata))
        return xml_fail(handler, "Cancelled");

    xml_driver d = {};
    d.h = handler;
    d.parser = XML_ParserCreate(nullptr);   // the document's own declaration or UTF-8
    if (!d.parser)
        return xml_fail(handler, "Out of memory");
    // Frees the parser and the text buffer on every return after this point.
    struct parser_guard {
        xml_driver *d;
        ~parser_guard()
        {
            XML_ParserFree(d->parser);
            SDL_free(d->text);
        }
    } guard = {&d};

    XML_SetUserData(d.parser, &d);
    XML_SetElementHandler(d.parser, xml_on_start, xml_on_end);
    XML_SetCharacterDataHandler(d.parser, xml_on_text);
    XML_SetProcessingInstructionHandler(d.parser, xml_on_pi);
    XML_SetEntityDeclHandler(d.parser, xml_on_entity_decl);
    XML_SetParamEntityParsing(d.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_Parse takes an int length: feed very large buffers in pieces.
    const size_t piece = (size_t)1 << 30;
    size_t done = 0;
    enum XML_Status status = XML_STATUS_OK;
    do {
        // Each call gets at most 1 GiB, and only the last is marked final, so 3 GiB goes in three
        // pieces. An empty buffer still makes one final call with length 0, which expat reports as
        // having no elements.
        const size_t n = len - done < piece ? len - done : piece;
        status = XML_Parse(d.parser, bytes + done, (int)n, done + n == len);
        done += n;
    } while (status == XML_STATUS_OK && done < len);

    if (status != XML_STATUS_OK) {
        // A stop that a callback requested (cancel, memory, entity declaration) takes precedence
        // over expat's own error code.
        if (d.failure)
            return xml_fail(handler, d.failure);
        switch (XML_GetErrorCode(d.parser)) {
        case XML_ERROR_NO_ELEMENTS:
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_PARTIAL_CHAR:
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            return xml_fail(handler, XML_INCOMPLETE_TEXT);
        default:
            return xml_fail(handler, XML_ErrorString(XML_GetErrorCode(d.parser)));
        }
    }
    handler->outcome = 1;
    if (handler->finish)
        handler->finish(handler->userdata, 1, nullptr);
    return 1;
}

int xml_parse_file(const char *path, xml_handler *handler)
{
    size_t len = 0;
    void *data = loadfile(path, &len);
    // A load failure sets the same outcome, error and SDL error as xml_fail, but neither start nor
    // finish is called.
    if (!data) {
        handler->outcome = -1;
        SDL_strlcpy(handler->error, "Couldn't load file", sizeof handler->error);
        SDL_SetError("%s", handler->error);
        return 0;
    }
    const int ok = xml_parse((const char *)data, len, handler);
    SDL_free(data);
    return ok;
}

// The tree builder

namespace {

// Builds nested Hashes. A root element with a nil name holds the document's top element as a
// child. Element nodes carry type :element, name, children and, when present, attributes. Text
// nodes carry :content and data, and processing instructions carry :pi, name (the target) and
// data.
struct xml_tree {
    mrb_state *mrb;
    bool strip;
    bool failed;
    // This arena index is taken after the stack is made. Restoring to it drops every temporary
    // made since, while nodes stay alive through the stack and their parents' children Arrays.
    int arena;
    mrb_value root;
    mrb_value stack;      // open elements, root first
    mrb_value current;    // innermost open element
    mrb_value children;   // its children Array
    mrb_sym type, name, children_sym, attributes, data, element, content, pi;
};

} // namespace

static void xml_tree_append(xml_tree *t, mrb_value node)
{
    mrb_ary_push(t->mrb, t->children, node);
    // The node is reachable from the children Array by now, so its creation's arena slots can be
    // released; this keeps a long document from filling the arena.
    mrb_gc_arena_restore(t->mrb, t->arena);
}

static mrb_value xml_tree_element(xml_tree *t, mrb_value name)
{
    mrb_state *mrb = t->mrb;
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, mrb_symbol_value(t->type), mrb_symbol_value(t->element));
    mrb_hash_set(mrb, node, mrb_symbol_value(t->name), name);
    mrb_hash_set(mrb, node, mrb_symbol_value(t->children_sym), mrb_ary_new(mrb));
    return node;
}

static void xml_tree_enter(xml_tree *t, mrb_value node)
{
    t->current = node;
    t->children = mrb_hash_get(t->mrb, node, mrb_symbol_value(t->children_sym));
}

static int xml_tree_start(void *ud)
{
    xml_tree *t = (xml_tree *)ud;
    // Called before expat starts. The root is pushed so it stays at stack index 0, and the
    // document's top element becomes its child.
    t->root = xml_tree_element(t, mrb_nil_value());
    mrb_ary_push(t->mrb, t->stack, t->root);
    xml_tree_enter(t, t->root);
    mrb_gc_arena_restore(t->mrb, t->arena);
    return 1;
}

static int xml_tree_element_start(void *ud, const char *name)
{
    xml_tree *t = (xml_tree *)ud;
    mrb_value node = xml_tree_element(t, mrb_str_new_cstr(t->mrb, name));
    xml_tree_append(t, node);
    mrb_ary_push(t->mrb, t->stack, node);
    xml_tree_enter(t, node);
    return 1;
}

static int xml_tree_element_end(void *ud, const char *)
{
    xml_tree *t = (xml_tree *)ud;
    mrb_ary_pop(t->mrb, t->stack);
    // Expat matches each end to a start, so after the pop the stack still holds at least the root,
    // which entry -1 returns.
    xml_tree_enter(t, mrb_ary_entry(t->stack, -1));
    return 1;
}

static bool xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

static int xml_tree_text(void *ud, const char *text, size_t len)
{
    xml_tree *t = (xml_tree *)ud;
    // With strip, leading and trailing whitespace is trimmed, and a run that is only whitespace
    // adds no node: "  hi \n" becomes "hi".
    if (t->strip) {
        while (len && xml_space(*text)) {
            text++;
            len--;
        }
        while (len && xml_space(text[len - 1]))
            len--;
        if (!len)
            return 1;
    }
    mrb_state *mrb = t->mrb;
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, node, mrb_symbol_value(t->type), mrb_symbol_value(t->content));
    mrb_hash_set(mrb, node, mrb_symbol_value(t->data), mrb_str_new(mrb, text, (mrb_int)len));
    xml_tree_append(t, node);
    return 1;
}

static int xml_tree_attribute(void *ud, const char *name, const char *value)
{
    xml_tree *t = (xml_tree *)ud;
    mrb_state *mrb = t->mrb;
    // The attributes Hash is created only when an element has an attribute, so elements without
    // any have no attributes key.
    mrb_value attrs = mrb_hash_get(mrb, t->current, mrb_symbol_value(t->attributes));
    if (mrb_nil_p(attrs)) {
        attrs = mrb_hash_new(mrb);
        mrb_hash_set(mrb, t->current, mrb_symbol_value(t->attributes), attrs);
    }
    mrb_value key = mrb_str_new_cstr(mrb, name);
    MRB_SET_FROZEN_FLAG(mrb_str_ptr(key));   // stored as it is, not copied
    mrb_hash_set(mrb, attrs, key, mrb_str_new_cstr(mrb, value));
    mrb_gc_arena_restore(mrb, t->arena);
    return 1;
}

static int xml_tree_pi(void *ud, const char *target, const char *data)
{
    xml_tree *t = (xml_tree *)ud;
    mrb_state *mrb = t->mrb;
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, mrb_symbol_value(t->type), mrb_symbol_value(t->pi));
    mrb_hash_set(mrb, node, mrb_symbol_value(t->name), mrb_str_new_cstr(mrb, target));
    mrb_hash_set(mrb, node, mrb_symbol_value(t->data), mrb_str_new_cstr(mrb, data));
    xml_tree_append(t, node);
    return 1;
}

static void xml_tree_finish(void *ud, int ok, const char *)
{
    if (!ok)
        ((xml_tree *)ud)->failed = true;
}

mrb_value xml_to_value(mrb_state *mrb, const char *bytes, size_t len, bool strip)
{
    // Restoring this outer index at the end releases the stack and every tree temporary before
    // only the result is protected.
    const int outer = mrb_gc_arena_save(mrb);
    xml_tree t;
    t.mrb = mrb;
    t.strip = strip;
    t.failed = false;
    t.type = mrb_intern_lit(mrb, "type");
    t.name = mrb_intern_lit(mrb, "name");
    t.children_sym = mrb_intern_lit(mrb, "children");
    t.attributes = mrb_intern_lit(mrb, "attributes");
    t.data = mrb_intern_lit(mrb, "data");
    t.element = mrb_intern_lit(mrb, "element");
    t.content = mrb_intern_lit(mrb, "content");
    t.pi = mrb_intern_lit(mrb, "pi");
    t.root = t.current = t.children = mrb_nil_value();
    t.stack = mrb_ary_new_capa(mrb, 32);
    t.arena = mrb_gc_arena_save(mrb);

    xml_handler h = {};
    h.userdata = &t;
    h.start = xml_tree_start;
    h.element_start = xml_tree_element_start;
    h.character_data = xml_tree_text;
    h.element_end = xml_tree_element_end;
    h.attribute = xml_tree_attribute;
    h.processing_instruction = xml_tree_pi;
    h.finish = xml_tree_finish;
    const int ok = xml_parse(bytes, len, &h);
    // Any failure, whether a stop, a malformed document or a refused callback, yields nil rather
    // than a partial tree.
    mrb_value result = ok && !t.failed ? t.root : mrb_nil_value();
    mrb_gc_arena_restore(mrb, outer);
    // Registers the result in the caller's arena so the tree survives until the method returns.
    mrb_gc_protect(mrb, result);
    return result;
}

static mrb_value misc_parse_xml(mrb_state *mrb, mrb_value self)
{
    mrb_value text;
    mrb_value strip = mrb_nil_value();
    // Any truthy second argument turns stripping on; leaving it out or passing nil or false keeps
    // whitespace runs.
    mrb_get_args(mrb, "S|o", &text, &strip);
    return xml_to_value(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), mrb_test(strip));
}

static mrb_value misc_parse_xml_file(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_value strip = mrb_nil_value();
    mrb_get_args(mrb, "z|o", &path, &strip);
    size_t len = 0;
    struct sdl_buffer {
        void *data;
        ~sdl_buffer() { SDL_free(data); }
    } buf = {loadfile(path, &len)};
    if (!buf.data)
        return mrb_nil_value();
    return xml_to_value(mrb, (const char *)buf.data, len, mrb_test(strip));
}

// Adds both as instance methods of the class passed in as misc.
void ffi_xml_register(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_xml_file", misc_parse_xml_file, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, misc, "parse_xml", misc_parse_xml, MRB_ARGS_ARG(1, 1));
}
