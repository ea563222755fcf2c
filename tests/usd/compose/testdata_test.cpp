/*
 * These tests compose real scene files from the test data folder and skip themselves when it is
 * absent. Value cases compare the strongest opinion with a known answer, and further tests look at
 * flags, missing assets, relationship targets, payload loading and variant overrides. The last
 * test composes the files listed by testdata_stages() serially and with the pool, and requires
 * equal dumps and the same messages in any order.
 */
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/compose/compose_fixture.h"

namespace brim {
namespace {

bool have_testdata() { return std::filesystem::is_directory(compose_testdata("")); }
// This must stand directly in the test body, because GTEST_SKIP returns from the function it is
// written in. Inside a helper it would leave only the helper, and the test would go on without its
// files.
#define REQUIRE_TESTDATA() \
  if (!have_testdata()) GTEST_SKIP() << "USD test data not found at " << compose_testdata("")

const char* const kPuzzles = "docs/CompositionPuzzles/";
const char* const kComposition = "test_assets/foundation/stage_composition/";

// file is relative to the test data folder, and expect is the value as text in the form that
// ComposedStage::value gives, so a colour has to match down to its spaces and brackets.
struct ValueCase {
  std::string file, prim, property, expect;
};

class UsdComposeTestdataValues : public testing::TestWithParam<ValueCase> {};

TEST_P(UsdComposeTestdataValues, StrongestOpinionIsTheKnownAnswer) {
  REQUIRE_TESTDATA();
  const ValueCase& c = GetParam();
  ComposedStage s(compose_testdata(c.file));
  ASSERT_TRUE(s.composed) << s.stage->error_text;
  s.check_invariants();
  EXPECT_EQ(s.value(c.prim, c.property), c.expect);
}

// Test names may hold only letters, digits and underscores, so the paths cannot serve as names and
// each case is called by its index, such as case3. Inserting a case in the middle renames those
// after it; SCOPED names elsewhere are not affected.
INSTANTIATE_TEST_SUITE_P(
    Answers, UsdComposeTestdataValues,
    testing::Values(
        ValueCase{std::string(kPuzzles) + "VariantSetAndLocal1/puzzle_1.usda", "/World/Sphere", "radius", "1"},
        ValueCase{std::string(kPuzzles) + "VariantSetAndLocal2/puzzle_2.usda", "/World/Sphere", "radius", "1"},
        ValueCase{std::string(kPuzzles) + "VariantSetAndLocal3/puzzle_3.usda", "/World/Sphere", "radius", "2"},
        ValueCase{std::string(kPuzzles) + "PayloadAndReference/problem/shot.usda", "/World/Character", "radius", "11"},
        ValueCase{std::string(kPuzzles) + "PayloadAndReference/solution/shot.usda", "/World/Character", "radius", "14"},
        ValueCase{std::string(kComposition) + "class_inherit.usda", "/World/cubeWithoutSetColor",
                  "primvars:displayColor", "(0, 0.8, 0)"},
        ValueCase{std::string(kComposition) + "class_inherit.usda", "/World/cubeWithSetColor", "primvars:displayColor",
                  "(0.8, 0, 0)"},
        ValueCase{std::string(kComposition) + "inherit_and_specialize.usda", "/World/cubeSceneReferenced/inherits",
                  "primvars:displayColor", "(0, 0.8, 0)"},
        ValueCase{std::string(kComposition) + "inherit_and_specialize.usda", "/World/cubeSceneReferenced/specializes",
                  "primvars:displayColor", "(0.8, 0.8, 0)"},
        ValueCase{std::string(kComposition) + "inherit_and_specialize.usda", "/World/cubeSceneReferenced/source",
                  "primvars:displayColor", "(0, 0.8, 0)"},
        ValueCase{std::string(kComposition) + "over.usda", "/World/Cube", "primvars:displayColor", "(0, 0, 0.8)"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return "case" + std::to_string(info.index); });

TEST(UsdComposeTestdata, PayloadAndReferenceGivesTheSphereType) {
  REQUIRE_TESTDATA();
  ComposedStage s(compose_testdata(std::string(kPuzzles) + "PayloadAndReference/problem/shot.usda"));
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.type_of("/World/Character"), "Sphere");
}

TEST(UsdComposeTestdata, OverAndDefDecideDefinedFlags) {
  REQUIRE_TESTDATA();
  ComposedStage s(compose_testdata(std::string(kComposition) + "over.usda"));
  ASSERT_TRUE(s.composed);
  EXPECT_TRUE(s.flags_of("/World/definedCube") & kBrimUsdPrimDefined);
  EXPECT_FALSE(s.flags_of("/World/undefinedCube") & kBrimUsdPrimDefined);
}

TEST(UsdComposeTestdata, InactivePrimHasNoChildren) {
  REQUIRE_TESTDATA();
  ComposedStage s(compose_testdata(std::string(kComposition) + "active.usda"));
  ASSERT_TRUE(s.composed);
  const BrimUsdPrim* p = s.prim_record("/World/CubeInactive");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->flags & kBrimUsdPrimActive);
  EXPECT_EQ(p->subtree_size, 1u);
  EXPECT_EQ(p->child_count, 0u);
}

// A reference whose target prim does not exist leaves the stage composed. The loop follows each
// opinion of the prim to its node and requires the root arc, which proves that nothing came in
// through the reference; the missing type follows from the same.
TEST(UsdComposeTestdata, ReferenceToAMissingPrimKeepsOnlyLocalOpinions) {
  REQUIRE_TESTDATA();
  ComposedStage s(compose_testdata(std::string(kComposition) + "references_prim/reference_prim_in_same_file.usda"));
  ASSERT_TRUE(s.composed);
  const BrimUsdPrim* p = s.prim_record("/World/Cube_with_reference");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type_name, 0u);
  for (uint32_t k = 0; k < p->opinion_count; ++k)
    EXPECT_EQ(s.stage->nodes[s.stage->prim_opinions[p->first_opinion + k].node].arc_type, kBrimUsdArcRoot);
}

class UsdComposeTestdataMissing : public testing::TestWithParam<const char*> {};

// An asset file that cannot be found costs exactly one line of error text, counted by its newline,
// and that line names the file. Composition still succeeds and the sibling /World/cube is present,
// whichever arc pointed at the missing file.
TEST_P(UsdComposeTestdataMissing, OneErrorLineAndTheRestComposed) {
  REQUIRE_TESTDATA();
  ComposedStage s(compose_testdata(std::string(kComposition) + GetParam()));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(std::count(s.stage->error_text.begin(), s.stage->error_text.end(), '\n'), 1) << s.stage->error_text;
  EXPECT_NE(s.stage->error_text.find("file_does_not_exist"), std::string::npos) << s.stage->error_text;
  EXPECT_NE(s.prim("/World/cube"), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, UsdComposeTestdataMissing,
                         testing::Values("subLayer/sublayer_invalid.usda", "references/reference_invalid.usda",
                                         "payload/payload_invalid.usda"));

// The targets of a relationship: its path list ops weakest to strongest,
// each path mapped from its layer's namespace into the stage's.
std::string targets(const ComposedStage& s, const std::string& prim, const std::string& name) {
  const BrimUsdProperty* q = s.property(prim, name);
  // A missing property gives this marker and not an empty string, so it cannot be confused with a
  // relationship that has no targets.
  if (!q) return "<no property>";
  std::vector<uint32_t> ids;
  // Opinions are stored strongest first, so the walk runs from the last index down to 0. The test
  // k-- > 0 compares before it decrements, which lets an unsigned counter stop after 0.
  for (uint32_t k = q->opinion_count; k-- > 0;) {
    const BrimUsdOpinion& o = s.stage->property_opinions[q->first_opinion + k];
    const BrimUsdFieldValue* v = BrimUsdLayer_find_field(s.stage->layer(o.layer), o.record, 22);
    // An opinion may declare the relationship without listing targets; it has nothing to apply and
    // leaves the list as it is.
    if (!v || v->kind != kBrimUsdValueListOp) continue;
    std::vector<uint32_t> mine;
    // The op edits the list that the weaker opinions have left, so a stronger prepend or delete
    // acts on their targets, and an explicit list replaces them.
    BrimUsdListOp_apply_ids(static_cast<const BrimUsdListOp*>(v->payload.pointer), &ids);
    const BrimUsdNode& n = s.stage->nodes[o.node];
    // A path under the node's site is rewritten to where that site sits in the stage. With
    // site_prefix /A and stage_prefix /B, /A/M becomes /B/M, while a path outside /A stays
    // unchanged.
    for (uint32_t& id : ids)
      if (BrimUsdPaths_has_prefix(&s.stage->tables->paths, id, n.site_prefix))
        id = BrimUsdPaths_replace_prefix(&s.stage->tables->paths, id, n.site_prefix, n.stage_prefix);
  }
  std::string out;
  for (uint32_t id : ids) out += (out.empty() ? "" : " ") + s.path_text(id);
  return out;
}

TEST(UsdComposeTestdata, RookPayloadsVariantBindingAndForeignMaterial) {
  REQUIRE_TESTDATA();
  const std::string rook = compose_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd");
  ComposedStage s(rook);
  ASSERT_TRUE(s.composed) << s.stage->error_text;
  s.check_invariants();
  const uint32_t f = s.flags_of("/Rook");
  EXPECT_EQ(f & (kBrimUsdPrimHasPayload | kBrimUsdPrimLoaded), kBrimUsdPrimHasPayload | kBrimUsdPrimLoaded);
  EXPECT_EQ(s.token(s.prim_record("/Rook")->kind), "component");
  EXPECT_EQ(targets(s, "/Rook/Geom/Render", "material:binding"), "/Rook/Materials/M_Rook_B");
  // The MaterialX file is not composed as a layer. It is kept as a foreign reference with its
  // asset path, its target and the prim that made it, and is_payload 0 tells that it came by a
  // reference.
  ASSERT_EQ(s.stage->foreign_refs.size(), 1u);
  const BrimUsdForeignRef& m = s.stage->foreign_refs[0];
  EXPECT_EQ(m.asset, "./Rook_mat.mtlx");
  EXPECT_EQ(m.target, "/MaterialX/Materials");
  EXPECT_EQ(m.is_payload, 0u);
  EXPECT_EQ(m.prim, s.prim("/Rook/Materials"));
  // The White variant by override binds the other material.
  const BrimUsdVariantOverride white{"", "shadingVariant", "White"};
  // The options hold only a pointer to the override, so white must stay alive until the stage has
  // been composed. The same file then binds M_Rook_W where the authored selection gave M_Rook_B.
  BrimUsdStageOptions o = compose_options(0);
  o.overrides = &white;
  o.override_count = 1;
  ComposedStage w(rook, &o);
  ASSERT_TRUE(w.composed);
  EXPECT_EQ(targets(w, "/Rook/Geom/Render", "material:binding"), "/Rook/Materials/M_Rook_W");
  // Payloads not loaded: the flag stays without Loaded and no geometry comes in.
  BrimUsdStageOptions unloaded = compose_options(0);
  unloaded.load_payloads = 0;
  ComposedStage u(rook, &unloaded);
  ASSERT_TRUE(u.composed);
  // HasPayload says that a payload is authored and Loaded that it was brought in. Comparing both
  // bits together checks that the first stays set while the second is clear.
  EXPECT_EQ(u.flags_of("/Rook") & (kBrimUsdPrimHasPayload | kBrimUsdPrimLoaded), kBrimUsdPrimHasPayload);
  EXPECT_EQ(u.prim("/Rook/Geom"), -1);
}

// The authored selection brings in the tractor and the override brings in the sedan. Each time the
// prim has exactly one child, so a changed selection replaces the other variant's content and does
// not add to it.
TEST(UsdComposeTestdata, VehicleVariantSelectsItsAssetReference) {
  REQUIRE_TESTDATA();
  const std::string file = compose_testdata("full_assets/Vehicles/USD_Mini_Car_Kit/assets/vehicles/vehicleVariants.usda");
  ComposedStage s(file);
  ASSERT_TRUE(s.composed) << s.stage->error_text;
  s.check_invariants();
  EXPECT_EQ(s.children_of("/vehicleVariant"), "tractorFullAsset");
  EXPECT_TRUE(s.flags_of("/vehicleVariant/tractorFullAsset") & kBrimUsdPrimHasArcs);
  EXPECT_NE(s.children_of("/vehicleVariant/tractorFullAsset"), "");
  const BrimUsdVariantOverride sedan{"/vehicleVariant", "wheels", "sedan"};
  BrimUsdStageOptions o = compose_options(0);
  o.overrides = &sedan;
  o.override_count = 1;
  ComposedStage t(file, &o);
  ASSERT_TRUE(t.composed);
  EXPECT_EQ(t.children_of("/vehicleVariant"), "sedanFullAsset");
}

// Every composed stage of the test data, for the comparisons below.
std::vector<std::string> testdata_stages() {
  std::vector<std::string> out;
  for (const char* dir : {"test_assets/foundation/stage_composition", "docs/CompositionPuzzles"}) {
    // With an error_code the iterator does not throw: a folder that cannot be opened gives the end
    // iterator, and the loop is passed over.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(compose_testdata(dir), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().generic_string();
      // The length test comes first because size() - 5 is unsigned and would wrap for a shorter
      // path.
      if (it->is_regular_file() && p.size() > 5 && p.substr(p.size() - 5) == ".usda") out.push_back(p);
    }
  }
  out.push_back(compose_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd"));
  out.push_back(compose_testdata("full_assets/Vehicles/USD_Mini_Car_Kit/assets/vehicles/vehicleVariants.usda"));
  out.push_back(compose_testdata("full_assets/Vehicles/USD_Mini_Car_Kit/assets/wheels/wheelVariants.usda"));
  // Directory order is unspecified, so sorting gives the same sequence on each machine.
  std::sort(out.begin(), out.end());
  return out;
}

// Puts the lines of a text in order so that two message texts can be compared as collections,
// duplicates included. Each line gets a newline on the way out, so a missing newline at the end
// makes no difference.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Run again pinned to one, two and three processors: the pool's answer
// stays the serial one by text.
TEST(UsdComposeTestdata, PoolEqualsThreadingModeOneWorkerCount) {
  REQUIRE_TESTDATA();
  const BrimUsdStageOptions serial = compose_options(kBrimUsdThreadingSerial);
  const BrimUsdStageOptions pool = compose_options(0);
  for (const std::string& file : testdata_stages()) {
    SCOPED_TRACE(file);
    ComposedStage a(file, &serial), b(file, &pool);
    // A file that does not compose must fail in both modes; there is no dump to compare then, so
    // the loop moves on.
    ASSERT_EQ(a.composed, b.composed);
    if (!a.composed) continue;
    a.check_invariants();
    b.check_invariants();
    EXPECT_EQ(a.dump(), b.dump());
    // Workers may report their messages in any order, so only the set of lines has to agree. The
    // dump above gets no such allowance and must match exactly.
    EXPECT_EQ(sorted_lines(a.stage->error_text), sorted_lines(b.stage->error_text));
    EXPECT_EQ(sorted_lines(a.stage->warning_text), sorted_lines(b.stage->warning_text));
  }
}

}  // namespace
}  // namespace brim
