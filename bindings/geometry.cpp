// Native rect overlap tests and searches of ORB::Geometry: the single test
// (intersect_rect?), first-hit and all-hit searches over a list and over a
// script-built quad tree, and two bulk operations (find_collisions,
// each_intersect_rect) that build a native quad tree for one call (recycled
// between calls). find_collisions answers in the tree's query order but
// finds the pairs on a uniform grid when the rects suit one. Each function is both a module function and an
// instance method of the module; the instance intersect_rect? uses the
// receiver as its first rect. Depends on mruby (values, method calls,
// Hashes, Arrays, the GC arena).
//
// Edges are computed in double from the script's numbers and compared as
// 32-bit floats, saturating beyond the float range. NaN and infinite inputs
// read as 0, every contact test is written in positive form, and the native
// tree and the script tree walk both have depth caps, so hostile numbers
// never hang the engine.
#include <float.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <SDL.h>

#include "bindings/ffi.h"
#include "bindings/ffi_internal.h"

#define GEOMETRY_DEFAULT_TOLERANCE 0.1f

// Insertion into the native tree stops descending here: a zero-size rect on
// a child's corner, or one too small to separate in 32-bit floats, would
// otherwise descend for ever.
#define GEOMETRY_TREE_MAX_DEPTH 24

// Script trees deeper than this are not searched further; the walk uses its
// own stack, so the cap bounds time, not the C stack.
#define GEOMETRY_SCRIPT_TREE_MAX_DEPTH 64

// Native trees kept for reuse, one per nesting level (a block given to
// each_intersect_rect may start another bulk operation).
#define GEOMETRY_TREE_POOL 4

// Nodes holding more entries than this get an index by left edge, so a
// query reads only the entries whose left edge can reach it. Rects that
// straddle a node's middle lines stay in that node, so the root and the
// nodes near it collect many.
#define GEOMETRY_NODE_INDEX_MIN 16

struct geometry_symbols {
    mrb_sym x, y, w, h, anchor_x, anchor_y;
    mrb_sym rect_keys[6];   // x, y, w, h, anchor_x, anchor_y
    mrb_sym node_keys[6];   // bounding_box, rects, top_left, top_right, bottom_left, bottom_right
    mrb_sym call, using_;
    mrb_sym bounding_box, rects, top_left, top_right, bottom_left, bottom_right;
};

static geometry_symbols geo;

// A rect read from a script value, with its anchors applied.
struct geometry_rect {
    float left, bottom, right, top;
    bool invalid;
};

// A plain rect (no anchors) as stored in and queried against the native tree.
struct geometry_box {
    float x, y, r, t;   // r = x + w, t = y + h, computed once in float
};

struct geometry_entry {
    geometry_box box;
    mrb_value element;
    int node;   // the node that holds it
};

struct geometry_node {
    geometry_box box;
    float w, h;
    int start, count;   // the node's entries in packed, in insertion order
    int child[4];       // children 1 to 4, -1 until an entry goes there
    int indexed;        // start of the node's entries in the left-edge index, -1 without one
    float max_w;        // widest entry of an indexed node
};

// Once built, the entries of each node lie side by side (packed boxes and
// their entry numbers), so a query scans memory in order instead of
// chasing one list per node.
struct geometry_tree {
    std::vector<geometry_node> nodes;
    std::vector<geometry_entry> entries;
    std::vector<geometry_box> packed;
    std::vector<int> packed_entry;
    std::vector<float> index_left;   // left edges, ascending per indexed node
    std::vector<int> index_pos;      // their positions in packed
    std::vector<int> hits;           // positions matched in one indexed node
    std::vector<geometry_box> queries;
    std::vector<int> stack;
    // find_collisions' grid: each entry's place in query order, the cells'
    // entry lists (cell_start has one more slot than there are cells; the
    // boxes go into queries beside them) and sampled rect sizes.
    std::vector<uint64_t> order;     // UINT64_MAX until computed
    std::vector<int> first;          // each entry's first match, -1 for none
    std::vector<int> cell_ranges;    // each entry's cells: x0, x1, y0, y1
    std::vector<int> cell_start;
    std::vector<int> cell_items;
    std::vector<float> sizes;
};

static geometry_tree geometry_tree_pool[GEOMETRY_TREE_POOL];
static int geometry_tree_nesting;

// Number coercion

// Integer or Float as a double; NaN, infinities and anything else read as 0.
static inline __attribute__((always_inline)) double geometry_coerce(mrb_value v)
{
    if (mrb_integer_p(v)) {
        return (double)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        const double d = mrb_float(v);
        return isfinite(d) ? d : 0.0;
    }
    return 0.0;
}

// An edge computed in double as a 32-bit float; beyond the float range it
// saturates, so a huge box still covers everything inside it.
static float geometry_edge(double d)
{
    if (d != d) {
        return 0.0f;
    }
    if (d > FLT_MAX) {
        return FLT_MAX;
    }
    if (d < -FLT_MAX) {
        return -FLT_MAX;
    }
    return (float)d;
}

static bool geometry_numeric_p(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

static float geometry_tolerance(mrb_value v)
{
    if (mrb_integer_p(v) || (mrb_float_p(v) && isfinite(mrb_float(v)))) {
        return geometry_edge(geometry_coerce(v));
    }
    return GEOMETRY_DEFAULT_TOLERANCE;
}

// Reading rects

// A Hash of class Hash itself, without a singleton class: its x, y, w and
// h are its keys.
static bool geometry_plain_hash_p(mrb_state *mrb, mrb_value v)
{
    return mrb_hash_p(v) && mrb_hash_ptr(v)->c == mrb->hash_class;
}

static mrb_value geometry_send(mrb_state *mrb, mrb_value v, mrb_sym name)
{
    return mrb_funcall_argv(mrb, v, name, 0, NULL);
}

// One axis of a rect: its low and high edges from position, size and
// anchor (non-numbers read as 0).
static void geometry_span(mrb_value pos, mrb_value size, mrb_value anchor, float *lo, float *hi)
{
    const double d = geometry_coerce(size);
    const double low = geometry_coerce(pos) - d * geometry_coerce(anchor);
    *lo = geometry_edge(low);
    *hi = geometry_edge(low + d);
}

// Hash: Symbol keys; Array: invalid unless its first element is a number,
// then its methods; other objects: their methods, the anchors only when
// the object has them.
static geometry_rect geometry_read_rect(mrb_state *mrb, mrb_value v)
{
    geometry_rect r = {0, 0, 0, 0, true};
    mrb_value x, y, w, h, ax = mrb_nil_value(), ay = mrb_nil_value();
    if (mrb_hash_p(v)) {
        mrb_value f[6];
        mrb_hash_symbol_values(mrb, mrb_hash_ptr(v), geo.rect_keys, 6, f);
        x = f[0];
        y = f[1];
        w = f[2];
        h = f[3];
        ax = f[4];
        ay = f[5];
    } else {
        if (mrb_array_p(v) && (RARRAY_LEN(v) == 0 || !geometry_numeric_p(RARRAY_PTR(v)[0]))) {
            return r;
        }
        const int ai = mrb_gc_arena_save(mrb);
        x = geometry_send(mrb, v, geo.x);
        y = geometry_send(mrb, v, geo.y);
        w = geometry_send(mrb, v, geo.w);
        h = geometry_send(mrb, v, geo.h);
        if (mrb_respond_to(mrb, v, geo.anchor_x)) {
            ax = geometry_send(mrb, v, geo.anchor_x);
        }
        if (mrb_respond_to(mrb, v, geo.anchor_y)) {
            ay = geometry_send(mrb, v, geo.anchor_y);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    r.invalid = !(geometry_numeric_p(x) && geometry_numeric_p(y) && geometry_numeric_p(w) && geometry_numeric_p(h));
    geometry_span(x, w, ax, &r.left, &r.right);
    geometry_span(y, h, ay, &r.bottom, &r.top);
    return r;
}

// x, y, w, h through the methods (Hash keys for plain Hashes), no anchors.
static geometry_box geometry_read_box(mrb_state *mrb, mrb_value v)
{
    double x, y, w, h;
    if (geometry_plain_hash_p(mrb, v)) {
        mrb_value f[4];
        mrb_hash_symbol_values(mrb, mrb_hash_ptr(v), geo.rect_keys, 4, f);
        x = geometry_coerce(f[0]);
        y = geometry_coerce(f[1]);
        w = geometry_coerce(f[2]);
        h = geometry_coerce(f[3]);
    } else {
        const int ai = mrb_gc_arena_save(mrb);
        x = geometry_coerce(geometry_send(mrb, v, geo.x));
        y = geometry_coerce(geometry_send(mrb, v, geo.y));
        w = geometry_coerce(geometry_send(mrb, v, geo.w));
        h = geometry_coerce(geometry_send(mrb, v, geo.h));
        mrb_gc_arena_restore(mrb, ai);
    }
    return geometry_box{geometry_edge(x), geometry_edge(y), geometry_edge(x + w), geometry_edge(y + h)};
}

// The value whose rect is used for v: v itself, v.send(symbol) or
// using.call(v).
static mrb_value geometry_map(mrb_state *mrb, mrb_value using_, mrb_value v)
{
    if (mrb_nil_p(using_) || mrb_undef_p(using_)) {
        return v;
    }
    if (mrb_symbol_p(using_)) {
        return geometry_send(mrb, v, mrb_symbol(using_));
    }
    return mrb_funcall_argv(mrb, using_, geo.call, 1, &v);
}

// Overlap test

// Overlap by at least 2 t on both axes.
static bool geometry_overlap_span(float a_lo, float a_hi, float b_lo, float b_hi, float t)
{
    return b_lo + t <= a_hi - t && a_lo + t <= b_hi - t;
}

static bool geometry_overlap(const geometry_rect &a, const geometry_rect &b, float t)
{
    return geometry_overlap_span(a.left, a.right, b.left, b.right, t) &&
           geometry_overlap_span(a.bottom, a.top, b.bottom, b.top, t);
}

// Touching counts; no tolerance.
static bool geometry_touch(const geometry_box &a, const geometry_box &b)
{
    return a.x <= b.r && b.x <= a.r && a.y <= b.t && b.y <= a.t;
}

static void geometry_raise_invalid(mrb_state *mrb, const char *via, mrb_value one, mrb_value two)
{
    mrb_value msg = mrb_format(mrb,
                               "* ERROR: ~Geometry::intersect_rect?~%s\n"
                               "I was given arguments that look invalid.\n"
                               "** rect_one:\n%S\n"
                               "** rect_two:\n%S\n"
                               "** NOTE:\n"
                               "~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, "
                               "~:w~, and ~:h~ all of which must return ~Numeric~ values.",
                               via, mrb_obj_as_string(mrb, one), mrb_obj_as_string(mrb, two));
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, mnf_getargument_error(mrb), msg));
}

static bool geometry_checked_overlap(mrb_state *mrb, const char *via, mrb_value one, const geometry_rect &a,
                                     mrb_value two, const geometry_rect &b, float t)
{
    if (a.invalid || b.invalid) {
        geometry_raise_invalid(mrb, via, one, two);
    }
    return geometry_overlap(a, b, t);
}

static mrb_value geometry_intersect_rect_p(mrb_state *mrb, mrb_value self)
{
    mrb_value one, two, tol = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tol);
    const geometry_rect a = geometry_read_rect(mrb, one);
    const geometry_rect b = geometry_read_rect(mrb, two);
    return mrb_bool_value(geometry_checked_overlap(mrb, "", one, a, two, b, geometry_tolerance(tol)));
}

static mrb_value geometry_intersect_rect_p_instance(mrb_state *mrb, mrb_value self)
{
    mrb_value two, tol = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &two, &tol);
    const geometry_rect a = geometry_read_rect(mrb, self);
    const geometry_rect b = geometry_read_rect(mrb, two);
    return mrb_bool_value(geometry_checked_overlap(mrb, "", self, a, two, b, geometry_tolerance(tol)));
}

// Searches over a list

// geometry_overlap(a, geometry_read_rect(h), t) for a Hash h, with the y
// axis read only when the x axis overlaps: in a long list most rects miss
// on x. Sets *invalid (and answers false) when x, y, w or h is not a number.
static bool geometry_hash_overlap(mrb_state *mrb, mrb_value h, const geometry_rect &a, float t, bool *invalid)
{
    mrb_value v[6];
    mrb_hash_symbol_values(mrb, mrb_hash_ptr(h), geo.rect_keys, 6, v);
    *invalid = !(geometry_numeric_p(v[0]) && geometry_numeric_p(v[1]) && geometry_numeric_p(v[2]) &&
                 geometry_numeric_p(v[3]));
    if (*invalid) {
        return false;
    }
    float lo, hi;
    geometry_span(v[0], v[2], v[4], &lo, &hi);
    if (!geometry_overlap_span(a.left, a.right, lo, hi, t)) {
        return false;
    }
    geometry_span(v[1], v[3], v[5], &lo, &hi);
    return geometry_overlap_span(a.bottom, a.top, lo, hi, t);
}

static void geometry_raise_jagged(mrb_state *mrb, const char *name, mrb_value rect, mrb_int index, mrb_value element)
{
    mrb_value msg = mrb_format(mrb,
                               "* ERROR: ~Geometry::%s~\n"
                               "I was given arguments that look invalid.\n"
                               "** rect:\n%S\n"
                               "** rects at index [%d] is invalid:\n%S\n"
                               "** NOTE:\n"
                               "~%s~ must be given a rect and a list of rects. The list of rects must be "
                               "flattened/cannot be a jagged array.\n",
                               name, mrb_obj_as_string(mrb, rect), (int)index, mrb_obj_as_string(mrb, element), name);
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, mnf_getargument_error(mrb), msg));
}

// Walks rects for hits against rect (already mapped and read). Stops at the
// first hit unless all is set; hits go to out (when all) or are answered.
// The list is read by index each time, so a using: that changes it cannot
// make the walk read past its end.
static mrb_value geometry_search_list(mrb_state *mrb, const char *name, const char *via, mrb_value rect_value,
                                      const geometry_rect &rect, mrb_value rects, float t, mrb_value using_,
                                      mrb_value out)
{
    const bool all = !mrb_nil_p(out);
    const bool unmapped = mrb_nil_p(using_) || mrb_undef_p(using_);
    for (mrb_int i = 0; i < RARRAY_LEN(rects); i++) {
        mrb_value element = RARRAY_PTR(rects)[i];
        if (unmapped && geometry_plain_hash_p(mrb, element)) {
            // Reading a plain Hash runs no script code and allocates
            // nothing: no arena to restore, no element to protect.
            bool invalid;
            const bool hit = geometry_hash_overlap(mrb, element, rect, t, &invalid);
            if (invalid) {
                geometry_raise_invalid(mrb, via, rect_value, element);
            }
            if (hit) {
                if (!all) {
                    return element;
                }
                mrb_ary_push(mrb, out, element);
            }
            continue;
        }
        const int ai = mrb_gc_arena_save(mrb);
        if (mrb_nil_p(element)) {
            continue;
        }
        mrb_gc_protect(mrb, element);
        mrb_value mapped = geometry_map(mrb, using_, element);
        if (mrb_nil_p(mapped)) {
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        if (mrb_array_p(mapped) && (RARRAY_LEN(mapped) == 0 || !geometry_numeric_p(RARRAY_PTR(mapped)[0]))) {
            geometry_raise_jagged(mrb, name, rect_value, i, mapped);
        }
        const geometry_rect other = geometry_read_rect(mrb, mapped);
        const bool hit = geometry_checked_overlap(mrb, via, rect_value, rect, mapped, other, t);
        mrb_gc_arena_restore(mrb, ai);
        if (hit) {
            if (!all) {
                return element;
            }
            mrb_ary_push(mrb, out, element);
        }
    }
    return mrb_nil_value();
}

static mrb_value geometry_find(mrb_state *mrb, bool all)
{
    mrb_value rect, rects, tol = mrb_nil_value();
    mrb_value using_ = mrb_undef_value();
    const mrb_sym kw_names[1] = {geo.using_};
    const mrb_kwargs kw = {1, 0, kw_names, &using_, NULL};
    mrb_get_args(mrb, "oo|o:", &rect, &rects, &tol, &kw);

    mrb_value out = all ? mrb_ary_new(mrb) : mrb_nil_value();
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return out;
    }
    if (!mrb_array_p(rects)) {
        rects = mrb_ary_new_from_values(mrb, 1, &rects);
    }
    if (RARRAY_LEN(rects) == 0) {
        return out;
    }
    mrb_value mapped = geometry_map(mrb, using_, rect);
    if (mrb_nil_p(mapped)) {
        return out;
    }
    const geometry_rect r = geometry_read_rect(mrb, mapped);
    const char *name = all ? "find_all_intersect_rect" : "find_intersect_rect";
    const char *via = all ? " invoked via ~Geometry::find_all_intersect_rect~"
                          : " invoked via ~Geometry::find_intersect_rect~";
    mrb_value hit = geometry_search_list(mrb, name, via, mapped, r, rects, geometry_tolerance(tol), using_, out);
    return all ? out : hit;
}

static mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return geometry_find(mrb, false);
}

static mrb_value geometry_find_all_intersect_rect(mrb_state *mrb, mrb_value self)
{
    return geometry_find(mrb, true);
}

// Searches over a script quad tree

// Depth-first in tree order (the node's rects, then top_left, top_right,
// bottom_left, bottom_right) on an explicit stack. A node that is one of its
// own ancestors is skipped, so a cyclic Hash ends too.
static mrb_value geometry_search_tree(mrb_state *mrb, bool all)
{
    mrb_value rect, tree, tol = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tol);
    mrb_value out = all ? mrb_ary_new(mrb) : mrb_nil_value();
    if (mrb_nil_p(rect) || mrb_nil_p(tree)) {
        return out;
    }
    const float t = geometry_tolerance(tol);
    const geometry_rect r = geometry_read_rect(mrb, rect);
    const char *name = all ? "find_all_intersect_rect" : "find_intersect_rect";
    const char *via = all ? " invoked via ~Geometry::find_all_intersect_rect~"
                          : " invoked via ~Geometry::find_intersect_rect~";
    struct pending {
        mrb_value node;
        int depth;
    };
    // The nodes stay reachable through the tree the caller holds; the walk
    // itself calls no script code that could change the tree's Hashes
    // except through the values' own x/y/w/h methods.
    std::vector<pending> stack;
    mrb_value path[GEOMETRY_SCRIPT_TREE_MAX_DEPTH + 1];
    stack.push_back({tree, 0});
    while (!stack.empty()) {
        const pending p = stack.back();
        stack.pop_back();
        mrb_value node = p.node;
        if (!mrb_hash_p(node)) {
            continue;
        }
        path[p.depth] = node;
        mrb_value f[6];
        mrb_hash_symbol_values(mrb, mrb_hash_ptr(node), geo.node_keys, 6, f);
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value box_value = f[0];
        const geometry_rect box = geometry_read_rect(mrb, box_value);
        const bool inside = geometry_checked_overlap(mrb, via, rect, r, box_value, box, t);
        mrb_gc_arena_restore(mrb, ai);
        if (!inside) {
            continue;
        }
        mrb_value rects = f[1];
        if (mrb_array_p(rects)) {
            mrb_value hit = geometry_search_list(mrb, name, via, rect, r, rects, t, mrb_nil_value(), out);
            if (!all && !mrb_nil_p(hit)) {
                return hit;
            }
        }
        if (p.depth >= GEOMETRY_SCRIPT_TREE_MAX_DEPTH) {
            continue;
        }
        for (int c = 3; c >= 0; c--) {
            mrb_value child = f[2 + c];
            if (!mrb_hash_p(child)) {
                continue;
            }
            bool cycle = false;
            for (int d = 0; d <= p.depth && !cycle; d++) {
                cycle = mrb_obj_eq(mrb, path[d], child);
            }
            if (!cycle) {
                stack.push_back({child, p.depth + 1});
            }
        }
    }
    return out;
}

static mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return geometry_search_tree(mrb, false);
}

static mrb_value geometry_find_all_intersect_rect_quad_tree(mrb_state *mrb, mrb_value self)
{
    return geometry_search_tree(mrb, true);
}

// Native quad tree

// Claims the pooled tree of the current nesting level (or a private one
// beyond the pool) and gives it back when the call ends, also by a raise.
struct geometry_tree_claim {
    geometry_tree *tree;
    geometry_tree *owned;

    geometry_tree_claim() : tree(NULL), owned(NULL)
    {
        if (geometry_tree_nesting < GEOMETRY_TREE_POOL) {
            tree = &geometry_tree_pool[geometry_tree_nesting];
        } else {
            owned = new geometry_tree();
            tree = owned;
        }
        geometry_tree_nesting++;
        tree->nodes.clear();
        tree->entries.clear();
        tree->packed.clear();
        tree->packed_entry.clear();
        tree->index_left.clear();
        tree->index_pos.clear();
        tree->hits.clear();
        tree->queries.clear();
        tree->stack.clear();
        tree->order.clear();
        tree->first.clear();
        tree->cell_ranges.clear();
        tree->cell_start.clear();
        tree->cell_items.clear();
        tree->sizes.clear();
    }

    ~geometry_tree_claim()
    {
        geometry_tree_nesting--;
        delete owned;
    }
};

static geometry_node geometry_node_make(double x, double y, double w, double h)
{
    geometry_node n;
    n.box.x = (float)x;
    n.box.y = (float)y;
    n.w = (float)w;
    n.h = (float)h;
    n.box.r = n.box.x + n.w;
    n.box.t = n.box.y + n.h;
    n.start = n.count = 0;
    n.indexed = -1;
    n.max_w = 0;
    n.child[0] = n.child[1] = n.child[2] = n.child[3] = -1;
    return n;
}

static int geometry_tree_add_node(geometry_tree *tree, double x, double y, double w, double h)
{
    tree->nodes.push_back(geometry_node_make(x, y, w, h));
    return (int)tree->nodes.size() - 1;
}

// Child c (0 to 3: lower-left, lower-right, upper-left, upper-right) of a
// box, the halves in double precision.
static void geometry_child_box(const geometry_node &n, int c, double out[4])
{
    const double hw = (double)n.w / 2.0, hh = (double)n.h / 2.0;
    out[0] = (double)n.box.x + (c & 1 ? hw : 0.0);
    out[1] = (double)n.box.y + (c & 2 ? hh : 0.0);
    out[2] = hw;
    out[3] = hh;
}

// The first child of n (in the order 1 to 4) whose box contains e, or -1,
// with the child boxes rounded as geometry_node_make rounds them. The
// lower half on an axis is tried first and the lower row weighs more, so
// the two axes can be decided apart.
static int geometry_quadrant(const geometry_node &n, const geometry_box &e)
{
    const double hw = (double)n.w / 2.0, hh = (double)n.h / 2.0;
    const float fw = (float)hw, fh = (float)hh;
    const float x1 = (float)((double)n.box.x + hw), y1 = (float)((double)n.box.y + hh);
    const int cx = e.x >= n.box.x && e.r <= n.box.x + fw ? 0 : e.x >= x1 && e.r <= x1 + fw ? 1 : -1;
    const int cy = e.y >= n.box.y && e.t <= n.box.y + fh ? 0 : e.y >= y1 && e.t <= y1 + fh ? 1 : -1;
    return cx < 0 || cy < 0 ? -1 : cx + 2 * cy;
}

// Descends into the first child that contains the entry. A child exists
// only once an entry has gone into it: empty children would hold nothing
// and cost a visit on every query.
static void geometry_tree_insert(geometry_tree *tree, int entry)
{
    const geometry_box e = tree->entries[(size_t)entry].box;
    int node = 0;
    for (int depth = 0; depth < GEOMETRY_TREE_MAX_DEPTH; depth++) {
        const int c = geometry_quadrant(tree->nodes[(size_t)node], e);
        if (c < 0) {
            break;
        }
        if (tree->nodes[(size_t)node].child[c] < 0) {
            double b[4];
            geometry_child_box(tree->nodes[(size_t)node], c, b);
            const int created = geometry_tree_add_node(tree, b[0], b[1], b[2], b[3]);
            tree->nodes[(size_t)node].child[c] = created;
        }
        node = tree->nodes[(size_t)node].child[c];
    }
    tree->entries[(size_t)entry].node = node;
    tree->nodes[(size_t)node].count++;
}

// Lays the entries out node by node, in insertion order within a node.
static void geometry_tree_pack(geometry_tree *tree)
{
    int start = 0;
    for (geometry_node &n : tree->nodes) {
        n.start = start;
        start += n.count;
        n.count = 0;
    }
    tree->packed.resize(tree->entries.size());
    tree->packed_entry.resize(tree->entries.size());
    for (size_t i = 0; i < tree->entries.size(); i++) {
        geometry_node &n = tree->nodes[(size_t)tree->entries[i].node];
        const size_t at = (size_t)(n.start + n.count++);
        tree->packed[at] = tree->entries[i].box;
        tree->packed_entry[at] = (int)i;
    }
    for (geometry_node &n : tree->nodes) {
        if (n.count <= GEOMETRY_NODE_INDEX_MIN) {
            continue;
        }
        n.indexed = (int)tree->index_pos.size();
        for (int k = n.start; k < n.start + n.count; k++) {
            const geometry_box &b = tree->packed[(size_t)k];
            if (b.r - b.x > n.max_w) {
                n.max_w = b.r - b.x;
            }
            tree->index_pos.push_back(k);
        }
        const geometry_box *packed = tree->packed.data();
        std::sort(tree->index_pos.begin() + n.indexed, tree->index_pos.end(),
                  [packed](int a, int b) {
                      return packed[a].x < packed[b].x || (packed[a].x == packed[b].x && a < b);
                  });
        for (int k = n.indexed; k < n.indexed + n.count; k++) {
            tree->index_left.push_back(packed[tree->index_pos[(size_t)k]].x);
        }
    }
}

// Reads every element's plain rect (through using:) into the entries, nil
// elements and nil mappings left out, and makes the root: its box spans the
// entries.
static void geometry_tree_read(mrb_state *mrb, geometry_tree *tree, mrb_value list, mrb_value using_)
{
    const mrb_int n = RARRAY_LEN(list);
    tree->entries.reserve((size_t)n);
    double minx = 0, miny = 0, maxr = 0, maxt = 0;
    for (mrb_int i = 0; i < n && i < RARRAY_LEN(list); i++) {
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value element = RARRAY_PTR(list)[i];
        mrb_value mapped = mrb_nil_p(element) ? element : geometry_map(mrb, using_, element);
        if (mrb_nil_p(mapped)) {
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        const geometry_box b = geometry_read_box(mrb, mapped);
        mrb_gc_arena_restore(mrb, ai);
        const bool first = tree->entries.empty();
        tree->entries.push_back(geometry_entry{b, element, 0});
        const double r = b.r, t = b.t;
        if (first || b.x < minx) minx = b.x;
        if (first || b.y < miny) miny = b.y;
        if (first || r > maxr) maxr = r;
        if (first || t > maxt) maxt = t;
    }
    const double w = maxr - minx, h = maxt - miny;
    geometry_tree_add_node(tree, minx, miny, isfinite(w) && w > 0 ? w : 0, isfinite(h) && h > 0 ? h : 0);
}

// Puts the entries read into the tree; the root keeps whatever fits no
// child, so nothing is lost to rounding.
static void geometry_tree_index(geometry_tree *tree)
{
    for (size_t i = 0; i < tree->entries.size(); i++) {
        geometry_tree_insert(tree, (int)i);
    }
    geometry_tree_pack(tree);
}

static void geometry_tree_build(mrb_state *mrb, geometry_tree *tree, mrb_value list, mrb_value using_)
{
    geometry_tree_read(mrb, tree, list, using_);
    geometry_tree_index(tree);
}

// Four floats compared at once: the scans over a node's entries are the
// inner loop of the bulk operations.
typedef float geometry_v4 __attribute__((vector_size(16)));
typedef int geometry_m4 __attribute__((vector_size(16)));

// geometry_touch of a packed box b (x, y, r, t) against a query given as
// lo = (-inf, -inf, q.x, q.y) and hi = (q.r, q.t, inf, inf): all of
// lo <= b <= hi. NaN lanes compare false, as in the positive form.
static inline bool geometry_touch_packed(const geometry_box *b, geometry_v4 lo, geometry_v4 hi)
{
    geometry_v4 v;
    __builtin_memcpy(&v, b, sizeof(v));
    const geometry_m4 m = (lo <= v) & (v <= hi);
    return (m[0] & m[1] & m[2] & m[3]) != 0;
}

// Called for each match of a query with the matched element; answers false
// to end the query.
typedef bool (*geometry_visit)(mrb_state *mrb, void *context, mrb_value element, mrb_value other);

// Visits the entries touching q in query order (a node's entries, then its
// children 1 to 4), skipping the query's own element. The root is always
// entered: it holds what fits no child.
static void geometry_tree_query(mrb_state *mrb, geometry_tree *tree, const geometry_box &q, mrb_value self_element,
                                geometry_visit visit, void *context)
{
    std::vector<int> &stack = tree->stack;
    const size_t base = stack.size();
    const geometry_v4 lo = {-INFINITY, -INFINITY, q.x, q.y};
    const geometry_v4 hi = {q.r, q.t, INFINITY, INFINITY};
    stack.push_back(0);
    while (stack.size() > base) {
        const int index = stack.back();
        stack.pop_back();
        const geometry_node &n = tree->nodes[(size_t)index];
        if (index != 0 && !geometry_touch(n.box, q)) {
            continue;
        }
        int child[4];
        SDL_memcpy(child, n.child, sizeof(child));
        if (n.indexed >= 0) {
            // Entries whose left edge lies in [q.x - widest, q.r], visited
            // in insertion order.
            const float *left = tree->index_left.data() + n.indexed;
            const int *pos = tree->index_pos.data() + n.indexed;
            const double from = (double)q.x - (double)n.max_w;
            int k = (int)(std::lower_bound(left, left + n.count, from,
                                           [](float a, double b) { return (double)a < b; }) - left);
            tree->hits.clear();
            for (; k < n.count && left[k] <= q.r; k++) {
                if (geometry_touch_packed(&tree->packed[(size_t)pos[k]], lo, hi)) {
                    tree->hits.push_back(pos[k]);
                }
            }
            std::sort(tree->hits.begin(), tree->hits.end());
            for (size_t h = 0; h < tree->hits.size(); h++) {
                mrb_value other = tree->entries[(size_t)tree->packed_entry[(size_t)tree->hits[h]]].element;
                if (!mrb_obj_eq(mrb, other, self_element) && !visit(mrb, context, self_element, other)) {
                    stack.resize(base);
                    return;
                }
            }
        } else {
            const int end = n.start + n.count;
            for (int k = n.start; k < end; k++) {
                if (!geometry_touch_packed(&tree->packed[(size_t)k], lo, hi)) {
                    continue;
                }
                mrb_value other = tree->entries[(size_t)tree->packed_entry[(size_t)k]].element;
                if (!mrb_obj_eq(mrb, other, self_element) && !visit(mrb, context, self_element, other)) {
                    stack.resize(base);
                    return;
                }
            }
        }
        for (int c = 3; c >= 0; c--) {
            if (child[c] >= 0) {
                stack.push_back(child[c]);
            }
        }
    }
}

static bool geometry_visit_first(mrb_state *mrb, void *context, mrb_value element, mrb_value other)
{
    *(mrb_value *)context = other;
    return false;
}

static bool geometry_visit_yield(mrb_state *mrb, void *context, mrb_value element, mrb_value other)
{
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value args[2] = {element, other};
    mrb_yield_argv(mrb, *(mrb_value *)context, 2, args);
    mrb_gc_arena_restore(mrb, ai);
    return true;
}

// find_collisions on a grid
//
// A tree query visits nodes in preorder (a node, then its children 1 to 4)
// and a node's entries in insertion order, and every node holding an entry
// that touches the query is visited. So the first match of a query is the
// touching entry that comes first in that order, and any search that finds
// the touching entries can pick it. For rects of similar size a uniform
// grid finds them with a few checks each, where the tree walks ten levels.

// The grid has at most this many cells per entry, and is given up for the
// tree when a rect covers too many cells or the cells' lists would cost
// more than this many checks per entry (a few huge rects, everything on
// one point).
#define GEOMETRY_GRID_CELLS_PER_ENTRY 4
#define GEOMETRY_GRID_COVER_PER_ENTRY 16
#define GEOMETRY_GRID_CHECKS_PER_ENTRY 64

// An entry's node in preorder as one number: the quadrant taken at each
// level (two bits a level, the first level highest) and then the depth, so
// an ancestor comes before its descendants and child 1's subtree before
// child 2's. The path is the one insertion takes: the first child whose box
// contains the entry, without making the nodes.
static uint64_t geometry_order_key(const geometry_node &root, const geometry_box &e)
{
    geometry_node n = root;
    uint64_t path = 0;
    int depth = 0;
    for (; depth < GEOMETRY_TREE_MAX_DEPTH; depth++) {
        const int c = geometry_quadrant(n, e);
        if (c < 0) {
            break;
        }
        path |= (uint64_t)c << (2 * (GEOMETRY_TREE_MAX_DEPTH - 1 - depth));
        double b[4];
        geometry_child_box(n, c, b);
        n = geometry_node_make(b[0], b[1], b[2], b[3]);
    }
    return path << 5 | (uint64_t)depth;
}

static inline int geometry_cell(float v, double origin, double inverse, int count)
{
    const double c = floor(((double)v - origin) * inverse);
    return c < 0 ? 0 : c >= count ? count - 1 : (int)c;
}

// Makes other the first match of entry when it comes before the current
// one in query order and is not the same object. Order keys are computed
// when first compared: most entries of a sparse scene never need one.
static void geometry_grid_offer(mrb_state *mrb, geometry_tree *tree, int entry, int other)
{
    int &best = tree->first[(size_t)entry];
    if (best >= 0) {
        uint64_t *order = tree->order.data();
        const geometry_node &root = tree->nodes[0];
        if (order[best] == UINT64_MAX) {
            order[best] = geometry_order_key(root, tree->entries[(size_t)best].box);
        }
        if (order[other] == UINT64_MAX) {
            order[other] = geometry_order_key(root, tree->entries[(size_t)other].box);
        }
        if (order[other] > order[best] || (order[other] == order[best] && other > best)) {
            return;
        }
    }
    if (!mrb_obj_eq(mrb, tree->entries[(size_t)entry].element, tree->entries[(size_t)other].element)) {
        best = other;
    }
}

// Answers false (and does nothing) when the grid would be slow for these
// rects; otherwise makes *out, each entry's first match by entry.
static bool geometry_collisions_grid(mrb_state *mrb, geometry_tree *tree, mrb_value *out)
{
    const std::vector<geometry_entry> &entries = tree->entries;
    const size_t n = entries.size();
    const geometry_node &root = tree->nodes[0];
    const double ox = root.box.x, oy = root.box.y;
    const double gw = (double)root.box.r - ox, gh = (double)root.box.t - oy;

    // Cells twice the median rect, larger when there would be too many.
    const size_t stride = n / 255 + 1;
    for (size_t i = 0; i < n; i += stride) {
        const geometry_box &b = entries[i].box;
        tree->sizes.push_back(std::max(b.r - b.x, b.t - b.y));
    }
    std::nth_element(tree->sizes.begin(), tree->sizes.begin() + tree->sizes.size() / 2, tree->sizes.end());
    const double max_cells = (double)GEOMETRY_GRID_CELLS_PER_ENTRY * (double)n + 1.0;
    double size = 2.0 * (double)tree->sizes[tree->sizes.size() / 2];
    size = std::max(size, sqrt(gw * gh / max_cells));
    if (!(size > 0) || !isfinite(size)) {
        size = std::max(std::max(gw, gh), 1.0);
    }
    double cols_d = std::max(1.0, ceil(gw / size)), rows_d = std::max(1.0, ceil(gh / size));
    while (cols_d * rows_d > max_cells) {
        size *= 2.0;
        cols_d = std::max(1.0, ceil(gw / size));
        rows_d = std::max(1.0, ceil(gh / size));
    }
    const int cols = (int)cols_d, rows = (int)rows_d;
    const double inverse = 1.0 / size;

    // Counting pass over each entry's cell range, then the cells' entries
    // (numbers and boxes side by side) in insertion order.
    std::vector<int> &start = tree->cell_start;
    std::vector<int> &ranges = tree->cell_ranges;
    start.assign((size_t)cols * (size_t)rows + 1, 0);
    ranges.resize(4 * n);
    size_t cover = 0;
    for (size_t i = 0; i < n; i++) {
        const geometry_box &b = entries[i].box;
        int *r = &ranges[4 * i];
        r[0] = geometry_cell(b.x, ox, inverse, cols);
        r[1] = geometry_cell(b.r, ox, inverse, cols);
        r[2] = geometry_cell(b.y, oy, inverse, rows);
        r[3] = geometry_cell(b.t, oy, inverse, rows);
        cover += (size_t)(r[1] - r[0] + 1) * (size_t)(r[3] - r[2] + 1);
        if (cover > GEOMETRY_GRID_COVER_PER_ENTRY * n) {
            return false;
        }
        for (int cy = r[2]; cy <= r[3]; cy++) {
            for (int cx = r[0]; cx <= r[1]; cx++) {
                start[(size_t)cy * (size_t)cols + (size_t)cx + 1]++;
            }
        }
    }
    double checks = 0;
    for (size_t c = 1; c < start.size(); c++) {
        checks += (double)start[c] * (double)start[c];
        start[c] += start[c - 1];
    }
    if (checks > (double)GEOMETRY_GRID_CHECKS_PER_ENTRY * (double)n) {
        return false;
    }
    tree->cell_items.resize(cover);
    tree->queries.resize(cover);
    for (size_t i = 0; i < n; i++) {
        const int *r = &ranges[4 * i];
        for (int cy = r[2]; cy <= r[3]; cy++) {
            for (int cx = r[0]; cx <= r[1]; cx++) {
                const int k = start[(size_t)cy * (size_t)cols + (size_t)cx]++;
                tree->cell_items[(size_t)k] = (int)i;
                tree->queries[(size_t)k] = entries[i].box;
            }
        }
    }
    // The fill moved each start to its cell's end, which is the next
    // cell's start: shift back by one.
    for (size_t c = start.size() - 1; c > 0; c--) {
        start[c] = start[c - 1];
    }
    start[0] = 0;

    // Each touching pair once, in the cell of its overlap's lower corner
    // (the cell both ranges share that is lowest on both axes).
    tree->first.assign(n, -1);
    tree->order.assign(n, UINT64_MAX);
    const geometry_box *boxes = tree->queries.data();
    const int *items = tree->cell_items.data();
    for (int cy = 0; cy < rows; cy++) {
        for (int cx = 0; cx < cols; cx++) {
            const size_t cell = (size_t)cy * (size_t)cols + (size_t)cx;
            const int end = start[cell + 1];
            for (int p = start[cell]; p < end; p++) {
                const geometry_box &q = boxes[p];
                const geometry_v4 lo = {-INFINITY, -INFINITY, q.x, q.y};
                const geometry_v4 hi = {q.r, q.t, INFINITY, INFINITY};
                const int a = items[p];
                const int *ra = &ranges[4 * (size_t)a];
                for (int k = p + 1; k < end; k++) {
                    if (!geometry_touch_packed(&boxes[k], lo, hi)) {
                        continue;
                    }
                    const int b = items[k];
                    const int *rb = &ranges[4 * (size_t)b];
                    if (std::max(ra[0], rb[0]) != cx || std::max(ra[2], rb[2]) != cy) {
                        continue;
                    }
                    geometry_grid_offer(mrb, tree, a, b);
                    geometry_grid_offer(mrb, tree, b, a);
                }
            }
        }
    }

    size_t found = 0;
    for (size_t i = 0; i < n; i++) {
        found += tree->first[i] >= 0;
    }
    // Sized once: growing would hash every key again, and hashing a Hash
    // key calls its hash method.
    *out = mrb_hash_new_capa(mrb, (mrb_int)found);
    for (size_t i = 0; i < n; i++) {
        const int best = tree->first[i];
        if (best >= 0) {
            const int ai = mrb_gc_arena_save(mrb);
            mrb_hash_set(mrb, *out, entries[i].element, entries[(size_t)best].element);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    return true;
}

static mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value self)
{
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    if (!mrb_array_p(rects) || RARRAY_LEN(rects) == 0) {
        return mrb_hash_new(mrb);
    }
    // A private copy of the list keeps the elements alive whatever the
    // script does to its own list while their rects are read.
    mrb_value keep = mrb_ary_new_from_values(mrb, RARRAY_LEN(rects), RARRAY_PTR(rects));
    geometry_tree_claim claim;
    geometry_tree *tree = claim.tree;
    geometry_tree_read(mrb, tree, keep, mrb_nil_value());
    mrb_value out = mrb_hash_new(mrb);
    if (tree->entries.empty() || geometry_collisions_grid(mrb, tree, &out)) {
        return out;
    }
    geometry_tree_index(tree);
    for (size_t i = 0; i < tree->entries.size(); i++) {
        const geometry_entry e = tree->entries[i];
        mrb_value found = mrb_undef_value();
        geometry_tree_query(mrb, tree, e.box, e.element, geometry_visit_first, &found);
        if (!mrb_undef_p(found)) {
            const int ai = mrb_gc_arena_save(mrb);
            mrb_hash_set(mrb, out, e.element, found);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    return out;
}

static mrb_value geometry_each_intersect_rect(mrb_state *mrb, mrb_value self)
{
    mrb_value one, two, tol = mrb_nil_value(), blk = mrb_nil_value();
    mrb_value using_ = mrb_undef_value();
    const mrb_sym kw_names[1] = {geo.using_};
    const mrb_kwargs kw = {1, 0, kw_names, &using_, NULL};
    mrb_get_args(mrb, "oo|o:&", &one, &two, &tol, &kw, &blk);
    if (mrb_nil_p(blk)) {
        mrb_raise(mrb, mnf_getargument_error(mrb),
                  "* ERROR: ~Geometry::each_intersect_rect~\n"
                  "This function requires an implicit block to be provided (the block is invoked for each "
                  "intersection found).");
    }
    if (mrb_nil_p(one) || mrb_nil_p(two)) {
        return mrb_nil_value();
    }
    // Private copies keep every element alive while the block runs, even
    // when the block empties the script's lists.
    mrb_value keep_one = mrb_array_p(one) ? mrb_ary_new_from_values(mrb, RARRAY_LEN(one), RARRAY_PTR(one))
                                          : mrb_ary_new_from_values(mrb, 1, &one);
    mrb_value keep_two = mrb_array_p(two) ? mrb_ary_new_from_values(mrb, RARRAY_LEN(two), RARRAY_PTR(two))
                                          : mrb_ary_new_from_values(mrb, 1, &two);
    if (RARRAY_LEN(keep_one) == 0 || RARRAY_LEN(keep_two) == 0) {
        return mrb_nil_value();
    }
    geometry_tree_claim claim;
    geometry_tree *tree = claim.tree;
    geometry_tree_build(mrb, tree, keep_two, using_);
    // The queries are read before the first yield. A nil query gets a NaN
    // box, which touches nothing (the contact tests are positive).
    for (mrb_int i = 0; i < RARRAY_LEN(keep_one); i++) {
        const int ai = mrb_gc_arena_save(mrb);
        mrb_value element = RARRAY_PTR(keep_one)[i];
        mrb_value mapped = mrb_nil_p(element) ? element : geometry_map(mrb, using_, element);
        tree->queries.push_back(mrb_nil_p(mapped) ? geometry_box{NAN, NAN, NAN, NAN} : geometry_read_box(mrb, mapped));
        mrb_gc_arena_restore(mrb, ai);
    }
    if (tree->entries.empty()) {
        return mrb_nil_value();
    }
    for (size_t i = 0; i < tree->queries.size(); i++) {
        geometry_tree_query(mrb, tree, tree->queries[i], RARRAY_PTR(keep_one)[i], geometry_visit_yield, &blk);
    }
    return mrb_nil_value();
}

// Registration

void ffi_geometry_register(mrb_state *mrb)
{
    geo.x = mrb_intern_lit(mrb, "x");
    geo.y = mrb_intern_lit(mrb, "y");
    geo.w = mrb_intern_lit(mrb, "w");
    geo.h = mrb_intern_lit(mrb, "h");
    geo.anchor_x = mrb_intern_lit(mrb, "anchor_x");
    geo.anchor_y = mrb_intern_lit(mrb, "anchor_y");
    geo.call = mrb_intern_lit(mrb, "call");
    geo.using_ = mrb_intern_lit(mrb, "using");
    geo.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    geo.rects = mrb_intern_lit(mrb, "rects");
    geo.top_left = mrb_intern_lit(mrb, "top_left");
    geo.top_right = mrb_intern_lit(mrb, "top_right");
    geo.bottom_left = mrb_intern_lit(mrb, "bottom_left");
    geo.bottom_right = mrb_intern_lit(mrb, "bottom_right");
    const mrb_sym rect_keys[6] = {geo.x, geo.y, geo.w, geo.h, geo.anchor_x, geo.anchor_y};
    const mrb_sym node_keys[6] = {geo.bounding_box, geo.rects, geo.top_left, geo.top_right, geo.bottom_left,
                                  geo.bottom_right};
    SDL_memcpy(geo.rect_keys, rect_keys, sizeof(rect_keys));
    SDL_memcpy(geo.node_keys, node_keys, sizeof(node_keys));
    geometry_tree_nesting = 0;

    struct RClass *orb = mrb_define_module(mrb, "ORB");
    struct RClass *m = mrb_define_module_under(mrb, orb, "Geometry");

    mrb_define_class_method(mrb, m, "intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, m, "intersect_rect?", geometry_intersect_rect_p_instance, MRB_ARGS_ARG(1, 1));
    ffi_define_function(mrb, m, "find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_all_intersect_rect", geometry_find_all_intersect_rect, MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_intersect_rect_quadtree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_all_intersect_rect_quad_tree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_all_intersect_rect_quadtree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    ffi_define_function(mrb, m, "find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1));
    ffi_define_function(mrb, m, "each_intersect_rect", geometry_each_intersect_rect, MRB_ARGS_ARG(2, 1) | MRB_ARGS_BLOCK());
}
