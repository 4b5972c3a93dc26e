// File and text utilities: allocation printf, PhysFS whole-file reads and
// writes, real-file writes, the line and key/value splitters, the UTF-8
// decoder and the frame-rate counter.
#include <gtest/gtest.h>

#include "temp_vfs.h"

#include <physfs.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/util.h"

namespace {

// Writes straight to disk under temp_root, creating parent directories, without going through the
// functions under test. The tests then name the same file by its relative path, so they rely on
// temp_root being where those functions read and write.
void write_real(const std::string &rel, const std::string &content)
{
    const std::filesystem::path p = std::filesystem::path(temp_root) / rel;
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps embedded NUL and CR bytes unchanged. The temporary stream is closed at the
    // end of the statement, so the file is complete before any read.
    std::ofstream(p, std::ios::binary) << content;
}

TEST(SprintfAlloc, FormatsExactlyIncludingEmptyAndLongTexts)
{
    const std::string long_text(5000, 'z');
    // Every result is freed with SDL_free, so sprintf_alloc is expected to allocate with SDL's
    // allocator. The 5000-character case needs a 5002-character result, which no small fixed
    // buffer could hold.
    struct {
        char *got;
        std::string want;
    } cases[] = {
        {sprintf_alloc("%s", ""), ""},
        {sprintf_alloc("%d-%s", 7, "x"), "7-x"},
        {sprintf_alloc("[%s]", long_text.c_str()), "[" + long_text + "]"},
    };
    for (auto &c : cases) {
        ASSERT_NE(c.got, nullptr);
        EXPECT_EQ(std::string(c.got), c.want);
        SDL_free(c.got);
    }
    // An empty result must still be a real allocation that holds only the terminator.
    char *empty_fmt = sprintf_alloc("%s", "");
    ASSERT_NE(empty_fmt, nullptr);
    EXPECT_EQ(empty_fmt[0], '\0');
    SDL_free(empty_fmt);
}

TEST(Loadfile, ReadsWholeFileAndRejectsMissingOrDirectories)
{
    // The length-taking constructor keeps the inner NUL; built from a plain C string the content
    // would stop after "hello".
    write_real("load/data.bin", std::string("hello\0world", 11));
    write_real("load/empty.txt", "");

    // len is preset to 99 in each case so the test shows that loadfile writes it on every path,
    // including failure, where it must become 0.
    size_t len = 99;
    char *buf = (char *)loadfile("load/data.bin", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(std::string(buf, len), std::string("hello\0world", 11));
    // len counts 11 bytes, but one more byte must exist and hold a terminator, so the buffer can
    // also be used as a C string.
    EXPECT_EQ(buf[11], '\0');
    SDL_free(buf);

    len = 99;
    // An empty file gives a non-null buffer of just the terminator, unlike a missing file, which
    // gives null.
    buf = (char *)loadfile("load/empty.txt", &len);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], '\0');
    SDL_free(buf);

    len = 99;
    EXPECT_EQ(loadfile("load/missing.txt", &len), nullptr);
    EXPECT_EQ(len, 0u);

    len = 99;
    // "load" is the directory created by write_real above, and it must be refused just like a
    // missing file.
    EXPECT_EQ(loadfile("load", &len), nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(Storefile, CreatesNestedDirectoriesTruncatesAndAppends)
{
    // Leftovers from an earlier run are removed, so directory creation and appending to a missing
    // file are really exercised.
    for (const char *d : {"lvl1", "app", "top.txt"}) {
        std::filesystem::remove_all(temp_root + "/" + d);
    }
    ASSERT_TRUE(storefile("lvl1/lvl2/out.txt", "abc", 3));
    EXPECT_TRUE(std::filesystem::is_directory(temp_root + "/lvl1"));
    EXPECT_TRUE(std::filesystem::is_directory(temp_root + "/lvl1/lvl2"));
    EXPECT_EQ(read_real(temp_root + "/lvl1/lvl2/out.txt"), "abc");

    // A shorter second store gives "xy" and not "xyc", which shows the file is truncated rather
    // than overwritten in place.
    ASSERT_TRUE(storefile("lvl1/lvl2/out.txt", "xy", 2));
    EXPECT_EQ(read_real(temp_root + "/lvl1/lvl2/out.txt"), "xy");
    ASSERT_TRUE(appendfile("lvl1/lvl2/out.txt", "z", 1));
    // A zero-length append succeeds and changes nothing.
    ASSERT_TRUE(appendfile("lvl1/lvl2/out.txt", "", 0));
    EXPECT_EQ(read_real(temp_root + "/lvl1/lvl2/out.txt"), "xyz");

    // Appending to a path whose file and directories don't exist yet creates them all.
    ASSERT_TRUE(appendfile("app/new/log.txt", "first", 5));
    EXPECT_EQ(read_real(temp_root + "/app/new/log.txt"), "first");

    // A zero-length store still creates the file, with size 0.
    ASSERT_TRUE(storefile("top.txt", "", 0));
    EXPECT_TRUE(std::filesystem::exists(temp_root + "/top.txt"));
    EXPECT_EQ(std::filesystem::file_size(temp_root + "/top.txt"), 0u);

    // A path component that is a file cannot become a directory.
    EXPECT_FALSE(storefile("top.txt/inner.txt", "x", 1));
}

TEST(WriteOverride, WritesOutsideTheVirtualFileSystem)
{
    const std::string dir = temp_root + "/real";
    std::filesystem::remove_all(dir);
    // The override variants take a real base directory and a relative path below it, creating the
    // middle directories a and b as needed.
    ASSERT_TRUE(storefile_write_override(dir.c_str(), "a/b/c.txt", "data", 4));
    EXPECT_EQ(read_real(dir + "/a/b/c.txt"), "data");
    ASSERT_TRUE(appendfile_write_override(dir.c_str(), "a/b/c.txt", "+more", 5));
    EXPECT_EQ(read_real(dir + "/a/b/c.txt"), "data+more");
    ASSERT_TRUE(storefile_write_override(dir.c_str(), "a/b/c.txt", "", 0));
    EXPECT_EQ(read_real(dir + "/a/b/c.txt"), "");

    write_real("plainfile", "x");
    // A base that is a regular file must make the write fail.
    EXPECT_FALSE(storefile_write_override((temp_root + "/plainfile").c_str(), "sub.txt", "x", 1));
}

TEST(ResolveInside, FollowsLinksButNeverOutOfTheRoot)
{
    namespace fs = std::filesystem;
    const std::string root = temp_root + "/resolve/game";
    const std::string outside = temp_root + "/resolve/outside";
    fs::remove_all(temp_root + "/resolve");
    fs::create_directories(root + "/app/sub");
    fs::create_directories(outside);
    write_real("resolve/game/app/main.rb", "x");
    write_real("resolve/outside/secret.rb", "s");
    // The links cover an absolute link to a file outside, a link to a whole directory outside,
    // absolute and relative links inside, and dangling links inside and outside.
    fs::create_symlink(outside + "/secret.rb", root + "/app/out.rb");
    fs::create_symlink(outside, root + "/app/out_dir");
    fs::create_symlink(root + "/app/main.rb", root + "/app/in.rb");
    // A relative link target is resolved from the link's own directory, app/sub, so "../main.rb"
    // names app/main.rb.
    fs::create_symlink("../main.rb", root + "/app/sub/rel.rb");
    fs::create_symlink("nowhere.rb", root + "/app/dangling_in.rb");
    fs::create_symlink(outside + "/missing.rb", root + "/app/dangling_out.rb");
    // Each result is the path relative to root after following links, or null. Paths that don't
    // exist yet are accepted when the existing part stays inside; any dangling link and any route
    // out through a link or ".." is refused.
    struct {
        const char *relative;
        const char *resolved;  // null: refused
    } cases[] = {
        {"app/main.rb", "app/main.rb"},
        {"app/new.rb", "app/new.rb"},
        {"app/new_dir/deeper/new.rb", "app/new_dir/deeper/new.rb"},
        {"app/in.rb", "app/main.rb"},
        {"app/sub/rel.rb", "app/main.rb"},
        {"", ""},
        {"app/out.rb", nullptr},
        {"app/out_dir/secret.rb", nullptr},
        {"app/out_dir/new.rb", nullptr},
        {"app/dangling_out.rb", nullptr},
        {"app/dangling_in.rb", nullptr},
        {"../outside/secret.rb", nullptr},
    };
    for (const auto &c : cases) {
        char *got = util_resolve_inside(root.c_str(), c.relative);
        if (c.resolved) {
            ASSERT_NE(got, nullptr) << c.relative;
            EXPECT_STREQ(got, c.resolved) << c.relative;
        } else {
            // On failure the unexpected result is printed next to the input.
            EXPECT_EQ(got, nullptr) << c.relative << " -> " << (got ? got : "");
        }
        SDL_free(got);
    }
    // A root that does not exist refuses even a plain name.
    EXPECT_EQ(util_resolve_inside((temp_root + "/resolve/none").c_str(), "a.rb"), nullptr);
}

TEST(AtomicWrite, RemovesTemporariesOfWritersThatAreGone)
{
    namespace fs = std::filesystem;
    const std::string dir = temp_root + "/atomic";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The child exits at once and is reaped, so its pid names a writer that has ended; it is used
    // to build a temporary left by a dead process.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    // Temporaries follow the pattern ".<target>.<pid>-<n>.tmp" in the target's directory.
    const std::string gone = dir + "/.save.txt." + std::to_string(child) + "-0.tmp";
    const std::string alive = dir + "/.save.txt.1-0.tmp";            // pid 1 never ends
    const std::string other = dir + "/.other.txt." + std::to_string(child) + "-0.tmp";
    for (const auto &p : {gone, alive, other})
        std::ofstream(p) << "half";
    // The atomic write must remove only the dead writer's temporary for the same target, keeping
    // the one owned by pid 1 and the one belonging to another file.
    ASSERT_TRUE(storefile_write_override_atomic(dir.c_str(), "save.txt", "whole", 5));
    EXPECT_EQ(read_real(dir + "/save.txt"), "whole");
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(other)) << "another file's temporary waits for that file's next write";
    // No temporary of this write is left behind either.
    int temporaries = 0;
    for (const auto &entry : fs::directory_iterator(dir))
        temporaries += entry.path().extension() == ".tmp";
    // Exactly two .tmp files remain, alive and other, so the write's own temporary did not survive
    // its completion.
    EXPECT_EQ(temporaries, 2);
}

TEST(FileQueries, ModificationTimeAndExistence)
{
    write_real("stat/here.txt", "1");
    // lastmodtime gives a positive time for a file and -1 for a missing one; path_exists also
    // accepts a directory.
    EXPECT_GT(lastmodtime("stat/here.txt"), 0);
    EXPECT_EQ(lastmodtime("stat/nothere.txt"), -1);
    EXPECT_TRUE(path_exists("stat/here.txt"));
    EXPECT_TRUE(path_exists("stat"));
    EXPECT_FALSE(path_exists("stat/nothere.txt"));
}

TEST(FileQueries, ChangeStampSeesSubSecondAndSizeChanges)
{
    write_real("stamp/a.rb", "x = 1\n");
    const std::string real = temp_root + "/stamp/a.rb";
    // The stamp must be repeatable while nothing changes and -1 for a missing file.
    const Sint64 first = file_change_stamp("stamp/a.rb");
    EXPECT_GE(first, 0);
    EXPECT_EQ(file_change_stamp("stamp/a.rb"), first);
    EXPECT_EQ(file_change_stamp("stamp/missing.rb"), -1);

    // Same whole second, same size: only the nanoseconds differ.
    struct timespec times[2] = {{1700000000, 100000000}, {1700000000, 100000000}};
    // Access and modification times are set to the same second with 100000000 ns; the second call
    // changes only the nanoseconds to 600000000.
    ASSERT_EQ(utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
    const Sint64 early = file_change_stamp("stamp/a.rb");
    times[0].tv_nsec = times[1].tv_nsec = 600000000;
    ASSERT_EQ(utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
    const Sint64 late = file_change_stamp("stamp/a.rb");
    EXPECT_NE(early, late);
    // lastmodtime still reports the whole second 1700000000, so only the change stamp resolves the
    // sub-second difference.
    EXPECT_EQ(lastmodtime("stamp/a.rb"), 1700000000);

    // Same time to the nanosecond, other size.
    write_real("stamp/a.rb", "x = 12\n");
    ASSERT_EQ(utimensat(AT_FDCWD, real.c_str(), times, 0), 0);
    EXPECT_NE(file_change_stamp("stamp/a.rb"), late);
}

TEST(SanitizeDirName, EveryTitleStaysOneFolder)
{
    // Slashes, backslashes, tabs and newlines each become '_'. A name made only of dots becomes
    // all underscores, so "." and ".." never name a directory, but a leading dot before other
    // characters is kept. An empty or null name takes the fallback, which is sanitized the same
    // way, and an empty fallback gives "_".
    const struct {
        const char *name;
        const char *fallback;
        const char *expected;
    } cases[] = {
        {"My Game", "id", "My Game"},
        {"AC/DC Racer", "id", "AC_DC Racer"},
        {"../../../x", "id", ".._.._.._x"},
        {"..\\..\\x", "id", ".._.._x"},
        {"..", "id", "__"},
        {".", "id", "_"},
        {"...", "id", "___"},
        {".hidden", "id", ".hidden"},
        {"tab\there\nnew", "id", "tab_here_new"},
        {"", "mygame-id", "mygame-id"},
        {nullptr, "mygame-id", "mygame-id"},
        {"", "../up", ".._up"},
        {"", "", "_"},
    };
    for (const auto &c : cases) {
        char *out = sanitize_dir_name(c.name, c.fallback);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected) << (c.name ? c.name : "(null)");
        SDL_free(out);
    }
}

TEST(SplitTextfile, EveryLineBreakStyleEndsALine)
{
    // CRLF, lone CR and LF each end one line. A final line break yields a trailing empty line, and
    // an empty file yields one empty line.
    struct {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\rc\n", {"a", "b", "c", ""}},
        {"", {""}},
        {"one", {"one"}},
        {"x\n\ny", {"x", "", "y"}},
        {"\n\r\n\r", {"", "", "", ""}},
        {"k = v\r\n# c\r\n", {"k = v", "# c", ""}},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string name = "split/case" + std::to_string(n++) + ".txt";
        write_real(name, c.content);
        // count is preset to 1234 so the test catches it being left unchanged.
        unsigned count = 1234;
        char **lines = split_textfile_into_lines(name.c_str(), &count);
        ASSERT_NE(lines, nullptr) << name;
        std::vector<std::string> got;
        for (unsigned i = 0; i < count; i++) {
            got.emplace_back(lines[i]);
        }
        EXPECT_EQ(got, c.lines) << "content: " << testing::PrintToString(c.content);
        // The array carries a null pointer after the last line, at index count.
        EXPECT_EQ(lines[count], nullptr);
        free_split_textfile(lines);
    }

    unsigned count = 5;
    // A missing file gives null with count 0, and freeing null is accepted.
    EXPECT_EQ(split_textfile_into_lines("split/missing.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
    free_split_textfile(nullptr);
}

TEST(SplitKeyValue, TrimsAndClassifiesLines)
{
    // ok is 1 for a blank line, a comment or a key/value pair, and 0 for an empty key or a line
    // without '='. Only '#' or ';' as the first non-blank character marks a comment. The line
    // splits at the first '=', and key and value are trimmed of spaces and tabs.
    struct {
        const char *line;
        int ok;
        const char *key;  // null: no key
        const char *value;
    } cases[] = {
        {"", 1, nullptr, nullptr},
        {"  \t  ", 1, nullptr, nullptr},
        {"# comment = x", 1, nullptr, nullptr},
        {"   ; other = y", 1, nullptr, nullptr},
        {"key=value", 1, "key", "value"},
        {"  spaced key \t=  inner  blanks \t ", 1, "spaced key", "inner  blanks"},
        {"key=", 1, "key", ""},
        {"key =   ", 1, "key", ""},
        {"a=b=c", 1, "a", "b=c"},
        {"k#=v", 1, "k#", "v"},
        {"=value", 0, nullptr, nullptr},
        {"   =value", 0, nullptr, nullptr},
        {"no equals here", 0, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // A writable copy is passed because the function takes a mutable char pointer.
        std::string buf = c.line;
        // The sentinels show that key is set to null for lines with no key instead of being left
        // alone.
        char *key = (char *)"sentinel";
        char *value = (char *)"sentinel";
        EXPECT_EQ(split_key_value_string(buf.data(), &key, &value), c.ok) << c.line;
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            ASSERT_NE(value, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
        }
    }
}

TEST(Utf8Codepoint, DecodesValidAndRejectsMalformedSequences)
{
    // advance is the number of bytes consumed. Overlong forms, surrogates, U+FFFE and values above
    // U+10FFFF consume their whole well-formed length, while truncated or broken sequences consume
    // one byte, so decoding resumes at the next byte. An empty string gives 0 without advancing.
    struct {
        const char *bytes;
        Uint32 want;
        int advance;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC2\xA9", 0xA9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xC0\x80", UTF8_INVALID, 2},              // overlong NUL
        {"\xC1\xBF", UTF8_INVALID, 2},              // overlong 0x7F
        {"\xE0\x80\x80", UTF8_INVALID, 3},          // overlong 3-byte
        {"\xED\x9F\xBF", 0xD7FF, 3},                // just below the surrogates
        {"\xED\xA0\x80", UTF8_INVALID, 3},          // U+D800
        {"\xED\xBF\xBF", UTF8_INVALID, 3},          // U+DFFF
        {"\xEE\x80\x80", 0xE000, 3},                // just above
        {"\xEF\xBF\xBD", 0xFFFD, 3},
        {"\xEF\xBF\xBE", UTF8_INVALID, 3},          // U+FFFE
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},          // the largest code point
        {"\xF4\x90\x80\x80", UTF8_INVALID, 4},      // above it
        {"\xF0\x80\x80\x80", UTF8_INVALID, 4},      // overlong 4-byte
        {"\xF8\x88\x80\x80\x80", UTF8_INVALID, 5},  // 5-byte form skipped whole
        {"\xFC\x84\x80\x80\x80\x80", UTF8_INVALID, 6},
        {"\xF8\x88\x80", UTF8_INVALID, 1},          // truncated 5-byte form
        {"\xE2\x82", UTF8_INVALID, 1},              // truncated at the end
        {"\xE2\x41", UTF8_INVALID, 1},              // resumes at the 'A'
        {"\xF0\x9F\x98", UTF8_INVALID, 1},
        {"\x80", UTF8_INVALID, 1},                  // lone continuation
        {"\xBF", UTF8_INVALID, 1},
    };
    for (const auto &c : cases) {
        const char *p = c.bytes;
        EXPECT_EQ(utf8codepoint(&p), c.want) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(p - c.bytes, c.advance) << testing::PrintToString(std::string(c.bytes));
    }

    // Every surrogate is encoded with the three-byte formula; for 0xD800 that is 0xED, 0x80 | 0x20
    // = 0xA0 and 0x80, the same bytes as the table's U+D800 case.
    for (Uint32 cp = 0xD800; cp <= 0xDFFF; cp++) {
        const char enc[4] = {(char)(0xE0 | (cp >> 12)), (char)(0x80 | ((cp >> 6) & 0x3F)), (char)(0x80 | (cp & 0x3F)),
                             0};
        const char *p = enc;
        ASSERT_EQ(utf8codepoint(&p), UTF8_INVALID) << std::hex << cp;
        ASSERT_EQ(p - enc, 3);
    }

    // The literal is split so that "b" does not become part of the \xFF hex escape.
    const char *text = "a\xE2\x82\xAC\xFF" "b";
    std::vector<Uint32> got;
    // Decoding stops at the terminator, where utf8codepoint returns 0; the lone 0xFF yields
    // UTF8_INVALID and costs only one byte.
    for (Uint32 cp; (cp = utf8codepoint(&text)) != 0;) {
        got.push_back(cp);
    }
    EXPECT_EQ(got, (std::vector<Uint32>{'a', 0x20AC, UTF8_INVALID, 'b'}));
}

TEST(FpsIteration, AveragesTheLastSecondOfSamples)
{
    struct {
        Uint32 frame_ms;
        unsigned want;
    } cases[] = {{16, 63}, {17, 59}, {33, 30}, {10, 100}};
    for (const auto &c : cases) {
        fps_counter counter;
        SDL_zero(counter);
        // The very first sample, at time 0, reports 0.
        EXPECT_EQ(fps_iteration_at(&counter, 0), 0u);
        unsigned rate = 0;
        for (Uint32 t = c.frame_ms; t <= 2000; t += c.frame_ms) {
            rate = fps_iteration_at(&counter, t);
        }
        EXPECT_EQ(rate, c.want) << c.frame_ms << " ms per frame";
    }

    // The clock wrapping around 2^32 ms keeps the rate.
    fps_counter counter;
    SDL_zero(counter);
    // The clock starts 1000 ms before the Uint32 wrap, and 125 frames of 16 ms run 2000 ms, so
    // about half the samples lie past the wrap. The expected 63 needs each step to still count as
    // 16 ms, as unsigned subtraction gives.
    Uint32 t = 0xFFFFFFFFu - 1000;
    counter.last_sample_time = t;
    unsigned rate = 0;
    for (int i = 0; i < 125; i++) {
        t += 16;
        rate = fps_iteration_at(&counter, t);
    }
    EXPECT_EQ(rate, 63u);
}

TEST(SmallHelpers, DatetimeSigpipeAndFolderName)
{
    // All-null output pointers must be accepted.
    current_datetime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    current_datetime(&year, &month, &day, &hour, &minute, &second);
    EXPECT_GE(year, 2020);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
    EXPECT_LE(second, 59);
    // current_timestamp must agree with time() within two seconds.
    EXPECT_NEAR((double)current_timestamp(), (double)time(nullptr), 2.0);

    // Calling it twice must be harmless. raise(SIGPIPE) returning to the test shows the signal no
    // longer ends the process, which is its default action.
    ignore_sigpipe();
    ignore_sigpipe();
    EXPECT_EQ(raise(SIGPIPE), 0);  // still alive

    char *name = generate_unique_emscripten_folder_name("dev", "game");
    ASSERT_NE(name, nullptr);
    // The folder name is the two parts joined by '-'.
    EXPECT_STREQ(name, "dev-game");
    SDL_free(name);
}

}  // namespace
