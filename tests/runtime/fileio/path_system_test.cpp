/*
 * Runs the path helpers that ask or change the file system on real entries in the scratch folder.
 * The tests compare the return value, the error text and what the standard library then finds on
 * disk, so a helper cannot pass by reporting success alone. Expected system reasons are built from
 * errno values, which keeps them in the platform's own wording. Steps within a test often build on
 * files left by earlier ones, so they cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/fileio/fileio.h"
#include "runtime/fileio/fileio_fixture.h"

namespace brim {
namespace {

using BrimPathSystem = FileIOTest;

// strerror may reuse its buffer on the next call, so the text is copied into a string at once.
std::string ErrnoText(int e) { return std::strerror(e); }

TEST_F(BrimPathSystem, CreateDirectoriesMakesEveryLevelOnce) {
  // The relative path below is created under the current directory, so this has to be the scratch
  // folder for the cleanup to catch it.
  std::filesystem::current_path(dir_);
  // The doubled and the trailing slash add no levels: only out, a and b are made.
  ASSERT_EQ(BrimPath_create_directories("out/a//b/"), 1);
  EXPECT_STREQ(BrimFileIO_last_error(), "");
  EXPECT_TRUE(std::filesystem::is_directory(P("out/a/b")));
  EXPECT_EQ(BrimPath_create_directories("out/a//b/"), 1) << "existing levels are fine";
  ASSERT_EQ(BrimPath_create_directories(P("abs/x/y").c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(P("abs/x/y")));
  EXPECT_EQ(BrimPath_create_directories("/"), 1);
}

TEST_F(BrimPathSystem, CreateDirectoriesFailsWhenAFileIsInTheWay) {
  Put(P("blocker"), "file");
  const std::string want = "BrimPath_create_directories mkdir failed: " + ErrnoText(EEXIST);
  EXPECT_EQ(BrimPath_create_directories(P("blocker").c_str()), 0) << "the whole path is a file";
  EXPECT_EQ(BrimFileIO_last_error(), want);
  // The system gives EEXIST for a folder and for a file alike, but only a folder may be passed
  // over. The reason must come from the level "blocker" itself, not from a later attempt to make
  // something below a file.
  EXPECT_EQ(BrimPath_create_directories(P("blocker/below").c_str()), 0) << "a level is a file";
  EXPECT_EQ(BrimFileIO_last_error(), want);
  EXPECT_EQ(Get(P("blocker")), "file");
}

TEST_F(BrimPathSystem, CreateDirectoriesArgumentTexts) {
  EXPECT_EQ(BrimPath_create_directories(nullptr), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_create_directories: invalid path");
  EXPECT_EQ(BrimPath_create_directories(""), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_create_directories: invalid path");
  // With its NUL this would just fill a buffer of kBrimPathBytes, yet it is already refused, so
  // the longest accepted path is shorter than that constant suggests.
  const std::string too_long(kBrimPathBytes - 1, 'd');  // 4096 bytes with the NUL
  EXPECT_EQ(BrimPath_create_directories(too_long.c_str()), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_create_directories: path too long");
}

TEST_F(BrimPathSystem, CreateDirectoriesReportsSystemFailures) {
  // The path as a whole stays well under the length limit, so the refusal comes from the system
  // and not from the "path too long" check.
  std::string deep = P("n");
  deep += '/' + std::string(300, 'x');  // one name longer than the system allows
  EXPECT_EQ(BrimPath_create_directories(deep.c_str()), 0);
#if defined(_WIN32)
  // Windows words this failure its own way (Wine: no such path); the text
  // still carries the system's reason.
  const std::string text = BrimFileIO_last_error();
  const std::string step = "BrimPath_create_directories mkdir failed: ";
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind(step, 0), 0u) << text;
  EXPECT_GT(text.size(), step.size()) << text;
  EXPECT_EQ(text.find("errno unavailable"), std::string::npos) << text;
#else
  EXPECT_EQ(BrimFileIO_last_error(), "BrimPath_create_directories mkdir failed: " + ErrnoText(ENAMETOOLONG));
#endif
}

// A plain POSIX rename would silently replace the target file. Both contents are therefore read
// back, to show that a refused call moved nothing and overwrote nothing.
TEST_F(BrimPathSystem, RenameNeverReplaces) {
  Put(P("a"), "first");
  Put(P("b"), "second");
  EXPECT_EQ(BrimPath_rename(P("a").c_str(), P("b").c_str()), 0);
  EXPECT_EQ(BrimFileIO_last_error(), "BrimPath_rename rename failed: " + ErrnoText(EEXIST));
  EXPECT_EQ(Get(P("a")), "first");
  EXPECT_EQ(Get(P("b")), "second");

  ASSERT_EQ(BrimPath_rename(P("a").c_str(), P("c").c_str()), 1);
  EXPECT_STREQ(BrimFileIO_last_error(), "");
  EXPECT_FALSE(std::filesystem::exists(P("a")));
  EXPECT_EQ(Get(P("c")), "first");

  std::filesystem::create_directory(P("d"));
  EXPECT_EQ(BrimPath_rename(P("d").c_str(), P("e").c_str()), 1) << "folders rename too";
  EXPECT_EQ(BrimPath_rename(P("c").c_str(), P("e").c_str()), 0) << "not onto a folder";

  // Each side is null and then empty while the other is valid, so neither check can hide behind
  // the other.
  for (auto [from, to] : {std::pair<const char*, const char*>{nullptr, "x"}, {"x", nullptr}, {"", "x"}, {"x", ""}}) {
    EXPECT_EQ(BrimPath_rename(from, to), 0);
    EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_rename: invalid path");
  }
}

// The engine opens files so that others may rename, replace and remove them
// meanwhile, as Linux always allows; the open stream keeps the old bytes.
TEST_F(BrimPathSystem, OpenFilesCanBeRenamedAndReplaced) {
  Put(P("open.txt"), "old");
  FILE* f = BrimFileIO_fopen(P("open.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(BrimPath_rename(P("open.txt").c_str(), P("moved.txt").c_str()), 1) << BrimFileIO_last_error();
  // The stream is still open while its file's new name gets new contents. Reading "old" afterwards
  // shows that the write puts a new file under the name, since truncating the existing one would
  // have changed what the stream sees.
  EXPECT_EQ(BrimFileIO_write_text(P("moved.txt").c_str(), "new"), 1) << BrimFileIO_last_error();
  // The zeroed array and the read of one byte less than its size keep the text terminated.
  char got[8] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got - 1, f), 3u);
  EXPECT_STREQ(got, "old");
  std::fclose(f);
  EXPECT_EQ(Get(P("moved.txt")), "new");
  EXPECT_FALSE(std::filesystem::exists(P("open.txt")));
}

TEST_F(BrimPathSystem, RemoveAndSize) {
  Put(P("f"), "12345");
  uint64_t size = 0;
  ASSERT_EQ(BrimPath_file_size(P("f").c_str(), &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(BrimPath_remove_file(P("f").c_str()), 1);
  EXPECT_STREQ(BrimFileIO_last_error(), "");
  EXPECT_FALSE(std::filesystem::exists(P("f")));

  // Removing a file that is already gone counts as a failure, so callers that do not mind must
  // allow for ENOENT.
  EXPECT_EQ(BrimPath_remove_file(P("f").c_str()), 0);
  EXPECT_EQ(BrimFileIO_last_error(), "BrimPath_remove_file remove failed: " + ErrnoText(ENOENT));
  EXPECT_EQ(BrimPath_remove_file(""), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_remove_file: invalid path");
  std::filesystem::create_directory(P("dir"));
  // The folder is empty, so a C library remove that also deletes empty folders would succeed here.
  // The refusal has to come from the kind of the entry.
  EXPECT_EQ(BrimPath_remove_file(P("dir").c_str()), 0) << "files only";
  EXPECT_TRUE(std::filesystem::exists(P("dir")));

  EXPECT_EQ(BrimPath_file_size(P("f").c_str(), &size), 0);
  EXPECT_EQ(BrimFileIO_last_error(), "BrimPath_file_size stat failed: " + ErrnoText(ENOENT));
  EXPECT_EQ(BrimPath_file_size(P("dir").c_str(), nullptr), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_file_size: invalid argument");
  EXPECT_EQ(BrimPath_file_size("", &size), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_file_size: invalid argument");
}

// A path that runs through a file, like file/below, fails in the system with a different reason
// than a missing name, but the answer is the same 0. Null and empty paths also answer 0.
TEST_F(BrimPathSystem, KindQueries) {
  Put(P("file"), "x");
  std::filesystem::create_directory(P("dir"));
  const struct {
    std::string path;
    int exists, is_file, is_dir;
  } cases[] = {
      {P("file"), 1, 1, 0},
      {P("dir"), 1, 0, 1},
      {P("missing"), 0, 0, 0},
      {P("file/below"), 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrimPath_exists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(BrimPath_is_file(c.path.c_str()), c.is_file) << c.path;
    EXPECT_EQ(BrimPath_is_directory(c.path.c_str()), c.is_dir) << c.path;
  }
  EXPECT_EQ(BrimPath_exists(nullptr), 0);
  EXPECT_EQ(BrimPath_is_file(nullptr), 0);
  EXPECT_EQ(BrimPath_is_directory(nullptr), 0);
}

TEST_F(BrimPathSystem, AbsoluteFoldsDotsAgainstTheCurrentDirectory) {
  std::filesystem::current_path(dir_);
  // The directory is read back because the temporary folder may be reached through a link, in
  // which case the system reports another spelling than dir_.
  const std::string cwd = std::filesystem::current_path().string();
#if defined(_WIN32)
  // The system's expansion: separators become backslashes.
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..", "C:\\"},
      {"C:/a/b/", "C:\\a\\b\\"},
      {"\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
      {"x", cwd + "\\x"},
      {"./x/../y/", cwd + "\\y\\"},
      {".", cwd},
      {"missing/too", cwd + "\\missing\\too"},
  };
#else
  // Folding works on the text alone, so neither x nor missing/too has to exist. Each ".." drops
  // one name and stops at the root: /a/b/../../.. loses b, then a, and stays "/". A trailing slash
  // is kept, while repeated ones shrink to one.
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"//a///b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"x", cwd + "/x"},
      {"./x/../y/", cwd + "/y/"},
      {".", cwd},
      {"missing/too", cwd + "/missing/too"},
  };
#endif
  for (const auto& c : cases) {
    char out[kBrimPathBytes];
    EXPECT_EQ(BrimPath_absolute(c.in, out, sizeof out), 1) << c.in;
    EXPECT_EQ(std::string(out), c.want) << c.in;
  }
  char small[4] = "zz";
  // "/abcd" needs 6 bytes with its NUL, so 4 are too few on any platform.
  EXPECT_EQ(BrimPath_absolute("/abcd", small, sizeof small), 0);
  EXPECT_STREQ(small, "") << "empty on failure";
  EXPECT_EQ(BrimPath_absolute("", small, sizeof small), 0);
  EXPECT_EQ(BrimPath_absolute(nullptr, small, sizeof small), 0);
}

TEST_F(BrimPathSystem, CurrentDirectory) {
  std::filesystem::current_path(dir_);
  char out[kBrimPathBytes];
  ASSERT_EQ(BrimPath_current_directory(out, sizeof out), 1);
  EXPECT_EQ(std::string(out), std::filesystem::current_path().string());
  char small[2];
  EXPECT_EQ(BrimPath_current_directory(small, sizeof small), 0);
  EXPECT_EQ(BrimPath_current_directory(nullptr, 10), 0);
}

}  // namespace
}  // namespace brim
