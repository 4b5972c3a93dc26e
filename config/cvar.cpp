// Cvars: the registry of named, typed, lockable settings bound to native
// variables, the pending values set before registration, and the cvar text
// file reader. Depends on the utilities (line/key splitting) and the log.
//
// The registry is guarded by one recursive mutex (registration, setting
// and look-ups may come from the simulation and render threads, and the
// registration callback may re-enter). A string value is swapped under a
// second, tiny lock that cvar_string_read/cvar_string_dup also take, so a
// reader on another thread never sees a freed string. Numeric values are
// stored with relaxed atomic stores so readers see whole values.
#include "config/cvar.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include <float.h>

#include <mutex>

#include "base/util.h"
#include "log/log.h"

// Each registered cvar is a node of a singly linked list whose head is the newest registration, so
// cvar_find returns the latest node when a name has been registered twice.
struct cvar {
    char *name;
    char *description;
    // Points at the caller's variable, or at this node's own slot when cvar_register was given
    // null storage; every read and write goes through this pointer, never through the slot
    // directly.
    void *storage;
    unsigned type;
    // Nonzero makes cvar_assign refuse every change; only cvar_unlock (directly or through
    // cvar_force_set) clears it.
    int locked;
    // Set once the string in *storage is ours to free; whatever the caller's
    // variable held before registration is never freed.
    int owns_string;
    // Backing store used only when no storage was passed, so the value lives and dies with the
    // node; just the member that matches type is ever written.
    union {
        char *s;
        Sint32 i;
        Uint32 u;
        float f;
    } slot;
    cvar *next;
};

// A value set before its cvar exists; the list is doubly linked so cvar_free_pending can unlink a
// node from anywhere without walking the list.
struct cvar_pending {
    char *name;
    char *value;
    // Values given earlier (oldest first): the latest one that fits the
    // type wins at registration, as if each had been set in turn.
    char **earlier;
    size_t earlier_count;
    cvar_pending *prev;
    cvar_pending *next;
};

// Recursive because cvar_force_set holds it while calling cvar_unlock, cvar_set and cvar_lock,
// each of which takes it again, and because the register callback runs with it held and may
// register or set.
static std::recursive_mutex cvar_registry_mutex;
// Held only around swapping or copying a string pointer; cvar_assign frees the old string after
// releasing it, so the lock is never held across an allocation or free.
static std::mutex cvar_value_mutex;

// Both list heads and the callback are reached only under the registry mutex.
static cvar *cvar_list;
static cvar_pending *cvar_pending_list;
static cvar_register_callback cvar_callback;
static void *cvar_callback_context;

// NULL for any type outside the five known ones.
const char *cvar_type_name(unsigned type)
{
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    default: return NULL;
    }
}

// Nothing to set up: the lists, callback and mutexes are static objects and are already empty.
int cvar_init(void)
{
    return 1;
}

// Linear, case-sensitive search; callers hold the registry mutex.
static cvar *cvar_find(const char *name)
{
    for (cvar *c = cvar_list; c; c = c->next) {
        if (SDL_strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return NULL;
}

static cvar_pending *cvar_find_pending(const char *name)
{
    for (cvar_pending *p = cvar_pending_list; p; p = p->next) {
        if (SDL_strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return NULL;
}

// Unlinks first, fixing the list head when p is the first node, then frees the name, the current
// value and each earlier value.
static void cvar_free_pending(cvar_pending *p)
{
    if (p->prev) {
        p->prev->next = p->next;
    } else {
        cvar_pending_list = p->next;
    }
    if (p->next) {
        p->next->prev = p->prev;
    }
    SDL_free(p->name);
    SDL_free(p->value);
    for (size_t i = 0; i < p->earlier_count; i++) {
        SDL_free(p->earlier[i]);
    }
    SDL_free(p->earlier);
    SDL_free(p);
}

// Value texts are checked before they are stored: a value that is not of
// the cvar's type (a bool of "maybe", an int of "1e308" or "NaN") is refused
// with a warning naming the cvar, and the cvar keeps the value it had.

static const char *skip_spaces(const char *p)
{
    while (SDL_isspace((unsigned char)*p)) {
        p++;
    }
    return p;
}

// Whole text consumed, apart from surrounding blanks.
static int parsed_to_end(const char *end)
{
    return *skip_spaces(end) == '\0';
}

// A whole number in [lo, hi], written as an integer or as a float with no
// fraction ("1e3"); NULL when valid, else why not.
static const char *cvar_check_whole(const char *text, double lo, double hi, double *out)
{
    const char *p = skip_spaces(text);
    if (!*p) {
        return "it is empty";
    }
    char *end = NULL;
    errno = 0;
    const long long ll = strtoll(p, &end, 10);
    if (end != p && parsed_to_end(end) && errno == 0) {
        // An integer that fits a long long but not the bounds, such as "3000000000" for an int
        // cvar, is refused here without trying strtod.
        if ((double)ll < lo || (double)ll > hi) {
            return "it is out of range";
        }
        *out = (double)ll;
        return NULL;
    }
    const double d = strtod(p, &end);
    if (end == p || !parsed_to_end(end)) {
        return "it is not a number";
    }
    if (!isfinite(d) || d < lo || d > hi) {
        return isfinite(d) ? "it is out of range" : "it is not a finite number";
    }
    if (d != floor(d)) {
        return "it is not a whole number";
    }
    *out = d;
    return NULL;
}

// Leading blanks, a number, trailing blanks: anything else is "not a number"; infinities, NaN and
// magnitudes above FLT_MAX are refused so the float cast below never yields an infinity.
static const char *cvar_check_float(const char *text, float *out)
{
    const char *p = skip_spaces(text);
    char *end = NULL;
    const double d = strtod(p, &end);
    if (!*p || end == p || !parsed_to_end(end)) {
        return "it is not a number";
    }
    if (!isfinite(d)) {
        return "it is not a finite number";
    }
    if (d > FLT_MAX || d < -FLT_MAX) {
        return "it is out of range";
    }
    *out = (float)d;
    return NULL;
}

// Accepts the six words in any case with surrounding blanks, or else any whole number, nonzero
// meaning true: "ON" gives 1, "2" gives 1, "0.0" gives 0, "1.5" is refused.
static const char *cvar_check_bool(const char *text, Sint32 *out)
{
    static const char *const truths[] = {"true", "yes", "on"};
    static const char *const falsehoods[] = {"false", "no", "off"};
    const char *p = skip_spaces(text);
    size_t n = SDL_strlen(p);
    while (n > 0 && SDL_isspace((unsigned char)p[n - 1])) {
        n--;
    }
    for (const char *word : truths) {
        if (n == SDL_strlen(word) && SDL_strncasecmp(p, word, n) == 0) {
            *out = 1;
            return NULL;
        }
    }
    for (const char *word : falsehoods) {
        if (n == SDL_strlen(word) && SDL_strncasecmp(p, word, n) == 0) {
            *out = 0;
            return NULL;
        }
    }
    double v = 0;
    // The original text is passed, not the blank-trimmed p; cvar_check_whole skips blanks itself.
    if (cvar_check_whole(text, -9.2e18, 9.2e18, &v) == NULL) {
        *out = v != 0;
        return NULL;
    }
    return "it is not true or false";
}

// NULL when text is a valid value for the type (storing the parsed value in
// the matching out slot), else the reason.
static const char *cvar_check(unsigned type, const char *text, Sint32 *i, Uint32 *u, float *f)
{
    double whole = 0;
    const char *why;
    switch (type) {
    case CVAR_TYPE_INT:
        // The bounds are the Sint32 limits, so the cast below cannot overflow once why is NULL.
        why = cvar_check_whole(text, (double)SDL_MIN_SINT32, (double)SDL_MAX_SINT32, &whole);
        *i = (Sint32)whole;
        return why;
    case CVAR_TYPE_UINT:
        why = cvar_check_whole(text, 0.0, (double)SDL_MAX_UINT32, &whole);
        *u = (Uint32)whole;
        return why;
    case CVAR_TYPE_FLOAT:
        return cvar_check_float(text, f);
    case CVAR_TYPE_BOOL:
        return cvar_check_bool(text, i);
    default:
        return NULL;
    }
}

// The value text is escaped because it may come from a file line; keeps names what the cvar still
// holds.
static void cvar_warn_invalid(const cvar *c, const char *text, const char *why, const char *keeps)
{
    char *shown = escape_control_chars(text);
    log_warn("Engine", "* WARNING: Cvar '%s' cannot be set to '%s' (%s); %s.", c->name, shown ? shown : "", why,
             keeps);
    SDL_free(shown);
}

// Callers hold the registry mutex.
static int cvar_assign(cvar *c, const char *text)
{
    if (c->locked) {
        char *shown = escape_control_chars(text);
        log_error("Engine", "Refusing to set locked cvar '%s' to '%s'", c->name, shown ? shown : "");
        SDL_free(shown);
        return 0;
    }
    Sint32 i = 0;
    Uint32 u = 0;
    float f = 0.0f;
    const char *why = cvar_check(c->type, text, &i, &u, &f);
    if (why) {
        cvar_warn_invalid(c, text, why, "it keeps its value");
        SDL_SetError("Invalid value for cvar '%s'", c->name);
        return 0;
    }
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        // Copied before the value lock is taken, so the lock never covers an allocation.
        char *copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return 0;
        }
        char **slot = (char **)c->storage;
        char *old;
        {
            std::lock_guard<std::mutex> guard(cvar_value_mutex);
            old = *slot;
            *slot = copy;
        }
        // The first assignment never frees what the caller's variable held (a literal or NULL,
        // say); only strings this module put there are freed.
        if (c->owns_string) {
            SDL_free(old);
        }
        c->owns_string = 1;
        return 1;
    }
    case CVAR_TYPE_INT:
        // Relaxed atomic stores give readers on other threads a whole value, with no ordering
        // against other memory.
        __atomic_store_n((Sint32 *)c->storage, i, __ATOMIC_RELAXED);
        return 1;
    case CVAR_TYPE_UINT:
        __atomic_store_n((Uint32 *)c->storage, u, __ATOMIC_RELAXED);
        return 1;
    case CVAR_TYPE_FLOAT:
        __atomic_store((float *)c->storage, &f, __ATOMIC_RELAXED);
        return 1;
    case CVAR_TYPE_BOOL:
        __atomic_store_n((Sint32 *)c->storage, i, __ATOMIC_RELAXED);
        return 1;
    default:
        SDL_SetError("Unknown cvar type %u", c->type);
        return 0;
    }
}

// Frees only the node's own strings; a string held in storage is cvar_quit's to release.
static void cvar_free_node(cvar *c)
{
    SDL_free(c->name);
    SDL_free(c->description);
    SDL_free(c);
}

// Arguments are checked and the node is allocated before the registry lock is taken. Null storage
// makes the node use its own slot.
int cvar_register(const char *name, unsigned type, const char *description, void *storage, const char *default_text)
{
    if (!name) {
        SDL_InvalidParamError("name");
        return 0;
    }
    if (!default_text) {
        SDL_InvalidParamError("default_text");
        return 0;
    }
    if (!description) {
        SDL_InvalidParamError("description");
        return 0;
    }

    cvar *c = (cvar *)SDL_calloc(1, sizeof(cvar));
    if (!c) {
        SDL_OutOfMemory();
        return 0;
    }
    c->name = SDL_strdup(name);
    c->description = SDL_strdup(description);
    if (!c->name || !c->description) {
        cvar_free_node(c);
        SDL_OutOfMemory();
        return 0;
    }
    c->type = type;
    c->storage = storage ? storage : (void *)&c->slot;

    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);

    // Registering the same variable again (a second node for the name)
    // takes over the string the earlier node allocated.
    if (type == CVAR_TYPE_STRING && storage) {
        for (cvar *o = cvar_list; o; o = o->next) {
            if (o->storage == storage && o->type == CVAR_TYPE_STRING && o->owns_string) {
                c->owns_string = 1;
                break;
            }
        }
    }

    // value may point into pending's strings, so pending is freed only after the assignment, the
    // log line and the callback.
    cvar_pending *pending = cvar_find_pending(name);
    const char *value = pending ? pending->value : default_text;
    if (pending) {
        // Values given before registration that do not fit the type are
        // skipped with a warning; the last one that fits wins, else the default.
        Sint32 i = 0;
        Uint32 u = 0;
        float f = 0.0f;
        value = default_text;
        int from_pending = 0;
        // Walks earlier values oldest first, then the latest. Example for an int: sets of "5",
        // "x", "7" leave earlier ["5","x"] and value "7"; "x" is warned about and "7" wins. The i,
        // u, f results are scratch; cvar_assign parses again.
        for (size_t k = 0; k <= pending->earlier_count; k++) {
            const char *text = k < pending->earlier_count ? pending->earlier[k] : pending->value;
            const char *why = cvar_check(type, text, &i, &u, &f);
            if (why) {
                cvar_warn_invalid(c, text, why, from_pending ? "it keeps its value" : "it keeps its default");
            } else {
                value = text;
                from_pending = 1;
            }
        }
        // When nothing fitted, the default is used and the pending entry is dropped now, so the
        // log line below says "default".
        if (!from_pending) {
            cvar_free_pending(pending);
            pending = NULL;
        }
    }
    // A default that fails its own type check, such as "abc" for an int, makes registration fail
    // and leaves the list untouched.
    if (!cvar_assign(c, value)) {
        cvar_free_node(c);
        return 0;
    }
    // Linked in only after a successful assignment.
    c->next = cvar_list;
    cvar_list = c;

    if (!log_should_be_filtered("Engine", LOG_LEVEL_SPAM)) {
        char *shown = escape_control_chars(value);
        log_spam("Engine", "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]",
                 name, description, pending ? "pending" : "default", shown ? shown : "");
        SDL_free(shown);
    }

    // Called with the registry mutex held; the recursive mutex lets the callback call back into
    // this module.
    if (cvar_callback) {
        cvar_callback(cvar_callback_context, c->name, c->description, c->type);
    }
    if (pending) {
        cvar_free_pending(pending);
    }
    return 1;
}

int cvar_register_string(const char *name, const char *description, char **storage, const char *default_text)
{
    return cvar_register(name, CVAR_TYPE_STRING, description, storage, default_text);
}

int cvar_register_int(const char *name, const char *description, Sint32 *storage, Sint32 default_value)
{
    // Sixteen bytes hold the longest Sint32, "-2147483648", and its terminator.
    char text[16];
    SDL_snprintf(text, sizeof(text), "%d", (int)default_value);
    return cvar_register(name, CVAR_TYPE_INT, description, storage, text);
}

int cvar_register_uint(const char *name, const char *description, Uint32 *storage, Uint32 default_value)
{
    char text[16];
    SDL_snprintf(text, sizeof(text), "%u", (unsigned)default_value);
    return cvar_register(name, CVAR_TYPE_UINT, description, storage, text);
}

int cvar_register_float(const char *name, const char *description, float *storage, float default_value)
{
    // "%f" writes six decimals (0.5 becomes "0.500000") and a float near FLT_MAX needs over forty
    // characters, so the text is allocated.
    char *text = sprintf_alloc("%f", (double)default_value);
    if (!text) {
        SDL_OutOfMemory();
        return 0;
    }
    const int rc = cvar_register(name, CVAR_TYPE_FLOAT, description, storage, text);
    SDL_free(text);
    return rc;
}

int cvar_register_bool(const char *name, const char *description, Sint32 *storage, int default_value)
{
    return cvar_register(name, CVAR_TYPE_BOOL, description, storage, default_value ? "true" : "false");
}

// Unknown or null name: *type 0, *description NULL, NULL returned. The returned pointer is read
// without the registry mutex, which is why strings go through cvar_string_read or cvar_string_dup
// and numbers are stored atomically.
void *cvar_get(const char *name, unsigned *type, const char **description)
{
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar *c = name ? cvar_find(name) : NULL;
    if (type) {
        *type = c ? c->type : 0;
    }
    if (description) {
        *description = c ? c->description : NULL;
    }
    return c ? c->storage : NULL;
}

// NULL when the types differ, even for the same C type: cvar_get_int on a bool cvar returns NULL.
static void *cvar_get_typed(const char *name, unsigned type)
{
    unsigned actual = 0;
    void *storage = cvar_get(name, &actual, NULL);
    return actual == type ? storage : NULL;
}

char **cvar_get_string(const char *name)
{
    return (char **)cvar_get_typed(name, CVAR_TYPE_STRING);
}

Sint32 *cvar_get_int(const char *name)
{
    return (Sint32 *)cvar_get_typed(name, CVAR_TYPE_INT);
}

Uint32 *cvar_get_uint(const char *name)
{
    return (Uint32 *)cvar_get_typed(name, CVAR_TYPE_UINT);
}

float *cvar_get_float(const char *name)
{
    return (float *)cvar_get_typed(name, CVAR_TYPE_FLOAT);
}

Sint32 *cvar_get_bool(const char *name)
{
    return (Sint32 *)cvar_get_typed(name, CVAR_TYPE_BOOL);
}

// A registered cvar is assigned at once, subject to its lock and type. An unregistered name is
// stored as pending without any check, since its type is not yet known; cvar_register checks it
// later.
int cvar_set(const char *name, const char *text)
{
    if (!name) {
        SDL_InvalidParamError("name");
        return 0;
    }
    if (!text) {
        SDL_InvalidParamError("text");
        return 0;
    }

    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar *c = cvar_find(name);
    if (c) {
        if (!log_should_be_filtered("Engine", LOG_LEVEL_SPAM)) {
            char *shown_name = escape_control_chars(name);
            char *shown = escape_control_chars(text);
            log_spam("Engine", "Setting cvar '%s' to '%s'.", shown_name ? shown_name : "", shown ? shown : "");
            SDL_free(shown_name);
            SDL_free(shown);
        }
        return cvar_assign(c, text);
    }

    cvar_pending *p = cvar_find_pending(name);
    if (p) {
        char *copy = SDL_strdup(text);
        // The array is grown before anything is changed, so an allocation failure leaves the
        // pending entry as it was.
        char **grown = copy ? (char **)SDL_realloc(p->earlier, (p->earlier_count + 1) * sizeof(char *)) : NULL;
        if (!grown) {
            SDL_free(copy);
            SDL_OutOfMemory();
            return 0;
        }
        p->earlier = grown;
        // The former latest value moves to the end of earlier, keeping earlier in oldest-first
        // order.
        p->earlier[p->earlier_count++] = p->value;
        p->value = copy;
    } else {
        p = (cvar_pending *)SDL_calloc(1, sizeof(cvar_pending));
        if (!p) {
            SDL_OutOfMemory();
            return 0;
        }
        p->name = SDL_strdup(name);
        p->value = SDL_strdup(text);
        if (!p->name || !p->value) {
            SDL_free(p->name);
            SDL_free(p->value);
            SDL_free(p);
            SDL_OutOfMemory();
            return 0;
        }
        p->next = cvar_pending_list;
        if (cvar_pending_list) {
            cvar_pending_list->prev = p;
        }
        cvar_pending_list = p;
    }
    if (!log_should_be_filtered("Engine", LOG_LEVEL_SPAM)) {
        char *shown_name = escape_control_chars(name);
        char *shown = escape_control_chars(text);
        log_spam("Engine", "Marked unregistered cvar '%s' (value '%s') as pending.", shown_name ? shown_name : "",
                 shown ? shown : "");
        SDL_free(shown_name);
        SDL_free(shown);
    }
    return 1;
}

// 0 for an unknown name, so locking a name before it is registered has no effect.
static int cvar_set_lock(const char *name, int locked)
{
    if (!name) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar *c = cvar_find(name);
    if (!c) {
        return 0;
    }
    c->locked = locked;
    return 1;
}

int cvar_lock(const char *name)
{
    return cvar_set_lock(name, 1);
}

int cvar_unlock(const char *name)
{
    return cvar_set_lock(name, 0);
}

int cvar_islocked(const char *name)
{
    if (!name) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar *c = cvar_find(name);
    return c ? c->locked : 0;
}

// Holding the registry mutex across the three calls keeps other threads from setting the cvar
// between unlock and relock. The cvar ends locked whatever its earlier state; for an unregistered
// name the value becomes pending and nothing is locked.
int cvar_force_set(const char *name, const char *text)
{
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar_unlock(name);
    const int rc = cvar_set(name, text);
    cvar_lock(name);
    return rc;
}

// A new callback is replayed once for every cvar already registered, newest first, so it misses
// none; a null callback clears the context too.
void cvar_set_register_callback(cvar_register_callback callback, void *context)
{
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar_callback = callback;
    cvar_callback_context = callback ? context : NULL;
    if (callback) {
        for (cvar *c = cvar_list; c; c = c->next) {
            callback(context, c->name, c->description, c->type);
        }
    }
}

// Copies under the value lock, truncating to bufsize - 1 bytes; buf is left empty when storage or
// the string is null, and untouched when bufsize is 0.
char *cvar_string_read(char *const *storage, char *buf, size_t bufsize)
{
    if (!buf || bufsize == 0) {
        return buf;
    }
    buf[0] = '\0';
    if (!storage) {
        return buf;
    }
    std::lock_guard<std::mutex> guard(cvar_value_mutex);
    if (*storage) {
        SDL_strlcpy(buf, *storage, bufsize);
    }
    return buf;
}

// The caller frees the copy with SDL_free; NULL when nothing is stored or the copy fails.
char *cvar_string_dup(char *const *storage)
{
    if (!storage) {
        return NULL;
    }
    std::lock_guard<std::mutex> guard(cvar_value_mutex);
    return *storage ? SDL_strdup(*storage) : NULL;
}

// An unreadable file is skipped silently. Each line goes through cvar_set, so unregistered names
// become pending and a locked or wrongly typed value is refused for that line only. Lines that
// split without a key are passed over silently; line numbers in the log count from 1.
void load_cvars_from_file(const char *path)
{
    unsigned count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return;
    }
    log_debug("Engine", "Loading cvars from file '%s' ...", path);
    for (unsigned i = 0; i < count; i++) {
        char *key;
        char *value;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn("Engine", "%s: invalid data on line %u, ignored", path, i + 1);
        } else if (key) {
            char *shown_key = escape_control_chars(key);
            char *shown_value = escape_control_chars(value);
            log_debug("Engine", "File '%s' line %d setting cvar '%s' to '%s'", path, (int)(i + 1),
                      shown_key ? shown_key : "", shown_value ? shown_value : "");
            SDL_free(shown_key);
            SDL_free(shown_value);
            cvar_set(key, value);
        }
    }
    log_debug("Engine", "File '%s' complete", path);
    free_split_textfile(lines);
}

// The list head is cleared first, then each owned string is nulled under the value lock before
// being freed, so a concurrent reader gets an empty result rather than freed memory; pending
// values and the callback go too.
void cvar_quit(void)
{
    std::lock_guard<std::recursive_mutex> guard(cvar_registry_mutex);
    cvar *c = cvar_list;
    cvar_list = NULL;
    while (c) {
        cvar *next = c->next;
        if (c->type == CVAR_TYPE_STRING && c->owns_string) {
            char **slot = (char **)c->storage;
            char *old;
            {
                std::lock_guard<std::mutex> vguard(cvar_value_mutex);
                old = *slot;
                *slot = NULL;
            }
            SDL_free(old);
        }
        cvar_free_node(c);
        c = next;
    }
    while (cvar_pending_list) {
        cvar_free_pending(cvar_pending_list);
    }
    cvar_callback = NULL;
    cvar_callback_context = NULL;
}
