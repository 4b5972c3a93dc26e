// Cvars: pending values, value checking, locks, typed look-ups,
// ownership of string storage, the cvar file reader, the registration
// callback and concurrent string rewrites.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "temp_vfs.h"

#include <float.h>
#include <physfs.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/cvar.h"
#include "config/log_cvars.h"
#include "log/log.h"

namespace {

// A ready log at spam level without file or standard output, so every cvar
// message can be inspected.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cvar_quit();
        cvar_set("log.level", "spam");
        cvar_set("log.stdout", "false");
        cvar_set("log.filename", "");
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(cvar_log_ready());
        drain();
    }
    void TearDown() override
    {
        log_quit();
        cvar_quit();
    }

    std::vector<logged> drain() { return drain_log(); }

    static bool has(const std::vector<logged> &entries, const std::string &message)
    {
        for (const auto &e : entries) {
            if (e.message == message) {
                return true;
            }
        }
        return false;
    }
};

// A value set before registration is held as text, so the call reports success whatever the value.
TEST_F(CvarTest, PendingValueIsAppliedAtRegistrationAndConsumed)
{
    ASSERT_TRUE(cvar_set("x", "4"));
    ASSERT_TRUE(cvar_set("x", "5"));  // replaces the pending text
    auto entries = drain();
    EXPECT_TRUE(has(entries, "Marked unregistered cvar 'x' (value '5') as pending."));

    Sint32 x = 0;
    // The pending "5" overrides the default 1 and is used up by this registration.
    ASSERT_TRUE(cvar_register_int("x", "an int", &x, 1));
    EXPECT_EQ(x, 5);
    entries = drain();
    EXPECT_TRUE(has(entries, "Registered cvar \"x\" (\"an int\") [pending value: \"5\"]"));

    // A second registration of the name finds no pending value any more.
    Sint32 y = 0;
    // Registering a name that is already taken adds a second node rather than replacing the first,
    // so x keeps pointing at storage the older node still owns.
    ASSERT_TRUE(cvar_register_int("x", "again", &y, 1));
    EXPECT_EQ(y, 1);
    EXPECT_TRUE(has(drain(), "Registered cvar \"x\" (\"again\") [default value: \"1\"]"));
    EXPECT_EQ(cvar_get_int("x"), &y);  // the newer node wins look-ups

    // Only the newest node receives the set, so y becomes 9 while x keeps the 5 it got at its own
    // registration.
    ASSERT_TRUE(cvar_set("x", "9"));
    EXPECT_TRUE(has(drain(), "Setting cvar 'x' to '9'."));
    EXPECT_EQ(y, 9);
    EXPECT_EQ(x, 5);
}

// A value is stored only when it fits the cvar's type; anything else is
// refused with a warning that names the cvar, and the old value stays.
TEST_F(CvarTest, TextParsingAcceptsOnlyValuesOfTheType)
{
    // One variable per type; a bool is stored in a Sint32.
    Sint32 i = 0, b = 0;
    Uint32 u = 0;
    float f = 0;
    ASSERT_TRUE(cvar_register_int("t.int", "d", &i, 0));
    ASSERT_TRUE(cvar_register_uint("t.uint", "d", &u, 0));
    ASSERT_TRUE(cvar_register_float("t.float", "d", &f, 0));
    ASSERT_TRUE(cvar_register_bool("t.bool", "d", &b, 0));

    // -12345 is the starting value for the int and float cases; a uint cannot hold it, so those
    // cases start from 12345.
    const double KEEP = -12345;   // refused: the value set before stays (12345 for the uint)
    // Each case gives the cvar, the text, the value expected afterwards and, for a refusal, the
    // reason quoted in the warning (nullptr when the text is stored). The table fixes the parser's
    // rules. Spaces around a number are allowed. Exponent notation counts when the result is
    // whole, so "1e3" gives 1000, while "2.5" is not whole. Int limits are accepted exactly, and
    // finite values beyond the type's range are refused. Bool words ignore case, and any non-zero
    // number is true.
    struct {
        const char *name;
        const char *text;
        double want;
        const char *why;
    } cases[] = {
        {"t.int", "42", 42, nullptr},
        {"t.int", " -17 ", -17, nullptr},
        {"t.int", "1e3", 1000, nullptr},
        {"t.int", "2147483647", SDL_MAX_SINT32, nullptr},
        {"t.int", "-2147483648", SDL_MIN_SINT32, nullptr},
        {"t.int", "12abc", KEEP, "it is not a number"},
        {"t.int", "abc", KEEP, "it is not a number"},
        {"t.int", "", KEEP, "it is empty"},
        {"t.int", "2.5", KEEP, "it is not a whole number"},
        {"t.int", "99999999999", KEEP, "it is out of range"},
        {"t.int", "1e308", KEEP, "it is out of range"},
        {"t.int", "999999999999999999999999", KEEP, "it is out of range"},
        {"t.int", "NaN", KEEP, "it is not a finite number"},
        {"t.uint", "4294967295", 4294967295.0, nullptr},
        {"t.uint", "7", 7, nullptr},
        {"t.uint", "4294967296", KEEP, "it is out of range"},
        {"t.uint", "-1", KEEP, "it is out of range"},
        {"t.uint", "  -5", KEEP, "it is out of range"},
        {"t.float", "0.25", 0.25, nullptr},
        {"t.float", "-3.5", -3.5, nullptr},
        {"t.float", "1e39", KEEP, "it is out of range"},
        {"t.float", "inf", KEEP, "it is not a finite number"},
        {"t.float", "-inf", KEEP, "it is not a finite number"},
        {"t.float", "nan", KEEP, "it is not a finite number"},
        {"t.float", "pear", KEEP, "it is not a number"},
        {"t.bool", "TRUE", 1, nullptr},
        {"t.bool", "true", 1, nullptr},
        {"t.bool", "yes", 1, nullptr},
        {"t.bool", "1", 1, nullptr},
        {"t.bool", "7", 1, nullptr},
        {"t.bool", "4294967296", 1, nullptr},  // non-zero even though its low 32 bits are 0
        {"t.bool", "false", 0, nullptr},
        {"t.bool", "Off", 0, nullptr},
        {"t.bool", "0", 0, nullptr},
        {"t.bool", "maybe", KEEP, "it is not true or false"},
        {"t.bool", "", KEEP, "it is not true or false"},
    };
    for (const auto &c : cases) {
        // A known value before each case, so a refusal shows as "kept".
        const char *before = c.name[2] == 'b' ? (c.want == 1 ? "false" : "true") : c.name[2] == 'u' ? "12345" : "-12345";
        ASSERT_TRUE(cvar_set(c.name, before)) << c.name;
        // Taken after the reset, so a refused bool is compared with the value it really held.
        const Sint32 bool_before = b;
        drain();
        // cvar_set returns 1 when the text was stored and 0 when it was refused.
        const int stored = cvar_set(c.name, c.text);
        EXPECT_EQ(stored, c.why ? 0 : 1) << c.name << " = '" << c.text << "'";
        // Widening every type to double lets the one want field hold every expectation; 4294967295
        // is exact in a double.
        double got = 0;
        if (c.name[2] == 'i') got = i;
        if (c.name[2] == 'u') got = u;
        if (c.name[2] == 'f') got = f;
        if (c.name[2] == 'b') got = b;
        if (c.why) {
            if (c.name[2] == 'b') {
                EXPECT_EQ(b, bool_before) << c.text;
            } else if (c.name[2] == 'u') {
                EXPECT_EQ(got, 12345) << c.text;
            } else {
                EXPECT_EQ(got, KEEP) << c.name << " = '" << c.text << "'";
            }
            // Built from the raw text and reason and compared in full, so any change in the
            // warning's wording fails every refusal case.
            const std::string warning = std::string("* WARNING: Cvar '") + c.name + "' cannot be set to '" + c.text +
                                        "' (" + c.why + "); it keeps its value.";
            EXPECT_TRUE(has(drain(), warning)) << warning;
        } else {
            EXPECT_EQ(got, c.want) << c.name << " = '" << c.text << "'";
        }
    }
}

TEST_F(CvarTest, InvalidValueGivenBeforeRegistrationLeavesTheDefault)
{
    // Not checked yet, so the call succeeds; the check happens when the name is registered.
    ASSERT_TRUE(cvar_set("late.port", "1e308"));   // pending: not registered yet
    ASSERT_TRUE(cvar_set("late.vsync", "maybe"));
    Sint32 port = 0, vsync = 0;
    ASSERT_TRUE(cvar_register_int("late.port", "d", &port, 9001));
    ASSERT_TRUE(cvar_register_bool("late.vsync", "d", &vsync, 1));
    // The bad pending values are dropped and the registered defaults stay; these warnings end with
    // "its default" where a refused set says "its value".
    EXPECT_EQ(port, 9001);
    EXPECT_EQ(vsync, 1);
    const auto entries = drain();
    EXPECT_TRUE(has(entries, "* WARNING: Cvar 'late.port' cannot be set to '1e308' (it is out of range); "
                             "it keeps its default."));
    EXPECT_TRUE(has(entries, "* WARNING: Cvar 'late.vsync' cannot be set to 'maybe' (it is not true or false); "
                             "it keeps its default."));
}

TEST_F(CvarTest, EchoedValuesHaveTheirControlCharactersEscaped)
{
    Sint32 x = 0;
    ASSERT_TRUE(cvar_register_int("esc.int", "d", &x, 3));
    // The escape byte is echoed as \e and the tab as \t, while the parse still fails because
    // characters follow the "1".
    EXPECT_EQ(cvar_set("esc.int", "1\x1b[31m\t"), 0);
    EXPECT_TRUE(has(drain(), "* WARNING: Cvar 'esc.int' cannot be set to '1\\e[31m\\t' (it is not a number); "
                             "it keeps its value."));
    ASSERT_TRUE(cvar_lock("esc.int"));
    // The locked refusal echoes the text too, with a control byte that has no short form written
    // as \x and two hex digits.
    EXPECT_EQ(cvar_set("esc.int", "\x01"), 0);
    EXPECT_TRUE(has(drain(), "Refusing to set locked cvar 'esc.int' to '\\x01'"));
}

TEST_F(CvarTest, DefaultsAreLoggedAsRegisteredText)
{
    float f = 0;
    Uint32 u = 0;
    Sint32 b = 0;
    // Defaults are passed as numbers and logged after formatting: the float with six decimals, the
    // bool as "true".
    ASSERT_TRUE(cvar_register_float("half", "a float", &f, 0.5f));
    ASSERT_TRUE(cvar_register_uint("port", "a uint", &u, 9001));
    ASSERT_TRUE(cvar_register_bool("flag", "a bool", &b, 1));
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(u, 9001u);
    EXPECT_EQ(b, 1);
    const auto entries = drain();
    EXPECT_TRUE(has(entries, "Registered cvar \"half\" (\"a float\") [default value: \"0.500000\"]"));
    EXPECT_TRUE(has(entries, "Registered cvar \"port\" (\"a uint\") [default value: \"9001\"]"));
    EXPECT_TRUE(has(entries, "Registered cvar \"flag\" (\"a bool\") [default value: \"true\"]"));
    // The first entry is a registration message, logged at spam level.
    EXPECT_EQ(entries.front().level, (Uint32)LOG_LEVEL_SPAM);
}

TEST_F(CvarTest, LockedCvarRefusesChangesUntilUnlocked)
{
    static char *s;  // string storage must outlive the fixture's cvar_quit
    ASSERT_TRUE(cvar_register_string("locked.s", "d", &s, "orig"));
    ASSERT_TRUE(cvar_lock("locked.s"));
    EXPECT_EQ(cvar_islocked("locked.s"), 1);
    drain();

    // A locked cvar refuses a plain set with 0, and the caller's string keeps its old text.
    EXPECT_EQ(cvar_set("locked.s", "new"), 0);
    EXPECT_STREQ(s, "orig");
    const auto entries = drain();
    ASSERT_TRUE(has(entries, "Refusing to set locked cvar 'locked.s' to 'new'"));
    for (const auto &e : entries) {
        // rfind at position 0 is a prefix test: every message starting with "Refusing" must be at
        // error level.
        if (e.message.rfind("Refusing", 0) == 0) {
            EXPECT_EQ(e.level, (Uint32)LOG_LEVEL_ERROR);
        }
    }

    // force_set writes through the lock without removing it.
    EXPECT_TRUE(cvar_force_set("locked.s", "forced"));
    EXPECT_STREQ(s, "forced");
    EXPECT_EQ(cvar_islocked("locked.s"), 1);

    ASSERT_TRUE(cvar_unlock("locked.s"));
    EXPECT_TRUE(cvar_set("locked.s", "free"));
    EXPECT_STREQ(s, "free");

    // Unknown names and null arguments are refused with 0, and nothing is created for them.
    EXPECT_EQ(cvar_lock("unknown.name"), 0);
    EXPECT_EQ(cvar_unlock(nullptr), 0);
    EXPECT_EQ(cvar_islocked("unknown.name"), 0);
    EXPECT_EQ(cvar_set(nullptr, "x"), 0);
    EXPECT_EQ(cvar_set("x", nullptr), 0);
}

TEST_F(CvarTest, LookupsAnswerOnlyForTheMatchingType)
{
    static char *s;
    Sint32 i = 0;
    ASSERT_TRUE(cvar_register_string("kind.s", "string desc", &s, "v"));
    ASSERT_TRUE(cvar_register_int("kind.i", "int desc", &i, 3));

    // A typed getter returns the storage only when the registered type matches; a string cvar
    // gives null to every non-string getter.
    EXPECT_EQ(cvar_get_int("kind.s"), nullptr);
    EXPECT_EQ(cvar_get_bool("kind.s"), nullptr);
    EXPECT_EQ(cvar_get_string("kind.s"), &s);
    EXPECT_EQ(cvar_get_int("kind.i"), &i);
    EXPECT_EQ(cvar_get_uint("kind.i"), nullptr);
    EXPECT_EQ(cvar_get_float("kind.i"), nullptr);

    // Sentinel values, so the test can see cvar_get overwrite both outputs with 0 and null when
    // the name is unknown.
    unsigned type = 99;
    const char *desc = "x";
    EXPECT_EQ(cvar_get("kind.s", &type, &desc), (void *)&s);
    EXPECT_EQ(type, (unsigned)CVAR_TYPE_STRING);
    EXPECT_STREQ(desc, "string desc");
    EXPECT_EQ(cvar_get("kind.none", &type, &desc), nullptr);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(desc, nullptr);
    // Null output pointers are accepted, and the storage is still returned.
    EXPECT_EQ(cvar_get("kind.i", nullptr, nullptr), (void *)&i);

    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_STRING), "string");
    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_INT), "int");
    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_UINT), "uint");
    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_FLOAT), "float");
    EXPECT_STREQ(cvar_type_name(CVAR_TYPE_BOOL), "bool");
    // Numbers with no type, here 0 and 6, give null instead of a name.
    EXPECT_EQ(cvar_type_name(0), nullptr);
    EXPECT_EQ(cvar_type_name(6), nullptr);

    // A missing default text, a missing name or an unknown type number each make registration
    // fail, and nothing named "bad" is left to look up.
    EXPECT_EQ(cvar_register("bad", CVAR_TYPE_INT, "d", nullptr, nullptr), 0);
    EXPECT_EQ(cvar_register(nullptr, CVAR_TYPE_INT, "d", nullptr, "1"), 0);
    EXPECT_EQ(cvar_register("bad", 42, "d", nullptr, "1"), 0);
    EXPECT_EQ(cvar_get("bad", nullptr, nullptr), nullptr);
}

TEST_F(CvarTest, StringStorageNeverFreesWhatTheCvarDidNotAllocate)
{
    // A literal and a garbage pointer in the caller's variable: registering
    // over them must not free them (ASan/the allocator would abort).
    static char *literal;
    static char *garbage;
    // The literal lives in static memory and 0x1 is no heap pointer at all; passing either to free
    // would abort under the sanitizers.
    literal = (char *)"literal";
    garbage = (char *)(uintptr_t)0x1;
    ASSERT_TRUE(cvar_register_string("own.literal", "d", &literal, "first"));
    ASSERT_TRUE(cvar_register_string("own.garbage", "d", &garbage, "second"));
    EXPECT_STREQ(literal, "first");
    EXPECT_STREQ(garbage, "second");

    // Rewrites and a re-registration over the same variable free the old
    // copies (LeakSanitizer checks).
    ASSERT_TRUE(cvar_set("own.literal", "rewritten"));
    ASSERT_TRUE(cvar_register_string("own.literal", "again", &literal, "third"));
    EXPECT_STREQ(literal, "third");

    // Without caller storage the value lives inside the cvar.
    ASSERT_TRUE(cvar_register_string("own.internal", "d", nullptr, "inside"));
    // With null storage the getter returns the cvar's own slot, which later sets update in place.
    char **slot = cvar_get_string("own.internal");
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(*slot, "inside");
    ASSERT_TRUE(cvar_set("own.internal", "changed"));
    EXPECT_STREQ(*slot, "changed");

    char buf[5];
    // A 5-byte buffer takes four characters and the terminator, so "changed" is cut to "chan".
    EXPECT_STREQ(cvar_string_read(slot, buf, sizeof(buf)), "chan");
    // A null slot still fills the buffer, with an empty string.
    EXPECT_STREQ(cvar_string_read(nullptr, buf, sizeof(buf)), "");
    // The duplicate is a separate heap copy that the caller frees with SDL_free; a null slot gives
    // null instead.
    char *dup = cvar_string_dup(slot);
    EXPECT_STREQ(dup, "changed");
    SDL_free(dup);
    EXPECT_EQ(cvar_string_dup(nullptr), nullptr);

    // Shutting down frees the cvar's copies and writes null back into the callers' variables, so
    // neither keeps a dangling pointer.
    cvar_quit();
    EXPECT_EQ(literal, nullptr);
    EXPECT_EQ(garbage, nullptr);
}

TEST_F(CvarTest, FileLinesSetTrimmedValuesAndReportBadLines)
{
    // The expected result is fixed for each line. Spaces around key and value are cut while inner
    // spaces stay. An empty value is kept. A line without a key or without '=' is warned about by
    // its number. Comment lines and blank lines pass silently.
    const char *lines[] = {
        "  spaced.key  =  inner  value  ",  // 1
        "empty.value=",                     // 2
        "=nokey",                           // 3: invalid
        "no equals here",                   // 4: invalid
        "# comment = x",                    // 5
        "; other = y",                      // 6
        "",                                 // 7
        "   ",                              // 8
        "file.int = 42",                    // 9
    };
    // The same lines with each kind of line ending; the reported line numbers must match in all
    // three.
    for (const char *eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        // Each round starts from an empty registry, which also writes null into the static string
        // pointers registered in the round before.
        cvar_quit();
        Sint32 n = 0;
        ASSERT_TRUE(cvar_register_int("file.int", "d", &n, 1));
        drain();

        std::string content;
        for (const char *l : lines) {
            content += l;
            content += eol;
        }
        // The name includes the content size. The file sits in temp_root, where
        // load_cvars_from_file finds it by this bare name.
        const std::string name = "cvars_" + std::to_string(content.size()) + ".txt";
        std::ofstream(temp_root + "/" + name, std::ios::binary) << content;

        // file.int is registered, so it takes 42 at once. spaced.key and empty.value are not
        // registered, so they become pending and are applied at the registrations below.
        load_cvars_from_file(name.c_str());
        const auto entries = drain();

        EXPECT_EQ(n, 42);
        static char *spaced;
        static char *empty;
        ASSERT_TRUE(cvar_register_string("spaced.key", "d", &spaced, "default"));
        ASSERT_TRUE(cvar_register_string("empty.value", "d", &empty, "default"));
        EXPECT_STREQ(spaced, "inner  value");
        EXPECT_STREQ(empty, "");

        std::vector<std::string> warnings;
        for (const auto &e : entries) {
            if (e.level == LOG_LEVEL_WARN) {
                warnings.push_back(e.message);
            }
        }
        // Only the two bad lines warn; the "#" and ";" lines, though they contain '=', and the
        // blank lines produce no warning.
        EXPECT_EQ(warnings, (std::vector<std::string>{name + ": invalid data on line 3, ignored",
                                                      name + ": invalid data on line 4, ignored"}));
        EXPECT_TRUE(has(entries, "Loading cvars from file '" + name + "' ..."));
        EXPECT_TRUE(has(entries, "File '" + name + "' line 9 setting cvar 'file.int' to '42'"));
        EXPECT_TRUE(has(entries, "File '" + name + "' complete"));
    }

    drain();
    // A file that cannot be opened logs nothing at all.
    load_cvars_from_file("no_such_cvars.txt");
    EXPECT_TRUE(drain().empty());
}

// Collects, in call order, the names and types the registration callback reports.
struct callback_record {
    std::vector<std::string> names;
    std::vector<unsigned> types;
};

void record_callback(void *context, const char *name, const char *description, unsigned type)
{
    // The context given when the callback was installed comes back here unchanged; the description
    // is not recorded.
    auto *rec = (callback_record *)context;
    rec->names.emplace_back(name);
    rec->types.push_back(type);
}

TEST_F(CvarTest, RegistrationCallbackSeesExistingThenNewCvars)
{
    Sint32 a = 0;
    float b = 0;
    ASSERT_TRUE(cvar_register_int("cb.a", "d", &a, 0));
    ASSERT_TRUE(cvar_register_float("cb.b", "d", &b, 0));

    callback_record rec;
    // Installing the callback reports each cvar that is already registered before the call
    // returns.
    cvar_set_register_callback(record_callback, &rec);
    ASSERT_GE(rec.names.size(), 2u);
    // Newest first, then older ones (the log.* cvars of the fixture).
    EXPECT_EQ(rec.names[0], "cb.b");
    EXPECT_EQ(rec.types[0], (unsigned)CVAR_TYPE_FLOAT);
    EXPECT_EQ(rec.names[1], "cb.a");
    EXPECT_EQ(rec.names.back(), "log.filename");
    // The number of replayed cvars, so each later step can check exactly how many calls it added.
    const size_t existing = rec.names.size();

    // A registration made after installing reports only the new cvar, appended at the end.
    ASSERT_TRUE(cvar_register_string("cb.c", "d", nullptr, "x"));
    ASSERT_EQ(rec.names.size(), existing + 1);
    EXPECT_EQ(rec.names.back(), "cb.c");
    EXPECT_EQ(rec.types.back(), (unsigned)CVAR_TYPE_STRING);

    // A failed registration does not reach the callback.
    EXPECT_FALSE(cvar_register("cb.bad", CVAR_TYPE_INT, nullptr, nullptr, "1"));
    EXPECT_EQ(rec.names.size(), existing + 1);

    // A null callback removes the old one, so the next registration adds nothing.
    cvar_set_register_callback(nullptr, nullptr);
    ASSERT_TRUE(cvar_register_string("cb.d", "d", nullptr, "x"));
    EXPECT_EQ(rec.names.size(), existing + 1);
}

TEST_F(CvarTest, StringRewriteIsSafeAgainstConcurrentReaders)
{
    static char *shared;
    ASSERT_TRUE(cvar_register_string("shared.s", "d", &shared, "value-0"));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    // Reads both ways in a loop until the writer is done. Each result must begin with "value-", so
    // a torn copy or text read after it was freed is counted in bad.
    std::thread reader([&] {
        char buf[64];
        while (!done.load()) {
            cvar_string_read(&shared, buf, sizeof(buf));
            if (SDL_strncmp(buf, "value-", 6) != 0) {
                bad++;
            }
            char *copy = cvar_string_dup(&shared);
            if (!copy || SDL_strncmp(copy, "value-", 6) != 0) {
                bad++;
            }
            SDL_free(copy);
        }
    });
    std::thread writer([&] {
        for (int i = 1; i <= 5000; i++) {
            // The lengths vary with i % 23, so successive values need buffers of different sizes.
            std::string v = "value-" + std::to_string(i) + std::string(i % 23, 'x');
            cvar_set("shared.s", v.c_str());
        }
        done.store(true);
    });
    writer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // The last write wins. 5000 % 23 is 9, so the text is "value-5000" followed by nine x's.
    EXPECT_EQ(std::string(shared), "value-5000" + std::string(5000 % 23, 'x'));
}

}  // namespace
