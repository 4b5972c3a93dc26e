// String methods that work on characters of UTF-8 text rather than bytes:
// case mapping (upcase, downcase, capitalize, swapcase, casecmp?) and
// normalisation through utf8proc's Unicode tables, and the character-set
// methods (tr, tr_s, delete, squeeze, count) with ranges and negation over
// code points. Text that is not valid UTF-8 raises ArgumentError, as Ruby
// does. Depends on mruby's C API and libutf8proc.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include <utf8proc.h>

#include "text.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

struct UnicodeRange {
    int32_t lo, hi;
};

// A character set of tr/delete/count: ranges in their written order (tr
// maps by position in that order), negated by a leading ^.
struct UnicodeSet {
    std::vector<UnicodeRange> ranges;
    bool negate;
};

static void unicode_invalid(mrb_state *mrb) { mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid byte sequence in UTF-8"); }

static bool unicode_binary(mrb_value str) { return RSTR_BINARY_P(mrb_str_ptr(str)) != 0; }

static bool unicode_ascii_only(mrb_value str) {
    const char *p = RSTRING_PTR(str);
    for (mrb_int i = 0; i < RSTRING_LEN(str); i++) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    }
    return true;
}

// Code points of str, or the bytes of a binary string; raises for bytes
// that are not UTF-8.
static std::vector<int32_t> unicode_decode(mrb_state *mrb, mrb_value str) {
    const utf8proc_uint8_t *p = reinterpret_cast<const utf8proc_uint8_t *>(RSTRING_PTR(str));
    utf8proc_ssize_t len = RSTRING_LEN(str);
    std::vector<int32_t> out;
    out.reserve(len);
    bool binary = unicode_binary(str);
    while (len > 0) {
        if (*p < 0x80 || binary) {
            out.push_back(*p++);
            len--;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, len, &cp);
        if (n <= 0) unicode_invalid(mrb);
        out.push_back(cp);
        p += n;
        len -= n;
    }
    return out;
}

static void unicode_append(std::string &out, int32_t cp) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char *>(buf), n);
}

// cp as UTF-8, or as one byte in binary text.
static void unicode_append_in(std::string &out, int32_t cp, bool binary) {
    if (binary) out += static_cast<char>(cp);
    else unicode_append(out, cp);
}

static mrb_value unicode_string(mrb_state *mrb, const std::string &text, bool binary = false) {
    mrb_value str = mrb_str_new(mrb, text.data(), text.size());
    if (binary) RSTR_SET_BINARY_FLAG(mrb_str_ptr(str));
    return str;
}

// The bang methods: self takes the new text, or nil when nothing changed.
static mrb_value unicode_replace(mrb_state *mrb, mrb_value self, mrb_value text) {
    mrb_str_modify(mrb, mrb_str_ptr(self));
    if (RSTRING_LEN(text) == RSTRING_LEN(self) && memcmp(RSTRING_PTR(text), RSTRING_PTR(self), RSTRING_LEN(text)) == 0) {
        return mrb_nil_value();
    }
    mrb_funcall_id(mrb, self, mrb_intern_lit(mrb, "replace"), 1, text);
    return self;
}

enum UnicodeCase { CASE_UP, CASE_DOWN, CASE_CAPITALIZE, CASE_SWAP };

static bool unicode_ascii_option(mrb_state *mrb) {
    mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    for (mrb_int i = 0; i < argc; i++) {
        if (mrb_symbol_p(argv[i]) && mrb_symbol(argv[i]) == mrb_intern_lit(mrb, "ascii")) return true;
    }
    return false;
}

// The full case folding of cp when it is more than one character (ß: "ss",
// ﬁ: "fi", İ: "i̇"), else 0. utf8proc's case tables map one character to
// one; the full mappings of Unicode's special casing reach us through folding.
static int unicode_multi_fold(int32_t cp, int32_t fold[4]) {
    int boundclass = UTF8PROC_BOUNDCLASS_START;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, fold, 4, UTF8PROC_CASEFOLD, &boundclass);
    return n > 1 && n <= 4 ? static_cast<int>(n) : 0;
}

static void unicode_append_upcase(std::string &out, int32_t cp) {
    int32_t fold[4];
    int n;
    // A lowercase or title letter without a single capital upcases through
    // its folding: ß to SS, ﬁ to FI, ŉ to ʼN, ᾳ to ΑΙ.
    utf8proc_category_t category = utf8proc_category(cp);
    if ((category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT) && (n = unicode_multi_fold(cp, fold)) > 0) {
        for (int k = 0; k < n; k++) unicode_append(out, utf8proc_toupper(fold[k]));
        return;
    }
    unicode_append(out, utf8proc_toupper(cp));
}

static void unicode_append_downcase(std::string &out, int32_t cp) {
    int32_t fold[4];
    int32_t lower = utf8proc_tolower(cp);
    int n;
    // A capital whose folding begins with its lowercase letter keeps the
    // rest too: İ downcases to i and a combining dot above.
    if (lower != cp && (n = unicode_multi_fold(cp, fold)) > 0 && fold[0] == lower) {
        for (int k = 0; k < n; k++) unicode_append(out, fold[k]);
        return;
    }
    unicode_append(out, lower);
}

static void unicode_append_titlecase(std::string &out, int32_t cp) {
    int32_t fold[4];
    int32_t title = utf8proc_totitle(cp);
    int n;
    // Without a title letter of its own (none, or only a capital: ß has ẞ),
    // the folding's first cased character becomes one: ß to Ss, ﬁ to Fi,
    // ŉ to ʼN. ᾳ has its own: ᾼ.
    if ((title == cp || utf8proc_category(title) == UTF8PROC_CATEGORY_LU) &&
        utf8proc_category(cp) == UTF8PROC_CATEGORY_LL && (n = unicode_multi_fold(cp, fold)) > 0) {
        bool done = false;
        for (int k = 0; k < n; k++) {
            int32_t t = done ? fold[k] : utf8proc_totitle(fold[k]);
            if (t != fold[k]) done = true;
            unicode_append(out, t);
        }
        return;
    }
    unicode_append(out, title);
}

// A title-case letter swaps the case of each letter it is made of, composed
// again: ǅ (D and ž) becomes dŽ, ᾈ (Ἀ and a subscript iota) ἀΙ.
static void unicode_append_swapped_title(std::string &out, int32_t cp) {
    int32_t parts[8];
    int boundclass = UTF8PROC_BOUNDCLASS_START;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, parts, 8, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT), &boundclass);
    if (n <= 0 || n > 8) {
        unicode_append(out, utf8proc_tolower(cp));
        return;
    }
    std::string swapped;
    for (utf8proc_ssize_t k = 0; k < n; k++) {
        int32_t upper = utf8proc_toupper(parts[k]);
        unicode_append(swapped, upper != parts[k] ? upper : utf8proc_tolower(parts[k]));
    }
    utf8proc_uint8_t *composed = nullptr;
    utf8proc_ssize_t len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(swapped.data()), swapped.size(), &composed,
                                        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (len >= 0) out.append(reinterpret_cast<const char *>(composed), len);
    else out += swapped;
    free(composed);
}

static void unicode_append_case(std::string &out, int32_t cp, int how, bool first) {
    switch (how) {
    case CASE_UP: unicode_append_upcase(out, cp); break;
    case CASE_DOWN: unicode_append_downcase(out, cp); break;
    case CASE_CAPITALIZE:
        if (first) unicode_append_titlecase(out, cp);
        else unicode_append_downcase(out, cp);
        break;
    default:
        if (utf8proc_category(cp) == UTF8PROC_CATEGORY_LT) unicode_append_swapped_title(out, cp);
        else if (utf8proc_toupper(cp) != cp || utf8proc_category(cp) == UTF8PROC_CATEGORY_LL) unicode_append_upcase(out, cp);
        else unicode_append_downcase(out, cp);
        break;
    }
}

static mrb_value unicode_case_text(mrb_state *mrb, mrb_value self, int how) {
    bool ascii = unicode_ascii_option(mrb);
    const char *p = RSTRING_PTR(self);
    mrb_int len = RSTRING_LEN(self);
    mrb_int i = 0;
    bool binary = unicode_binary(self);
    while (i < len && static_cast<unsigned char>(p[i]) < 0x80) i++;
    if (i == len || binary) {
        // ASCII text, the common case, and binary strings: byte by byte,
        // ASCII letters only.
        mrb_value out = mrb_str_new(mrb, p, len);
        if (binary) RSTR_SET_BINARY_FLAG(mrb_str_ptr(out));
        char *q = RSTRING_PTR(out);
        for (mrb_int j = 0; j < len; j++) {
            char c = q[j];
            bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
            bool up = how == CASE_UP || (how == CASE_CAPITALIZE && j == 0) || (how == CASE_SWAP && lower);
            if (up && lower) q[j] = static_cast<char>(c - 32);
            else if (!up && upper) q[j] = static_cast<char>(c + 32);
        }
        return out;
    }
    std::vector<int32_t> cps = unicode_decode(mrb, self);
    std::string out;
    out.reserve(RSTRING_LEN(self));
    for (size_t i = 0; i < cps.size(); i++) {
        int32_t cp = cps[i];
        if (ascii && cp >= 0x80) unicode_append(out, cp);
        else unicode_append_case(out, cp, how, i == 0);
    }
    return unicode_string(mrb, out);
}

static mrb_value unicode_upcase(mrb_state *mrb, mrb_value self) { return unicode_case_text(mrb, self, CASE_UP); }
static mrb_value unicode_downcase(mrb_state *mrb, mrb_value self) { return unicode_case_text(mrb, self, CASE_DOWN); }
static mrb_value unicode_capitalize(mrb_state *mrb, mrb_value self) { return unicode_case_text(mrb, self, CASE_CAPITALIZE); }
static mrb_value unicode_swapcase(mrb_state *mrb, mrb_value self) { return unicode_case_text(mrb, self, CASE_SWAP); }
static mrb_value unicode_upcase_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_case_text(mrb, self, CASE_UP));
}
static mrb_value unicode_downcase_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_case_text(mrb, self, CASE_DOWN));
}
static mrb_value unicode_capitalize_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_case_text(mrb, self, CASE_CAPITALIZE));
}
static mrb_value unicode_swapcase_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_case_text(mrb, self, CASE_SWAP));
}

// utf8proc_map with the given options; raises for invalid text.
static mrb_value unicode_map(mrb_state *mrb, mrb_value str, int options) {
    utf8proc_uint8_t *out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(RSTRING_PTR(str)), RSTRING_LEN(str),
                                      &out, static_cast<utf8proc_option_t>(options));
    if (n < 0) unicode_invalid(mrb);
    mrb_value result = mrb_str_new(mrb, reinterpret_cast<const char *>(out), n);
    free(out);
    return result;
}

// String#casecmp?(other): equal under Unicode case folding; nil for a
// non-String.
static mrb_value unicode_casecmp_p(mrb_state *mrb, mrb_value self) {
    mrb_value other = mrb_get_arg1(mrb);
    if (!mrb_string_p(other)) return mrb_nil_value();
    if (unicode_binary(self) || unicode_binary(other)) {
        // Binary text compares its ASCII letters without case; non-ASCII
        // bytes against another encoding's text do not compare at all.
        if (unicode_binary(self) != unicode_binary(other) && !unicode_ascii_only(self) && !unicode_ascii_only(other)) {
            return mrb_nil_value();
        }
        mrb_int len = RSTRING_LEN(self);
        if (len != RSTRING_LEN(other)) return mrb_false_value();
        const char *x = RSTRING_PTR(self), *y = RSTRING_PTR(other);
        for (mrb_int i = 0; i < len; i++) {
            unsigned char c = static_cast<unsigned char>(x[i]), d = static_cast<unsigned char>(y[i]);
            if (c >= 'A' && c <= 'Z') c += 32;
            if (d >= 'A' && d <= 'Z') d += 32;
            if (c != d) return mrb_false_value();
        }
        return mrb_true_value();
    }
    mrb_value a = unicode_map(mrb, self, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    mrb_value b = unicode_map(mrb, other, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    return mrb_bool_value(mrb_str_equal(mrb, a, b));
}

// String#unicode_normalize(form = :nfc)
static mrb_value unicode_normalize(mrb_state *mrb, mrb_value self) {
    mrb_sym form = mrb_intern_lit(mrb, "nfc");
    mrb_get_args(mrb, "|n", &form);
    if (unicode_binary(self)) {
        struct RClass *error = mrb_class_get_under(mrb, mrb_class_get(mrb, "Encoding"), "CompatibilityError");
        mrb_raise(mrb, error, "Unicode Normalization not appropriate for ASCII-8BIT");
    }
    int options = UTF8PROC_STABLE;
    if (form == mrb_intern_lit(mrb, "nfc")) options |= UTF8PROC_COMPOSE;
    else if (form == mrb_intern_lit(mrb, "nfd")) options |= UTF8PROC_DECOMPOSE;
    else if (form == mrb_intern_lit(mrb, "nfkc")) options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
    else if (form == mrb_intern_lit(mrb, "nfkd")) options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
    else mrb_raisef(mrb, E_ARGUMENT_ERROR, "Invalid normalization form %n.", form);
    return unicode_map(mrb, self, options);
}

// Reads a set such as "a-zé", "^0-9" or "a\-z" (a backslash takes the next
// character as itself) for the characters of str; a set of non-ASCII text
// in another encoding than str's raises Encoding::CompatibilityError.
static UnicodeSet unicode_parse_set(mrb_state *mrb, mrb_value str, mrb_value set_text, bool allow_negate) {
    mrb_ensure_string_type(mrb, set_text);
    mrb_str_binary_join_p(mrb, str, set_text);
    std::vector<int32_t> cps = unicode_decode(mrb, set_text);
    UnicodeSet set;
    set.negate = false;
    size_t i = 0;
    if (allow_negate && cps.size() > 1 && cps[0] == '^') {
        set.negate = true;
        i = 1;
    }
    while (i < cps.size()) {
        int32_t lo = cps[i];
        if (lo == '\\' && i + 1 < cps.size()) lo = cps[++i];
        i++;
        if (i + 1 < cps.size() && cps[i] == '-') {
            int32_t hi = cps[i + 1];
            size_t after = i + 2;
            if (hi == '\\' && after < cps.size()) hi = cps[after++];
            if (hi < lo) {
                std::string range;
                unicode_append(range, lo);
                range += '-';
                unicode_append(range, hi);
                mrb_raisef(mrb, E_ARGUMENT_ERROR, "invalid range \"%s\" in string transliteration", range.c_str());
            }
            set.ranges.push_back({lo, hi});
            i = after;
        } else {
            set.ranges.push_back({lo, lo});
        }
    }
    return set;
}

static bool unicode_set_has(const UnicodeSet &set, int32_t cp) {
    bool in = false;
    for (const UnicodeRange &r : set.ranges) {
        if (cp >= r.lo && cp <= r.hi) {
            in = true;
            break;
        }
    }
    return in != set.negate;
}

// Sets of delete/squeeze/count: a character counts when every set has it.
static std::vector<UnicodeSet> unicode_sets_from_args(mrb_state *mrb, mrb_value self, bool need_one) {
    mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    if (need_one && argc == 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given 0, expected 1+)");
    std::vector<UnicodeSet> sets;
    for (mrb_int i = 0; i < argc; i++) sets.push_back(unicode_parse_set(mrb, self, argv[i], true));
    return sets;
}

static bool unicode_sets_have(const std::vector<UnicodeSet> &sets, int32_t cp) {
    for (const UnicodeSet &set : sets) {
        if (!unicode_set_has(set, cp)) return false;
    }
    return true;
}

static mrb_value unicode_count(mrb_state *mrb, mrb_value self) {
    std::vector<UnicodeSet> sets = unicode_sets_from_args(mrb, self, true);
    mrb_int n = 0;
    for (int32_t cp : unicode_decode(mrb, self)) n += unicode_sets_have(sets, cp);
    return mrb_int_value(mrb, n);
}

static mrb_value unicode_delete_text(mrb_state *mrb, mrb_value self) {
    std::vector<UnicodeSet> sets = unicode_sets_from_args(mrb, self, true);
    std::string out;
    bool binary = unicode_binary(self);
    for (int32_t cp : unicode_decode(mrb, self)) {
        if (!unicode_sets_have(sets, cp)) unicode_append_in(out, cp, binary);
    }
    return unicode_string(mrb, out, binary);
}

static mrb_value unicode_squeeze_text(mrb_state *mrb, mrb_value self) {
    std::vector<UnicodeSet> sets = unicode_sets_from_args(mrb, self, false);
    std::string out;
    int32_t last = -1;
    bool binary = unicode_binary(self);
    for (int32_t cp : unicode_decode(mrb, self)) {
        if (cp == last && unicode_sets_have(sets, cp)) continue;
        unicode_append_in(out, cp, binary);
        last = cp;
    }
    return unicode_string(mrb, out, binary);
}

static mrb_value unicode_delete(mrb_state *mrb, mrb_value self) { return unicode_delete_text(mrb, self); }
static mrb_value unicode_delete_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_delete_text(mrb, self));
}
static mrb_value unicode_squeeze(mrb_state *mrb, mrb_value self) { return unicode_squeeze_text(mrb, self); }
static mrb_value unicode_squeeze_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_squeeze_text(mrb, self));
}

// Position of cp in the set's characters in written order, or -1.
static int64_t unicode_set_index(const UnicodeSet &set, int32_t cp) {
    int64_t base = 0;
    for (const UnicodeRange &r : set.ranges) {
        if (cp >= r.lo && cp <= r.hi) return base + (cp - r.lo);
        base += static_cast<int64_t>(r.hi) - r.lo + 1;
    }
    return -1;
}

static int32_t unicode_set_at(const UnicodeSet &set, int64_t index) {
    int32_t last = 0;
    for (const UnicodeRange &r : set.ranges) {
        int64_t size = static_cast<int64_t>(r.hi) - r.lo + 1;
        if (index < size) return static_cast<int32_t>(r.lo + index);
        index -= size;
        last = r.hi;
    }
    return last; // past the end: the last character repeats
}

// tr and tr_s: characters of from become the character at the same place
// in to (its last one past its end); with ^from, every other character
// becomes to's last. An empty to deletes. squeeze folds runs of the same
// translated character (tr_s).
static mrb_value unicode_tr_text(mrb_state *mrb, mrb_value self, bool squeeze) {
    mrb_value from_spec, to_spec;
    mrb_get_args(mrb, "SS", &from_spec, &to_spec);
    UnicodeSet from = unicode_parse_set(mrb, self, from_spec, true);
    UnicodeSet to = unicode_parse_set(mrb, self, to_spec, false);
    std::string out;
    bool binary = unicode_binary(self);
    bool last_translated = false;
    int32_t last = -1;
    for (int32_t cp : unicode_decode(mrb, self)) {
        bool translate = unicode_set_has(from, cp);
        if (!translate) {
            unicode_append_in(out, cp, binary);
            last_translated = false;
            continue;
        }
        if (to.ranges.empty()) continue;
        int32_t mapped;
        if (from.negate) {
            mapped = to.ranges.back().hi;
        } else {
            mapped = unicode_set_at(to, unicode_set_index(from, cp));
        }
        if (squeeze && last_translated && mapped == last) continue;
        unicode_append_in(out, mapped, binary);
        last_translated = true;
        last = mapped;
    }
    return unicode_string(mrb, out, binary);
}

static mrb_value unicode_tr(mrb_state *mrb, mrb_value self) { return unicode_tr_text(mrb, self, false); }
static mrb_value unicode_tr_s(mrb_state *mrb, mrb_value self) { return unicode_tr_text(mrb, self, true); }
static mrb_value unicode_tr_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_tr_text(mrb, self, false));
}
static mrb_value unicode_tr_s_bang(mrb_state *mrb, mrb_value self) {
    return unicode_replace(mrb, self, unicode_tr_text(mrb, self, true));
}

int text_utf8_piece(const unsigned char *p, const unsigned char *end) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 1;
    else if (c == 0xe0) { need = 2; lo = 0xa0; }
    else if (c == 0xed) { need = 2; hi = 0x9f; }
    else if (c >= 0xe1 && c <= 0xef) need = 2;
    else if (c == 0xf0) { need = 3; lo = 0x90; }
    else if (c == 0xf4) { need = 3; hi = 0x8f; }
    else if (c >= 0xf1 && c <= 0xf3) need = 3;
    else return -1;
    int have = 0;
    while (have < need && p + 1 + have < end) {
        unsigned char b = p[1 + have];
        if (have == 0 ? (b < lo || b > hi) : (b & 0xc0) != 0x80) break;
        have++;
    }
    return have == need ? need + 1 : -(have + 1);
}

static mrb_value unicode_valid_encoding_p(mrb_state *mrb, mrb_value self) {
    if (unicode_binary(self)) return mrb_true_value();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTRING_PTR(self));
    const unsigned char *end = p + RSTRING_LEN(self);
    while (p < end) {
        int n = text_utf8_piece(p, end);
        if (n < 0) return mrb_false_value();
        p += n;
    }
    return mrb_true_value();
}

// String#scrub(replacement = "\uFFFD") { |bytes| ... }: every invalid piece
// replaced by the replacement or by what the block gives for its bytes.
static mrb_value unicode_scrub(mrb_state *mrb, mrb_value self) {
    mrb_value replacement = mrb_nil_value(), block;
    mrb_get_args(mrb, "|S!&", &replacement, &block);
    if (unicode_binary(self)) return mrb_str_dup(mrb, self);
    const char *start = RSTRING_PTR(self);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(start);
    const unsigned char *end = p + RSTRING_LEN(self);
    mrb_value out = mrb_str_new_capa(mrb, RSTRING_LEN(self));
    const unsigned char *run = p;
    while (p < end) {
        int n = text_utf8_piece(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        mrb_str_cat(mrb, out, reinterpret_cast<const char *>(run), p - run);
        if (!mrb_nil_p(block)) {
            mrb_value bytes = mrb_str_new(mrb, reinterpret_cast<const char *>(p), -n);
            mrb_str_cat_str(mrb, out, mrb_ensure_string_type(mrb, mrb_yield(mrb, block, bytes)));
        } else if (!mrb_nil_p(replacement)) {
            mrb_str_cat_str(mrb, out, replacement);
        } else {
            mrb_str_cat_lit(mrb, out, "\xEF\xBF\xBD");
        }
        p += -n;
        run = p;
        // The block may have changed the string.
        if (RSTRING_PTR(self) != start) mrb_raise(mrb, E_RUNTIME_ERROR, "string modified during scrub");
    }
    mrb_str_cat(mrb, out, reinterpret_cast<const char *>(run), p - run);
    return out;
}

static mrb_value unicode_scrub_bang(mrb_state *mrb, mrb_value self) {
    mrb_value text = unicode_scrub(mrb, self);
    mrb_str_modify(mrb, mrb_str_ptr(self));
    mrb_funcall_id(mrb, self, mrb_intern_lit(mrb, "replace"), 1, text);
    return self;
}

// String#grapheme_clusters: the characters a reader sees (a letter with its
// combining marks, an emoji sequence, CR LF), by Unicode's grapheme break
// rules; a binary string's are its bytes, and a byte that is not UTF-8 is
// one of its own.
static mrb_value unicode_grapheme_clusters(mrb_state *mrb, mrb_value self) {
    mrb_value out = mrb_ary_new(mrb);
    const char *text = RSTRING_PTR(self);
    const utf8proc_uint8_t *p = reinterpret_cast<const utf8proc_uint8_t *>(text);
    utf8proc_ssize_t len = RSTRING_LEN(self), start = 0, pos = 0;
    bool binary = unicode_binary(self);
    utf8proc_int32_t state = 0, prev = -1;
    int ai = mrb_gc_arena_save(mrb);
    while (pos < len) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = binary ? 0 : utf8proc_iterate(p + pos, len - pos, &cp);
        bool single = n <= 0;
        if (single || (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state))) {
            if (pos > start) mrb_ary_push(mrb, out, unicode_string(mrb, std::string(text + start, pos - start), binary));
            start = pos;
        }
        if (single) {
            mrb_ary_push(mrb, out, unicode_string(mrb, std::string(text + pos, 1), binary));
            pos += 1;
            start = pos;
            prev = -1;
            state = 0;
        } else {
            prev = cp;
            pos += n;
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    if (pos > start) mrb_ary_push(mrb, out, unicode_string(mrb, std::string(text + start, pos - start), binary));
    return out;
}

// String#b: a binary copy.
static mrb_value unicode_b(mrb_state *mrb, mrb_value self) {
    mrb_value copy = mrb_str_dup(mrb, self);
    RSTR_SET_BINARY_FLAG(mrb_str_ptr(copy));
    return copy;
}

static mrb_value unicode_binary_p(mrb_state *mrb, mrb_value self) { return mrb_bool_value(unicode_binary(self)); }
static mrb_value unicode_ascii_only_p(mrb_state *mrb, mrb_value self) { return mrb_bool_value(unicode_ascii_only(self)); }

// String#__binary=(flag): force_encoding's change, in place.
static mrb_value unicode_set_binary(mrb_state *mrb, mrb_value self) {
    mrb_bool binary = mrb_test(mrb_get_arg1(mrb));
    struct RString *s = mrb_str_ptr(self);
    mrb_check_frozen(mrb, s);
    if (binary) RSTR_SET_BINARY_FLAG(s);
    else RSTR_UNSET_BINARY_FLAG(s);
    return self;
}

void text_unicode_init(mrb_state *mrb) {
    struct RClass *s = mrb->string_class;
    mrb_define_method(mrb, s, "upcase", unicode_upcase, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "downcase", unicode_downcase, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "capitalize", unicode_capitalize, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "swapcase", unicode_swapcase, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "upcase!", unicode_upcase_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "downcase!", unicode_downcase_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "capitalize!", unicode_capitalize_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "swapcase!", unicode_swapcase_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "casecmp?", unicode_casecmp_p, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, s, "unicode_normalize", unicode_normalize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, s, "count", unicode_count, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "delete", unicode_delete, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "delete!", unicode_delete_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "squeeze", unicode_squeeze, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "squeeze!", unicode_squeeze_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, s, "tr", unicode_tr, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, s, "tr!", unicode_tr_bang, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, s, "tr_s", unicode_tr_s, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, s, "tr_s!", unicode_tr_s_bang, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, s, "valid_encoding?", unicode_valid_encoding_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, s, "scrub", unicode_scrub, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, s, "scrub!", unicode_scrub_bang, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
    mrb_define_method(mrb, s, "b", unicode_b, MRB_ARGS_NONE());
    mrb_define_method(mrb, s, "grapheme_clusters", unicode_grapheme_clusters, MRB_ARGS_NONE());
    mrb_define_method(mrb, s, "ascii_only?", unicode_ascii_only_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, s, "__binary?", unicode_binary_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, s, "__binary=", unicode_set_binary, MRB_ARGS_REQ(1));
}
