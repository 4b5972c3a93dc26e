// Outputs walker: the per-step walk of the runtime's passes into one passes
// record (tag 8 ... pass blocks ... tag 9 each). Collection arrays are read
// element by element with their length re-read on every step, because a
// runtime callback may change them while they are walked. Names are interned
// once per interpreter and every temporary value is dropped from the GC
// arena per element, so a walk of any size keeps the arena flat. Bad game
// data never ends the walk: a primitive with a field of the wrong type is
// skipped and reported once, a step later with the game line that pushed
// it, and an element whose drawing raises is logged
// and skipped, so the rest of the frame (and its screenshot) still comes
// out. Depends on the packers, the scene writers, the texture atlas, the
// render context's published values and logging.
#include "render/outputs.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/debug.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/metadata.h"
#include "log/log.h"
#include "render/render_context.h"
#include "render/scene.h"
#include "render/texture_atlas.h"
#include "stream/ruby_pack.h"

enum outputs_collection {
    OC_SOLIDS, OC_STATIC_SOLIDS, OC_SPRITES, OC_STATIC_SPRITES, OC_PRIMITIVES, OC_STATIC_PRIMITIVES,
    OC_LABELS, OC_STATIC_LABELS, OC_LINES, OC_STATIC_LINES, OC_BORDERS, OC_STATIC_BORDERS,
    OC_DEBUG, OC_STATIC_DEBUG, OC_RESERVED, OC_STATIC_RESERVED, OC_COUNT
};

static const char *const collection_names[OC_COUNT] = {
    "solids", "static_solids", "sprites", "static_sprites", "primitives", "static_primitives",
    "labels", "static_labels", "lines", "static_lines", "borders", "static_borders",
    "debug", "static_debug", "reserved", "static_reserved",
};

static struct {
    mrb_state *mrb;
    mrb_sym collection[OC_COUNT];
    mrb_sym pixel_arrays, passes, take_screenshot, target, render_transient, render_width, render_height;
    mrb_sym background_color, clear_before_render, primitives, draw_solid, draw_border, draw_primitive;
    mrb_sym draw_screenshots, draw_override;
    mrb_sym key_primitive_marker, key_text, key_path, key_x3, key_x2, sprite, label, line;
} os;

static outputs_binding bound;
// The element being walked and its collection, named as the game writes it,
// for reports of primitives that cannot be drawn (FFI::Draw methods called
// outside the walk report without an element).
static mrb_value walk_element = mrb_nil_value();
static char walk_where[160] = "FFI::Draw";
static int is_bound;
static int pass_open;
static int grid_change_tick = -2;   // never equal to a real global tick count

void outputs_init(mrb_state *mrb)
{
    for (int i = 0; i < OC_COUNT; i++)
        os.collection[i] = mrb_intern_cstr(mrb, collection_names[i]);
    os.pixel_arrays = mrb_intern_lit(mrb, "pixel_arrays");
    os.passes = mrb_intern_lit(mrb, "passes");
    os.take_screenshot = mrb_intern_lit(mrb, "take_screenshot");
    os.target = mrb_intern_lit(mrb, "target");
    os.render_transient = mrb_intern_lit(mrb, "render_transient");
    os.render_width = mrb_intern_lit(mrb, "render_width");
    os.render_height = mrb_intern_lit(mrb, "render_height");
    os.background_color = mrb_intern_lit(mrb, "background_color");
    os.clear_before_render = mrb_intern_lit(mrb, "clear_before_render");
    os.primitives = mrb_intern_lit(mrb, "primitives");
    os.draw_solid = mrb_intern_lit(mrb, "draw_solid");
    os.draw_border = mrb_intern_lit(mrb, "draw_border");
    os.draw_primitive = mrb_intern_lit(mrb, "draw_primitive");
    os.draw_screenshots = mrb_intern_lit(mrb, "draw_screenshots");
    os.draw_override = mrb_intern_lit(mrb, "draw_override");
    os.key_primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    os.key_text = mrb_intern_lit(mrb, "text");
    os.key_path = mrb_intern_lit(mrb, "path");
    os.key_x3 = mrb_intern_lit(mrb, "x3");
    os.key_x2 = mrb_intern_lit(mrb, "x2");
    os.sprite = mrb_intern_lit(mrb, "sprite");
    os.label = mrb_intern_lit(mrb, "label");
    os.line = mrb_intern_lit(mrb, "line");
    os.mrb = mrb;
}

int outputs_pass_open(void) { return pass_open; }

void outputs_walk_abandon(void) { pass_open = 0; }

void outputs_bind(const outputs_binding *binding)
{
    bound = *binding;
    is_bound = 1;
    grid_change_tick = -2;
}

// Logs the reports still held back (the interpreter is going away).
static void held_reports_flush(void);

void outputs_unbind(void)
{
    held_reports_flush();
    is_bound = 0;
    pass_open = 0;
    bound.runtime = mrb_nil_value();
    bound.draw = mrb_nil_value();
    grid_change_tick = -2;
}

static int global_tick(void) { return bound.rc ? SDL_AtomicGet(&bound.rc->global_tick_count) : 0; }

static int grid_centred(void) { return bound.rc ? SDL_AtomicGet(&bound.rc->published_grid_centred) : 0; }

void outputs_note_grid_origin(float origin_x)
{
    const int landscape = bound.rc ? SDL_AtomicGet(&bound.rc->published_landscape) : 1;
    const float centre_x = landscape ? 640.0f : 360.0f;
    const int centred = grid_centred();
    if ((!centred && SDL_fabsf(origin_x) > 0.01f) || (centred && SDL_fabsf(centre_x - origin_x) > 0.01f))
        grid_change_tick = global_tick();
}

// ---------------------------------------------------------------------------
// Reports of bad game data: each distinct fault once per run, so a game
// that pushes the same broken primitive every tick does not flood the log.

static std::unordered_set<std::string> reported;

// A broken primitive found in a walk is held back one step: in the next
// tick the pushes note where they come from, and the fault, found again in
// the next walk, is reported with the game line that pushed it (or as held,
// when it is not found again). Valid primitives pay nothing: the pushes
// note sites only in the step after a new fault.
struct held_report {
    std::string text;
    int walks;   // walks finished since it was held
};
static std::unordered_map<std::string, held_report> held;
static std::unordered_map<const void *, std::string> push_sites;
int outputs_push_sites_armed;

// The first game frame above the running native call, as "file:line";
// frames of the runtime library ("forge/...") are passed over.
static std::string game_site(mrb_state *mrb)
{
    for (const mrb_callinfo *ci = mrb->c->ci; ci >= mrb->c->cibase; ci--) {
        if (!ci->proc || MRB_PROC_CFUNC_P(ci->proc) || !ci->proc->body.irep || !ci->pc)
            continue;
        const mrb_irep *irep = ci->proc->body.irep;
        const uint32_t at = (uint32_t)(ci->pc - irep->iseq) - 1;
        const char *file = mrb_debug_get_filename(mrb, irep, at);
        const int32_t line = mrb_debug_get_line(mrb, irep, at);
        if (!file || line < 0 || SDL_strncmp(file, "forge/", 6) == 0)
            continue;
        return std::string(file) + ":" + std::to_string(line);
    }
    return "";
}

void outputs_note_push_site(mrb_state *mrb, mrb_value pushed)
{
    if (!outputs_push_sites_armed || mrb_immediate_p(pushed) || push_sites.size() >= 1000000)
        return;
    push_sites.emplace(mrb_ptr(pushed), game_site(mrb));
}

// Logs the held reports that were not found again, and starts noting push
// sites for those held in this walk; after every walk.
static void held_reports_step(void)
{
    for (auto it = held.begin(); it != held.end();) {
        if (it->second.walks++ > 0) {
            log_warn("Game", "%s", it->second.text.c_str());
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    push_sites.clear();
    outputs_push_sites_armed = !held.empty();
}

static void held_reports_flush(void)
{
    for (const auto &h : held)
        log_warn("Game", "%s", h.second.text.c_str());
    held.clear();
    push_sites.clear();
    outputs_push_sites_armed = 0;
}

// The inspected value, cut to fit a log line; "?" when inspect raised.
static std::string describe(mrb_state *mrb, mrb_value value)
{
    char text[161];
    ruby_value_describe(mrb, value, text, sizeof text);
    return text;
}

static int first_report(const std::string &key)
{
    return reported.size() < 4096 && reported.insert(key).second;
}

static void report_invalid(mrb_state *mrb, const packers_env *env, const char *kind, const char *field,
                           const char *expected, mrb_value value)
{
    const char *where = env->where ? env->where : "FFI::Draw";
    std::string key = std::string(where) + "|" + kind + "|" + field + "|" + mrb_obj_classname(mrb, value) + "|" +
                      (mrb_nil_p(env->element) ? "" : mrb_obj_classname(mrb, env->element));
    const auto was_held = held.find(key);
    if (was_held == held.end() && reported.count(key))
        return;
    const std::string got = describe(mrb, value);
    char text[1024];
    if (mrb_nil_p(env->element)) {
        SDL_snprintf(text, sizeof text, "* WARNING: A %s drawn through ~%s~ was skipped: its ~%s~ is %s, %s is expected.",
                     kind, where, field, got.c_str(), expected);
        if (first_report(key))
            log_warn("Game", "%s", text);
        return;
    }
    SDL_snprintf(text, sizeof text, "* WARNING: A %s in ~%s~ was skipped: its ~%s~ is %s, %s is expected.\n  The %s: %s",
                 kind, where, field, got.c_str(), expected, kind, describe(mrb, env->element).c_str());
    if (was_held == held.end()) {
        if (reported.size() + held.size() < 4096)
            held.emplace(key, held_report{text, 0});
        return;
    }
    if (was_held->second.walks == 0)
        return;   // more of the same in the walk that found it
    const auto site = mrb_immediate_p(env->element) ? push_sites.end() : push_sites.find(mrb_ptr(env->element));
    if (site != push_sites.end() && !site->second.empty())
        log_warn("Game", "%s\n  It was pushed at %s.", text, site->second.c_str());
    else
        log_warn("Game", "%s", was_held->second.text.c_str());
    held.erase(was_held);
    reported.insert(key);
}

// Strings, Symbols, numbers and booleans are never primitives.
static int report_not_primitive(mrb_state *mrb, mrb_value e)
{
    if (!mrb_string_p(e) && !mrb_immediate_p(e) && !mrb_float_p(e))
        return 0;
    if (first_report(std::string(walk_where) + "|not a primitive|" + mrb_obj_classname(mrb, e)))
        log_warn("Game", "* WARNING: ~%s~ holds %s, a %s, which is not a primitive; it was skipped.", walk_where,
                 describe(mrb, e).c_str(), mrb_obj_classname(mrb, e));
    return 1;
}

int outputs_packers_env(mrb_state *mrb, threadstream *stream, packers_env *env)
{
    if (!stream || !is_bound || os.mrb != mrb)
        return 0;
    env->stream = stream;
    env->open_entity = bound.open_entity;
    env->strict_entity = bound.strict_entity;
    env->attr_sprite = bound.attr_sprite;
    env->top_level_outputs = bound.top_level_outputs;
    env->draw = bound.draw;
    env->runtime = bound.runtime;
    env->scale_percent = bound.rc ? SDL_AtomicGet(&bound.rc->published_scale_percent) : 100;
    env->scale_quality = cvar_game_metadata_scale_quality;
    env->atlas = texture_atlas_count() > 0 ? texture_atlas_lookup : nullptr;
    env->atlas_data = nullptr;
    env->report = report_invalid;
    env->element = walk_element;
    env->where = walk_where;
    return 1;
}

// ---------------------------------------------------------------------------
// Elements

static mrb_value call0(mrb_state *mrb, mrb_value self, mrb_sym mid)
{
    return mrb_funcall_argv(mrb, self, mid, 0, nullptr);
}

static mrb_value call1(mrb_state *mrb, mrb_value self, mrb_sym mid, mrb_value arg)
{
    return mrb_funcall_argv(mrb, self, mid, 1, &arg);
}

// A Hash's kind: its primitive_marker key, else by the keys it carries.
static mrb_value hash_marker(mrb_state *mrb, mrb_value hash)
{
    mrb_value marker = mrb_hash_get(mrb, hash, mrb_symbol_value(os.key_primitive_marker));
    if (mrb_test(marker))
        return marker;
    if (mrb_hash_key_p(mrb, hash, mrb_symbol_value(os.key_text)))
        return mrb_symbol_value(os.label);
    if (mrb_hash_key_p(mrb, hash, mrb_symbol_value(os.key_path)))
        return mrb_symbol_value(os.sprite);
    if (mrb_hash_key_p(mrb, hash, mrb_symbol_value(os.key_x3)))
        return mrb_nil_value();   // a filled triangle: the runtime draws it as a solid
    if (mrb_hash_key_p(mrb, hash, mrb_symbol_value(os.key_x2)))
        return mrb_symbol_value(os.line);
    return mrb_nil_value();
}

static void walk_generic(mrb_state *mrb, const packers_env *env, mrb_value e)
{
    if (mrb_hash_p(e)) {
        mrb_value marker = hash_marker(mrb, e);
        if (mrb_symbol_p(marker) && mrb_symbol(marker) == os.sprite)
            packers_draw_sprite(mrb, env, e);
        else if (mrb_symbol_p(marker) && mrb_symbol(marker) == os.label)
            packers_draw_label(mrb, env, e);
        else if (mrb_symbol_p(marker) && mrb_symbol(marker) == os.line)
            packers_draw_line(mrb, env, e);
        else
            call1(mrb, bound.runtime, os.draw_primitive, e);
    } else if (mrb_respond_to(mrb, e, os.draw_override)) {
        call1(mrb, e, os.draw_override, bound.draw);
    } else {
        call1(mrb, bound.runtime, os.draw_primitive, e);
    }
}

static void walk_one(mrb_state *mrb, const packers_env *env, int which, mrb_value e)
{
    switch (which) {
    case OC_SOLIDS: case OC_STATIC_SOLIDS:
        call1(mrb, bound.runtime, os.draw_solid, e);
        break;
    case OC_SPRITES: case OC_STATIC_SPRITES:
        packers_draw_sprite(mrb, env, e);
        break;
    case OC_PRIMITIVES: case OC_STATIC_PRIMITIVES:
        walk_generic(mrb, env, e);
        break;
    case OC_LABELS: case OC_STATIC_LABELS:
        packers_draw_label(mrb, env, e);
        break;
    case OC_LINES: case OC_STATIC_LINES:
        packers_draw_line(mrb, env, e);
        break;
    case OC_BORDERS: case OC_STATIC_BORDERS:
        call1(mrb, bound.runtime, os.draw_border, e);
        break;
    default:
        call1(mrb, bound.runtime, os.draw_primitive, e);
        break;
    }
}

// One collection's elements from index on; a raise leaves index at the
// element that raised.
struct element_walk {
    packers_env env;
    mrb_value list;
    int which;
    mrb_int index;
};

static mrb_value walk_elements(mrb_state *mrb, void *data)
{
    element_walk *w = (element_walk *)data;
    const int ai = mrb_gc_arena_save(mrb);
    for (; w->index < RARRAY_LEN(w->list); w->index++) {
        mrb_value e = RARRAY_PTR(w->list)[w->index];
        // Hashes, the common case, skip the value checks.
        if (!mrb_hash_p(e) && (mrb_nil_p(e) || report_not_primitive(mrb, e)))
            continue;
        w->env.element = walk_element = e;
        walk_one(mrb, &w->env, w->which, e);
        mrb_gc_arena_restore(mrb, ai);
        if (mrb->exc)
            break;
    }
    return mrb_nil_value();
}

// Walks one collection of pass, named prefix.collection in reports; 0 when
// asking the pass for it raised. An element whose drawing raises is logged
// and skipped: protection is set up once per run of good elements, not
// once per element.
static int walk_collection(mrb_state *mrb, const packers_env *env, mrb_value pass, int which, const char *prefix)
{
    mrb_value list = call0(mrb, pass, os.collection[which]);
    if (mrb->exc)
        return 0;
    if (!mrb_array_p(list))
        return 1;
    SDL_snprintf(walk_where, sizeof walk_where, "%s.%s", prefix, collection_names[which]);
    element_walk w = {*env, list, which, 0};
    w.env.where = walk_where;
    while (w.index < RARRAY_LEN(list)) {
        mrb_bool failed = FALSE;
        mrb_value answer = mrb_protect_error(mrb, walk_elements, &w, &failed);
        if (!failed && !mrb->exc)
            break;
        mrb_value exc = failed ? answer : mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        char context[224];
        SDL_snprintf(context, sizeof context, "drawing %s; the element was skipped", walk_where);
        if (bound.log_exception)
            bound.log_exception(mrb, exc, context);
        else
            log_warn("Game", "* EXCEPTION: %s raised while %s", mrb_obj_classname(mrb, exc), context);
        w.index++;
    }
    walk_element = mrb_nil_value();
    SDL_strlcpy(walk_where, "FFI::Draw", sizeof walk_where);
    return 1;
}

// ---------------------------------------------------------------------------
// Passes

static Sint32 int_answer(mrb_value v)
{
    return ruby_value_to_int(v, 0);
}

static Sint32 colour_entry(mrb_value colour, int i)
{
    if (!mrb_array_p(colour) || i >= RARRAY_LEN(colour))
        return 0;
    return ruby_value_to_int(RARRAY_PTR(colour)[i], 0);
}

// The pass header, the letterbox background solid and the collections; 0
// once a callback raised.
static int walk_pass(mrb_state *mrb, const packers_env *env, mrb_value pass, int walk_override)
{
    mrb_value rt = bound.runtime;
    mrb_value target = call1(mrb, rt, os.target, pass);
    if (mrb->exc) return 0;
    mrb_value transient = call1(mrb, rt, os.render_transient, pass);
    if (mrb->exc) return 0;
    mrb_value width = call1(mrb, rt, os.render_width, pass);
    if (mrb->exc) return 0;
    mrb_value height = call1(mrb, rt, os.render_height, pass);
    if (mrb->exc) return 0;
    mrb_value colour = call0(mrb, pass, os.background_color);
    if (mrb->exc) return 0;
    mrb_value clear = call0(mrb, pass, os.clear_before_render);
    if (mrb->exc) return 0;

    scene_pass header;
    scene_solid backdrop;
    int letterbox = cvar_game_metadata_hd_letterbox && bound.top_level_outputs &&
                    mrb_obj_is_kind_of(mrb, pass, bound.top_level_outputs) && global_tick() != 0;
    if (letterbox) {
        // The letterbox bars stay black; the game's background fills only
        // the canvas, in the coordinates the grid will have for this scene.
        header.r = header.g = header.b = 0;
        header.a = 255;
        const int cw = bound.rc ? SDL_AtomicGet(&bound.rc->published_canvas_w) : 1280;
        const int ch = bound.rc ? SDL_AtomicGet(&bound.rc->published_canvas_h) : 720;
        int centred = grid_centred();
        if (grid_change_tick == global_tick())
            centred = !centred;
        backdrop.x = centred ? (float)-(cw / 2) : 0.0f;
        backdrop.y = centred ? (float)-(ch / 2) : 0.0f;
        backdrop.w = (float)cw;
        backdrop.h = (float)ch;
        backdrop.r = colour_entry(colour, 0);
        backdrop.g = colour_entry(colour, 1);
        backdrop.b = colour_entry(colour, 2);
        backdrop.a = 255;
        backdrop.blend = 1;
        backdrop.anchor_x = backdrop.anchor_y = 0.0f;
    } else {
        header.r = colour_entry(colour, 0);
        header.g = colour_entry(colour, 1);
        header.b = colour_entry(colour, 2);
        header.a = colour_entry(colour, 3);
    }
    header.target.bytes = nullptr;
    header.target.length = 0;
    if (mrb_string_p(target) && !ruby_value_text(mrb, target, &header.target.bytes, &header.target.length)) {
        header.target.bytes = nullptr;
        header.target.length = 0;
    }
    header.width = int_answer(width);
    header.height = int_answer(height);
    header.transient = mrb_test(transient) ? 1 : 0;
    header.clear = mrb_test(clear) ? 1 : 0;
    scene_write_pass(env->stream, &header);
    if (letterbox)
        scene_write_solid(env->stream, &backdrop);

    int ok = 1;
    pass_open = 1;
    if (walk_override) {
        call1(mrb, rt, os.primitives, pass);
        ok = mrb->exc == nullptr;
    } else {
        char prefix[96] = "args.outputs";
        if (header.target.bytes)
            SDL_snprintf(prefix, sizeof prefix, "args.outputs[:%.*s]", (int)SDL_min(header.target.length, 64),
                         header.target.bytes);
        for (int c = 0; c < OC_COUNT && ok; c++)
            ok = walk_collection(mrb, env, pass, c, prefix);
    }
    pass_open = 0;
    return ok;
}

// Where each pass block of the scene being walked starts and ends, and the
// index of its render target in the stream's target list (-1 for none).
// Kept between walks so the walk allocates nothing once it has grown.
struct pass_span {
    size_t start, end;
    int target;
};
static std::vector<pass_span> pass_spans;

// Whether a primitive in [start, end) draws one of the targets from the
// stream's list at index first and above as a sprite or triangle.
static int pass_samples_targets(threadstream *s, const pass_span &span, int first)
{
    s->read_pos = span.start;
    scene_pass header;
    if (!scene_read_pass(s, &header))
        return 0;
    Sint32 tag;
    while (s->read_pos < span.end && scene_read_tag(s, &tag) && tag != SCENE_TAG_PASS_END) {
        scene_string path = {nullptr, 0};
        if (tag == SCENE_TAG_SPRITE) {
            scene_sprite sp;
            if (!scene_read_sprite(s, &sp))
                return 0;
            path = sp.path;
        } else if (tag == SCENE_TAG_TRIANGLE) {
            scene_triangle tr;
            if (!scene_read_triangle(s, &tr))
                return 0;
            path = tr.path;
        } else if (!scene_skip_primitive(s, tag)) {
            return 0;
        }
        if (!path.bytes)
            continue;
        for (int t = first; t < s->target_count; t++) {
            const threadstream_target &target = s->targets[t];
            if (target.length == path.length && SDL_memcmp(s->data + target.offset, path.bytes, (size_t)path.length) == 0)
                return 1;
        }
    }
    return 0;
}

// Marks the scene when a pass draws a render target that a later pass
// redraws. Passes after the last target pass (the window's) are not read,
// so a scene with one render target is never read back.
static void note_early_target_samples(threadstream *s)
{
    int last = -1;
    for (int i = 0; i < (int)pass_spans.size(); i++)
        if (pass_spans[i].target >= 0)
            last = i;
    const size_t read_pos = s->read_pos;
    const int failed = s->failed;
    for (int i = 0; i < last && !s->samples_targets_early; i++) {
        int first = -1;
        for (int j = i + 1; j <= last && first < 0; j++)
            first = pass_spans[j].target;
        if (first >= 0 && pass_samples_targets(s, pass_spans[i], first))
            s->samples_targets_early = 1;
    }
    s->read_pos = read_pos;
    s->failed = failed;
}

void outputs_walk(mrb_state *mrb, threadstream *scene)
{
    packers_env env;
    if (!outputs_packers_env(mrb, scene, &env) || mrb_nil_p(bound.runtime))
        return;
    mrb_value rt = bound.runtime;
    const int ai = mrb_gc_arena_save(mrb);
    pass_open = 0;
    call0(mrb, rt, os.pixel_arrays);
    if (mrb->exc) return;
    mrb_value passes = call0(mrb, rt, os.passes);
    if (mrb->exc) return;
    mrb_value capture = call0(mrb, rt, os.take_screenshot);
    if (mrb->exc) return;

    const mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    scene_passes header = {(Sint32)SDL_min(count, (mrb_int)SDL_MAX_SINT32), mrb_test(capture) ? 1 : 0};
    scene_write_passes(scene, &header);
    const int walk_override = mrb_obj_respond_to(mrb, mrb_obj_class(mrb, rt), os.primitives);
    const int pi = mrb_gc_arena_save(mrb);
    // The count is written first, so exactly that many pass blocks follow
    // even when a callback changes the Array meanwhile.
    pass_spans.clear();
    for (mrb_int i = 0; i < header.count; i++) {
        mrb_value pass = i < RARRAY_LEN(passes) ? RARRAY_PTR(passes)[i] : mrb_nil_value();
        const size_t start = scene->length;
        const int targets = scene->target_count;
        int ok = walk_pass(mrb, &env, pass, walk_override);
        scene_write_pass_end(scene);
        pass_spans.push_back({start, scene->length, scene->target_count > targets ? targets : -1});
        mrb_gc_arena_restore(mrb, pi);
        if (!ok)
            return;
    }
    note_early_target_samples(scene);
    if (header.capture)
        call0(mrb, rt, os.draw_screenshots);
    held_reports_step();
    mrb_gc_arena_restore(mrb, ai);
}
