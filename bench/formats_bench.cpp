// Parses a JSON or XML file into script values in a fresh interpreter and
// prints the best time of several runs in milliseconds:
//   bench_formats json|xml <file> [runs]
// Each run reads from memory (the file is loaded once), builds the whole
// value, and is then released with a full garbage collection outside the
// timing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include "bindings/json.h"
#include "bindings/xml.h"

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "json") != 0 && strcmp(argv[1], "xml") != 0)) {
        fprintf(stderr, "usage: %s json|xml <file> [runs]\n", argv[0]);
        return 2;
    }
    const bool json = strcmp(argv[1], "json") == 0;
    const int runs = argc > 3 ? atoi(argv[3]) : 3;
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    if (text.empty()) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    mrb_state *mrb = mrb_open();
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        const int ai = mrb_gc_arena_save(mrb);
        const auto t0 = std::chrono::steady_clock::now();
        mrb_value v = json ? json_parse(mrb, text.data(), text.size()) : xml_to_value(mrb, text.data(), text.size(), true);
        const auto t1 = std::chrono::steady_clock::now();
        if (mrb_nil_p(v)) {
            fprintf(stderr, "parse failed\n");
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best)
            best = ms;
        mrb_gc_arena_restore(mrb, ai);
        mrb_full_gc(mrb);
    }
    printf("%.1f\n", best);
    mrb_close(mrb);
    return 0;
}
