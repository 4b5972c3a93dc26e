// Line splitting for String#each_line and #lines: one pass over the bytes
// with memmem, so a large text costs time in proportion to its size (the
// character offsets the generic version used made it quadratic on UTF-8).
// Depends on mruby's C API only.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include <string.h>

// String#__line_array(separator, chomp): the lines each_line yields, as
// Ruby splits them. An empty separator is paragraph mode: lines end at two
// or more newlines, the extra ones belong to no line.
static mrb_value lines_array(mrb_state *mrb, mrb_value self) {
    mrb_value sep;
    mrb_bool chomp = FALSE;
    mrb_get_args(mrb, "o|b", &sep, &chomp);
    mrb_value lines = mrb_ary_new(mrb);
    mrb_int len = RSTRING_LEN(self);
    if (len == 0) return lines;
    if (mrb_nil_p(sep)) {
        mrb_ary_push(mrb, lines, mrb_str_dup(mrb, self));
        return lines;
    }
    sep = mrb_ensure_string_type(mrb, sep);
    bool paragraph = RSTRING_LEN(sep) == 0;
    const char *sep_ptr = paragraph ? "\n\n" : RSTRING_PTR(sep);
    mrb_int sep_len = paragraph ? 2 : RSTRING_LEN(sep);
    bool newline = !paragraph && sep_len == 1 && sep_ptr[0] == '\n';
    // The block may change the string; the lines come from this copy.
    mrb_value text = mrb_str_dup(mrb, self);
    int arena = mrb_gc_arena_save(mrb);
    mrb_int start = 0;
    while (start < len) {
        const char *p = RSTRING_PTR(text);
        const char *found = static_cast<const char *>(memmem(p + start, len - start, sep_ptr, sep_len));
        if (!found) break;
        mrb_int at = found - p;
        mrb_int next = at + sep_len;
        mrb_int finish = next;
        if (paragraph) {
            while (next < len && p[next] == '\n') next++;
            if (chomp) finish = at + 1;
        } else if (chomp) {
            finish = (newline && at > start && p[at - 1] == '\r') ? at - 1 : at;
        }
        mrb_ary_push(mrb, lines, mrb_str_byte_subseq(mrb, text, start, finish - start));
        mrb_gc_arena_restore(mrb, arena);
        start = next;
    }
    if (start < len) mrb_ary_push(mrb, lines, mrb_str_byte_subseq(mrb, text, start, len - start));
    return lines;
}

void text_lines_init(mrb_state *mrb) {
    mrb_define_method(mrb, mrb->string_class, "__line_array", lines_array, MRB_ARGS_ARG(1, 1));
}
