// Texture files of package members unpacked into the texture folder, cache
// folders chosen once per context, and relative texture paths beside the
// root layer. Stages are copies of the fixture packages in a scratch folder,
// so the cache folder beside the root layer is made fresh by each test.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "runtime/attributes/attributes.h"
#include "usd/world/world_fixture.h"

namespace brim {
namespace {

// A file that cannot be opened reads as an empty string, so a missing texture shows up as a failed
// comparison with the expected bytes. Binary mode keeps line-end translation from changing what is
// compared.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Pads with zeros to a fixed sixteen digits, so 0xab becomes 00000000000000ab; an unpadded name
// would miss the folder whenever a hash has leading zeros. The buffer needs 17 bytes with the
// terminator.
std::string hex16(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

// Sets an environment variable for one scope and restores it after.
struct ScopedEnv {
  std::string name;
  bool had;
  std::string old;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* v = std::getenv(n);
    had = v != nullptr;
    // The text is copied because the pointer from getenv may no longer hold the old value once
    // setenv runs.
    if (v) old = v;
    // Null removes the variable while "" sets it to an empty text; the user cache base table
    // relies on both states.
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~ScopedEnv() {
    // Testing had instead of old.empty() restores a variable that was set but empty as empty, not
    // as absent.
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

struct Packages {
  WorldFolder folder;
  std::string root, other;
  explicit Packages(const std::string& name) : folder(name) {
    root = folder.copy(world_fixture("textures.usdz"), "scene/textures.usdz");
    other = folder.copy(world_fixture("other.usdz"), "elsewhere/other.usdz");
  }
  // The hash covers the full path text of the root package, so this matches only when the stage
  // was opened with exactly the same string as root.
  std::string texture_folder() const {
    return folder.root + "scene/.objects_io_cache/" + hex16(BrimUsdText_name_hash(root.c_str()));
  }
};

TEST(UsdWorldTextures, AMemberIsUnpackedOnceAndReusedByTheNextBuild) {
  Packages p("unpack_once");
  const std::string member = p.root + "[tex/albedo.png]";
  const std::string expected = p.texture_folder() + "/tex/albedo.png";
  {
    // Each block builds its own stage and context. The second call therefore cannot be answered
    // from the first context's unpacked_textures and has to deal with the file on disk.
    WorldStage s(p.root);
    ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
    EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, member.c_str(), "tex/albedo.png"), expected);
    EXPECT_EQ(read_all(expected), "ALBEDO-ROOT-0001");
    EXPECT_TRUE(BrimPath_is_directory((p.folder.root + "scene/.objects_io_cache").c_str()))
        << "the cache folder beside the root layer is made on first use";
  }
  // An old time stamp survives only if the second build leaves the file be.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(expected, old);
  {
    WorldStage s(p.root);
    // The authored path is empty this time and the answer is the same: for a package member the
    // bracketed text alone decides the file.
    EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, member.c_str(), ""), expected);
  }
  // Some file systems keep whole seconds only; a rewrite would read as now.
  const auto kept = std::filesystem::last_write_time(expected) - old;
  // A rewritten file would be off by about 48 hours, or 172800 seconds, so the two second
  // allowance for coarse time stamps cannot hide one.
  EXPECT_LT(std::chrono::abs(kept), std::chrono::seconds(2));
}

TEST(UsdWorldTextures, ASameSizeEditedFileIsWrittenAgain) {
  Packages p("stale");
  const std::string member = p.root + "[tex/albedo.png]";
  const std::string expected = p.texture_folder() + "/tex/albedo.png";
  {
    WorldStage s(p.root);
    ASSERT_EQ(BrimUsdWorld_texture_file(&s.context, member.c_str(), ""), expected);
  }
  // Stale bytes of the same size, as an older package would have left them.
  ASSERT_EQ(BrimFileIO_write_file(expected.c_str(), "STALE-TEXTURE-XX", 16), 1);
  {
    WorldStage s(p.root);
    EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, member.c_str(), ""), expected);
  }
  // Old and new texts are both 16 bytes, and the stale file is also the more recently written one,
  // so neither equal size nor a fresh time stamp may count as proof that the file is current.
  EXPECT_EQ(read_all(expected), "ALBEDO-ROOT-0001");
}

TEST(UsdWorldTextures, TwoPackagesWithOneMemberPathKeepTheirOwnFiles) {
  Packages p("two_packages");
  WorldStage s(p.root);
  ASSERT_EQ(s.result, 1);
  const std::string mine = BrimUsdWorld_texture_file(&s.context, (p.root + "[tex/albedo.png]").c_str(), "");
  const std::string theirs = BrimUsdWorld_texture_file(&s.context, (p.other + "[tex/albedo.png]").c_str(), "");
  EXPECT_EQ(mine, p.texture_folder() + "/tex/albedo.png");
  // Members of the root package lie directly under the texture folder, while those of another
  // package get a subfolder named by the hash of that package's own path. Without that level both
  // albedo files would claim tex/albedo.png.
  EXPECT_EQ(theirs, p.texture_folder() + "/" + hex16(BrimUsdText_name_hash(p.other.c_str())) + "/tex/albedo.png");
  EXPECT_EQ(read_all(mine), "ALBEDO-ROOT-0001");
  // The two packages' textures are also equal in size, so only their bytes can show that one has
  // replaced the other.
  EXPECT_EQ(read_all(theirs), "ALBEDO-OTHER-002");
}

TEST(UsdWorldTextures, MemberPathsAreCleanedAndNeverLeaveTheFolder) {
  Packages p("escape");
  WorldStage s(p.root);
  ASSERT_EQ(s.result, 1);
  // The first row has a bracket inside the member name, so the member must run to the last bracket
  // of the text, not the first; the colon and inner bracket then become underscores. Dot and empty
  // segments are dropped. Rows that climb above the texture folder, start at the file system root
  // or name no member give an empty result.
  struct Case {
    const char* member;
    const char* out;  // under the texture folder; "" refused
  } cases[] = {
      {"sub:dir/x]y.png", "sub_dir/x_y.png"},
      {"./tex//dotted.png", "tex/dotted.png"},
      {"../../escape.png", ""},
      {"/abs/escape.png", ""},
      {"tex/../../up.png", ""},
      {"missing.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string text = p.root + "[" + c.member + "]";
    const std::string got = BrimUsdWorld_texture_file(&s.context, text.c_str(), "");
    EXPECT_EQ(got, *c.out ? p.texture_folder() + "/" + c.out : std::string());
    if (*c.out) {
      EXPECT_TRUE(BrimPath_is_file(got.c_str()));
    }
    // The key is the full package text as passed in, not the cleaned path, and a refusal is stored
    // as an empty string. at() throws if no entry was made.
    EXPECT_EQ(s.context.unpacked_textures.at(text), got) << "remembered for the build, failures too";
  }
  // Nothing landed beside or above the folders the members were aimed at.
  EXPECT_FALSE(BrimPath_exists((p.folder.root + "escape.png").c_str()));
  // Two steps up from the hash-named texture folder lead past the cache folder to scene, which is
  // where ../../escape.png would land.
  EXPECT_FALSE(BrimPath_exists((p.folder.root + "scene/escape.png").c_str()));
  EXPECT_FALSE(BrimPath_exists((p.folder.root + "scene/.objects_io_cache/escape.png").c_str()));
  // In tex/../../up.png the first step up only cancels tex and the second leaves the texture
  // folder, so the file would land directly in the cache folder.
  EXPECT_FALSE(BrimPath_exists((p.folder.root + "scene/.objects_io_cache/up.png").c_str()));
  EXPECT_FALSE(BrimPath_exists("/abs/escape.png"));
}

TEST(UsdWorldTextures, AFailedUnpackIsRememberedForTheBuild) {
  Packages p("remembered");
  WorldStage s(p.root);
  ASSERT_EQ(s.result, 1);
  const std::string text = p.root + "[tex/albedo.png]";
  // A folder where the output file would go makes the write fail.
  const std::string target = p.texture_folder() + "/tex/albedo.png";
  ASSERT_EQ(BrimPath_create_directories(target.c_str()), 1);
  EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, text.c_str(), ""), "");
  // With the blocking folder gone a fresh attempt could succeed, so the empty result of the next
  // call has to come from the remembered failure.
  std::filesystem::remove(target);
  EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, text.c_str(), ""), "") << "not retried within the build";
  EXPECT_FALSE(BrimPath_exists(target.c_str()));
}

TEST(UsdWorldTextures, PathsOutsidePackages) {
  WorldFolder folder("outside");
  const std::string root = folder.put("scene/root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  folder.put("scene/textures/wood.png", "png");
  WorldStage s(root);
  ASSERT_EQ(s.result, 1);
  const std::string base = folder.root + "scene/";
  // A non-empty resolved text wins over the authored one. Otherwise the authored path is joined to
  // the root layer's folder, with or without leading ./ segments, and must name an existing file
  // unless it holds a tile pattern.
  struct Case {
    const char* resolved;
    const char* authored;
    std::string out;
  } cases[] = {
      {"/some/resolved.png", "x.png", "/some/resolved.png"},  // resolved texts pass through
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"", "./textures/wood.png", base + "textures/wood.png"},
      {"", "././textures/wood.png", base + "textures/wood.png"},
      {"", "./textures/missing.png", ""},
      {"", "./textures/tile.<UDIM>.png", base + "textures/tile.<UDIM>.png"},  // a tile pattern, unchecked
      {"", "textures/wood.png", base + "textures/wood.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authored ? c.authored : "(null)");
    EXPECT_EQ(BrimUsdWorld_texture_file(&s.context, c.resolved, c.authored), c.out);
  }
}

TEST(UsdWorldCacheFolders, TheFolderBesideTheRootLayerAndTheMaterialXFolder) {
  WorldFolder folder("beside");
  const std::string root = folder.put("root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  {
    WorldStage s(root);
    EXPECT_EQ(BrimUsdWorld_cache_folder(&s.context), folder.root + ".objects_io_cache");
    EXPECT_EQ(s.context.mtlx_cache_folder, folder.root + ".objects_io_cache/mtlx");
    // Chosen, not made: the first file written into it makes it, and the
    // choice leaves nothing of its own beside the root layer.
    EXPECT_FALSE(BrimPath_exists((folder.root + ".objects_io_cache").c_str()));
    size_t entries = 0;
    // Counts everything except the root layer itself, so a probe file left behind under any name
    // would be noticed.
    for (const auto& e : std::filesystem::directory_iterator(folder.root)) entries += e.path() != root ? 1 : 0;
    EXPECT_EQ(entries, 0u);
  }
  BrimUsdWorldOptions o;
  BrimUsdWorldOptions_init(&o);
  // A folder given in the options must survive the choice of the cache folder, which otherwise
  // fills this field with the mtlx subfolder. The path need not exist.
  o.mtlx_cache_folder = "/elsewhere/mtlx";
  WorldStage s(root, &o);
  BrimUsdWorld_cache_folder(&s.context);
  EXPECT_EQ(s.context.mtlx_cache_folder, "/elsewhere/mtlx");
}

TEST(UsdWorldCacheFolders, AnUnusableRootFolderFallsBackToThePerUserFolder) {
  WorldFolder folder("fallback");
  const std::string root = folder.put("scene/root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  // A file in the way: the folder beside the root layer cannot be made
  // (read-only permissions do not stop a test that runs as root).
  folder.put("scene/.objects_io_cache", "not a folder");
  const std::string user = folder.root + "user";
  // Points the per-user base into the scratch folder, and is set before the stage is built so that
  // it is in force for the whole choice.
  ScopedEnv local("LOCALAPPDATA", user.c_str());
  WorldStage s(root);
  // This hash is taken over the root layer's folder without a trailing slash, and with
  // Attribute_name_hash, unlike the texture folder name, which hashes the path of the package.
  const std::string expected =
      user + "/BrimEngine/objects_io_cache/" + hex16(Attribute_name_hash((folder.root + "scene").c_str()));
  EXPECT_EQ(BrimUsdWorld_cache_folder(&s.context), expected);
  EXPECT_FALSE(BrimPath_exists(expected.c_str())) << "the per-user folder too waits for a file";
}

TEST(UsdWorldCacheFolders, TheUserCacheBaseNeverFollowsTheWorkingDirectory) {
  // Columns stand in order of preference, and each row drops more of them. An empty variable
  // counts as unset: in the second row an empty LOCALAPPDATA yields to TEMP. Only HOME gets a
  // suffix, and /tmp is the last resort.
  struct Case {
    const char* local;
    const char* temp;
    const char* xdg;
    const char* home;
    const char* tmpdir;
    std::string out;
  } cases[] = {
      {"/l", "/t", "/x", "/h", "/d", "/l"},
      {"", "/t", "/x", "/h", "/d", "/t"},
      {nullptr, nullptr, "/x", "/h", "/d", "/x"},
      {nullptr, nullptr, nullptr, "/h", "/d", "/h/.cache"},
      {nullptr, nullptr, "", "", "/d", "/d"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const Case& c : cases) {
    // All five variables are set or removed in every round, so nothing from the machine's own
    // environment can decide a row.
    ScopedEnv a("LOCALAPPDATA", c.local), b("TEMP", c.temp), x("XDG_CACHE_HOME", c.xdg), h("HOME", c.home),
        d("TMPDIR", c.tmpdir);
    char out[64];
    EXPECT_EQ(Os_user_cache_base(out, sizeof out), c.out.size());
    EXPECT_EQ(std::string(out), c.out);
  }
  char tiny[3];
  ScopedEnv a("LOCALAPPDATA", "/long/folder");
  // The return value is the full length, 12 for /long/folder, even though three bytes hold just
  // two characters and the terminator. A result not below the buffer size thus tells the caller
  // that the text was cut.
  EXPECT_EQ(Os_user_cache_base(tiny, sizeof tiny), 12u);
  EXPECT_STREQ(tiny, "/l");
}

TEST(UsdWorldCacheFolders, FifteenThreadsSeeOneChoice) {
  WorldFolder folder("threads");
  const std::string root = folder.put("root.usda", "#usda 1.0\ndef Xform \"A\"\n{\n}\n");
  WorldStage s(root);
  // Sized before the threads start, so each one writes its own element without a lock and the
  // storage never moves.
  std::vector<std::string> seen(15);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 15; ++t)
    threads.emplace_back([&, t] {
      // Each thread reports in and then spins until all fifteen have, which makes their first
      // calls overlap as closely as possible.
      ready.fetch_add(1);
      while (ready.load() < 15) std::this_thread::yield();
      seen[size_t(t)] = BrimUsdWorld_cache_folder(&s.context);
    });
  for (auto& t : threads) t.join();
  for (const std::string& v : seen) EXPECT_EQ(v, folder.root + ".objects_io_cache");
  EXPECT_EQ(s.context.cache_once.state.load(), 2u);
}

}  // namespace
}  // namespace brim
