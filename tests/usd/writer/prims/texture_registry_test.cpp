// The texture registry: indices per distinct absolute path, refusals that
// stick, package names, the transcoding cache with its FNV-1a names (against
// Python), placeholders, reuse and re-transcoding by modification time, the
// in-memory PNG that survives an unwritable cache, and relative paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "prims_fixture.h"
#include "usd/writer/writer_paths.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {
namespace {

// An uncompressed 24-bit TGA, top row first; pixel (x, y) is (x * 40, y * 60, 7).
std::string Tga(int width, int height) {
  // The string starts as an 18-byte zeroed header with no image ID and no colour map, so the
  // pixels follow it directly.
  std::string b(18, '\0');
  b[2] = 2;
  b[12] = static_cast<char>(width);
  // Width and height are little-endian 16-bit fields, low byte first: a width of 300 would be
  // stored as 44, 1.
  b[13] = static_cast<char>(width >> 8);
  b[14] = static_cast<char>(height);
  b[15] = static_cast<char>(height >> 8);
  b[16] = 24;
  b[17] = 0x20;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // TGA stores a pixel as blue, green, red, so the constant 7 goes first. Products above 255
      // wrap: x = 7 gives 280, stored as 24. That is enough for tests that compare only sizes or
      // two runs with each other.
      b += static_cast<char>(7);
      b += static_cast<char>(y * 60);
      b += static_cast<char>(x * 40);
    }
  return b;
}

// Sets just the three switches that decide what is accepted and how it is named. The caller owns
// the returned registry, whose indices start at 0.
TextureRegistry Packaging(bool transcode, bool png_jpeg_only = false) {
  TextureRegistry r;
  r.package = true;
  r.transcode = transcode;
  r.png_jpeg_only = png_jpeg_only;
  return r;
}

// Reads a big-endian 32-bit number without checking bounds, so callers first make sure that the
// vector holds at least 24 bytes. In a PNG the 8-byte signature, the 4-byte chunk length and the
// 4-byte chunk type put the width at offset 16 and the height at 20.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Runs the Python script through the shell and returns what it printed, with trailing line ends
// cut so that results compare exactly. Error output goes into the same file, so a traceback shows
// up in the failure message. A failing script does not stop the test: the text is still returned.
// Each call overwrites oracle.txt in the given folder.
std::string Oracle(const std::string& dir, const std::string& args) {
  const std::string out = dir + "/oracle.txt";
  const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_USDW_PRIMS_DIR + "/oracle/prims_oracle.py " +
                              args + " > " + out + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(out);
  std::string text = ReadFile(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}
#endif

TEST(UsdwTextures, RegistrationTable) {
  const std::string dir = PrimsFolder("register");
  std::filesystem::create_directories(dir + "/a");
  std::filesystem::create_directories(dir + "/b");
  WriteFile(dir + "/a/wood.tga", Tga(2, 2));
  WriteFile(dir + "/b/wood.tga", Tga(2, 2));
  // These bytes are no real image, yet the file must get an index below: registration may not
  // depend on the contents being decodable.
  WriteFile(dir + "/a/wood.png", "png");
  WriteFile(dir + "/a/wood.jpg", "jpg");
  WriteFile(dir + "/a/3d-wood.tga", Tga(1, 1));
  WriteFile(dir + "/a/sky.EXR", "exr");
  WriteFile(dir + "/a/x.psd", "psd");

  // Relative and absolute names of one file share an index.
  {
    TextureRegistry r;
    // The working directory belongs to the whole process, so it is put back right after the one
    // call that needs it, before any check.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    const int32_t rel = BrimUsdWriter_register_texture(&r, "a/wood.png");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(rel, 0);
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, (dir + "/a/wood.png").c_str()), 0);
    EXPECT_EQ(r.sources.size(), 1u);
    // Empty and null names are both refused with -1, as a missing file is.
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, ""), -1);
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, nullptr), -1);
  }
  // A missing file stays refused after it appears.
  {
    TextureRegistry r;
    const std::string late = dir + "/a/late.png";
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, late.c_str()), -1);
    WriteFile(late, "png");
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, late.c_str()), -1);
    // The refusal is remembered as -1 under the absolute path, which is why the second call does
    // not notice the new file.
    EXPECT_EQ(r.index_of_path.at(BrimUsdWriter_absolute_path(late.c_str())), -1);
  }
  // Package names: two wood.tga become wood.png and wood_1.png; wood.png
  // and wood.jpg do not collide; a leading digit gets '_'.
  {
    TextureRegistry r = Packaging(true);
    // The order matters, because names are given out first come, first served. The real wood.png
    // comes third and has to take wood_2.png, since the two transcoded TGAs already hold wood.png
    // and wood_1.png.
    for (const char* f : {"/a/wood.tga", "/b/wood.tga", "/a/wood.png", "/a/wood.jpg", "/a/3d-wood.tga", "/a/sky.EXR"})
      EXPECT_GE(BrimUsdWriter_register_texture(&r, (dir + f).c_str()), 0) << f;
    // Besides the suffixes, this pins that '-' turns into '_' and that the extension is
    // lowercased: sky.EXR becomes sky.exr.
    EXPECT_EQ(r.package_names, (std::vector<std::string>{"textures/wood.png", "textures/wood_1.png",
                                                         "textures/wood_2.png", "textures/wood.jpg",
                                                         "textures/_3d_wood.png", "textures/sky.exr"}));
    // The flags run parallel to package_names: the three TGAs are marked for transcoding, while
    // PNG, JPEG and EXR go in as they are.
    EXPECT_EQ(r.transcode_flags, (std::vector<uint8_t>{1, 1, 0, 0, 1, 0}));
  }
  // The restricted target: .exr only by transcoding, which needs packaging.
  struct Case {
    bool package, transcode, png_jpeg_only;
    const char* file;
    // The expected return value, 0 or -1. The flag after it is compared only when the file is
    // accepted.
    int32_t index;
    uint8_t flag;
  };
  // A TGA shows the rules: with no switch set it is accepted unchanged, with packaging alone it is
  // refused, and under png_jpeg_only transcoding does not help unless packaging is on too. A
  // missing file is refused even with all three switches on.
  const Case cases[] = {
      {true, false, true, "/a/sky.EXR", -1, 0},  {true, true, true, "/a/sky.EXR", 0, 1},
      {false, true, true, "/a/sky.EXR", -1, 0},  {false, false, false, "/a/wood.tga", 0, 0},
      {false, true, true, "/a/wood.tga", -1, 0}, {true, false, false, "/a/wood.tga", -1, 0},
      {true, true, false, "/a/x.psd", 0, 1},     {true, false, false, "/a/sky.EXR", 0, 0},
      {true, true, true, "/a/wood.jpg", 0, 0},   {true, true, true, "/a/none.tga", -1, 0},
  };
  for (const Case& c : cases) {
    // A fresh registry for each row makes 0 the index of an accepted file and keeps an earlier
    // refusal of the same path from leaking into the next row.
    TextureRegistry r;
    r.package = c.package;
    r.transcode = c.transcode;
    r.png_jpeg_only = c.png_jpeg_only;
    EXPECT_EQ(BrimUsdWriter_register_texture(&r, (dir + c.file).c_str()), c.index)
        << c.file << " package " << c.package << " transcode " << c.transcode << " arkit " << c.png_jpeg_only;
    if (c.index >= 0) {
      EXPECT_EQ(r.transcode_flags[0], c.flag) << c.file;
      if (c.flag) {
        // Whatever the source extension, a file marked for transcoding must be named .png in the
        // package.
        EXPECT_EQ(r.package_names[0].substr(r.package_names[0].size() - 4), ".png");
      }
    }
  }
}

TEST(UsdwTextures, PathsUseForwardSlashes) {
  EXPECT_EQ(BrimUsdWriter_path_parent("C:\\tex\\a.png"), "C:/tex");
  EXPECT_EQ(BrimUsdWriter_path_file_name("a\\b\\c.TGA"), "c.TGA");
  EXPECT_EQ(BrimUsdWriter_path_extension("a\\b.x\\c.TGA"), ".tga");
  // A dot in a folder name does not count as the start of an extension.
  EXPECT_EQ(BrimUsdWriter_path_extension("a/b.x/c"), "");
  // A file at the root has the empty parent, while a bare name has ".", so the two cases stay
  // distinguishable.
  EXPECT_EQ(BrimUsdWriter_path_parent("/a.png"), "");
  EXPECT_EQ(BrimUsdWriter_path_parent("a.png"), ".");
  // Only the absence of backslashes is checked, because what counts as absolute, and so the rest
  // of the result, differs between platforms.
  EXPECT_EQ(BrimUsdWriter_absolute_path("C:\\x\\y.png").find('\\'), std::string::npos);
}

TEST(UsdwTextures, RelativePathTable) {
  struct Case {
    const char* base;
    const char* target;
    const char* posix;    // components compared exactly
    const char* windows;  // ASCII case folded
  };
  // The base is a folder, the target a file. From E:/out to E:/tex/a.png the shared part is E:, so
  // one step up gives ../tex/a.png; a target inside the base starts with "./". Paths that share no
  // first component give an empty string, and doubled or trailing slashes add no component. Case
  // decides some rows: /data/Out and /data/out are siblings on POSIX but one folder on Windows.
  const Case cases[] = {
      {"E:/out", "E:/tex/a.png", "../tex/a.png", "../tex/a.png"},
      {"E:/out", "F:/a.png", "", ""},
      {"E:/out/sub", "E:/out/sub/t.png", "./t.png", "./t.png"},
      {"E:/Out", "e:/out/t.png", "", "./t.png"},
      {"/Data/out", "/data/tex/a.png", "", "../tex/a.png"},
      {"/data/out", "/data/tex/a.png", "../tex/a.png", "../tex/a.png"},
      {"/data/Out", "/data/out/a.png", "../out/a.png", "./a.png"},
      {"/a//b/", "/a/b/c/d.png", "./c/d.png", "./c/d.png"},
      {"", "/a.png", "", ""},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    const char* want = c.windows;
#else
    const char* want = c.posix;
#endif
    EXPECT_EQ(BrimUsdWriter_relative_path(c.base, c.target), want) << c.base << " -> " << c.target;
  }
  EXPECT_TRUE(BrimUsdWriter_equal_ignore_case("Data", "dATA"));
  // A string that is only a prefix of the other must not count as equal.
  EXPECT_FALSE(BrimUsdWriter_equal_ignore_case("Data", "Dat"));
}

TEST(UsdwTextures, FileReferencesForPackagesAndFolders) {
  const std::string dir = PrimsFolder("reference");
  std::filesystem::create_directories(dir + "/tex");
  std::filesystem::create_directories(dir + "/out");
  WriteFile(dir + "/tex/a.png", "png");
  Layer top, asset;
  top.directory = dir + "/out";
  asset.depth = 1;
  asset.directory = dir + "/out/assets";
  // Nothing is registered by hand here: asking for a reference registers the file, as
  // plain.sources[0] shows at the end.
  TextureRegistry packaged = Packaging(false);
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&packaged, top, dir + "/tex/a.png"), "./textures/a.png");
  // In a package the images sit in a textures folder at the top, so the layer of depth 1 has to
  // climb one level.
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&packaged, asset, dir + "/tex/a.png"), "../textures/a.png");
  TextureRegistry plain;
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&plain, top, dir + "/tex/a.png"), "../tex/a.png");
  // Without packaging the path runs from the layer's own folder to the source: out/assets needs
  // two steps up where out needs one.
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&plain, asset, dir + "/tex/a.png"), "../../tex/a.png");
  // A refused file gives an empty reference rather than a path to nothing.
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&plain, top, dir + "/tex/missing.png"), "");
  Layer elsewhere;
  elsewhere.directory = "Q:/far";
  // Q:/far shares no first component with the scratch folder, so no relative path exists and the
  // reference falls back to the stored absolute path.
  EXPECT_EQ(BrimUsdWriter_texture_file_reference(&plain, elsewhere, dir + "/tex/a.png"), plain.sources[0]);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(UsdwTextures, TranscodingCacheNamesAndPixels) {
  const std::string dir = PrimsFolder("transcode");
  WriteFile(dir + "/wood.tga", Tga(5, 3));
  WriteFile(dir + "/broken.tga", "not an image at all");
  WriteFile(dir + "/broken.png", "corrupt png bytes");
  TextureRegistry r = Packaging(true);
  ASSERT_EQ(BrimUsdWriter_register_texture(&r, (dir + "/wood.tga").c_str()), 0);
  ASSERT_EQ(BrimUsdWriter_register_texture(&r, (dir + "/broken.tga").c_str()), 1);
  ASSERT_EQ(BrimUsdWriter_register_texture(&r, (dir + "/broken.png").c_str()), 2);
  // Copied before transcoding, which replaces the entries in sources by cache paths; the hashes
  // are taken over the original absolute paths.
  const std::string wood = r.sources[0], broken = r.sources[1];
  const std::string hexes = Oracle(dir, "fnv '" + wood + "' '" + broken + "'");
  // Two names of 8 hex digits and one separator make 17 characters, which the substr calls below
  // rely on.
  ASSERT_EQ(hexes.size(), 17u) << hexes;
  ::testing::internal::CaptureStderr();
  BrimUsdWriter_transcode_textures(&r, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string cache = BrimUsdWriter_path_parent(wood) + "/.brimusd_cache/";
  EXPECT_EQ(r.sources[0], cache + "wood_" + hexes.substr(0, 8) + ".png");
  EXPECT_EQ(r.sources[1], cache + "broken_" + hexes.substr(9, 8) + ".png");
  // The corrupt PNG is not decoded: packaged as it is.
  EXPECT_EQ(r.sources[2], BrimUsdWriter_absolute_path((dir + "/broken.png").c_str()));
  // Compared whole, so it also proves that the corrupt PNG and the good TGA cause no message.
  EXPECT_EQ(err, "[brimusd] texture " + broken + " could not be transcoded; packaged a placeholder\n");
  // The script prints width, height and then the channels of each pixel, so the first four
  // characters are the size and the pixels start at offset 4.
  EXPECT_EQ(Oracle(dir, "png " + r.sources[0]).substr(0, 4), "5 3 ");
  // Pixel (1, 0) of the TGA is (40, 0, 7, 255).
  EXPECT_EQ(Oracle(dir, "png " + r.sources[0]).substr(4, 21), "0 0 7 255 40 0 7 255 ");
  // The placeholder is a single opaque grey pixel.
  EXPECT_EQ(Oracle(dir, "png " + r.sources[1]), "1 1 128 128 128 255");
  EXPECT_FALSE(r.png_bytes[0].empty());
  // The PNG kept in memory and the one in the cache must be the same bytes, so it makes no
  // difference which of them is packaged.
  EXPECT_EQ(std::string(r.png_bytes[0].begin(), r.png_bytes[0].end()), ReadFile(r.sources[0]));
  EXPECT_TRUE(r.png_bytes[2].empty());
}
#endif

TEST(UsdwTextures, CacheIsReusedUntilTheSourceIsNewer) {
  const std::string dir = PrimsFolder("reuse");
  WriteFile(dir + "/wood.tga", Tga(4, 4));
  std::string cache;
  {
    TextureRegistry r = Packaging(true);
    BrimUsdWriter_register_texture(&r, (dir + "/wood.tga").c_str());
    BrimUsdWriter_transcode_textures(&r, true);
    cache = r.sources[0];
    ASSERT_FALSE(r.png_bytes[0].empty());
  }
  // A cache file not older than the source is taken without decoding: a
  // marker put into it survives.
  WriteFile(cache, "marker");
  const auto source_time = std::filesystem::last_write_time(dir + "/wood.tga");
  // Times are set explicitly instead of waiting, so the result does not depend on the file
  // system's clock resolution. The cache is now 5 seconds newer than the source; further down the
  // source moves to 60 seconds and overtakes it.
  std::filesystem::last_write_time(cache, source_time + std::chrono::seconds(5));
  {
    TextureRegistry r = Packaging(true);
    BrimUsdWriter_register_texture(&r, (dir + "/wood.tga").c_str());
    BrimUsdWriter_transcode_textures(&r, true);
    EXPECT_EQ(r.sources[0], cache);
    // Empty bytes are the sign of a cache hit: nothing was encoded in this run.
    EXPECT_TRUE(r.png_bytes[0].empty());
    EXPECT_EQ(ReadFile(cache), "marker");
  }
  // Touching the source makes it newer: transcoded again.
  std::filesystem::last_write_time(dir + "/wood.tga", source_time + std::chrono::seconds(60));
  {
    TextureRegistry r = Packaging(true);
    BrimUsdWriter_register_texture(&r, (dir + "/wood.tga").c_str());
    BrimUsdWriter_transcode_textures(&r, true);
    EXPECT_NE(ReadFile(cache), "marker");
    // A PNG begins with one non-text byte, then the letters PNG, hence the offset of 1.
    EXPECT_EQ(ReadFile(cache).substr(1, 3), "PNG");
  }
  // The cache folder is left in place afterwards.
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/.brimusd_cache"));
}

TEST(UsdwTextures, UnwritableCacheStillGivesAPngOfTheSourceSize) {
  const std::string dir = PrimsFolder("readonly");
  WriteFile(dir + "/wood.tga", Tga(6, 2));
  WriteFile(dir + "/broken.tga", "xx");
  // A file where the cache folder would go: neither the folder nor any
  // file in it can be made, whoever runs the test.
  WriteFile(dir + "/.brimusd_cache", "");
  TextureRegistry r = Packaging(true);
  BrimUsdWriter_register_texture(&r, (dir + "/wood.tga").c_str());
  BrimUsdWriter_register_texture(&r, (dir + "/broken.tga").c_str());
  ::testing::internal::CaptureStderr();
  BrimUsdWriter_transcode_textures(&r, false);
  ::testing::internal::GetCapturedStderr();
  // The source path stays, but the package takes the PNG kept here, not
  // the TGA's bytes under a .png name.
  EXPECT_EQ(r.sources[0], BrimUsdWriter_absolute_path((dir + "/wood.tga").c_str()));
  EXPECT_EQ(r.package_names[0], "textures/wood.png");
  const std::vector<uint8_t>& png = r.png_bytes[0];
  // Must stop the test on failure, as the reads at offsets 16 and 20 need 24 bytes.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(Be32(png, 16), 6u);
  EXPECT_EQ(Be32(png, 20), 2u);
  ASSERT_GE(r.png_bytes[1].size(), 24u);
  // The undecodable file still gets its 1 by 1 placeholder in memory when there is no cache to
  // write to.
  EXPECT_EQ(Be32(r.png_bytes[1], 16), 1u);
  EXPECT_EQ(Be32(r.png_bytes[1], 20), 1u);
}

// The same with a real read-only cache folder, where the system refuses
// the write. An administrator writes into any folder, so the registry runs
// in a child that first drops to an unprivileged user; the child answers by
// its exit code.
TEST(UsdwTextures, ReadOnlyCacheFolderStillGivesAPngOfTheSourceSize) {
#if defined(_WIN32)
  GTEST_SKIP() << "a folder's read-only flag does not keep files out of it";
#else
  const std::string dir = PrimsFolder("readonly_folder");
  const std::string source = dir + "/wood.tga";
  WriteFile(source, Tga(7, 3));
  const std::filesystem::path cache = dir + "/.brimusd_cache";
  std::filesystem::create_directories(cache);
  // Read and search rights without write: the cache can be looked into, but no file can be created
  // in it.
  std::filesystem::permissions(cache, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  constexpr uid_t kUnprivileged = 65534;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user is dropped last, because changing the groups needs the privileges that setuid gives
    // up. A run that is not root skips this, since the folder's permissions already bind it.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0))
      _exit(10);
    // Confirms that the folder really refuses files; otherwise the test would pass without testing
    // anything. The child leaves through _exit, which skips the exit handlers and the buffered
    // output inherited from the parent.
    if (std::ofstream(cache / "probe")) _exit(11);
    // The dropped user must still be able to read the source, or a failure would say nothing about
    // the cache.
    if (!std::ifstream(source)) _exit(12);
    TextureRegistry r = Packaging(true);
    BrimUsdWriter_register_texture(&r, source.c_str());
    BrimUsdWriter_transcode_textures(&r, true);
    if (r.sources[0] != BrimUsdWriter_absolute_path(source.c_str())) _exit(1);
    if (r.png_bytes[0].size() < 24) _exit(2);
    _exit(Be32(r.png_bytes[0], 16) == 7u && Be32(r.png_bytes[0], 20) == 3u ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Write permission comes back before the checks that may end the test, so that leftovers in the
  // folder can be deleted.
  std::filesystem::permissions(cache, std::filesystem::perms::owner_all);
  // The exit code means something only if the child ended by itself; a crash is reported by its
  // signal instead.
  ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the source was swapped for a cache file that was never written, "
                                       "2: no PNG kept, 3: a PNG of another size, 10: the user could not be "
                                       "dropped, 11: the folder still takes files, 12: the source cannot be read";
  EXPECT_TRUE(std::filesystem::is_empty(cache));
#endif
}

TEST(UsdwTextures, TranscodingWorkerCountGivesTheSameBytes) {
  const std::string dir = PrimsFolder("workers");
  TextureRegistry serial = Packaging(true), pooled = Packaging(true);
  for (int i = 0; i < 24; ++i) {
    const std::string f = dir + "/t" + std::to_string(i) + ".tga";
    // Files 4, 9, 14 and 19 are undecodable, so placeholders are compared too. The others differ
    // in size, from 3 by 2 up to 26 by 4, so a result stored under the wrong index shows up.
    WriteFile(f, i % 5 == 4 ? std::string("bad") : Tga(3 + i, 2 + i % 3));
    BrimUsdWriter_register_texture(&serial, f.c_str());
    BrimUsdWriter_register_texture(&pooled, f.c_str());
  }
  ::testing::internal::CaptureStderr();
  BrimUsdWriter_transcode_textures(&serial, true);
  // Removing the cache makes the pooled run transcode everything again.
  std::filesystem::remove_all(dir + "/.brimusd_cache");
  BrimUsdWriter_transcode_textures(&pooled, false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(serial.sources, pooled.sources);
  // This compares something only because both runs encoded: a cache hit would leave the bytes
  // empty.
  EXPECT_EQ(serial.png_bytes, pooled.png_bytes);
}

}  // namespace
}  // namespace brim_usdw
