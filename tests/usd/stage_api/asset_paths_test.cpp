// Asset paths of values: resolved beside the authoring layer, tile
// patterns built without a file check (beside the layer or inside its
// package), one text resolved per layer, unresolved answers cached; and
// package members read by their "package[member]" text.
#include <filesystem>

#include "usd/stage_api/stage_fixture.h"

namespace brim {
namespace {

// Writes small layers into a scratch folder, opens them and compares the ids that asset values
// carry with the texts behind them. A read gives ids of resolved texts in v.data and of authored
// texts in v.aux, where id 0 means unresolved, so misses are compared as numbers and hits through
// the token texts. The second test calls the resolver directly with a layer index and a token,
// then looks into the stage's cache and its file check counter. The last one passes a resolved
// package text back to the member reader. Folder roots end in a slash, so expected paths are plain
// concatenations.
std::string resolved_text(const OpenStage& s, const BrimUsdValue& v) {
  return s.text(static_cast<const uint32_t*>(v.data)[0]);
}

TEST(UsdStageAssets, ResolvedBesideTheirLayerAndTilesUnchecked) {
  StageFolder folder("assets");
  // Only a.png and b.png exist on disk. No file is written for the tile patterns, so a pattern
  // that resolves shows that no file was looked for.
  folder.put("tex/a.png", "png");
  folder.put("sub/b.png", "png");
  folder.put("sub/layer.usda", R"(#usda 1.0
over "A"
{
    asset sub_tile = @t.<UDIM>.png@
    asset sub_b = @b.png@
}
)");
  // The root layer says nothing about sub_tile and sub_b, so their values can come only from the
  // sublayer.
  const std::string root = folder.put("root.usda", R"(#usda 1.0
(
    subLayers = [@sub/layer.usda@]
)
def Xform "A"
{
    asset found = @tex/a.png@
    asset missing = @tex/none.png@
    asset tile = @t.<UDIM>.png@
    asset lower = @tex/t.<udim>.png@
    asset absolute_tile = @/nowhere/t.<UDIM>.png@
    asset short = @<UDIM@
    asset[] list = [@tex/a.png@, @tex/none.png@, @t.<UDIM>.png@]
}
)");
  OpenStage s(root);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/A", "found", 0, &v));
  EXPECT_EQ(v.value_type, uint32_t(kBrimUsdTypeAssetPath));
  EXPECT_EQ(resolved_text(s, v), folder.root + "tex/a.png");
  // The authored text stays reachable beside the resolved one.
  EXPECT_EQ(s.text(*reinterpret_cast<const uint32_t*>(uintptr_t(v.aux))), "tex/a.png");
  ASSERT_TRUE(s.read("/A", "missing", 0, &v));
  // The read itself succeeds for a missing file. A caller has to test the id to learn that nothing
  // was found.
  EXPECT_EQ(static_cast<const uint32_t*>(v.data)[0], 0u);
  ASSERT_TRUE(s.read("/A", "tile", 0, &v));
  EXPECT_EQ(resolved_text(s, v), folder.root + "t.<UDIM>.png");
  // The lower-case pattern counts as a tile too, and its spelling is kept.
  ASSERT_TRUE(s.read("/A", "lower", 0, &v));
  EXPECT_EQ(resolved_text(s, v), folder.root + "tex/t.<udim>.png");
  // A path that starts with a slash is not joined to the layer's folder.
  ASSERT_TRUE(s.read("/A", "absolute_tile", 0, &v));
  EXPECT_EQ(resolved_text(s, v), "/nowhere/t.<UDIM>.png");
  // Without the closing bracket this is no tile pattern. It is looked up like an ordinary file,
  // and none has that name.
  ASSERT_TRUE(s.read("/A", "short", 0, &v));
  EXPECT_EQ(static_cast<const uint32_t*>(v.data)[0], 0u);
  // Opinions of the sublayer resolve against the sublayer's folder.
  ASSERT_TRUE(s.read("/A", "sub_tile", 0, &v));
  EXPECT_EQ(resolved_text(s, v), folder.root + "sub/t.<UDIM>.png");
  ASSERT_TRUE(s.read("/A", "sub_b", 0, &v));
  EXPECT_EQ(resolved_text(s, v), folder.root + "sub/b.png");
  // An array resolves each element, cached by the array.
  ASSERT_TRUE(s.read("/A", "list", 0, &v));
  ASSERT_EQ(v.count, 3u);
  const uint32_t* ids = static_cast<const uint32_t*>(v.data);
  EXPECT_EQ(s.text(ids[0]), folder.root + "tex/a.png");
  // A miss keeps its slot as 0, so resolved and authored ids stay aligned by index.
  EXPECT_EQ(ids[1], 0u);
  EXPECT_EQ(s.text(ids[2]), folder.root + "t.<UDIM>.png");
  EXPECT_EQ(s.text(reinterpret_cast<const uint32_t*>(uintptr_t(v.aux))[1]), "tex/none.png");
  BrimUsdValue again;
  ASSERT_TRUE(s.read("/A", "list", 0, &again));
  // The same pointer, not just equal ids: the second read returns the array filled by the first.
  EXPECT_EQ(again.data, v.data);
}

TEST(UsdStageAssets, OneTextInTwoLayersResolvesPerLayerAndMissesAreCached) {
  StageFolder folder("assets_two");
  folder.put("sub/layer.usda", "#usda 1.0\n");
  const std::string root = folder.put("root.usda", "#usda 1.0\n(\n    subLayers = [@sub/layer.usda@]\n)\n");
  OpenStage s(root);
  ASSERT_EQ(s.result, 1);
  // Layer 0 is the root and layer 1 its sublayer; the indices below rely on this order.
  ASSERT_EQ(s.stage->layer_count(), 2u);
  // The last argument is the text's length in bytes, without the terminator.
  const uint32_t text = BrimUsdTokens_intern(&s.stage->tables->tokens, "x.<UDIM>.exr", 12);
  const uint32_t in_root = BrimUsdStage_resolve_asset_path(s.stage, 0, text);
  const uint32_t in_sub = BrimUsdStage_resolve_asset_path(s.stage, 1, text);
  EXPECT_EQ(s.text(in_root), folder.root + "x.<UDIM>.exr");
  EXPECT_EQ(s.text(in_sub), folder.root + "sub/x.<UDIM>.exr");
  EXPECT_EQ(BrimUsdStage_resolve_asset_path(s.stage, 0, 0), 0u);
  EXPECT_EQ(BrimUsdStage_resolve_asset_path(s.stage, 9, text), 0u);  // no such layer
  const uint32_t missing = BrimUsdTokens_intern(&s.stage->tables->tokens, "gone.png", 8);
  EXPECT_EQ(BrimUsdStage_resolve_asset_path(s.stage, 0, missing), 0u);
  // For layer 0 the cache key is the token id alone, widened to 64 bits.
  const auto hit = s.stage->asset_path_cache.find(uint64_t(missing));
  ASSERT_NE(hit, s.stage->asset_path_cache.end()) << "an unresolved path is cached too";
  EXPECT_EQ(hit->second, 0u);
  // Taken after the first miss, so the repeated call must be answered without another file check.
  const uint64_t checks = s.stage->resolve_file_checks.load();
  EXPECT_EQ(BrimUsdStage_resolve_asset_path(s.stage, 0, missing), 0u);
  EXPECT_EQ(s.stage->resolve_file_checks.load(), checks);
}

TEST(UsdStageAssets, TilesInsideAPackageAndItsMembers) {
  StageFolder folder("assets_package");
  StoredZip zip;
  zip.members.push_back({"scene/root.usda", R"(#usda 1.0
def Material "M"
{
    asset tile = @tex/c.<UDIM>.png@
    asset inside = @tex/d.png@
}
)"});
  zip.members.push_back({"scene/tex/d.png", "PNGDATA"});
  const std::string package = folder.put("pkg.usdz", zip.bytes());
  OpenStage s(package);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  BrimUsdValue v;
  ASSERT_TRUE(s.read("/M", "tile", 0, &v));
  // The root layer lies in scene/ inside the package, so the authored text is joined to that
  // folder between the brackets.
  EXPECT_EQ(resolved_text(s, v), package + "[scene/tex/c.<UDIM>.png]");
  ASSERT_TRUE(s.read("/M", "inside", 0, &v));
  const std::string member = resolved_text(s, v);
  EXPECT_EQ(member, package + "[scene/tex/d.png]");
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(BrimUsdStage_read_package_member(s.stage, member.c_str(), &data, &size), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "PNGDATA");
  const uint8_t* again = nullptr;
  ASSERT_EQ(BrimUsdStage_read_package_member(s.stage, member.c_str(), &again, &size), 1);
  // Reading the member again hands out the same bytes at the same address.
  EXPECT_EQ(again, data);
  // In turn: an empty text, a package with no member, a member it lacks, an unclosed bracket and a
  // package that is not on disk.
  for (const std::string& bad : {std::string(), package, package + "[scene/tex/none.png]", package + "[x",
                                 folder.root + "absent.usdz[a.png]"}) {
    EXPECT_EQ(BrimUsdStage_read_package_member(s.stage, bad.c_str(), &data, &size), 0) << bad;
  }
  EXPECT_EQ(BrimUsdStage_read_package_member(s.stage, nullptr, &data, &size), 0);
}

}  // namespace
}  // namespace brim
