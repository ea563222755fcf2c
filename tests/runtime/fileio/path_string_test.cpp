/*
 * Runs literal paths through the helpers that measure, join, split and convert path text, mostly
 * as tables of input and expected output. No file is created, so the results rest on the text, the
 * platform and, for wide conversion on Windows, the code page. Both slash kinds separate names on
 * every platform, but a leading '/' is absolute only outside Windows. The error text persists
 * between calls, so the order of calls matters wherever it is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace brim {
namespace {

// A leading '/' roots the one tree on Linux; on Windows it only names the
// current drive's root, which moves with the drive, so it is not absolute.
#if defined(_WIN32)
constexpr int kSlashIsAbsolute = 0;
constexpr const char* kJoinSlash = "dir/abs/file";
#else
constexpr int kSlashIsAbsolute = 1;
// An absolute second part replaces the base, so "dir" disappears here. Where '/' does not make a
// path absolute, the slash merely serves as the separator and the result is dir/abs/file.
constexpr const char* kJoinSlash = "/abs/file";
#endif

// The root length takes in the separators that follow the root. For \\server\share\\dir\f that is
// 2 for the opening pair, 6 for server, 1 separator, 5 for share and 2 more separators, 16 in all.
// A drive needs a letter, so "1:\x" has no root.
TEST(BrimPathString, RootLength) {
  const struct {
    const char* path;
    size_t want;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"name", 0},
      {"/", 1},
      {"/usr/lib", 1},
      {"\\dir", 1},
      {"C:", 2},
      {"c:file", 2},
      {"C:\\", 3},
      {"C:/x", 3},
      {"\\\\", 2},
      {"\\\\server", 8},
      {"\\\\server\\share", 14},
      {"\\\\server\\share\\", 15},
      {"\\\\server\\share\\\\dir\\f", 16},
      {"\\\\srv\\\\share\\x", 13},
      {"1:\\x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BrimPath_root_length(c.path), c.want) << (c.path ? c.path : "(null)");
}

// Having a root is not enough to be absolute: "C:x" has root length 2 and "\single" has 1, yet
// both still depend on a current drive or directory.
TEST(BrimPathString, IsAbsolute) {
  const struct {
    const char* path;
    int want;
  } cases[] = {
      {nullptr, 0}, {"", 0},       {"a/b", 0},         {"C:\\x", 1},  {"C:/x", 1}, {"C:x", 0},
      {"C:", 0},    {"\\\\srv\\s", 1}, {"\\single", 0}, {"/usr", kSlashIsAbsolute},   {"./x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BrimPath_is_absolute(c.path), c.want) << (c.path ? c.path : "(null)");
}

// A '/' is inserted only when neither side brings a separator, and an existing backslash is kept
// as it is. A null or empty side yields the other one unchanged, and two null sides give an empty
// string that still counts as success.
TEST(BrimPathString, Join) {
  const struct {
    const char* base;
    const char* rel;
    const char* want;
  } cases[] = {
      {"dir", "file", "dir/file"},
      {"dir\\", "file", "dir\\file"},
      {"dir/", "file", "dir/file"},
      {"dir", "\\file", "dir\\file"},
      {"dir", "/abs/file", kJoinSlash},
      {"dir", "C:\\abs", "C:\\abs"},
      {"", "file", "file"},
      {nullptr, "file", "file"},
      {"dir", "", "dir"},
      {"dir", nullptr, "dir"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(BrimPath_join(c.base, c.rel, out, sizeof out), 1);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(BrimPathString, JoinReportsSmallBuffersButCopyCasesStaySilent) {
  char out[8] = "junk";
  EXPECT_EQ(BrimPath_join("dir", "file", out, 8), 0) << "dir/file needs 9 bytes";
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_join: out buffer too small");
  EXPECT_EQ(BrimPath_join("dir", "file", out, 0), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_join: invalid out buffer");
  EXPECT_EQ(BrimPath_join("dir", "fil", out, 8), 1) << "exactly fits";
  EXPECT_STREQ(out, "dir/fil");
  EXPECT_STREQ(BrimFileIO_last_error(), "") << "success clears";

  // This leaves a known text behind for the checks below. With an empty base the join is a plain
  // copy, which neither sets nor clears the text, so after such a call only the return value tells
  // whether it worked.
  EXPECT_EQ(BrimPath_join("dir", "x", out, 0), 0);  // sets a text
  EXPECT_EQ(BrimPath_join("", "a-long-name", out, 8), 0);
  EXPECT_STREQ(out, "") << "nothing copied";
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_join: invalid out buffer") << "copy cases leave the text";
  EXPECT_EQ(BrimPath_join("", "short", out, 8), 1);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_join: invalid out buffer");
}

// Trailing separators go first, then the last name, then the separators before it, but never any
// part of the root: "/usr/lib//" becomes "/usr", while "C:\dir" keeps its backslash. A bare name
// succeeds with an empty result. A root is its own parent, so a loop that climbs must stop once
// the path no longer changes.
TEST(BrimPathString, Parent) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"a/b/c", "a/b"},   {"a/b/c/", "a/b"},  {"a//b", "a"},         {"name", ""},
      {"/a", "/"},        {"/", "/"},         {"C:\\dir", "C:\\"},   {"C:\\", "C:\\"},
      {"C:\\a\\b", "C:\\a"}, {"C:dir", "C:"}, {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
      {"a\\b", "a"},      {"/usr/lib//", "/usr"},
  };
  for (const auto& c : cases) {
    char out[64] = "junk";
    EXPECT_EQ(BrimPath_parent(c.path, out, sizeof out), 1) << c.path;
    EXPECT_STREQ(out, c.want) << c.path;
    EXPECT_STREQ(BrimFileIO_last_error(), "");
  }
}

TEST(BrimPathString, ParentFailures) {
  char out[4];
  EXPECT_EQ(BrimPath_parent("a/b", nullptr, 4), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_parent: invalid out buffer");
  EXPECT_EQ(BrimPath_parent("", out, 4), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_parent: invalid path");
  EXPECT_EQ(BrimPath_parent(nullptr, out, 4), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_parent: invalid path");
  // Only the result has to fit, not the input. "abcd" needs 5 bytes with its NUL and fails, while
  // "abc" needs exactly 4 and passes although "abc/e" is longer than the buffer.
  EXPECT_EQ(BrimPath_parent("abcd/e", out, 4), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_parent: out buffer too small");
  EXPECT_EQ(BrimPath_parent("abc/e", out, 4), 1);
  EXPECT_STREQ(out, "abc");
}

TEST(BrimPathString, ExtensionLower) {
  const struct {
    const char* path;
    size_t size;
    const char* want;
    // This is the length of the whole extension in bytes, even when the copy was cut. ".ABCDEFG"
    // has 8 bytes, but size 4 leaves room for ".ab" and the NUL, so a return value of at least the
    // size means truncation.
    size_t want_len;
  } cases[] = {
      {"Model.OBJ", 16, ".obj", 4},
      {"dir.old/file", 16, "", 0},
      {"dir.old\\file", 16, "", 0},
      {"a/b.tar.GZ", 16, ".gz", 3},
      {"file.", 16, ".", 1},
      {"noext", 16, "", 0},
      {"x.ABCDEFG", 4, ".ab", 8},  // cut to size - 1, full length returned
      {"C:\\Ä.Ü", 16, ".Ü", std::strlen(".Ü")},  // only ASCII letters fold
      {nullptr, 16, "", 0},
  };
  for (const auto& c : cases) {
    char out[16] = "junk";
    EXPECT_EQ(BrimPath_extension_lower(c.path, out, c.size), c.want_len) << (c.path ? c.path : "(null)");
    EXPECT_STREQ(out, c.want);
  }
  // A null buffer gives 0 and not the length, so the call cannot be used to measure an extension
  // beforehand.
  EXPECT_EQ(BrimPath_extension_lower("a.obj", nullptr, 8), 0u);
  char one[1] = {'x'};
  EXPECT_EQ(BrimPath_extension_lower("a.obj", one, 0), 0u);
  EXPECT_EQ(one[0], 'x') << "size 0 writes nothing";
}

#if defined(_WIN32)
// Strict UTF-8 first; text that is not UTF-8 comes from the ANSI code page
// (1252 here, as under Wine's default locale), never half of each.
TEST(BrimPathString, ToWideConvertsUtf8OrTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 1252u) << "the legacy case below assumes the Western code page";
  // In the Latin-1 row the byte e9 would open a three-byte UTF-8 sequence, which '/' cannot
  // continue. The whole string is then read through the code page, not just the bad byte.
  const struct {
    const char* path;
    const wchar_t* want;
  } cases[] = {
      {"plain\\dir/file.obj", L"plain\\dir/file.obj"},
      {"caf\xc3\xa9/\xe2\x82\xac.obj", L"caf\u00e9/\u20ac.obj"},   // UTF-8
      {"caf\xe9/na\xefve.obj", L"caf\u00e9/na\u00efve.obj"},         // Latin-1 bytes
      {"\xf0\x9f\x99\x82.obj", L"\U0001F642.obj"},                  // a surrogate pair
      {"", L""},
  };
  for (const auto& c : cases) {
    BrimPathChar* w = BrimPath_to_wide(c.path);
    ASSERT_NE(w, nullptr) << c.path;
    EXPECT_EQ(std::wstring(w), std::wstring(c.want)) << c.path;
    Heap_free(w);
  }
  EXPECT_EQ(BrimPath_to_wide(nullptr), nullptr);
}
#else
TEST(BrimPathString, ToWideIsAHeapCopyOfTheBytes) {
  const char* legacy = "caf\xe9/na\xefve.obj";  // Latin-1, not valid UTF-8
  BrimPathChar* w = BrimPath_to_wide(legacy);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, legacy);
  // The caller frees the result with Heap_free, so handing back the argument itself would release
  // memory the heap never gave out.
  EXPECT_NE(static_cast<const void*>(w), static_cast<const void*>(legacy));
  Heap_free(w);
  EXPECT_EQ(BrimPath_to_wide(nullptr), nullptr);
}
#endif

}  // namespace
}  // namespace brim
