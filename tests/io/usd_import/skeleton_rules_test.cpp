// Skeleton and binding reading rules over one hand-written stage: parents
// by path, rest transforms derived from binds, incomplete transform lists,
// skeleton lookup, uneven influences and blend-shape lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "usd/stage_api/stage_api.h"

namespace brim {
namespace {

struct RulesStage {
  brimusd::Stage* stage = nullptr;
  std::vector<UsdSkeletonInfo> skeletons;
  RulesStage() {
    const std::string path = std::string(BRIM_USD_IMPORT_FIXTURES) + "/skel_rules.usda";
    EXPECT_EQ(BrimUsdStage_open(path.c_str(), nullptr, &stage), 1) << BrimUsdStage_last_error();
    for (const char* name : {"/Rules/Derived", "/Rules/Short"}) {
      UsdSkeletonInfo info;
      EXPECT_TRUE(UsdMotion_read_skeleton(stage, BrimUsdStage_find_prim(stage, name), 0.0, &info)) << name;
      skeletons.push_back(std::move(info));
    }
  }
  ~RulesStage() { BrimUsdStage_close(stage); }
  int32_t Prim(const char* path) const { return BrimUsdStage_find_prim(stage, path); }
};

TEST(UsdSkeletonRules, RestFromBindsAndIncompleteLists) {
  RulesStage s;
  ASSERT_NE(s.stage, nullptr);
  const UsdSkeletonInfo& d = s.skeletons[0];
  EXPECT_EQ(d.parents, (std::vector<int32_t>{-1, 0}));
  // No restTransforms: the root keeps its bind; the child's rest is
  // bind(b) x inverse(bind(a)) = a quarter turn with no translation.
  EXPECT_EQ(d.rest[0].m[12], 1.0);
  const double quarter[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(d.rest[1].m[i], quarter[i], 1e-12) << i;

  const UsdSkeletonInfo& sh = s.skeletons[1];
  // "/x" looks up the empty path, which no earlier joint has.
  EXPECT_EQ(sh.parents, (std::vector<int32_t>{-1, -1, 0}));
  // Two bind matrices for three joints: ignored whole; rest complete.
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(sh.bind[j].m[0], 1.0) << j;
    EXPECT_EQ(sh.rest[j].m[12], 5.0 + j) << j;
  }
}

TEST(UsdSkeletonRules, BindingLookupAndLists) {
  RulesStage s;
  ASSERT_NE(s.stage, nullptr);
  // skel:skeleton naming a plain Xform ends the search, SkelRoot or not.
  EXPECT_EQ(UsdMotion_find_skeleton(s.stage, s.Prim("/Rules/NotSkel"), s.skeletons), -1);
  UsdSkinBindingInfo not_skel;
  EXPECT_FALSE(UsdMotion_read_binding(s.stage, s.Prim("/Rules/NotSkel"), 0.0, s.skeletons, &not_skel));
  // Under the SkelRoot without skel:skeleton: the first skeleton.
  EXPECT_EQ(UsdMotion_find_skeleton(s.stage, s.Prim("/Rules/Shapes"), s.skeletons), 0);

  UsdSkinBindingInfo uneven;
  EXPECT_FALSE(UsdMotion_read_binding(s.stage, s.Prim("/Rules/Uneven"), 0.0, s.skeletons, &uneven));
  EXPECT_EQ(uneven.skeleton, 1);
  EXPECT_EQ(uneven.has_weights, 0);

  UsdSkinBindingInfo shapes;
  EXPECT_TRUE(UsdMotion_read_binding(s.stage, s.Prim("/Rules/Shapes"), 0.0, s.skeletons, &shapes));
  EXPECT_EQ(shapes.has_weights, 0);
  ASSERT_EQ(shapes.blend_shape_names.size(), 2u);
  ASSERT_EQ(shapes.blend_shape_targets.size(), 2u);
  EXPECT_STREQ(BrimUsdStage_token_text(s.stage, shapes.blend_shape_names[1]), "two");
  EXPECT_EQ(shapes.blend_shape_targets[1], s.Prim("/Rules/Shapes/Two"));
  EXPECT_EQ(shapes.geom_bind.m[0], 1.0);  // none authored: identity
  EXPECT_EQ(shapes.geom_bind.m[12], 0.0);
}

}  // namespace
}  // namespace brim
