// The Blender bridge with a fake Blender (a Python program that records its
// arguments, exits as asked and copies a crate our writer made), and the
// bridge script under a stub bpy module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/blend/blender.h"
#include "io/blend/entry.h"
#include "io/usd_asset/usd_asset_fixture.h"
#include "usd/writer/writer.h"

namespace brim {
namespace {

#if !defined(_WIN32)

// A fake Blender, controlled through environment variables, lets a test set up one situation, call
// the bridge and then inspect the error text, the cache folder and the argument log. The fake logs
// its arguments before doing anything else, so the number of log lines is the number of starts,
// even for a run that is killed or fails. It then sleeps if asked, copies the chosen crate to its
// last argument, where the bridge looks for the export, and exits. Because the copy comes before
// the exit, a result file can exist beside a failing exit code. The later tests run the bridge
// script under a stub bpy or use an installed Blender 3.4.
constexpr const char kFakeBlender[] = R"PY(#!/usr/bin/env python3
import os, shutil, sys, time
log = os.environ.get("FAKE_BLENDER_LOG")
if log:
    with open(log, "a") as f:
        f.write("\x1f".join(sys.argv[1:]) + "\n")
delay = float(os.environ.get("FAKE_BLENDER_SLEEP", "0"))
if delay:
    time.sleep(delay)
    with open(log + ".late", "w") as f:
        f.write("late\n")
copy = os.environ.get("FAKE_BLENDER_COPY")
if copy:
    shutil.copyfile(copy, sys.argv[-1])
sys.exit(int(os.environ.get("FAKE_BLENDER_EXIT", "0")))
)PY";

// Binary mode keeps the bytes exact for comparison with the script text and the stamp. A file that
// cannot be opened gives an empty string, so the caller's comparison has to catch it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A missing file gives no lines, which the link test relies on: no log means that Blender was
// never started.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Undoes the join in the fake. The separator is a control character, so arguments containing
// spaces stay whole.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::string item;
  for (char c : line) {
    if (c == '\x1f') {
      out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item has no separator after it, so it is added here. Two arguments give one item in
  // the loop and one here; an empty line gives a single empty item.
  out.push_back(item);
  return out;
}

// A quad crate written by our USD writer.
std::string WriteQuadCrate(const std::string& path) {
  using namespace brim_usdw;
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 2;
  BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
  EXPECT_NE(w, nullptr);
  // A unit square in the z = 0 plane: 12 floats make 4 points of 3 coordinates, matching the point
  // count set below.
  const float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // One face with 4 corners, so the counts add up to the 4 indices.
  const int32_t counts[1] = {4};
  const int32_t indices[4] = {0, 1, 2, 3};
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = points;
  d.points.count = 4;
  d.face_vertex_counts = counts;
  d.face_vertex_count_count = 1;
  d.face_vertex_indices = indices;
  d.face_vertex_index_count = 4;
  BrimUsdWriter_add_mesh(w, 0, "Quad", &d, nullptr);
  // The fake copies this file byte for byte, so it must be finished before the path is handed out.
  // EXPECT is used because gtest's ASSERT macros cannot return from a function that yields a
  // value.
  EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
  return path;
}

// SetUp prepares a bridge call that succeeds; a test then changes the one variable or file it is
// about and calls Run, often several times against the same cache.
class ImportUsdBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder name, so tests of this fixture ask for different
    // folders and do not meet each other's cache or log.
    folder_ = std::make_unique<UsdAssetFolder>(std::string("bridge_") +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The execute bit set next lets the file be started directly through its "#!" line; without it
    // the start fails, as in the "not_runnable" case further down.
    fake_ = folder_->put("fake_blender.py", kFakeBlender);
    ::chmod(fake_.c_str(), 0755);
    crate_ = WriteQuadCrate(folder_->root + "quad.usdc");
    log_ = folder_->root + "argv.txt";
    // The fake never opens its input, so the content need not be a real scene. Its size and write
    // time still matter, because they go into the stamp.
    blend_ = folder_->put("scene.blend", "BLENDER-v300 not really");
    setenv("BRIM_BLENDER_EXE", fake_.c_str(), 1);
    setenv("FAKE_BLENDER_LOG", log_.c_str(), 1);
    setenv("FAKE_BLENDER_COPY", crate_.c_str(), 1);
    setenv("FAKE_BLENDER_EXIT", "0", 1);
    // A value inherited from the calling shell would delay the runs.
    unsetenv("FAKE_BLENDER_SLEEP");
    ObjectsIOReadOptions_init(&options_);
  }
  void TearDown() override {
    // Environment variables belong to the whole process, so whatever a test left set would reach
    // the next one.
    for (const char* name : {"BRIM_BLENDER_EXE", "FAKE_BLENDER_LOG", "FAKE_BLENDER_COPY", "FAKE_BLENDER_EXIT",
                             "FAKE_BLENDER_SLEEP", "BRIM_OBJ_PROFILE"})
      unsetenv(name);
    // Replaces the 300 ms limit of the time-out test, which would otherwise stay in force for
    // later tests.
    ObjectsIO_set_blend_bridge_timeout_ms(0);
  }
  // One bridge call into a fresh asset; its result, error and mesh count.
  int Run(const std::string& path, std::string* error, uint64_t* meshes = nullptr) {
    ObjectsIOAsset asset;
    ObjectsIO_asset_init(&asset);
    // Clearing first keeps a message from an earlier call from passing for this one's.
    error->clear();
    const int ok = ObjectsIO_blend_bridge(path.c_str(), &options_, &asset, error);
    // The count has to be taken before the asset is freed, which happens after failed calls too.
    if (meshes) *meshes = asset.mesh_count;
    ObjectsIO_asset_free(&asset);
    return ok;
  }
  std::unique_ptr<UsdAssetFolder> folder_;
  std::string fake_, crate_, log_, blend_;
  ObjectsIOReadOptions options_;
};

TEST_F(ImportUsdBridge, ExportsThenReusesTheCache) {
  // The cached=0 and cached=1 marks are looked for in the profile line on stderr, so profiling has
  // to be on before the first call.
  setenv("BRIM_OBJ_PROFILE", "1", 1);
  std::string error;
  uint64_t meshes = 0;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Run(blend_, &error, &meshes), 1) << error;
  EXPECT_EQ(meshes, 1u);
  ASSERT_EQ(Run(blend_, &error, &meshes), 1) << error;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(meshes, 1u);
  EXPECT_EQ(Lines(log_).size(), 1u) << "the second read must not start Blender";
  EXPECT_NE(err.find("(cached=0)"), std::string::npos) << err;
  EXPECT_NE(err.find("(cached=1)"), std::string::npos) << err;
  EXPECT_NE(err.find("[blend_profile] bridge path=" + blend_ + " blender=" + fake_ + " export="), std::string::npos);

  // The eight arguments as written.
  const std::string folder = ObjectsIO_blend_bridge_folder(blend_);
  // Blender stops reading options at "--" and leaves the rest to the script. The output path comes
  // last, which is also where the fake copies its crate.
  const std::vector<std::string> want = {"-b", "--factory-startup", blend_, "--python", folder + "/export_usd.py",
                                         "--", folder + "/evaluated.usdc"};
  EXPECT_EQ(Split(Lines(log_)[0]), want);
  EXPECT_EQ(ReadAll(folder + "/export_usd.py"), ObjectsIO_blend_bridge_script());
  // The stamp: size, write time, Blender, script hash.
  const std::string stamp = ReadAll(folder + "/source.stamp");
  // The write time in the middle is not predicted. The test checks the size at the front, this
  // tail at the back, and the number of colons between the fields.
  const std::string tail = ":" + fake_ + ":" + std::to_string(ObjectsIO_string_hash64(ObjectsIO_blend_bridge_script()));
  EXPECT_EQ(stamp.rfind(std::to_string(std::filesystem::file_size(blend_)) + ":", 0), 0u) << stamp;
  EXPECT_EQ(stamp.substr(stamp.size() - tail.size()), tail);
  EXPECT_EQ(std::count(stamp.begin(), stamp.end(), ':'), 3);

  // A touched file (same size, new write time) and a deleted result export again.
  std::filesystem::last_write_time(blend_, std::filesystem::last_write_time(blend_) + std::chrono::seconds(5));
  // The size is unchanged, so the new write time alone makes the stamp differ and causes the
  // second start.
  ASSERT_EQ(Run(blend_, &error), 1) << error;
  EXPECT_EQ(Lines(log_).size(), 2u);
  // The stamp still matches here, so a third start shows that a matching stamp is not enough
  // without the result file.
  std::filesystem::remove(folder + "/evaluated.usdc");
  ASSERT_EQ(Run(blend_, &error), 1) << error;
  EXPECT_EQ(Lines(log_).size(), 3u);
}

TEST_F(ImportUsdBridge, ExitCodesGiveTheirMessages) {
  const std::string folder = ObjectsIO_blend_bridge_folder(blend_);
  const std::string tail = ", see " + folder + "/blender.log)";
  struct Row {
    const char* exit;
    bool copy;
    const char* code;
  };
  // Exit 3 with a copied crate shows that the code outweighs a usable file; exit 0 without a copy
  // shows that success without a result also counts as a failure, reported as exit 0.
  for (const Row& r : {Row{"3", true, "3"}, Row{"4", false, "4"}, Row{"0", false, "0"}}) {
    setenv("FAKE_BLENDER_EXIT", r.exit, 1);
    if (r.copy)
      setenv("FAKE_BLENDER_COPY", crate_.c_str(), 1);
    else
      unsetenv("FAKE_BLENDER_COPY");
    std::string error;
    EXPECT_EQ(Run(blend_, &error), 0);
    EXPECT_EQ(error, std::string("Blender export failed (exit ") + r.code + tail);
    // An old result is deleted before each export, so none is left unless
    // this Blender wrote one; the exit code decides either way.
    if (!r.copy) EXPECT_FALSE(std::filesystem::exists(folder + "/evaluated.usdc")) << r.exit;
  }
  // A Blender that cannot start.
  const std::string mute = folder_->put("not_runnable", "plain text");
  ::chmod(mute.c_str(), 0644);
  // The file exists but has no execute bit, so it is found and cannot be started. That is reported
  // as -1, apart from the codes a started Blender returns.
  setenv("BRIM_BLENDER_EXE", mute.c_str(), 1);
  std::string error;
  EXPECT_EQ(Run(blend_, &error), 0);
  EXPECT_EQ(error, "Blender export failed (exit -1" + tail);
  // None at all.
  ObjectsIOBlenderSearch nowhere;
  // An empty search keeps a Blender installed on this machine from being found, which would change
  // the message.
  ObjectsIO_set_blender_search(&nowhere);
  setenv("BRIM_BLENDER_EXE", (folder_->root + "absent").c_str(), 1);
  EXPECT_EQ(Run(blend_, &error), 0);
  EXPECT_EQ(error, "no Blender executable found (set BRIM_BLENDER_EXE)");
  // The search set above is a local object and TearDown does not reset it, so it is withdrawn
  // here. The checks in between are EXPECTs, so a failed one still reaches this line.
  ObjectsIO_set_blender_search(nullptr);
}

// A failed USD read keeps the result and the stamp; the next call reuses
// them and fails the same way.
TEST_F(ImportUsdBridge, FailedUsdReadKeepsResultAndStamp) {
  // The fake exits with 0 and leaves a file, so the export step passes and the failure comes from
  // reading the USD.
  const std::string junk = folder_->put("junk.usdc", "not a crate at all");
  setenv("FAKE_BLENDER_COPY", junk.c_str(), 1);
  std::string error;
  EXPECT_EQ(Run(blend_, &error), 0);
  EXPECT_EQ(error.rfind("evaluated USD read failed: ObjectsIO_read_usd_asset_ex: ", 0), 0u) << error;
  const std::string folder = ObjectsIO_blend_bridge_folder(blend_);
  EXPECT_TRUE(std::filesystem::exists(folder + "/evaluated.usdc"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/source.stamp"));
  EXPECT_EQ(Run(blend_, &error), 0);
  // One start for two failures: the second call read the kept file again instead of exporting
  // anew.
  EXPECT_EQ(Lines(log_).size(), 1u);
}

TEST_F(ImportUsdBridge, TimeOutKillsBlender) {
  // The fake sleeps 2 s against a limit of 300 ms, so the limit runs out long before the copy.
  setenv("FAKE_BLENDER_SLEEP", "2", 1);
  ObjectsIO_set_blend_bridge_timeout_ms(300);
  std::string error;
  EXPECT_EQ(Run(blend_, &error), 0);
  EXPECT_EQ(error.rfind("Blender export failed (exit 124, see ", 0), 0u) << error;
  // A killed fake never gets to write its late marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The call gives up after about 0.3 s and the wait adds 2.5 s, which is past the 2 s sleep; a
  // fake still alive would have written the marker by now.
  EXPECT_FALSE(std::filesystem::exists(log_ + ".late"));
}

// Mend: a path starting with '-' reaches Blender as "./-scene.blend"; key,
// stamp and messages keep the path as given.
TEST_F(ImportUsdBridge, DashPathIsNotAnOption) {
  // The working directory is shared by the whole process. Results are collected first and the
  // directory is put back before the first ASSERT, since a failing ASSERT leaves the function at
  // once.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_->root);
  std::filesystem::copy_file(blend_, folder_->root + "-scene.blend");
  std::string error;
  const int ok = Run("-scene.blend", &error);
  const std::vector<std::string> lines = Lines(log_);
  // A bare name caches under "./.objects_io_cache".
  const bool cache_here = std::filesystem::is_directory(folder_->root + ".objects_io_cache");
  std::filesystem::current_path(cwd);
  ASSERT_EQ(ok, 1) << error;
  ASSERT_EQ(lines.size(), 1u);
  // Index 2 is the scene path, after "-b" and "--factory-startup".
  EXPECT_EQ(Split(lines[0])[2], "./-scene.blend");
  EXPECT_EQ(ObjectsIO_blend_bridge_folder("-scene.blend").rfind("./.objects_io_cache/", 0), 0u);
  EXPECT_TRUE(cache_here);
  // Two spellings of one file, two folders.
  EXPECT_NE(ObjectsIO_blend_bridge_folder(folder_->root + "scene.blend"),
            ObjectsIO_blend_bridge_folder(folder_->root + "./scene.blend"));
}

// Mend: a link planted in the cache (export_usd.py -> an outside file, or the
// cache folder itself) is refused and the file it names stays untouched.
TEST_F(ImportUsdBridge, LinksInTheCacheAreRefused) {
  const std::string outside = folder_->put("outside.txt", "precious");
  const std::string folder = ObjectsIO_blend_bridge_folder(blend_);
  // The cache folder is made by hand so that the link is already there when the bridge first
  // writes its script.
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(outside, folder + "/export_usd.py");
  std::string error;
  EXPECT_EQ(Run(blend_, &error), 0);
  EXPECT_EQ(error, "cannot write bridge script");
  EXPECT_EQ(ReadAll(outside), "precious");
  // The refusal comes before the start, so the fake has logged nothing.
  EXPECT_TRUE(Lines(log_).empty());

  // The whole cache root linked elsewhere.
  UsdAssetFolder other("bridge_link_root");
  const std::string blend2 = other.put("b.blend", "x");
  UsdAssetFolder elsewhere("bridge_link_target");
  std::filesystem::create_directory_symlink(elsewhere.root, other.root + ".objects_io_cache");
  EXPECT_EQ(Run(blend2, &error), 0);
  EXPECT_EQ(error, "cannot write bridge script");
  // An empty target shows that not even a subfolder was created through the link.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.root));
}

// The script under a stub bpy: a 4.2-style operator takes the first set,
// a 3.4-style one rejects every set (exit 4), another error exits 3.
TEST(ImportUsdBridgeScript, KeywordSetsUnderStubBpy) {
  UsdAssetFolder folder("bridge_script");
  const std::string script = folder.put("export_usd.py", ObjectsIO_blend_bridge_script());
  folder.put("bpy/__init__.py", "");
  std::filesystem::create_directories(folder.root + "bpy");
  // The stub raises TypeError for an unknown keyword, as a Python call would. Mode "old" lacks
  // four names that "new" accepts, and "fail" raises before looking at the keywords. An accepted
  // call writes its keyword names to a file, which tells the test which set was used.
  folder.put("bpy/__init__.py", R"PY(import os
class _Wm:
    def usd_export(self, **kw):
        mode = os.environ["STUB_BPY_MODE"]
        if mode == "fail":
            raise RuntimeError("no scene")
        known = {"filepath", "selected_objects_only", "export_materials", "export_cameras", "use_instancing",
                 "evaluation_mode", "relative_paths", "generate_preview_surface", "export_textures",
                 "overwrite_textures"}
        if mode == "new":
            known |= {"export_lights", "generate_materialx_network", "export_textures_mode", "export_subdivision"}
        unknown = sorted(set(kw) - known)
        if unknown:
            raise TypeError("unexpected keyword " + unknown[0])
        with open(os.environ["STUB_BPY_OUT"], "w") as f:
            f.write(" ".join(sorted(kw)))
        return {"FINISHED"}
class _Ops:
    wm = _Wm()
ops = _Ops()
)PY");
  const std::string out = folder.root + "kw.txt";
  struct Row {
    const char* mode;
    int exit;
  };
  for (const Row& r : {Row{"new", 0}, Row{"old", 4}, Row{"fail", 3}}) {
    // Removes the names an earlier run recorded, so they cannot be taken for this run's.
    std::filesystem::remove(out);
    const std::string cmd = "STUB_BPY_MODE=" + std::string(r.mode) + " STUB_BPY_OUT=" + out + " PYTHONPATH=" +
                            folder.root + " python3 " + script + " -- " + folder.root + "evaluated.usdc > " +
                            folder.root + r.mode + ".log 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: on Linux exit 3 arrives as 768 (3
    // times 256), so the macros must unpack it, and only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << r.mode;
    EXPECT_EQ(WEXITSTATUS(status), r.exit) << r.mode << " " << ReadAll(folder.root + r.mode + ".log");
  }
  std::filesystem::remove(out);
  // Mode "new" runs once more because the loop ended with "fail" and had deleted the recorded
  // names.
  ASSERT_EQ(std::system(("STUB_BPY_MODE=new STUB_BPY_OUT=" + out + " PYTHONPATH=" + folder.root + " python3 " +
                         script + " -- x.usdc > /dev/null").c_str()),
            0);
  const std::string used = ReadAll(out);
  // The stub accepts this name in mode "new" alone, so finding it shows that the fuller set went
  // through and not a reduced one.
  EXPECT_NE(used.find("export_subdivision"), std::string::npos) << used;
  EXPECT_NE(used.find("generate_preview_surface"), std::string::npos) << used;
  EXPECT_NE(ReadAll(folder.root + "old.log").find("BRIM_BRIDGE_RETRY"), std::string::npos);
  EXPECT_NE(ReadAll(folder.root + "fail.log").find("BRIM_BRIDGE_FAIL"), std::string::npos);
}

// Debian's Blender 3.4 (skipped without it): its USD export takes none of
// the keyword sets as this Blender runs them, the bridge reports the exit
// and the .blend reader falls back to native reading.
bool HaveBlender34() {
  // The file check comes first, so no shell is started where Blender is absent. The pipeline's
  // status is that of grep, which is 0 only when the version text matched.
  return std::filesystem::exists("/usr/bin/blender") &&
         std::system("/usr/bin/blender --version 2>/dev/null | grep -q 'Blender 3.4'") == 0;
}

TEST(ImportUsdBridgeBlender, Blender34FailsAndNativeReadingFollows) {
  if (!HaveBlender34()) GTEST_SKIP() << "no Blender 3.4";
  UsdAssetFolder folder("bridge_blender34");
  const std::string blend = folder.root + "entry.blend";
  // The cache is created beside the scene, so working on a copy keeps it out of the source tree.
  std::filesystem::copy_file(std::string(BRIM_TESTS_SOURCE_DIR) + "/blend_asset/fixtures/entry.blend", blend);
  setenv("BRIM_BLENDER_EXE", "/usr/bin/blender", 1);
  ObjectsIOReadOptions options;
  ObjectsIOReadOptions_init(&options);
  ObjectsIOAsset asset;
  ObjectsIO_asset_init(&asset);
  std::string error;
  const int ok = ObjectsIO_blend_bridge(blend.c_str(), &options, &asset, &error);
  ObjectsIO_asset_free(&asset);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error.rfind("Blender export failed (exit 3, see ", 0), 0u) << error;
  // The first call went to the bridge directly; this option makes the .blend reader try it before
  // reading natively.
  options.blend_use_bridge = 1;
  // The reader sets the (released) record up itself.
  EXPECT_EQ(ObjectsIO_read_blend_asset_ex(blend.c_str(), &options, &asset), 1) << ObjectsIO_last_error();
  EXPECT_GE(asset.mesh_count, 1u);
  bool noted = false;
  for (uint64_t i = 0; i < asset.warning_count; ++i)
    noted = noted || std::string(asset.warnings[i]).find("Blender evaluation unavailable (Blender export failed") == 0;
  // Native reading would succeed without the bridge as well, so the warning is what proves that
  // the bridge was tried and its failure passed on.
  EXPECT_TRUE(noted);
  ObjectsIO_asset_free(&asset);
  // This test has no fixture to clean up after it, so it clears the variable itself.
  unsetenv("BRIM_BLENDER_EXE");
}

// "--factory-startup" leaves auto-run scripts off: a registered text block
// that writes a marker when the file loads leaves none.
TEST(ImportUsdBridgeBlender, FactoryStartupRunsNoTextBlock) {
  if (!HaveBlender34()) GTEST_SKIP() << "no Blender 3.4";
  UsdAssetFolder folder("bridge_autoexec");
  const std::string blend = folder.root + "armed.blend", marker = folder.root + "marker.txt";
  // Blender itself builds the scene from this script. use_module marks the text block to run on
  // load, which Blender does only where auto-run is allowed.
  const std::string maker = folder.put(
      "make.py", "import bpy\nt = bpy.data.texts.new('arm.py')\nt.write(\"open(r'" + marker +
                     "', 'w').write('ran')\\n\")\nt.use_module = True\nbpy.ops.wm.save_as_mainfile(filepath=r'" +
                     blend + "')\n");
  ASSERT_EQ(std::system(("/usr/bin/blender -b --factory-startup --python " + maker + " > /dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(std::filesystem::exists(blend));
  // Without this check, a marker left by making the scene would be blamed on the bridge.
  ASSERT_FALSE(std::filesystem::exists(marker));
  setenv("BRIM_BLENDER_EXE", "/usr/bin/blender", 1);
  ObjectsIOReadOptions options;
  ObjectsIOReadOptions_init(&options);
  ObjectsIOAsset asset;
  ObjectsIO_asset_init(&asset);
  // The bridge's result is ignored below because the export fails on this Blender anyway; the
  // scene is still loaded, and the marker is all that counts.
  std::string error;
  (void)ObjectsIO_blend_bridge(blend.c_str(), &options, &asset, &error);
  ObjectsIO_asset_free(&asset);
  unsetenv("BRIM_BLENDER_EXE");
  EXPECT_FALSE(std::filesystem::exists(marker)) << error;
}

#endif  // !_WIN32

}  // namespace
}  // namespace brim
