// Script values as a flat token text that a Python reference can produce
// too: n t f, i<integer>, d<float>, s<hex bytes>, y<symbol>, [ ... ],
// { key value ... } (String keys k<hex>). Floats are compared with a
// relative tolerance because word boxing drops their two lowest bits.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

inline std::string value_text_hex(const char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[(unsigned char)p[i] >> 4];
        out += digits[(unsigned char)p[i] & 15];
    }
    return out;
}

inline void value_text_append(mrb_state *mrb, mrb_value v, std::string &out, bool key = false)
{
    if (!out.empty())
        out += ' ';
    if (mrb_nil_p(v)) {
        out += 'n';
    } else if (mrb_true_p(v)) {
        out += 't';
    } else if (mrb_false_p(v)) {
        out += 'f';
    } else if (mrb_integer_p(v)) {
        out += 'i' + std::to_string((long long)mrb_integer(v));
    } else if (mrb_float_p(v)) {
        char buf[40];
        snprintf(buf, sizeof buf, "d%.17g", (double)mrb_float(v));
        out += buf;
    } else if (mrb_string_p(v)) {
        out += (key ? 'k' : 's') + value_text_hex(RSTRING_PTR(v), (size_t)RSTRING_LEN(v));
    } else if (mrb_symbol_p(v)) {
        out += 'y';
        out += mrb_sym_name(mrb, mrb_symbol(v));
    } else if (mrb_array_p(v)) {
        out += '[';
        for (mrb_int i = 0; i < RARRAY_LEN(v); i++)
            value_text_append(mrb, mrb_ary_entry(v, i), out);
        out += " ]";
    } else if (mrb_hash_p(v)) {
        out += '{';
        mrb_value keys = mrb_hash_keys(mrb, v);
        for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
            mrb_value k = mrb_ary_entry(keys, i);
            value_text_append(mrb, k, out, true);
            value_text_append(mrb, mrb_hash_get(mrb, v, k), out);
        }
        out += " }";
    } else {
        out += "?";
        out += mrb_obj_classname(mrb, v);
    }
}

inline std::string value_text(mrb_state *mrb, mrb_value v)
{
    std::string out;
    const int ai = mrb_gc_arena_save(mrb);
    value_text_append(mrb, v, out);
    mrb_gc_arena_restore(mrb, ai);
    return out;
}

// Equal token by token; d tokens within a relative 4e-15.
inline bool value_text_equal(const std::string &a, const std::string &b)
{
    std::istringstream sa(a), sb(b);
    std::string ta, tb;
    while (true) {
        const bool ha = (bool)(sa >> ta), hb = (bool)(sb >> tb);
        if (ha != hb)
            return false;
        if (!ha)
            return true;
        if (ta == tb)
            continue;
        if (ta[0] != 'd' || tb[0] != 'd')
            return false;
        const double x = strtod(ta.c_str() + 1, nullptr), y = strtod(tb.c_str() + 1, nullptr);
        // Subnormals lose more than two bits (4.9e-324 becomes 0.0).
        if (!(fabs(x - y) <= 4e-15 * fmax(fabs(x), fabs(y)) || fabs(x - y) < 1e-300))
            return false;
    }
}

// Runs python3 with the script on the input file; one output line per case.
inline std::vector<std::string> value_text_python(const std::string &script_path, const std::string &input_path)
{
    std::vector<std::string> lines;
    const std::string cmd = "python3 " + script_path + " " + input_path;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return lines;
    }
    std::string line;
    int c;
    while ((c = fgetc(p)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += (char)c;
        }
    }
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << cmd << " failed (python3 is installed by scripts/deps.sh)";
    return lines;
}
