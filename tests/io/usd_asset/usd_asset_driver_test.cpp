// The USD asset import's driver: the option text, null options, the failure
// table, one-line refusals of files that do not open, the cache folder made
// only when something is written, cancellation at every poll, and the
// profile switch read per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "io/usd_asset/usd_asset_fixture.h"
#include "support/missing_file.h"

namespace brim {
namespace {

TEST(ImportUsdOptions, OptionTextTable) {
  struct Triple {
    std::string scope, key, value;
  };
  const struct {
    const char* text;
    std::vector<Triple> want;
  } rows[] = {
      {"lod=high", {{"", "lod", "high"}}},
      {"x{y}", {}},
      {"=1", {}},
      {"a{b=1,c=2}", {{"a", "b", "1,c=2"}}},
      {"a=1; /World/Car{look = red}", {{"", "a", "1"}, {"/World/Car", "look", "red"}}},
      {" \tk = v=w \t,,;", {{"", "k", "v=w"}}},
      {"s{k=v", {{"s", "k", "v"}}},
      {"}a=1,b=2", {{"", "}a", "1"}, {"", "b", "2"}}},
      {"", {}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> strings;
    std::vector<UsdOptionTriple> triples;
    ObjectsIO_usd_parse_options(r.text, &strings, &triples);
    ASSERT_EQ(triples.size(), r.want.size()) << r.text;
    for (size_t i = 0; i < triples.size(); ++i) {
      EXPECT_EQ(triples[i].scope, r.want[i].scope) << r.text;
      EXPECT_EQ(triples[i].key, r.want[i].key) << r.text;
      EXPECT_EQ(triples[i].value, r.want[i].value) << r.text;
    }
  }
  std::vector<std::string> strings;
  std::vector<UsdOptionTriple> triples;
  ObjectsIO_usd_parse_options(nullptr, &strings, &triples);
  EXPECT_TRUE(triples.empty());
}

TEST(ImportUsdDriver, NullOptionsReadWithScaleOne) {
  UsdAssetFolder folder("null_options");
  const std::string path =
      folder.put("quad.usda", UsdaLayer("def Xform \"W\" {\n" + UsdaQuad("Q") + "}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.mesh_count, 1u);
  const Geometry& g = read.asset.meshes[0].geometry;
  ASSERT_EQ(Geometry_point_count(&g), 4u);
  EXPECT_FLOAT_EQ(g.positions.x.data[1], 1.0f);
  EXPECT_FLOAT_EQ(g.positions.y.data[2], 1.0f);

  ObjectsIOReadOptions options;
  ObjectsIOReadOptions_init(&options);
  options.scale = 2.5f;
  UsdAssetRead scaled(path, &options);
  ASSERT_EQ(scaled.result, 1) << scaled.error;
  EXPECT_FLOAT_EQ(scaled.asset.meshes[0].geometry.positions.x.data[1], 2.5f);
}

TEST(ImportUsdDriver, FailureTable) {
  UsdAssetFolder folder("failures");
  const std::string dome = folder.put("dome.usda", UsdaLayer("def DomeLight \"Sky\" {\n}\n"));
  const std::string holes = folder.put(
      "holes.usda", UsdaLayer(UsdaQuad("H", "  int[] holeIndices = [0]\n") +
                              UsdaQuad("Hidden", "  token visibility = \"invisible\"\n") +
                              "def Mesh \"Thin\" {\n  int[] faceVertexCounts = [2]\n  int[] faceVertexIndices = [0, "
                              "1]\n  point3f[] points = [(0, 0, 0), (1, 0, 0)]\n}\n"));
  const std::string missing = folder.root + "missing.usda";
  const struct {
    std::string path;
    const char* prefix;
  } rows[] = {
      {dome, "ObjectsIO_read_usd_asset_ex: no meshes, lights or curves"},
      {holes, "ObjectsIO_read_usd_asset_ex: no meshes, lights or curves"},
      {missing, "ObjectsIO_read_usd_asset_ex: load failed: "},
  };
  for (const auto& r : rows) {
    UsdAssetRead read(r.path);
    EXPECT_EQ(read.result, 0) << r.path;
    EXPECT_EQ(read.error.rfind(r.prefix, 0), 0u) << read.error;
    EXPECT_EQ(read.asset.mesh_count, 0u);
    EXPECT_EQ(read.asset.environment, nullptr);
    EXPECT_EQ(read.asset.meshes, nullptr);
  }
  ObjectsIOAsset untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(ObjectsIO_read_usd_asset_ex(nullptr, nullptr, &untouched), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_usd_asset_ex: null pointer");
  EXPECT_EQ(untouched.mesh_count, 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(ObjectsIO_read_usd_asset_ex(dome.c_str(), nullptr, nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_usd_asset_ex: null pointer");
}

// Refusals of files that do not open name the one cause, in one line,
// whatever the stage collected.
TEST(ImportUsdDriver, OpenFailuresSayOneCauseOnOneLine) {
  UsdAssetFolder folder("open_failures");
  const std::string not_zip = folder.put("not_zip.usdz", "not a zip");
  // The stage names the file in its own spelling of the path, so only the
  // cause around it is fixed here; a missing file's cause is the system's.
  const std::string gone = std::string(": ") + brim::test::Missing_file_cause(folder.root + "missing.usda");
  const struct {
    std::string path;
    const char* head;
    std::string tail;
  } rows[] = {
      {folder.root + "missing.usda", "load failed: cannot open layer ", "missing.usda" + gone},
      {folder.root + "missing.usdz", "load failed: cannot open usdz package ", "missing.usdz" + gone},
      {not_zip, "load failed: ", "not_zip.usdz: not a zip archive"},
  };
  for (const auto& r : rows) {
    UsdAssetRead read(r.path);
    EXPECT_EQ(read.result, 0) << r.path;
    const std::string head = std::string("ObjectsIO_read_usd_asset_ex: ") + r.head;
    const std::string tail = r.tail;
    EXPECT_EQ(read.error.rfind(head, 0), 0u) << read.error;
    ASSERT_GE(read.error.size(), head.size() + tail.size()) << read.error;
    EXPECT_EQ(read.error.substr(read.error.size() - tail.size()), tail) << read.error;
    EXPECT_EQ(read.error.find_first_of("\r\n"), std::string::npos) << read.error;
  }
}

// The names in a folder, sorted, as a listing reads them.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A load is a read: a scene whose material has nothing to bake or unpack
// leaves its folder as it was, while one that unpacks its textures still
// makes the cache folder beside it and fills it.
TEST(ImportUsdDriver, TheCacheFolderAppearsOnlyWithSomethingInIt) {
  UsdAssetFolder folder("cache_plain");
  const std::string plain = folder.put(
      "quad.usda",
      UsdaLayer("def Xform \"World\" {\n" +
                UsdaQuad("Quad", "  rel material:binding = </World/Mat>\n") +
                "def Material \"Mat\" {\n  token outputs:surface.connect = </World/Mat/PBR.outputs:surface>\n"
                "  def Shader \"PBR\" {\n    uniform token info:id = \"UsdPreviewSurface\"\n"
                "    color3f inputs:diffuseColor = (0.8, 0.2, 0.2)\n    token outputs:surface\n  }\n}\n}\n"));
  const std::vector<std::string> before = Listing(folder.root);
  {
    UsdAssetRead read(plain);
    ASSERT_EQ(read.result, 1) << read.error;
    EXPECT_GE(read.asset.material_count, 1u);
  }
  EXPECT_EQ(Listing(folder.root), before);

  const std::string package = std::string(BRIM_USD_TESTDATA) + "/test_assets/RoughnessTest/RoughnessTest.usdz";
  if (!std::filesystem::exists(package)) GTEST_SKIP() << "USD test data not found at " << BRIM_USD_TESTDATA;
  UsdAssetFolder textured("cache_textured");
  const std::string copy = textured.root + "RoughnessTest.usdz";
  std::filesystem::copy_file(package, copy);
  {
    UsdAssetRead read(copy);
    ASSERT_EQ(read.result, 1) << read.error;
  }
  const std::string cache = textured.root + ".objects_io_cache";
  ASSERT_TRUE(std::filesystem::is_directory(cache));
  uint64_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cache)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_GT(files, 0u);
}

// A callback that answers 1 from its n-th call on; shared by pool workers.
struct Budget {
  std::atomic<int64_t> left;
};
int CancelWhenSpent(void* user_data) { return static_cast<Budget*>(user_data)->left.fetch_sub(1) <= 0 ? 1 : 0; }

bool AssetIsEmpty(const ObjectsIOAsset& a) {
  return a.meshes == nullptr && a.mesh_count == 0 && a.materials == nullptr && a.lights == nullptr &&
         a.groups == nullptr && a.material_bakes == nullptr && a.mesh_keys == nullptr && a.environment == nullptr &&
         a.motion == nullptr && a.curve_records == nullptr && Curves_curve_count(&a.curves) == 0;
}

// Every budget from 0 on cancels somewhere (before the open, in the stage,
// in the world build or in the geometry build) until the read gets through;
// each cancelled read fails and leaves the asset as initialised, and the
// world and geometry steps' cancellations read "cancelled".
TEST(ImportUsdDriver, CancelAtEveryPollLeavesNothing) {
  UsdAssetFolder folder("cancel");
  std::string body = "def Xform \"W\" {\n";
  for (int i = 0; i < 6; ++i) body += UsdaQuad("Q" + std::to_string(i));
  body += "def SphereLight \"L\" {\n}\n}\n";
  const std::string path = folder.put("scene.usda", UsdaLayer(body));
  bool got_through = false, saw_cancelled = false;
  for (int64_t budget = 0; budget < 400 && !got_through; ++budget) {
    Budget b;
    b.left = budget;
    ObjectsIOReadOptions options;
    ObjectsIOReadOptions_init(&options);
    options.cancel = CancelWhenSpent;
    options.user_data = &b;
    UsdAssetRead read(path, &options);
    saw_cancelled = saw_cancelled || read.error == "ObjectsIO_read_usd_asset_ex: cancelled";
    if (read.result == 1) {
      got_through = true;
      EXPECT_EQ(read.asset.mesh_count, 6u);
      break;
    }
    // The stage's own cancellation is a failed open.
    EXPECT_TRUE(read.error == "ObjectsIO_read_usd_asset_ex: cancelled" ||
                read.error.rfind("ObjectsIO_read_usd_asset_ex: load failed: ", 0) == 0)
        << budget << " " << read.error;
    EXPECT_TRUE(AssetIsEmpty(read.asset)) << budget;
  }
  EXPECT_TRUE(got_through);
  EXPECT_TRUE(saw_cancelled);
}

// Run by ctest with BRIM_OBJ_PROFILE set to "0", "", "2" and "yes" and
// BRIM_TEST_PROFILE_EXPECT saying whether the line must appear.
TEST(ImportUsdDriver, ProfileSwitch) {
  const char* expect = std::getenv("BRIM_TEST_PROFILE_EXPECT");
  if (!expect) GTEST_SKIP() << "run through the import_usd.profile_* entries";
  UsdAssetFolder folder("profile");
  const std::string path = folder.put("quad.usda", UsdaLayer(UsdaQuad("Q")));
  testing::internal::CaptureStderr();
  { UsdAssetRead read(path); EXPECT_EQ(read.result, 1); }
  const std::string err = testing::internal::GetCapturedStderr();
  const bool printed = err.find("[usd_profile] path=" + path + " reader=brimusd open=") != std::string::npos;
  EXPECT_EQ(printed, std::string(expect) == "1") << err;
  if (printed) {
    EXPECT_NE(err.find(" entries=1 unique=1 draws=1 "), std::string::npos) << err;
    EXPECT_NE(err.find(" up=Y mpu=1\n"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace brim
