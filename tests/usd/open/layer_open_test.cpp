/*
 * Checks how a path becomes a layer of a stage, how asset texts inside a layer are resolved, and
 * how prefetch loads what a root layer reaches. Opening answers the layer's index in the stage, or
 * -1 on failure, and the tests then read that layer, the layer count and the stage's error text.
 * Small layers are written to per-test scratch folders, while packages and larger scenes come from
 * fixtures and test data. Prefetch tests open the root first, because prefetch starts from a layer
 * index.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "usd/crate/crate_image.h"
#include "usd/open/open.h"
#include "support/missing_file.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim {
namespace {

std::string fixture(const std::string& name) { return std::string(BRIM_USD_FIXTURES) + "/" + name; }
std::string testdata(const std::string& name) { return std::string(BRIM_USD_TESTDATA) + "/" + name; }

// A folder of small layers written for one test.
// Named after the process: a WorkerCount test runs in several ctest entries
// at once, and each entry's clean-up removes only its own folders.
const std::string kFolderPrefix = "usd_open_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kFolderCleanup = brim::test::RemoveScratchAtExit(testing::TempDir(), kFolderPrefix);

// A Folder only creates; its end removes nothing, so a path from put stays usable after a
// temporary Folder is gone, as the not_zip case needs. Removal is left to the clean-up registered
// for the prefix. Two tests that pass the same name in one process would share a folder, so each
// test picks its own.
struct Folder {
  // Ends in '/', so root + name is a full path and a layer's directory can be compared with it
  // directly.
  std::string root;
  // '/' separators, as the layer paths of a stage have them on every system.
  explicit Folder(const std::string& name) : root(BrimUsdPath_clean(testing::TempDir() + kFolderPrefix + name) + "/") {
    EXPECT_EQ(BrimPath_create_directories(root.c_str()), 1);
  }
  std::string put(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    const std::string parent = BrimUsdPath_dirname(path);
    // The parent often exists already, since for a plain name it is root itself. The call is
    // expected to answer 1 in that case too.
    EXPECT_EQ(BrimPath_create_directories(parent.c_str()), 1);
    EXPECT_EQ(BrimFileIO_write_file(path.c_str(), text.data(), text.size()), 1);
    // Cleaned so that tests can compare the result with layer identifiers and resolved paths as
    // plain text.
    return BrimUsdPath_clean(path);
  }
  // The range constructor keeps zero bytes, which crate and zip data contain, and the other
  // overload writes by size and not up to a terminator.
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return put(name, std::string(bytes.begin(), bytes.end()));
  }
};

// Builds a text layer that has nothing but sublayers: {"./a.usda", "./b.usda"} gives subLayers =
// [@./a.usda@, @./b.usda@]. The separator goes before each path but the first, so no comma trails.
std::string sublayers(const std::vector<std::string>& paths) {
  std::string t = "#usda 1.0\n(\n  subLayers = [";
  for (size_t i = 0; i < paths.size(); ++i) t += (i ? ", @" : "@") + paths[i] + "@";
  return t + "]\n)\n";
}

// Lists identifiers in index order, which is the order the layers joined the stage. Prefetch on
// several threads can change that order from run to run, so callers sort what follows the root.
std::vector<std::string> identifiers(const brimusd::Stage& stage) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < stage.layer_count(); ++i) out.push_back(stage.layer(i)->identifier);
  return out;
}

TEST(UsdLayerOpen, TwoThreadsOpeningOnePathLoadItOnce) {
  Folder f("two_threads");
  const std::string a = f.put("a.usda", "#usda 1.0\ndef Xform \"A\" {}\n");
  brimusd::Stage stage;
  std::atomic<int> go{0};
  // -2 is neither the expected index nor the -1 of a failed open, so a slot that was not written
  // is told apart from a failure.
  int32_t got[2] = {-2, -2};
  std::thread t0([&] {
    // Spins until the second thread is running, so that both opens start close together and can
    // really overlap.
    while (!go.load()) {}
    got[0] = BrimUsdLayer_open(&stage, a, 0);
  });
  std::thread t1([&] {
    go.store(1);
    got[1] = BrimUsdLayer_open(&stage, a, 0);
  });
  // Both joins come before the reads of got, which is a plain array: the joins are what make the
  // threads' writes visible here.
  t0.join();
  t1.join();
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(stage.layer_count(), 1u);
}

TEST(UsdLayerOpen, FailedPathAnswersMinusOneWithoutANewMessage) {
  brimusd::Stage stage;
  const std::string missing = fixture("missing.usda");
  const std::string cause = brim::test::Missing_file_cause(missing);
  EXPECT_TRUE(brim::test::Names_missing_file(missing, cause)) << cause;
  // The first open records the failure and its line. The second must give the same answer and
  // leave the text exactly as it was, so many references to one missing layer cost a single
  // message.
  EXPECT_EQ(BrimUsdLayer_open(&stage, missing, 0), -1);
  EXPECT_EQ(stage.error_text, "cannot open layer " + missing + ": " + cause + "\n");
  EXPECT_EQ(BrimUsdLayer_open(&stage, missing, 0), -1);
  EXPECT_EQ(stage.error_text, "cannot open layer " + missing + ": " + cause + "\n");
}

// The extensions are swapped on purpose: text is stored as .usdc and crate data as .usda. A reader
// chosen by name would fail on both files.
TEST(UsdLayerOpen, ReaderFollowsTheContentNotTheName) {
  Folder f("content");
  const std::string text = f.put("text.usdc", "#usda 1.0\ndef Xform \"T\" {}\n");
  const std::string crate = f.put("crate.usda", CrateImage().bytes());
  brimusd::Stage stage;
  ASSERT_EQ(BrimUsdLayer_open(&stage, text, 0), 0) << stage.error_text;
  ASSERT_EQ(BrimUsdLayer_open(&stage, crate, 0), 1) << stage.error_text;
  // A crate version of 0 is how a text layer shows itself; the crate layer below has a nonzero
  // one.
  EXPECT_EQ(stage.layer(0)->crate_version, 0u);
  EXPECT_EQ(stage.layer(0)->keeps_mapping, 0u);
  EXPECT_EQ(stage.layer(0)->mapping.data, nullptr);  // text layers let the file go at once
  EXPECT_EQ(stage.layer(1)->crate_version, 0x800u);
  EXPECT_EQ(stage.layer(1)->directory, f.root);
}

TEST(UsdLayerOpen, UsdzOpensItsFirstLayerMember) {
  brimusd::Stage stage;
  const std::string scene = fixture("scene.usdz");
  ASSERT_EQ(BrimUsdLayer_open(&stage, scene, 0), 0) << stage.error_text;
  const BrimUsdLayer* l = stage.layer(0);
  // Opening a bare package path names the layer after the member that was chosen, in the same
  // package[member] form a caller could open directly.
  EXPECT_EQ(l->identifier, scene + "[scene.usda]");
  EXPECT_EQ(l->package_path, scene);
  // For a layer in a package the directory is counted inside the package: empty for scene.usda at
  // its top, "geo/" for geo/leaf.usda. The package's own place on disk is in package_path.
  EXPECT_EQ(l->directory, "");
  // A member path of the same package reads through the same package.
  ASSERT_EQ(BrimUsdLayer_open(&stage, scene + "[geo/leaf.usda]", 0), 1) << stage.error_text;
  EXPECT_EQ(stage.layer(1)->directory, "geo/");
  // The second open found the package already held by the stage, so no second copy was added.
  EXPECT_EQ(stage.packages.size(), 1u);
  EXPECT_EQ(stage.error_text, "");
}

TEST(UsdLayerOpen, PackageFailuresAnswerAsTheirCase) {
  struct Case {
    std::string path;
    std::string error;  // what the open adds to the stage's error text
  };
  const std::string outer = fixture("outer.usdz");
  const std::string missing = fixture("gone.usdz");
  // A package that does not open says why once; "no root layer" is only for
  // one that opened without a layer member.
  const std::string not_zip = Folder("package_failures").put("not_zip.usdz", "not a zip");
  const Case cases[] = {
      {outer + "[inner.usdz]", outer + "[inner.usdz]: nested usdz packages are not supported\n"},
      {outer + "[nothing.usda]", "cannot find package member " + outer + "[nothing.usda]\n"},
      {fixture("bad_root.usdz"), ""},  // the root member cannot be read: no line
      {fixture("no_root.usdz"), fixture("no_root.usdz") + ": usdz package has no root layer\n"},
      {missing, "cannot open usdz package " + missing + ": " + brim::test::Missing_file_cause(missing) + "\n"},
      {not_zip, not_zip + ": not a zip archive\n"},
  };
  // Each case gets a fresh stage, so the error text holds that case's lines alone and no failure
  // remembered from an earlier case can change the answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    brimusd::Stage stage;
    EXPECT_EQ(BrimUsdLayer_open(&stage, c.path, 0), -1);
    EXPECT_EQ(stage.error_text, c.error);
    // A failed open must not leave a half-made layer in the list.
    EXPECT_EQ(stage.layer_count(), 0u);
  }
}

TEST(UsdLayerOpen, FailedPackageIsTriedAgainOnTheNextLookup) {
  brimusd::Stage stage;
  const std::string missing = fixture("gone.usdz");
  EXPECT_EQ(BrimUsdPackage_get(&stage, missing), nullptr);
  EXPECT_EQ(BrimUsdPackage_get(&stage, missing), nullptr);
  const std::string line = "cannot open usdz package " + missing + ": " + brim::test::Missing_file_cause(missing) + "\n";
  // Unlike a failed layer path, a failed package is not remembered: both lookups try the file and
  // each adds its line. Nothing is put in packages, so a package that appears later can still be
  // opened.
  EXPECT_EQ(stage.error_text, line + line);
  EXPECT_TRUE(stage.packages.empty());
}

TEST(UsdAssetResolve, PathHelpersFoldTheirText) {
  struct Case {
    const char* in;
    const char* clean;
    // Only the text up to and including the last separator, in the input's own spelling. The first
    // case keeps its backslashes and its ".." here, although clean turns the same input into
    // D:/a/c.usda.
    const char* dirname;
    const char* extension;
  };
  const Case cases[] = {
      {"D:\\a\\.\\b\\..\\c.usda", "D:/a/c.usda", "D:\\a\\.\\b\\..\\", "usda"},
      {"//srv/share/x", "//srv/share/x", "//srv/share/", ""},
      {"../../a", "../../a", "../../", ""},
      {"/../a", "/a", "/../", ""},
      {"a/B.USDA", "a/B.USDA", "a/", "usda"},
      {"x.usdz[sub/c.usdc]", "x.usdz[sub/c.usdc]", "x.usdz[sub/", "usdc"},
      {"a.b/c", "a.b/c", "a.b/", ""},
      {"", "", "", ""},
  };
  // The cases fix the edges. A leading ".." stays in a relative path, as in ../../a, but is
  // dropped at the root, so /../a becomes /a. The double slash of a network path survives. The
  // extension is lower-cased, ignores a dot in a folder name (a.b/c has none) and, for a package
  // path, is the member's without the closing bracket.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BrimUsdPath_clean(c.in), c.clean);
    EXPECT_EQ(BrimUsdPath_dirname(c.in), c.dirname);
    EXPECT_EQ(BrimUsdPath_extension(c.in), c.extension);
  }
  std::string outer, inner;
  EXPECT_TRUE(BrimUsdAsset_split_package_path("a.usdz[b/c.usda]", &outer, &inner));
  EXPECT_EQ(outer, "a.usdz");
  EXPECT_EQ(inner, "b/c.usda");
  // With null outputs the call serves as a plain test. Neither text is a package path: the first
  // has no bracket and the second closes one that was not opened.
  EXPECT_FALSE(BrimUsdAsset_split_package_path("a.usdz", nullptr, nullptr));
  EXPECT_FALSE(BrimUsdAsset_split_package_path("a]", nullptr, nullptr));
}

TEST(UsdAssetResolve, RelativeSearchPathAndPackageRules) {
  Folder f("resolve");
  // The shot is in proj/shots, one tree.usdc is in proj/assets and another in lib2, so the result
  // tells which rule found the file.
  const std::string shot = f.put("proj/shots/s1.usda", "#usda 1.0\n");
  const std::string tree = f.put("proj/assets/tree.usdc", "#usda 1.0\n");
  const std::string found = f.put("lib2/tree.usdc", "#usda 1.0\n");
  f.put("lib1/other.usda", "#usda 1.0\n");
  brimusd::Stage stage;
  // lib1 has no tree.usdc, so a search that stopped at the first folder would fail. The order of
  // the list is the order of the search.
  stage.search_paths = {f.root + "lib1", f.root + "lib2"};
  ASSERT_EQ(BrimUsdLayer_open(&stage, shot, 0), 0) << stage.error_text;
  const BrimUsdLayer* l = stage.layer(0);
  std::string out;
  // Taken from the layer's own folder: proj/shots/ with ../assets/tree.usdc gives
  // proj/assets/tree.usdc.
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, "../assets/tree.usdc", &out));
  EXPECT_EQ(out, tree);
  // Explicitly relative: not looked for in the search paths.
  EXPECT_FALSE(BrimUsdAsset_resolve(&stage, l, "../lib/tree.usdc", &out));
  EXPECT_FALSE(BrimUsdAsset_resolve(&stage, l, "./tree.usdc", &out));
  // The same name as in the line above but without "./". Nothing beside the shot matches, so the
  // search paths are tried and lib2 answers.
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, "tree.usdc", &out));
  EXPECT_EQ(out, found);
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, tree, &out));
  EXPECT_EQ(out, tree);
  EXPECT_FALSE(BrimUsdAsset_resolve(&stage, l, "", &out));
  // A package path resolves by text alone.
  const uint64_t checks = stage.resolve_file_checks.load();
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, "lib.usdz[geo.usdc]", &out));
  // There is no lib.usdz in the shots folder, yet the call succeeds: for a package path, success
  // says nothing about whether the package or its member exists.
  EXPECT_EQ(out, BrimUsdPath_dirname(shot) + "lib.usdz[geo.usdc]");
  // The counter rises when the resolver looks at files, so an equal value shows that the disk was
  // not asked.
  EXPECT_EQ(stage.resolve_file_checks.load(), checks);
}

TEST(UsdAssetResolve, PackageMembersWinOverFilesBesideThePackage) {
  Folder f("package_relative");
  const std::vector<uint8_t> scene = [] {
    BrimFileMap m{};
    EXPECT_TRUE(BrimUsdFile_map(fixture("scene.usdz").c_str(), &m));
    // The bytes are copied before the unmap, because m.data points into the mapping and is dead
    // afterwards.
    std::vector<uint8_t> b(m.data, m.data + m.size);
    BrimFileIO_unmap(&m);
    return b;
  }();
  const std::string package = f.put("scene.usdz", scene);
  f.put("geo/leaf.usda", "#usda 1.0\n");  // the same name beside the package
  const std::string beside = f.put("loose.usda", "#usda 1.0\n");
  brimusd::Stage stage;
  ASSERT_EQ(BrimUsdLayer_open(&stage, package, 0), 0) << stage.error_text;
  const BrimUsdLayer* l = stage.layer(0);
  std::string out;
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, "geo/leaf.usda", &out));
  EXPECT_EQ(out, package + "[geo/leaf.usda]");
  // Not a member of the package, so the search goes on in the folder that holds the package.
  EXPECT_TRUE(BrimUsdAsset_resolve(&stage, l, "loose.usda", &out));
  EXPECT_EQ(out, beside);
  EXPECT_FALSE(BrimUsdAsset_resolve(&stage, l, "nowhere.usda", &out));
}

TEST(UsdAssetResolve, CacheConsultsTheFilesOncePerLayerAndText) {
  Folder f("cache");
  const std::string a = f.put("a.usda", "#usda 1.0\n");
  const std::string b = f.put("b.usda", "#usda 1.0\n");
  f.put("t.usda", "#usda 1.0\n");
  brimusd::Stage stage;
  ASSERT_EQ(BrimUsdLayer_open(&stage, a, 0), 0);
  ASSERT_EQ(BrimUsdLayer_open(&stage, b, 0), 1);
  std::string out;
  EXPECT_TRUE(BrimUsdLayer_resolve_asset(&stage, stage.layer(0), "t.usda", &out));
  EXPECT_TRUE(BrimUsdLayer_resolve_asset(&stage, stage.layer(0), "t.usda", &out));
  // Two calls with the same layer and text cost one look at the files.
  EXPECT_EQ(stage.resolve_file_checks.load(), 1u);
  // Both layers are in one folder and reach the same t.usda, yet this costs a second check,
  // because the layer is part of what the cache looks up by.
  EXPECT_TRUE(BrimUsdLayer_resolve_asset(&stage, stage.layer(1), "t.usda", &out));
  EXPECT_EQ(stage.resolve_file_checks.load(), 2u);
  // Failures are remembered too.
  EXPECT_FALSE(BrimUsdLayer_resolve_asset(&stage, stage.layer(0), "./none.usda", &out));
  EXPECT_FALSE(BrimUsdLayer_resolve_asset(&stage, stage.layer(0), "./none.usda", &out));
  // One check for layer 0, one for layer 1 and one for the missing file, whose second lookup was
  // answered from the cache.
  EXPECT_EQ(stage.resolve_file_checks.load(), 3u);
}

// Prefetch from a root, with the stage's options; the layers it ends with.
struct Prefetched {
  brimusd::Stage stage;
  // The options go onto the stage before the root is opened, since the prefetch takes its settings
  // from the stage and not from arguments. A root that fails to open is reported and not
  // prefetched, as -1 is no layer index.
  Prefetched(const std::string& root, uint32_t load_payloads, uint32_t threading = 0, uint32_t flags = 0) {
    BrimUsdStageOptions o;
    BrimUsdStageOptions_init(&o);
    o.load_payloads = load_payloads;
    o.threading_mode = threading;
    o.flags = flags;
    BrimUsdStage_apply_options(&stage, &o);
    const int32_t r = BrimUsdLayer_open(&stage, root, 0);
    EXPECT_EQ(r, 0) << stage.error_text;
    if (r == 0) BrimUsdStage_prefetch_layers(&stage, r);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out = identifiers(stage);
    // Needs the root to be loaded, because the sort starts one past the first entry. The root
    // keeps its place at the front, having been opened before prefetch ran; the others arrive in
    // no fixed order.
    std::sort(out.begin() + 1, out.end());
    return out;
  }
};

TEST(UsdPrefetch, LoadsExactlyTheReachableFilesWorkerCount) {
  const std::string rook = testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd");
  if (!BrimUsdFile_exists(rook.c_str())) GTEST_SKIP() << "no test data at " << rook;
  // A referenced layer is named by its resolved path, which has no "." or
  // ".." left (the root keeps the name it was opened by).
  auto resolved = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().generic_string(); };
  const std::string rook_dir = BrimUsdPath_dirname(rook);
  const std::string shot = testdata("docs/CompositionPuzzles/PayloadAndReference/problem/shot.usda");
  const std::string shot_dir = BrimUsdPath_dirname(shot);
  struct Case {
    std::string root;
    uint32_t payloads;
    std::vector<std::string> layers;  // the root first, the rest sorted
  };
  // The payload switch decides what is reachable. Without payloads the Rook root stands alone,
  // since its three other files are reached through its payload, while the shot loses only
  // animCache.usda.
  const Case cases[] = {
      {rook, 1,
       {rook, resolved(rook_dir + "Rook_geom.usd"), resolved(rook_dir + "Rook_look.usd"),
        resolved(rook_dir + "Rook_payload.usd")}},
      {rook, 0, {rook}},
      {shot, 1,
       {shot, resolved(shot_dir + "animCache.usda"), resolved(shot_dir + "animation.usda"),
        resolved(shot_dir + "layout.usda"), resolved(shot_dir + "model.usda")}},
      {shot, 0,
       {shot, resolved(shot_dir + "animation.usda"), resolved(shot_dir + "layout.usda"),
        resolved(shot_dir + "model.usda")}},
  };
  for (const Case& c : cases) {
    // Threading may change the order of loading but not the set of layers, so both modes are held
    // to the same list.
    for (uint32_t threading : {0u, 1u}) {
      SCOPED_TRACE(c.root + " payloads " + std::to_string(c.payloads) + " threading " + std::to_string(threading));
      Prefetched p(c.root, c.payloads, threading);
      EXPECT_EQ(p.names(), c.layers);
      EXPECT_EQ(p.stage.error_text, "");
    }
  }
}

TEST(UsdPrefetch, SublayerCycleLoadsEachFileOnce) {
  Folder f("cycle");
  const std::string a = f.put("a.usda", sublayers({"./b.usda"}));
  const std::string b = f.put("b.usda", sublayers({"./a.usda"}));
  // The walk goes from a to b and back to a. The path in b resolves to the identifier the root
  // already has, so the cycle ends there with two layers.
  Prefetched p(a, 1);
  EXPECT_EQ(p.names(), (std::vector<std::string>{a, b}));
}

TEST(UsdPrefetch, SkipFlagLoadsNothingAndPackagesPrefetchTheirMembers) {
  const std::string scene = fixture("scene.usdz");
  Prefetched skipped(scene, 1, 0, kBrimUsdStageSkipPrefetch);
  // The constructor does call prefetch; the flag makes that call do nothing, which leaves the root
  // alone.
  EXPECT_EQ(skipped.stage.layer_count(), 1u);
  Prefetched p(scene, 1);
  EXPECT_EQ(p.names(), (std::vector<std::string>{scene + "[scene.usda]", scene + "[geo/leaf.usda]",
                                                  scene + "[geo/part.usda]"}));
  EXPECT_EQ(p.stage.error_text, "");
}

TEST(UsdPrefetch, CancelledStageLoadsNoMore) {
  Folder f("cancel");
  const std::string a = f.put("a.usda", sublayers({"./b.usda"}));
  f.put("b.usda", "#usda 1.0\n");
  brimusd::Stage stage;
  ASSERT_EQ(BrimUsdLayer_open(&stage, a, 0), 0);
  // Set only after the root is open, because a latched stage refuses further opens, as the last
  // open in this test shows.
  stage.cancel_latch.store(1);
  BrimUsdStage_prefetch_layers(&stage, 0);
  EXPECT_EQ(stage.layer_count(), 1u);
  // b.usda is on disk, so the -1 comes from the cancellation. The empty error text below shows
  // that cancelling is not reported as an error.
  EXPECT_EQ(BrimUsdLayer_open(&stage, f.root + "b.usda", 0), -1);
  EXPECT_EQ(stage.error_text, "");
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Readers walk the layer list while prefetch appends to it: every index
// below the published count holds a whole layer.
TEST(UsdPrefetch, LayerListReadsWhilePrefetchAppendsWorkerCount) {
  Folder f("readers");
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    names.push_back("./l" + std::to_string(i) + ".usda");
    f.put("l" + std::to_string(i) + ".usda", "#usda 1.0\ndef Xform \"X" + std::to_string(i) + "\" {}\n");
  }
  const std::string root = f.put("root.usda", sublayers(names));
  brimusd::Stage stage;
  ASSERT_EQ(BrimUsdLayer_open(&stage, root, 0), 0);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The count is read before the layers, so each index walked in this pass was published by
      // then. Layers appended meanwhile are left to the next pass.
      const uint32_t n = stage.layer_count();
      for (uint32_t i = 0; i < n; ++i) {
        const BrimUsdLayer* l = stage.layer(i);
        // Faults are counted in an atomic and checked after the join, which keeps a broken list
        // from printing a failure on each turn of this tight loop.
        if (!l || l->index != int32_t(i) || l->identifier.empty() || l->recs.empty()) bad.fetch_add(1);
      }
    }
  });
  BrimUsdStage_prefetch_layers(&stage, 0);
  // The reader runs until this is set, so it must come before the join or the join would not
  // return.
  done.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  // The 64 sublayers and the root.
  EXPECT_EQ(stage.layer_count(), 65u);
}

// Crate layers read from package members point into the package: the stage
// lets its layers go before its packages (the sanitizer run checks it).
TEST(UsdLayerOpen, UsdzCrateStagesTearDownLayersFirst) {
  const std::string usdz = testdata("test_assets/USDZ/BoxAnimated/BoxAnimated.usdz");
  if (!BrimUsdFile_exists(usdz.c_str())) GTEST_SKIP() << "no test data at " << usdz;
  // Held by pointer so that the test can destroy the stage at a chosen moment, after arrays have
  // been read.
  auto stage = std::make_unique<brimusd::Stage>();
  ASSERT_EQ(BrimUsdLayer_open(stage.get(), usdz, 0), 0) << stage->error_text;
  BrimUsdLayer* l = stage->layer(0);
  EXPECT_NE(l->crate_version, 0u);
  uint64_t arrays = 0;
  for (const BrimUsdField& field : l->fields) {
    BrimUsdArrayView view;
    // Counts an array only if it is stored in crate form and can be read. The check for more than
    // zero keeps the test from passing on a scene without such arrays.
    if (field.value.kind == kBrimUsdValueCrateArray && BrimUsdLayer_read_crate_array(l, &field.value, &view)) ++arrays;
  }
  EXPECT_GT(arrays, 0u);
  // Destroys the stage, its layers and its packages; l and the views read from it are dead from
  // here on.
  stage.reset();
}

}  // namespace
}  // namespace brim
