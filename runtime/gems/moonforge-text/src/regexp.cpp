// Regexp and MatchData for scripts, on Oniguruma with Ruby's syntax and the
// UTF-8 encoding. This file holds what needs the library or byte-level speed:
// compiling (errors become RegexpError naming the pattern), searching with a
// bound on backtracking (a runaway pattern raises Regexp::TimeoutError instead
// of stalling the tick), the UTF-8 check of subjects and patterns, offsets
// between characters and bytes, and the String methods whose native versions
// must keep their speed when no pattern is involved. Everything else of the
// API is Ruby in mrblib/. Depends on mruby's C API and libonig.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/presym.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <oniguruma.h>

#include "text.h"

#include <string.h>

#include <utility>

// Ruby's option bits, as Regexp#options reports them.
enum { REGEXP_IGNORECASE = 1, REGEXP_EXTENDED = 2, REGEXP_MULTILINE = 4 };

// Backtracking budget of one search. A well-behaved pattern over megabytes of
// text stays far below it; /(a+)+$/ against 40 a's and a b exceeds it in a
// fraction of a second.
static const unsigned long REGEXP_RETRY_LIMIT_IN_MATCH = 2000000;
static const unsigned long REGEXP_RETRY_LIMIT_IN_SEARCH = 20000000;
// Literals compile once per distinct text and options: a fixed table of
// slots, so dynamic patterns cannot grow it; a clash recompiles.
static const mrb_int REGEXP_CACHE_SLOTS = 512;

struct RegexpData {
    OnigRegex reg;
    int options;
    struct RClass *match_class; // looked up once, not on every match
    struct RClass *regexp_class; // Regexp itself: String#=~ calls its =~ directly
};

// A match is one object and this one block: the pattern, the frozen subject
// and the byte offsets of each group, begin and end (-1 for a group not in
// the match). The collector reaches the two objects through
// match_data_mark, so a match needs no instance-variable table.
struct MatchDataData {
    struct RBasic *regexp;
    struct RString *string;
    int num_regs;
    int offsets[1];
};

static void regexp_free(mrb_state *mrb, void *p) {
    RegexpData *data = static_cast<RegexpData *>(p);
    if (!data) return;
    if (data->reg) onig_free(data->reg);
    mrb_free(mrb, data);
}

static const mrb_data_type regexp_type = {"Regexp", regexp_free};
static const mrb_data_type match_data_type = {"MatchData", mrb_free};

static void match_data_mark(mrb_state *mrb, void *p) {
    MatchDataData *data = static_cast<MatchDataData *>(p);
    mrb_gc_mark(mrb, data->regexp);
    mrb_gc_mark(mrb, reinterpret_cast<struct RBasic *>(data->string));
}

static mrb_value match_data_string_of(const MatchDataData *data) { return mrb_obj_value(data->string); }

// Every search fills this region; a match copies what it keeps. One per
// thread, freed when the thread ends.
struct RegexpScratch {
    OnigRegion *region = onig_region_new();
    ~RegexpScratch() { onig_region_free(region, 1); }
};

static OnigRegion *regexp_scratch_region() {
    static thread_local RegexpScratch scratch;
    return scratch.region;
}

static OnigMatchParam *regexp_match_param() {
    static OnigMatchParam *param = [] {
        OnigMatchParam *p = onig_new_match_param();
        onig_initialize_match_param(p);
        onig_set_retry_limit_in_match_of_match_param(p, REGEXP_RETRY_LIMIT_IN_MATCH);
        onig_set_retry_limit_in_search_of_match_param(p, REGEXP_RETRY_LIMIT_IN_SEARCH);
        return p;
    }();
    return param;
}

static struct RClass *regexp_error_class(mrb_state *mrb) { return mrb_class_get(mrb, "RegexpError"); }

// 1 when the bytes are valid UTF-8; an all-ASCII string is flagged so that
// later checks and character offsets on it cost nothing.
static int regexp_string_valid(mrb_value str) {
    struct RString *s = mrb_str_ptr(str);
    if (RSTR_ASCII_P(s)) return 1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTR_PTR(s));
    const unsigned char *end = p + RSTR_LEN(s);
    int ascii = 1;
    while (p < end) {
        if (*p < 0x80) { p++; continue; }
        int n = text_utf8_piece(p, end);
        if (n < 0) return 0;
        ascii = 0;
        p += n;
    }
    if (ascii) RSTR_SET_ASCII_FLAG(s);
    return 1;
}

static void regexp_check_subject(mrb_state *mrb, mrb_value str) {
    if (!regexp_string_valid(str)) mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid byte sequence in UTF-8");
}

// Character offset of a byte offset that lies on a character boundary.
static mrb_int regexp_char_offset(mrb_value str, mrb_int byte) {
    struct RString *s = mrb_str_ptr(str);
    if (RSTR_ASCII_P(s)) return byte;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTR_PTR(s));
    mrb_int chars = 0;
    for (mrb_int i = 0; i < byte; i++) {
        if ((p[i] & 0xc0) != 0x80) chars++;
    }
    return chars;
}

// Byte offset of a character offset; -1 when it lies past the end.
static mrb_int regexp_byte_offset(mrb_value str, mrb_int chars) {
    struct RString *s = mrb_str_ptr(str);
    mrb_int len = RSTR_LEN(s);
    if (RSTR_ASCII_P(s)) return chars <= len ? chars : -1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTR_PTR(s));
    mrb_int i = 0;
    while (chars > 0 && i < len) {
        i++;
        while (i < len && (p[i] & 0xc0) == 0x80) i++;
        chars--;
    }
    return chars == 0 ? i : -1;
}

// Bytes of the character that starts at byte at (1 at or past the end).
static mrb_int regexp_char_bytes(mrb_value str, mrb_int at) {
    if (at >= RSTRING_LEN(str)) return 1;
    unsigned char c = static_cast<unsigned char>(RSTRING_PTR(str)[at]);
    return c < 0xc0 ? 1 : (c < 0xe0 ? 2 : (c < 0xf0 ? 3 : 4));
}

static RegexpData *regexp_get(mrb_state *mrb, mrb_value self) {
    RegexpData *data = static_cast<RegexpData *>(mrb_data_get_ptr(mrb, self, &regexp_type));
    if (!data || !data->reg) mrb_raise(mrb, E_TYPE_ERROR, "uninitialized Regexp");
    return data;
}

static int regexp_options_from(mrb_state *mrb, mrb_value opts) {
    if (mrb_nil_p(opts) || mrb_false_p(opts)) return 0;
    if (mrb_integer_p(opts)) return static_cast<int>(mrb_integer(opts)) & 7;
    if (mrb_string_p(opts)) {
        // Literal flags come from the compiler as text ("imx"); other text is
        // Regexp.new's own reading: unknown letters are an error.
        int options = 0;
        const char *p = RSTRING_PTR(opts);
        for (mrb_int i = 0; i < RSTRING_LEN(opts); i++) {
            switch (p[i]) {
            case 'i': options |= REGEXP_IGNORECASE; break;
            case 'x': options |= REGEXP_EXTENDED; break;
            case 'm': options |= REGEXP_MULTILINE; break;
            case 'o': case 'u': case 'n': case 'e': case 's': break;
            default: mrb_raisef(mrb, E_ARGUMENT_ERROR, "unknown regexp option: %v", opts);
            }
        }
        return options;
    }
    return REGEXP_IGNORECASE;
}

// 1 when the pattern has an interval whose upper bound is below its lower
// one (a{2,1}): Ruby rejects it, Oniguruma would read it as possessive.
static int regexp_has_reversed_interval(const char *p, const char *end, int options) {
    int in_class = 0;
    for (; p < end; p++) {
        if (*p == '\\') {
            p++;
        } else if (in_class) {
            if (*p == '[') in_class++;
            else if (*p == ']') in_class--;
        } else if (*p == '[') {
            in_class = 1;
            if (p + 1 < end && p[1] == '^') p++;
            if (p + 1 < end && p[1] == ']') p++;
        } else if ((options & REGEXP_EXTENDED) && *p == '#') {
            while (p < end && *p != '\n') p++;
        } else if (*p == '{') {
            const char *q = p + 1;
            long low = 0, up = 0;
            int low_digits = 0, up_digits = 0;
            for (; q < end && *q >= '0' && *q <= '9' && low < 1000000; q++, low_digits++) low = low * 10 + (*q - '0');
            if (q >= end || *q != ',') continue;
            for (q++; q < end && *q >= '0' && *q <= '9' && up < 1000000; q++, up_digits++) up = up * 10 + (*q - '0');
            if (q < end && *q == '}' && low_digits > 0 && up_digits > 0 && up < low) return 1;
        }
    }
    return 0;
}

// Compiles a pattern with Ruby's syntax and options bits; on failure writes
// the reason into message (ONIG_MAX_ERROR_MESSAGE_LEN bytes) and returns null.
static OnigRegex regexp_compile_pattern(const char *pattern, size_t len, int options, char *message) {
    const OnigUChar *pat = reinterpret_cast<const OnigUChar *>(pattern);
    const OnigUChar *pat_end = pat + len;
    if (regexp_has_reversed_interval(pattern, pattern + len, options)) {
        snprintf(message, ONIG_MAX_ERROR_MESSAGE_LEN, "upper is smaller than lower in repeat range");
        return nullptr;
    }
    // \d, \s and \w (and \h) stay ASCII as in Ruby; POSIX brackets and
    // \p{...} classes are Unicode. Without ONIG_OPTION_CAPTURE_GROUP, plain
    // groups stop capturing once a pattern names a group, as in Ruby.
    OnigOptionType onig_options = ONIG_OPTION_DIGIT_IS_ASCII | ONIG_OPTION_SPACE_IS_ASCII | ONIG_OPTION_WORD_IS_ASCII;
    if (options & REGEXP_IGNORECASE) onig_options |= ONIG_OPTION_IGNORECASE;
    if (options & REGEXP_EXTENDED) onig_options |= ONIG_OPTION_EXTEND;
    if (options & REGEXP_MULTILINE) onig_options |= ONIG_OPTION_MULTILINE;
    OnigRegex reg = nullptr;
    OnigErrorInfo einfo;
    int rc = onig_new(&reg, pat, pat_end, onig_options, ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &einfo);
    if (rc != ONIG_NORMAL) {
        onig_error_code_to_str(reinterpret_cast<OnigUChar *>(message), rc, &einfo);
        return nullptr;
    }
    return reg;
}

static void regexp_compile_into(mrb_state *mrb, mrb_value self, mrb_value source, int options) {
    source = mrb_str_new(mrb, RSTRING_PTR(source), RSTRING_LEN(source));
    if (!regexp_string_valid(source)) {
        mrb_raisef(mrb, regexp_error_class(mrb), "invalid multibyte character: /%v/", source);
    }
    char message[ONIG_MAX_ERROR_MESSAGE_LEN];
    OnigRegex reg = regexp_compile_pattern(RSTRING_PTR(source), RSTRING_LEN(source), options, message);
    if (!reg) mrb_raisef(mrb, regexp_error_class(mrb), "%s: /%v/", message, source);
    RegexpData *data = static_cast<RegexpData *>(DATA_PTR(self));
    if (data) {
        if (data->reg) onig_free(data->reg);
    } else {
        data = static_cast<RegexpData *>(mrb_malloc(mrb, sizeof(RegexpData)));
        DATA_PTR(self) = data;
        DATA_TYPE(self) = &regexp_type;
    }
    data->reg = reg;
    data->options = options;
    data->match_class = mrb_class_get(mrb, "MatchData");
    data->regexp_class = mrb_class_get(mrb, "Regexp");
    mrb_str_modify(mrb, mrb_str_ptr(source));
    mrb_obj_freeze(mrb, source);
    mrb_iv_set(mrb, self, MRB_IVSYM(source), source);
}

// The compiler's check of a literal without interpolation: a bad pattern is a
// SyntaxError on the literal's line when the file loads, as in Ruby.
static mrb_bool regexp_literal_check(mrb_state *, const char *pattern, size_t len, const char *flags, char *message,
                                     size_t size) {
    int options = 0;
    for (const char *f = flags; f && *f; f++) {
        if (*f == 'i') options |= REGEXP_IGNORECASE;
        else if (*f == 'x') options |= REGEXP_EXTENDED;
        else if (*f == 'm') options |= REGEXP_MULTILINE;
    }
    char reason[ONIG_MAX_ERROR_MESSAGE_LEN];
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
    for (const unsigned char *end = p + len; p < end;) {
        int n = *p < 0x80 ? 1 : text_utf8_piece(p, end);
        if (n < 0) {
            snprintf(message, size, "invalid multibyte character in a regexp literal");
            return FALSE;
        }
        p += n;
    }
    OnigRegex reg = regexp_compile_pattern(pattern, len, options, reason);
    if (reg) {
        onig_free(reg);
        return TRUE;
    }
    // Cut a long pattern at a character boundary so the message stays UTF-8.
    size_t shown = len;
    size_t room = size > strlen(reason) + 8 ? size - strlen(reason) - 8 : 0;
    if (shown > room) {
        shown = room;
        while (shown > 0 && (static_cast<unsigned char>(pattern[shown]) & 0xc0) == 0x80) shown--;
    }
    snprintf(message, size, "%s: /%.*s/", reason, static_cast<int>(shown), pattern);
    return FALSE;
}

// Regexp.new(source_or_regexp, options = nil)
static mrb_value regexp_initialize(mrb_state *mrb, mrb_value self) {
    mrb_value source, opts = mrb_nil_value(), enc = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &source, &opts, &enc);
    if (mrb_data_check_get_ptr(mrb, source, &regexp_type)) {
        RegexpData *other = regexp_get(mrb, source);
        regexp_compile_into(mrb, self, mrb_iv_get(mrb, source, MRB_IVSYM(source)), other->options);
        return self;
    }
    if (!mrb_string_p(source)) {
        if (!mrb_respond_to(mrb, source, MRB_SYM(to_str))) {
            mrb_raisef(mrb, E_TYPE_ERROR, "no implicit conversion of %s into String",
                       mrb_nil_p(source) ? "nil" : mrb_obj_classname(mrb, source));
        }
        source = mrb_ensure_string_type(mrb, mrb_funcall_id(mrb, source, MRB_SYM(to_str), 0));
    }
    regexp_compile_into(mrb, self, source, regexp_options_from(mrb, opts));
    return self;
}

static mrb_value regexp_initialize_copy(mrb_state *mrb, mrb_value self) {
    mrb_value other = mrb_get_arg1(mrb);
    RegexpData *data = regexp_get(mrb, other);
    regexp_compile_into(mrb, self, mrb_iv_get(mrb, other, MRB_IVSYM(source)), data->options);
    return self;
}

// Regexp.compile: what a literal evaluates to. A literal's text is the same
// on every evaluation, so one compiled, frozen Regexp per text and options
// serves them all; a hit allocates nothing.
static mrb_value regexp_s_compile(mrb_state *mrb, mrb_value klass) {
    mrb_value source, opts = mrb_nil_value(), enc = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &source, &opts, &enc);
    if (!mrb_string_p(source)) {
        return mrb_obj_new(mrb, mrb_class_ptr(klass), mrb_get_argc(mrb), mrb_get_argv(mrb));
    }
    int options = regexp_options_from(mrb, opts);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTRING_PTR(source));
    mrb_int len = RSTRING_LEN(source);
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(options);
    for (mrb_int i = 0; i < len; i++) hash = (hash ^ p[i]) * 16777619u;
    mrb_int slot = hash % REGEXP_CACHE_SLOTS;
    mrb_sym cache_sym = MRB_SYM(__cache__);
    mrb_value cache = mrb_iv_get(mrb, klass, cache_sym);
    if (!mrb_array_p(cache)) {
        cache = mrb_ary_new_capa(mrb, REGEXP_CACHE_SLOTS);
        mrb_iv_set(mrb, klass, cache_sym, cache);
    }
    mrb_value cached = mrb_ary_entry(cache, slot);
    if (mrb_data_p(cached) && DATA_TYPE(cached) == &regexp_type &&
        static_cast<RegexpData *>(DATA_PTR(cached))->options == options) {
        mrb_value cached_source = mrb_iv_get(mrb, cached, MRB_IVSYM(source));
        if (RSTRING_LEN(cached_source) == len && memcmp(RSTRING_PTR(cached_source), p, len) == 0) return cached;
    }
    mrb_value args[2] = {source, mrb_int_value(mrb, options)};
    mrb_value re = mrb_obj_new(mrb, mrb_class_ptr(klass), 2, args);
    mrb_obj_freeze(mrb, re);
    mrb_ary_set(mrb, cache, slot, re);
    return re;
}

static mrb_value regexp_options(mrb_state *mrb, mrb_value self) {
    return mrb_int_value(mrb, regexp_get(mrb, self)->options);
}

static void regexp_raise_search_error(mrb_state *mrb, mrb_value self, int rc) {
    mrb_value source = mrb_iv_get(mrb, self, MRB_IVSYM(source));
    if (rc == ONIGERR_RETRY_LIMIT_IN_MATCH_OVER || rc == ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER) {
        struct RClass *timeout = mrb_class_get_under(mrb, mrb_class_get(mrb, "Regexp"), "TimeoutError");
        mrb_raisef(mrb, timeout, "regexp match stopped: too much backtracking in /%v/", source);
    }
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc);
    mrb_raisef(mrb, regexp_error_class(mrb), "%s: /%v/", reinterpret_cast<const char *>(message), source);
}

// Searches str from byte offset start, forward to the end or, when backward,
// back to the beginning. Returns the match's start byte or -1; fills region.
static mrb_int regexp_search_bytes(mrb_state *mrb, mrb_value self, mrb_value str, mrb_int start, bool backward,
                                   OnigRegion *region) {
    RegexpData *data = regexp_get(mrb, self);
    const OnigUChar *s = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(str));
    const OnigUChar *end = s + RSTRING_LEN(str);
    if (start < 0 || start > RSTRING_LEN(str)) return -1;
    int rc = onig_search_with_param(data->reg, s, end, s + start, backward ? s : end, region, ONIG_OPTION_NONE,
                                    regexp_match_param());
    if (rc >= 0) return rc;
    if (rc == ONIG_MISMATCH) return -1;
    regexp_raise_search_error(mrb, self, rc);
    return -1;
}

// A frozen subject: the string itself when frozen, else a frozen copy, so
// later changes to it leave matches consistent.
static mrb_value regexp_frozen_subject(mrb_state *mrb, mrb_value str) {
    if (mrb_frozen_p(mrb_basic_ptr(str))) return str;
    mrb_value copy = mrb_str_dup(mrb, str);
    if (RSTR_ASCII_P(mrb_str_ptr(str))) RSTR_SET_ASCII_FLAG(mrb_str_ptr(copy));
    mrb_obj_freeze(mrb, copy);
    return copy;
}

static size_t match_data_size(int num_regs) {
    return sizeof(MatchDataData) + sizeof(int) * (2 * static_cast<size_t>(num_regs) - 1);
}

// Fills data (room for region->num_regs groups) with the region's match.
static void match_data_fill(MatchDataData *data, mrb_value regexp, mrb_value frozen_str, const OnigRegion *region) {
    data->num_regs = region->num_regs;
    data->regexp = mrb_basic_ptr(regexp);
    data->string = mrb_str_ptr(frozen_str);
    for (int i = 0; i < region->num_regs; i++) {
        data->offsets[2 * i] = region->beg[i];
        data->offsets[2 * i + 1] = region->end[i];
    }
}

// A MatchData of the region's groups over a frozen subject.
static mrb_value regexp_new_match(mrb_state *mrb, mrb_value self, mrb_value frozen_str, const OnigRegion *region) {
    struct RClass *match_class = regexp_get(mrb, self)->match_class;
    MatchDataData *data = static_cast<MatchDataData *>(mrb_malloc(mrb, match_data_size(region->num_regs)));
    match_data_fill(data, self, frozen_str, region);
    return mrb_obj_value(mrb_data_object_alloc(mrb, match_class, data, &match_data_type));
}

// $~ of the Ruby method that called the running native method (a block's
// is its defining method's): the interpreter keeps one per method frame.
static void regexp_set_last_match(mrb_state *mrb, mrb_value match) { mrb_frame_match_set(mrb, mrb->c->ci, match); }

// Marks a match that Ruby code gets hold of (a return value, a block's $~):
// it is never filled again.
static mrb_value match_data_seen(mrb_value match) {
    if (!mrb_nil_p(match)) mrb_basic_ptr(match)->flags |= MRB_FL_MATCH_SEEN;
    return match;
}

// Sets $~ to the region's match and returns it. When $~ holds a MatchData
// that no Ruby code has seen, that one is filled again instead of making a
// new one, so a loop of =~ and $1 makes no MatchData per line.
static mrb_value regexp_frame_match(mrb_state *mrb, mrb_value self, mrb_value frozen_str, const OnigRegion *region) {
    mrb_value old = mrb_frame_match_get(mrb, mrb->c->ci);
    if (!mrb_data_p(old) || DATA_TYPE(old) != &match_data_type || !DATA_PTR(old) ||
        (mrb_basic_ptr(old)->flags & MRB_FL_MATCH_SEEN)) {
        mrb_value match = regexp_new_match(mrb, self, frozen_str, region);
        regexp_set_last_match(mrb, match);
        return match;
    }
    MatchDataData *data = static_cast<MatchDataData *>(DATA_PTR(old));
    if (data->num_regs < region->num_regs) {
        data = static_cast<MatchDataData *>(mrb_realloc(mrb, data, match_data_size(region->num_regs)));
        DATA_PTR(old) = data;
    }
    match_data_fill(data, self, frozen_str, region);
    // The object may already be marked: the collector must see what it now holds.
    mrb_field_write_barrier(mrb, mrb_basic_ptr(old), mrb_basic_ptr(self));
    mrb_field_write_barrier(mrb, mrb_basic_ptr(old), mrb_basic_ptr(frozen_str));
    return old;
}

// Regexp#__search(str, byte_start, checked = false, backward = false):
// MatchData or nil; does not touch $~. Loops pass checked once the subject
// has passed the UTF-8 check.
static mrb_value regexp_search(mrb_state *mrb, mrb_value self) {
    mrb_value str;
    mrb_int start;
    mrb_bool checked = FALSE, backward = FALSE;
    mrb_get_args(mrb, "Si|bb", &str, &start, &checked, &backward);
    if (!checked) regexp_check_subject(mrb, str);
    OnigRegion *region = regexp_scratch_region();
    if (regexp_search_bytes(mrb, self, str, start, backward, region) < 0) return mrb_nil_value();
    return match_data_seen(regexp_new_match(mrb, self, regexp_frozen_subject(mrb, str), region));
}

// The subject of Regexp#match, =~ and match?: a String, or a Symbol's name.
static mrb_value regexp_subject(mrb_state *mrb, mrb_value obj) {
    if (mrb_string_p(obj)) return obj;
    if (mrb_symbol_p(obj)) return mrb_sym_str(mrb, mrb_symbol(obj));
    if (!mrb_respond_to(mrb, obj, MRB_SYM(to_str))) {
        mrb_raisef(mrb, E_TYPE_ERROR, "no implicit conversion of %s into String", mrb_obj_classname(mrb, obj));
    }
    return mrb_ensure_string_type(mrb, mrb_funcall_id(mrb, obj, MRB_SYM(to_str), 0));
}

// The match of the pattern in str from character pos (negative counts from
// the end); nil when none. Sets $~.
static mrb_value regexp_match_from(mrb_state *mrb, mrb_value self, mrb_value str, mrb_int pos) {
    if (mrb_nil_p(str)) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return mrb_nil_value();
    }
    str = regexp_subject(mrb, str);
    regexp_check_subject(mrb, str);
    mrb_int byte = 0;
    if (pos != 0) {
        if (pos < 0) pos += mrb_str_strlen(mrb, mrb_str_ptr(str));
        byte = pos < 0 ? -1 : regexp_byte_offset(str, pos);
    }
    OnigRegion *region = regexp_scratch_region();
    if (byte >= 0 && regexp_search_bytes(mrb, self, str, byte, false, region) >= 0) {
        return regexp_frame_match(mrb, self, regexp_frozen_subject(mrb, str), region);
    }
    regexp_set_last_match(mrb, mrb_nil_value());
    return mrb_nil_value();
}

// Regexp#match(str, pos = 0) { |match| ... }
static mrb_value regexp_match(mrb_state *mrb, mrb_value self) {
    mrb_value str, block;
    mrb_int pos = 0;
    mrb_get_args(mrb, "o|i&", &str, &pos, &block);
    mrb_value match = match_data_seen(regexp_match_from(mrb, self, str, pos));
    if (mrb_nil_p(match) || mrb_nil_p(block)) return match;
    return mrb_yield(mrb, block, match);
}

// Regexp#=~(str): the character offset of the match, or nil.
static mrb_value regexp_match_position(mrb_state *mrb, mrb_value self, mrb_value str) {
    mrb_value match = regexp_match_from(mrb, self, str, 0);
    if (mrb_nil_p(match)) return match;
    MatchDataData *data = static_cast<MatchDataData *>(DATA_PTR(match));
    return mrb_int_value(mrb, regexp_char_offset(match_data_string_of(data), data->offsets[0]));
}

static mrb_value regexp_match_operator(mrb_state *mrb, mrb_value self) {
    return regexp_match_position(mrb, self, mrb_get_arg1(mrb));
}

// Regexp#===(obj): case/when. Strings, Symbols and objects with to_str can
// match; anything else is false and clears $~.
static mrb_value regexp_case_equal(mrb_state *mrb, mrb_value self) {
    mrb_value obj = mrb_get_arg1(mrb);
    if (!mrb_string_p(obj) && !mrb_symbol_p(obj) && !mrb_respond_to(mrb, obj, MRB_SYM(to_str))) {
        obj = mrb_nil_value();
    }
    return mrb_bool_value(!mrb_nil_p(regexp_match_from(mrb, self, obj, 0)));
}

// Regexp#__match_start(str): the match that begins at the very start of
// str (String#start_with?), or nil. Sets $~.
static mrb_value regexp_match_start(mrb_state *mrb, mrb_value self) {
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    regexp_check_subject(mrb, str);
    RegexpData *data = regexp_get(mrb, self);
    OnigRegion *region = regexp_scratch_region();
    const OnigUChar *s = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(str));
    int rc = onig_match_with_param(data->reg, s, s + RSTRING_LEN(str), s, region, ONIG_OPTION_NONE,
                                   regexp_match_param());
    if (rc < 0 && rc != ONIG_MISMATCH) regexp_raise_search_error(mrb, self, rc);
    if (rc < 0) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return mrb_nil_value();
    }
    return match_data_seen(regexp_frame_match(mrb, self, regexp_frozen_subject(mrb, str), region));
}

// What scan gives for one match: the matched text, or the groups' texts
// when the pattern has groups. Offsets of group g: beg[g * stride], end[g * stride].
static mrb_value regexp_scan_item(mrb_state *mrb, mrb_value str, const int *beg, const int *end, int stride,
                                  int num_regs) {
    if (num_regs == 1) return mrb_str_byte_subseq(mrb, str, beg[0], end[0] - beg[0]);
    mrb_value groups = mrb_ary_new_capa(mrb, num_regs - 1);
    for (int g = 1; g < num_regs; g++) {
        int first = beg[g * stride], finish = end[g * stride];
        mrb_ary_push(mrb, groups, first < 0 ? mrb_nil_value() : mrb_str_byte_subseq(mrb, str, first, finish - first));
    }
    return groups;
}

// Regexp#__scan(str) { |item| ... }: every match of the pattern, as scan
// gives them, in an Array or to the block; $~ is the last match. Only the
// block form makes a MatchData per match, because the block sees it in $~.
static mrb_value regexp_scan(mrb_state *mrb, mrb_value self) {
    mrb_value str, block;
    mrb_get_args(mrb, "S&", &str, &block);
    regexp_check_subject(mrb, str);
    str = regexp_frozen_subject(mrb, str);
    OnigRegion *region = regexp_scratch_region();
    bool yield = !mrb_nil_p(block);
    mrb_value result = yield ? str : mrb_ary_new(mrb);
    mrb_value match = mrb_nil_value();
    mrb_int len = RSTRING_LEN(str), pos = 0, last = -1;
    int arena = mrb_gc_arena_save(mrb);
    while (pos <= len && regexp_search_bytes(mrb, self, str, pos, false, region) >= 0) {
        int first = region->beg[0], finish = region->end[0];
        last = pos;
        pos = finish > first ? finish : finish + regexp_char_bytes(str, finish);
        if (!yield) {
            mrb_ary_push(mrb, result, regexp_scan_item(mrb, str, region->beg, region->end, 1, region->num_regs));
            mrb_gc_arena_restore(mrb, arena);
            continue;
        }
        // The block may search with the same scratch region: the match keeps
        // its own copy of the offsets, and $~ is set again after the block.
        match = match_data_seen(regexp_new_match(mrb, self, str, region));
        regexp_set_last_match(mrb, match);
        const MatchDataData *data = static_cast<MatchDataData *>(DATA_PTR(match));
        mrb_yield(mrb, block, regexp_scan_item(mrb, str, data->offsets, data->offsets + 1, 2, data->num_regs));
        mrb_gc_arena_restore(mrb, arena);
        regexp_set_last_match(mrb, match);
    }
    if (yield) {
        if (last < 0) regexp_set_last_match(mrb, mrb_nil_value());
        return result;
    }
    // The last match is searched again rather than kept on every step.
    if (last >= 0 && regexp_search_bytes(mrb, self, str, last, false, region) >= 0) {
        regexp_frame_match(mrb, self, str, region);
    } else {
        regexp_set_last_match(mrb, mrb_nil_value());
    }
    return result;
}

// Appends the replacement text with \1, \k<name>, \0, \&, \`, \', \+ and
// \\ expanded for the match in region.
static void regexp_expand(mrb_state *mrb, mrb_value self, mrb_value out, mrb_value str, const OnigRegion *region,
                          mrb_value replacement) {
    const char *r = RSTRING_PTR(replacement);
    mrb_int n = RSTRING_LEN(replacement), run = 0;
    const char *s = RSTRING_PTR(str);
    for (mrb_int i = 0; i < n - 1; i++) {
        if (r[i] != '\\') continue;
        char c = r[i + 1];
        int group = -2;
        mrb_int skip = 2;
        mrb_int from = 0, to = 0; // a byte range of the subject
        bool range = false;
        if (c >= '0' && c <= '9') group = c - '0';
        else if (c == '&') group = 0;
        else if (c == '`') { range = true; from = 0; to = region->beg[0]; }
        else if (c == '\'') { range = true; from = region->end[0]; to = RSTRING_LEN(str); }
        else if (c == '+') {
            group = -1;
            for (int g = region->num_regs - 1; g > 0; g--) {
                if (region->beg[g] >= 0) { group = g; break; }
            }
        } else if (c == '\\') {
            mrb_str_cat(mrb, out, r + run, i - run);
            mrb_str_cat(mrb, out, "\\", 1);
            run = i + 2;
            i++;
            continue;
        } else if (c == 'k' && i + 2 < n && r[i + 2] == '<') {
            const char *close = static_cast<const char *>(memchr(r + i + 3, '>', n - i - 3));
            if (!close) continue;
            RegexpData *data = regexp_get(mrb, self);
            const OnigUChar *name = reinterpret_cast<const OnigUChar *>(r + i + 3);
            group = onig_name_to_backref_number(data->reg, name, reinterpret_cast<const OnigUChar *>(close),
                                                const_cast<OnigRegion *>(region));
            if (group < 0) {
                mrb_raisef(mrb, E_INDEX_ERROR, "undefined group name reference: %s",
                           mrb_str_to_cstr(mrb, mrb_str_new(mrb, r + i + 3, close - r - i - 3)));
            }
            skip = close - (r + i) + 1;
        } else {
            continue;
        }
        mrb_str_cat(mrb, out, r + run, i - run);
        if (range) {
            mrb_str_cat(mrb, out, s + from, to - from);
        } else if (group >= 0 && group < region->num_regs && region->beg[group] >= 0) {
            mrb_str_cat(mrb, out, s + region->beg[group], region->end[group] - region->beg[group]);
        }
        run = i + skip;
        i += skip - 1;
    }
    mrb_str_cat(mrb, out, r + run, n - run);
}

// Regexp#__substitute(str, replacement, global): str with the first or
// every match replaced by the replacement text (groups expanded) or, for a
// Hash, by hash[matched text]; nil when nothing matched. Sets $~.
static mrb_value regexp_substitute(mrb_state *mrb, mrb_value self) {
    mrb_value str, replacement, block;
    mrb_bool global;
    mrb_get_args(mrb, "Sob&", &str, &replacement, &global, &block);
    regexp_check_subject(mrb, str);
    str = regexp_frozen_subject(mrb, str);
    bool yield = !mrb_nil_p(block);
    bool hash = !yield && mrb_hash_p(replacement);
    bool plain = !yield && !hash && memchr(RSTRING_PTR(replacement), '\\', RSTRING_LEN(replacement)) == nullptr;
    OnigRegion *region = regexp_scratch_region();
    mrb_int len = RSTRING_LEN(str), pos = 0, copied = 0, last = -1;
    mrb_value out = mrb_nil_value();
    const char *s = RSTRING_PTR(str);
    int arena = mrb_gc_arena_save(mrb);
    while (pos <= len && regexp_search_bytes(mrb, self, str, pos, false, region) >= 0) {
        int first = region->beg[0], finish = region->end[0];
        if (mrb_nil_p(out)) {
            out = mrb_str_new_capa(mrb, len);
            arena = mrb_gc_arena_save(mrb); // out stays protected
        }
        mrb_str_cat(mrb, out, s + copied, first - copied);
        if (yield) {
            // The block sees this match in $~ and may run other matches.
            mrb_value match = match_data_seen(regexp_new_match(mrb, self, str, region));
            regexp_set_last_match(mrb, match);
            mrb_value value = mrb_yield(mrb, block, mrb_str_byte_subseq(mrb, str, first, finish - first));
            mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, value));
            mrb_gc_arena_restore(mrb, arena);
            // The block may have searched with this same region.
            MatchDataData *kept = static_cast<MatchDataData *>(DATA_PTR(match));
            first = kept->offsets[0];
            finish = kept->offsets[1];
        } else if (hash) {
            mrb_value key = mrb_str_byte_subseq(mrb, str, first, finish - first);
            mrb_value value = mrb_funcall_id(mrb, replacement, MRB_OPSYM(aref), 1, key);
            mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, value));
            mrb_gc_arena_restore(mrb, arena);
        } else if (plain) {
            mrb_str_cat_str(mrb, out, replacement);
        } else {
            regexp_expand(mrb, self, out, str, region, replacement);
        }
        copied = finish;
        last = pos;
        if (!global) break;
        if (finish > first) {
            pos = finish;
        } else {
            if (finish >= len) break;
            pos = finish + regexp_char_bytes(str, finish);
            mrb_str_cat(mrb, out, s + finish, pos - finish);
            copied = pos;
        }
    }
    if (last >= 0 && regexp_search_bytes(mrb, self, str, last, false, region) >= 0) {
        regexp_frame_match(mrb, self, str, region);
    } else {
        regexp_set_last_match(mrb, mrb_nil_value());
    }
    if (mrb_nil_p(out)) return out;
    mrb_str_cat(mrb, out, s + copied, len - copied);
    return out;
}

// Regexp#__split(str, limit): String#split with this pattern. Captures join
// the fields; an empty match splits between characters; a positive limit
// caps the fields, zero drops trailing empty ones, a negative keeps them.
static mrb_value regexp_split(mrb_state *mrb, mrb_value self) {
    mrb_value str;
    mrb_int limit;
    mrb_get_args(mrb, "Si", &str, &limit);
    regexp_check_subject(mrb, str);
    mrb_value result = mrb_ary_new(mrb);
    mrb_int len = RSTRING_LEN(str);
    if (limit == 1) {
        if (len > 0) mrb_ary_push(mrb, result, mrb_str_dup(mrb, str));
        return result;
    }
    str = regexp_frozen_subject(mrb, str);
    OnigRegion *region = regexp_scratch_region();
    mrb_int start = 0, field = 0, count = 1;
    bool last_null = false;
    mrb_value last = mrb_nil_value();
    int arena = mrb_gc_arena_save(mrb);
    while (start <= len && regexp_search_bytes(mrb, self, str, start, false, region) >= 0) {
        int first = region->beg[0], finish = region->end[0];
        if (start == first && first == finish) {
            if (len == 0) {
                mrb_ary_push(mrb, result, mrb_str_new(mrb, nullptr, 0));
                break;
            } else if (last_null) {
                mrb_ary_push(mrb, result, mrb_str_byte_subseq(mrb, str, field, regexp_char_bytes(str, field)));
                field = start;
            } else {
                start += start == len ? 1 : regexp_char_bytes(str, start);
                last_null = true;
                continue;
            }
        } else {
            mrb_ary_push(mrb, result, mrb_str_byte_subseq(mrb, str, field, first - field));
            field = start = finish;
        }
        last_null = false;
        for (int g = 1; g < region->num_regs; g++) {
            if (region->beg[g] < 0) continue;
            mrb_ary_push(mrb, result, mrb_str_byte_subseq(mrb, str, region->beg[g], region->end[g] - region->beg[g]));
        }
        mrb_gc_arena_restore(mrb, arena);
        count++;
        if (limit > 0 && limit <= count) {
            // $~ is the last search's result: this match when the limit ends
            // the split, nil when a search finds nothing more.
            last = regexp_frame_match(mrb, self, str, region);
            break;
        }
    }
    if (len > 0) regexp_set_last_match(mrb, last);
    if (len > 0 && (limit != 0 || len > field)) {
        mrb_ary_push(mrb, result, mrb_str_byte_subseq(mrb, str, field, len - field));
    }
    if (limit == 0) {
        while (RARRAY_LEN(result) > 0 && RSTRING_LEN(mrb_ary_entry(result, -1)) == 0) mrb_ary_pop(mrb, result);
    }
    return result;
}

// Regexp#match?(str, pos = 0): no MatchData, no $~.
static mrb_value regexp_match_p(mrb_state *mrb, mrb_value self) {
    mrb_value str;
    mrb_int pos = 0;
    mrb_get_args(mrb, "o|i", &str, &pos);
    if (mrb_nil_p(str)) return mrb_false_value();
    if (mrb_symbol_p(str)) str = mrb_sym_str(mrb, mrb_symbol(str));
    str = mrb_ensure_string_type(mrb, str);
    regexp_check_subject(mrb, str);
    if (pos < 0) {
        pos += mrb_str_strlen(mrb, mrb_str_ptr(str));
        if (pos < 0) return mrb_false_value();
    }
    mrb_int byte = regexp_byte_offset(str, pos);
    if (byte < 0) return mrb_false_value();
    return mrb_bool_value(regexp_search_bytes(mrb, self, str, byte, false, nullptr) >= 0);
}

// Byte offset of a character offset, for the Ruby side; nil past the end.
static mrb_value regexp_s_byte_offset(mrb_state *mrb, mrb_value klass) {
    mrb_value str;
    mrb_int chars;
    mrb_get_args(mrb, "Si", &str, &chars);
    mrb_int byte = regexp_byte_offset(str, chars);
    return byte < 0 ? mrb_nil_value() : mrb_int_value(mrb, byte);
}

static int regexp_collect_name(const OnigUChar *name, const OnigUChar *name_end, int ngroups, int *groups,
                               OnigRegex reg, void *arg) {
    std::pair<mrb_state *, mrb_value> *ctx = static_cast<std::pair<mrb_state *, mrb_value> *>(arg);
    mrb_state *mrb = ctx->first;
    mrb_value entry = mrb_ary_new_capa(mrb, 2);
    mrb_ary_push(mrb, entry, mrb_str_new(mrb, reinterpret_cast<const char *>(name), name_end - name));
    mrb_value numbers = mrb_ary_new_capa(mrb, ngroups);
    for (int i = 0; i < ngroups; i++) mrb_ary_push(mrb, numbers, mrb_int_value(mrb, groups[i]));
    mrb_ary_push(mrb, entry, numbers);
    mrb_ary_push(mrb, ctx->second, entry);
    return 0;
}

// Regexp#__names: [[name, [group numbers]], ...] in the library's order.
static mrb_value regexp_names(mrb_state *mrb, mrb_value self) {
    RegexpData *data = regexp_get(mrb, self);
    std::pair<mrb_state *, mrb_value> ctx(mrb, mrb_ary_new(mrb));
    onig_foreach_name(data->reg, regexp_collect_name, &ctx);
    return ctx.second;
}

// Regexp.escape(str): the text, with every character that means something in
// a pattern escaped, so the result matches exactly that text.
static mrb_value regexp_s_escape(mrb_state *mrb, mrb_value klass) {
    mrb_value arg = mrb_get_arg1(mrb);
    if (mrb_symbol_p(arg)) arg = mrb_sym_str(mrb, mrb_symbol(arg));
    mrb_value str = mrb_ensure_string_type(mrb, arg);
    const char *p = RSTRING_PTR(str);
    mrb_int len = RSTRING_LEN(str);
    mrb_value out = mrb_str_new_capa(mrb, len + 8);
    mrb_int run = 0;
    for (mrb_int i = 0; i < len; i++) {
        const char *esc = nullptr;
        char two[2] = {'\\', p[i]};
        switch (p[i]) {
        case '[': case ']': case '{': case '}': case '(': case ')': case '|': case '-': case '*':
        case '.': case '\\': case '?': case '+': case '^': case '$': case '#': case ' ':
            esc = two; break;
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\f': esc = "\\f"; break;
        case '\v': esc = "\\v"; break;
        default: continue;
        }
        mrb_str_cat(mrb, out, p + run, i - run);
        mrb_str_cat(mrb, out, esc, 2);
        run = i + 1;
    }
    mrb_str_cat(mrb, out, p + run, len - run);
    return out;
}

static MatchDataData *match_data_get(mrb_state *mrb, mrb_value self) {
    MatchDataData *data = static_cast<MatchDataData *>(mrb_data_get_ptr(mrb, self, &match_data_type));
    if (!data) mrb_raise(mrb, E_TYPE_ERROR, "uninitialized MatchData");
    return data;
}

static mrb_value match_data_size(mrb_state *mrb, mrb_value self) {
    return mrb_int_value(mrb, match_data_get(mrb, self)->num_regs);
}

// Group index of an Integer or a name; raises IndexError for an unknown name.
// A name used by several groups means the last of them that took part.
static int match_data_group(mrb_state *mrb, mrb_value self, mrb_value index) {
    MatchDataData *data = match_data_get(mrb, self);
    if (mrb_integer_p(index)) {
        mrb_int i = mrb_integer(index);
        if (i < 0 || i >= data->num_regs) mrb_raisef(mrb, E_INDEX_ERROR, "index %i out of matches", i);
        return static_cast<int>(i);
    }
    mrb_value name;
    if (mrb_symbol_p(index)) name = mrb_sym_str(mrb, mrb_symbol(index));
    else if (mrb_string_p(index)) name = index;
    else return static_cast<int>(mrb_as_int(mrb, index));
    RegexpData *rd = regexp_get(mrb, mrb_obj_value(data->regexp));
    const OnigUChar *n = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(name));
    int *groups = nullptr;
    int count = onig_name_to_group_numbers(rd->reg, n, n + RSTRING_LEN(name), &groups);
    if (count <= 0) mrb_raisef(mrb, E_INDEX_ERROR, "undefined group name reference: %v", name);
    for (int i = count - 1; i >= 0; i--) {
        if (groups[i] < data->num_regs && data->offsets[2 * groups[i]] >= 0) return groups[i];
    }
    return groups[count - 1];
}

// MatchData#__byte_range(group): [begin, end] in bytes, or nil when the group
// did not take part in the match.
static mrb_value match_data_byte_range(mrb_state *mrb, mrb_value self) {
    MatchDataData *data = match_data_get(mrb, self);
    int g = match_data_group(mrb, self, mrb_get_arg1(mrb));
    if (data->offsets[2 * g] < 0) return mrb_nil_value();
    mrb_value pair[2] = {mrb_int_value(mrb, data->offsets[2 * g]), mrb_int_value(mrb, data->offsets[2 * g + 1])};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

// MatchData#[] with one Integer, String or Symbol; the Ruby side handles the rest.
static mrb_value match_data_group_text(mrb_state *mrb, mrb_value self) {
    MatchDataData *data = match_data_get(mrb, self);
    mrb_value index = mrb_get_arg1(mrb);
    if (mrb_integer_p(index)) {
        mrb_int i = mrb_integer(index);
        if (i < 0) i += data->num_regs;
        if (i < 0 || i >= data->num_regs) return mrb_nil_value();
        index = mrb_int_value(mrb, i);
    }
    int g = match_data_group(mrb, self, index);
    int first = data->offsets[2 * g];
    if (first < 0) return mrb_nil_value();
    return mrb_str_byte_subseq(mrb, match_data_string_of(data), first, data->offsets[2 * g + 1] - first);
}

// MatchData#[]: one group by index or name natively; ranges and
// (start, length) through to_a (mrblib).
static mrb_value match_data_aref(mrb_state *mrb, mrb_value self) {
    mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    if (argc == 1 && !mrb_range_p(argv[0])) return match_data_group_text(mrb, self);
    return mrb_funcall_argv(mrb, mrb_funcall_id(mrb, self, MRB_SYM(to_a), 0), MRB_OPSYM(aref),
                            argc, argv);
}

static mrb_value match_data_begin_end(mrb_state *mrb, mrb_value self, bool end) {
    MatchDataData *data = match_data_get(mrb, self);
    int g = match_data_group(mrb, self, mrb_get_arg1(mrb));
    int byte = data->offsets[2 * g + (end ? 1 : 0)];
    if (byte < 0) return mrb_nil_value();
    return mrb_int_value(mrb, regexp_char_offset(match_data_string_of(data), byte));
}

static mrb_value match_data_string(mrb_state *mrb, mrb_value self) {
    return match_data_string_of(match_data_get(mrb, self));
}

static mrb_value match_data_regexp(mrb_state *mrb, mrb_value self) {
    return mrb_obj_value(match_data_get(mrb, self)->regexp);
}

static mrb_value match_data_initialize_copy(mrb_state *mrb, mrb_value self) {
    MatchDataData *other = match_data_get(mrb, mrb_get_arg1(mrb));
    MatchDataData *data = static_cast<MatchDataData *>(mrb_malloc(mrb, match_data_size(other->num_regs)));
    memcpy(data, other, match_data_size(other->num_regs));
    if (DATA_PTR(self)) mrb_free(mrb, DATA_PTR(self));
    mrb_data_init(self, data, &match_data_type);
    return self;
}

static mrb_value match_data_begin(mrb_state *mrb, mrb_value self) { return match_data_begin_end(mrb, self, false); }
static mrb_value match_data_end(mrb_state *mrb, mrb_value self) { return match_data_begin_end(mrb, self, true); }

// String methods that take a Regexp as well as a String. The native versions
// stay in charge of every other argument, so code without patterns runs at
// their speed; a Regexp goes to the Ruby method named here (mrblib/string.rb).
struct StringPatternMethod {
    const char *name;
    const char *pattern_method;
    bool any_argument; // start_with? takes several prefixes
    mrb_func_t native;
};

static StringPatternMethod string_pattern_methods[] = {
    {"index", "__index_pattern", false, nullptr},
    {"rindex", "__rindex_pattern", false, nullptr},
    {"[]", "__aref_pattern", false, nullptr},
    {"slice", "__aref_pattern", false, nullptr},
    {"split", "__split_pattern", false, nullptr},
    {"start_with?", "__start_with_pattern?", true, nullptr},
};

static bool regexp_p(mrb_value v) { return mrb_data_p(v) && DATA_TYPE(v) == &regexp_type; }

static mrb_value string_pattern_dispatch(mrb_state *mrb, mrb_value self, int which) {
    const StringPatternMethod &method = string_pattern_methods[which];
    mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    mrb_int checked = method.any_argument ? argc : (argc > 0 ? 1 : 0);
    for (mrb_int i = 0; i < checked; i++) {
        if (regexp_p(argv[i])) return mrb_funcall_argv(mrb, self, mrb_intern_cstr(mrb, method.pattern_method), argc, argv);
    }
    return method.native(mrb, self);
}

static mrb_value string_index(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 0); }
static mrb_value string_rindex(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 1); }
static mrb_value string_aref(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 2); }
static mrb_value string_slice(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 3); }
static mrb_value string_split(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 4); }
static mrb_value string_start_with(mrb_state *mrb, mrb_value self) { return string_pattern_dispatch(mrb, self, 5); }

static void string_wrap_pattern_methods(mrb_state *mrb) {
    static const mrb_func_t wrappers[] = {string_index, string_rindex, string_aref,
                                          string_slice, string_split, string_start_with};
    struct RClass *string = mrb->string_class;
    for (size_t i = 0; i < sizeof(wrappers) / sizeof(wrappers[0]); i++) {
        StringPatternMethod &method = string_pattern_methods[i];
        struct RClass *owner = string;
        mrb_method_t m = mrb_method_search_vm(mrb, &owner, mrb_intern_cstr(mrb, method.name));
        if (MRB_METHOD_UNDEF_P(m) || !MRB_METHOD_CFUNC_P(m)) {
            mrb_raisef(mrb, E_RUNTIME_ERROR, "String#%s is not native: patterns cannot be added to it", method.name);
        }
        // Every interpreter in the process has the same native functions.
        method.native = MRB_METHOD_CFUNC(m);
        mrb_define_method(mrb, string, method.name, wrappers[i], MRB_ARGS_ANY());
    }
    mrb_define_method(mrb, string, "__start_with_without_pattern?", string_pattern_methods[5].native, MRB_ARGS_ANY());
}

void text_lines_init(mrb_state *mrb);
void text_unicode_init(mrb_state *mrb);

// Regexp.__back_ref(which): what $1..$n (an Integer), $&, $`, $' and $+
// (their Symbols) read; the compiler turns each into this call.
static mrb_value regexp_s_back_ref(mrb_state *mrb, mrb_value klass) {
    mrb_value which = mrb_get_arg1(mrb);
    mrb_value match = mrb_frame_match_get(mrb, mrb->c->ci);
    if (!mrb_data_p(match) || DATA_TYPE(match) != &match_data_type) return mrb_nil_value();
    MatchDataData *data = static_cast<MatchDataData *>(DATA_PTR(match));
    mrb_value str = match_data_string_of(data);
    mrb_int group = 0, from = -1, to = -1;
    if (mrb_integer_p(which)) {
        group = mrb_integer(which);
    } else if (mrb_symbol_p(which)) {
        const char *name = mrb_sym_name(mrb, mrb_symbol(which));
        switch (name[1]) {
        case '`': from = 0; to = data->offsets[0]; break;
        case '\'': from = data->offsets[1]; to = RSTRING_LEN(str); break;
        case '+':
            for (group = data->num_regs - 1; group > 0 && data->offsets[2 * group] < 0; group--) {}
            if (group == 0) return mrb_nil_value();
            break;
        default: break;
        }
    }
    if (from < 0) {
        if (group < 0 || group >= data->num_regs || data->offsets[2 * group] < 0) return mrb_nil_value();
        from = data->offsets[2 * group];
        to = data->offsets[2 * group + 1];
    }
    return mrb_str_byte_subseq(mrb, str, from, to - from);
}

// Regexp.__match_pass_through(mod, *names): the named Ruby methods of mod
// read and set their caller's $~, as native methods do.
static mrb_value regexp_s_match_pass_through(mrb_state *mrb, mrb_value klass) {
    mrb_value mod;
    const mrb_value *names;
    mrb_int count;
    mrb_get_args(mrb, "C*", &mod, &names, &count);
    for (mrb_int i = 0; i < count; i++) {
        mrb_sym name = mrb_obj_to_sym(mrb, names[i]);
        struct RClass *owner = mrb_class_ptr(mod);
        mrb_method_t method = mrb_method_search_vm(mrb, &owner, name);
        if (MRB_METHOD_UNDEF_P(method)) mrb_raisef(mrb, E_NAME_ERROR, "undefined method '%n' for %v", name, mod);
        if (!MRB_METHOD_PROC_P(method)) continue;
        mrb_frame_match_pass_through(mrb, MRB_METHOD_PROC(method));
    }
    return mrb_nil_value();
}

// String#=~ and String#match with a Regexp go straight to it.
static mrb_value string_match_operator(mrb_state *mrb, mrb_value self) {
    mrb_value pattern = mrb_get_arg1(mrb);
    if (mrb_string_p(pattern)) mrb_raise(mrb, E_TYPE_ERROR, "type mismatch: String given");
    if (mrb_nil_p(pattern)) return pattern;
    // A plain Regexp matches here, without a second method call.
    if (mrb_data_p(pattern) && DATA_TYPE(pattern) == &regexp_type && DATA_PTR(pattern) &&
        mrb_obj_class(mrb, pattern) == static_cast<RegexpData *>(DATA_PTR(pattern))->regexp_class) {
        return regexp_match_position(mrb, pattern, self);
    }
    return mrb_funcall_id(mrb, pattern, MRB_OPSYM(match), 1, self);
}

extern "C" void mrb_moonforge_text_gem_init(mrb_state *mrb) {
    static bool onig_ready = [] {
        OnigEncoding encodings[1] = {ONIG_ENCODING_UTF8};
        return onig_initialize(encodings, 1) == ONIG_NORMAL;
    }();
    if (!onig_ready) mrb_raise(mrb, E_RUNTIME_ERROR, "Oniguruma failed to initialise");
    mrb_regexp_literal_check = regexp_literal_check;
    mrb_data_type_set_mark(&match_data_type, match_data_mark);

    struct RClass *regexp = mrb_define_class(mrb, "Regexp", mrb->object_class);
    MRB_SET_INSTANCE_TT(regexp, MRB_TT_DATA);
    struct RClass *regexp_error = mrb_define_class(mrb, "RegexpError", mrb->eStandardError_class);
    mrb_define_class_under(mrb, regexp, "TimeoutError", regexp_error);
    mrb_define_const(mrb, regexp, "IGNORECASE", mrb_int_value(mrb, REGEXP_IGNORECASE));
    mrb_define_const(mrb, regexp, "EXTENDED", mrb_int_value(mrb, REGEXP_EXTENDED));
    mrb_define_const(mrb, regexp, "MULTILINE", mrb_int_value(mrb, REGEXP_MULTILINE));
    mrb_define_method(mrb, regexp, "initialize", regexp_initialize, MRB_ARGS_ARG(1, 2));
    mrb_define_method(mrb, regexp, "initialize_copy", regexp_initialize_copy, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, regexp, "compile", regexp_s_compile, MRB_ARGS_ARG(1, 2));
    mrb_define_class_method(mrb, regexp, "escape", regexp_s_escape, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, regexp, "__back_ref", regexp_s_back_ref, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, regexp, "__match_pass_through", regexp_s_match_pass_through, MRB_ARGS_ANY());
    mrb_define_class_method(mrb, regexp, "quote", regexp_s_escape, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, regexp, "__byte_offset", regexp_s_byte_offset, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, regexp, "options", regexp_options, MRB_ARGS_NONE());
    mrb_define_method(mrb, regexp, "__search", regexp_search, MRB_ARGS_ARG(2, 2));
    mrb_define_method(mrb, regexp, "match", regexp_match, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, regexp, "=~", regexp_match_operator, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, regexp, "===", regexp_case_equal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, regexp, "__scan", regexp_scan, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, regexp, "__match_start", regexp_match_start, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, regexp, "__substitute", regexp_substitute, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, regexp, "__split", regexp_split, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, regexp, "match?", regexp_match_p, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, regexp, "__names", regexp_names, MRB_ARGS_NONE());

    struct RClass *match = mrb_define_class(mrb, "MatchData", mrb->object_class);
    MRB_SET_INSTANCE_TT(match, MRB_TT_DATA);
    mrb_undef_class_method(mrb, match, "new");
    mrb_define_method(mrb, match, "size", match_data_size, MRB_ARGS_NONE());
    mrb_define_method(mrb, match, "length", match_data_size, MRB_ARGS_NONE());
    mrb_define_method(mrb, match, "__byte_range", match_data_byte_range, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, match, "__group_text", match_data_group_text, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, match, "[]", match_data_aref, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, match, "begin", match_data_begin, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, match, "end", match_data_end, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, match, "string", match_data_string, MRB_ARGS_NONE());
    mrb_define_method(mrb, match, "regexp", match_data_regexp, MRB_ARGS_NONE());
    mrb_define_method(mrb, match, "initialize_copy", match_data_initialize_copy, MRB_ARGS_REQ(1));

    string_wrap_pattern_methods(mrb);
    mrb_define_method(mrb, mrb->string_class, "=~", string_match_operator, MRB_ARGS_REQ(1));
    text_lines_init(mrb);
    text_unicode_init(mrb);
}

extern "C" void mrb_moonforge_text_gem_final(mrb_state *mrb) {}
