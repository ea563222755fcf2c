/*
 * Lays out files in the scratch folder, points the two asset-root variables and the current
 * directory at parts of it, and checks which copy BrimPath_resolve_existing returns. The search
 * order held to is the user root, the shared root, then the ancestors of the current directory.
 * Resolve serves the tests that only compare the answer, while tests of odd buffers call the
 * function directly. Roots and current directory belong to the whole process, so the tests count
 * on the fixture to start them with both roots unset and to restore everything.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "runtime/fileio/fileio.h"
#include "runtime/fileio/fileio_fixture.h"

namespace brim {
namespace {

using BrimPathResolve = FileIOTest;

// The resolved path, or "" on failure.
std::string Resolve(const char* path) {
  char out[kBrimPathBytes];
  // The buffer is read only on success, so the helper does not depend on what a failed call leaves
  // in it.
  return BrimPath_resolve_existing(path, out, sizeof out) ? std::string(out) : std::string();
}

TEST_F(BrimPathResolve, ExistingPathsResolveToTheirAbsoluteForm) {
  Put(P("here/model.obj"), "x");
  std::filesystem::current_path(P("here"));
  EXPECT_EQ(Resolve("model.obj"), P("here/model.obj"));
  EXPECT_STREQ(BrimFileIO_last_error(), "");
#if defined(_WIN32)
  EXPECT_EQ(Resolve("./sub/../model.obj"), P("here/model.obj")) << "Windows folds sub/.. before it looks";
#else
  EXPECT_EQ(Resolve("./sub/../model.obj"), "") << "the system follows sub/.., and sub does not exist";
#endif
  EXPECT_EQ(Resolve(P("here/model.obj").c_str()), P("here/model.obj"));
  EXPECT_EQ(Resolve(P("here").c_str()), P("here")) << "folders count as existing";
}

TEST_F(BrimPathResolve, AssetRootsComeBeforeTheCurrentDirectory) {
  Put(P("user/tex/a.png"), "user");
  Put(P("shared/tex/a.png"), "shared");
  Put(P("shared/tex/b.png"), "shared");
  Put(P("cwd/tex/a.png"), "cwd");
  Put(P("cwd/tex/c.png"), "cwd");
  // From cwd/tex the name tex/a.png as given would mean cwd/tex/tex/a.png, which is not there.
  // That leaves the roots and the walk to answer, and the walk's first step up, cwd, holds a.png
  // and c.png.
  std::filesystem::current_path(P("cwd/tex"));  // tex/ names are not found as given

  setenv("BRIM_ASSET_ROOT", P("shared").c_str(), 1);
  EXPECT_EQ(Resolve("tex/a.png"), P("shared/tex/a.png")) << "user root unset";
  setenv("BRIM_USER_ASSET_ROOT", P("user").c_str(), 1);
  EXPECT_EQ(Resolve("tex/a.png"), P("user/tex/a.png")) << "user root first";
  // Only the shared root holds b.png, so a miss in the user root must fall through to it.
  EXPECT_EQ(Resolve("tex/b.png"), P("shared/tex/b.png")) << "then the shared root";
  EXPECT_EQ(Resolve("tex/c.png"), P("cwd/tex/c.png")) << "then the current directory's parent";
  setenv("BRIM_USER_ASSET_ROOT", "", 1);
  unsetenv("BRIM_ASSET_ROOT");
  EXPECT_EQ(Resolve("tex/a.png"), P("cwd/tex/a.png")) << "empty and unset roots are skipped, read at every call";
}

TEST_F(BrimPathResolve, TheWalkClimbsTenAncestorsAtMost) {
  std::filesystem::path deep = dir_;
  // Twelve levels keep the whole climb inside the scratch folder, so the walk ends by its count
  // and not by reaching the root.
  for (int i = 1; i <= 12; ++i) deep /= "l" + std::to_string(i);
  std::filesystem::create_directories(deep);
  Put(P("l1/l2/ten-up.txt"), "x");  // l12 is the current directory: l2 is 10 above
  Put(P("l1/eleven-up.txt"), "x");
  std::filesystem::current_path(deep);
  EXPECT_EQ(Resolve("ten-up.txt"), P("l1/l2/ten-up.txt"));
  EXPECT_EQ(Resolve("eleven-up.txt"), "");
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: path not found");
}

#if defined(_WIN32)
constexpr const char* kRoot = "C:\\";
// The name has a forward slash and the expected answer backslashes, because the resolved form uses
// the system's separators.
constexpr const char* kUnderRootOnly = "windows/win.ini";
constexpr const char* kFoundFromRoot = "C:\\windows\\win.ini";
#else
constexpr const char* kRoot = "/";
constexpr const char* kUnderRootOnly = "etc/passwd";
constexpr const char* kFoundFromRoot = "/etc/passwd";
#endif

TEST_F(BrimPathResolve, TheWalkNeverTriesTheFileSystemRoot) {
  // The name exists only under the root ("/" or the drive's root); from the
  // scratch folder the walk stops one level short of it.
  ASSERT_TRUE(std::filesystem::exists(kFoundFromRoot));
  // With a scratch folder directly under /tmp, the climb from a/b passes a, the scratch folder and
  // /tmp before the root would be next. That is far fewer than ten steps, so the failure comes
  // from the root rule and not from the limit.
  std::filesystem::create_directories(P("a/b"));
  std::filesystem::current_path(P("a/b"));
  EXPECT_EQ(Resolve(kUnderRootOnly), "");
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: path not found");
  std::filesystem::current_path(kRoot);
  EXPECT_EQ(Resolve(kUnderRootOnly), kFoundFromRoot) << "found as given from the root";
}

TEST_F(BrimPathResolve, FailureTexts) {
  char out[kBrimPathBytes];
  EXPECT_EQ(BrimPath_resolve_existing("x", nullptr, 10), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: invalid out buffer");
  EXPECT_EQ(BrimPath_resolve_existing("x", out, 0), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: invalid out buffer");
  EXPECT_EQ(BrimPath_resolve_existing("", out, sizeof out), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: invalid path");
  EXPECT_EQ(BrimPath_resolve_existing(nullptr, out, sizeof out), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: invalid path");

  setenv("BRIM_ASSET_ROOT", dir_.string().c_str(), 1);
  Put(P("abs-missing"), "under the root, but the absolute path is not looked up");
#if defined(_WIN32)
  const char* abs_missing = "C:\\abs-missing";  // "/abs-missing" is relative here
#else
  const char* abs_missing = "/abs-missing";
#endif
  EXPECT_EQ(BrimPath_resolve_existing(abs_missing, out, sizeof out), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: absolute path does not exist");

  Put(P("f"), "x");
  // The "zz" shows that the failed call itself empties the buffer. Eight bytes cannot hold the
  // answer, since the scratch folder's name alone has 16 characters.
  char small[8] = "zz";
  EXPECT_EQ(BrimPath_resolve_existing(P("f").c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: absolute conversion failed");

  // Found in the current directory but too long for out: the walk stops.
  std::filesystem::current_path(dir_);
  Put(P("sub/g"), "x");
  // From inside sub the name as given would need sub/sub/g, so the match comes one level up, in
  // the scratch folder.
  std::filesystem::current_path(P("sub"));
  unsetenv("BRIM_ASSET_ROOT");
  EXPECT_EQ(BrimPath_resolve_existing("sub/g", small, sizeof small), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: absolute conversion failed");
}

TEST_F(BrimPathResolve, AnAssetRootWhoseAnswerDoesNotFitIsPassedOver) {
  Put(P("a-much-longer-user-root/n.txt"), "user");
  Put(P("s/n.txt"), "shared");
  std::filesystem::create_directories(P("cwd"));
  std::filesystem::current_path(P("cwd"));
  setenv("BRIM_USER_ASSET_ROOT", P("a-much-longer-user-root").c_str(), 1);
  setenv("BRIM_ASSET_ROOT", P("s").c_str(), 1);
  const std::string shared = P("s/n.txt");
  // The buffer holds the shared answer and its NUL exactly. The user root's folder name is 22
  // characters longer, so its answer cannot fit, and the search goes on to the next root where the
  // walk would have stopped. The 'z' filling means the terminator has to come from the call.
  std::string out(shared.size() + 1, 'z');
  ASSERT_EQ(BrimPath_resolve_existing("n.txt", out.data(), out.size()), 1);
  EXPECT_EQ(std::string(out.c_str()), shared);
}

}  // namespace
}  // namespace brim
