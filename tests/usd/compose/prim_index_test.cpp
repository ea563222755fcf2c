/*
 * Checks which opinions a prim collects through its arcs and in what order of strength, along with
 * variant selections, relocates and the limit on arcs. The tests write layers in which the same
 * property r has different values, so the value read back shows which layer won. opinion_arcs
 * gives the full order as text where the winning value alone would not show it. Relocates are
 * checked from both ends: what arrives at the target and what disappears from the source.
 */
#include <string>

#include <gtest/gtest.h>

#include "usd/compose/compose_fixture.h"

namespace brim {
namespace {

// The arc types of a prim's opinions, strongest first, with the layer's file name.
std::string opinion_arcs(const ComposedStage& s, const std::string& path) {
  const BrimUsdPrim* p = s.prim_record(path);
  if (!p) return "<no prim>";
  std::string out;
  for (uint32_t k = 0; k < p->opinion_count; ++k) {
    const BrimUsdOpinion& o = s.stage->prim_opinions[p->first_opinion + k];
    const std::string id = s.stage->layer(o.layer)->identifier;
    // An entry reads arc type, colon, file name and site path, as in "4:a.usda/A". In the expected
    // strings below, 0 is the prim's own site, 1 an inherit, 4 a reference and 6 a specialize.
    out += (out.empty() ? "" : " ") + std::to_string(s.stage->nodes[o.node].arc_type) + ":" +
           id.substr(id.rfind('/') + 1) + s.path_text(s.stage->nodes[o.node].site_path);
  }
  return out;
}

// The reference is written before the inherit, so the result shows that the kind of arc decides
// and not the order in the text. r is 1 from /_class, not 4 from a.usda.
TEST(UsdComposePrimIndex, InheritIsStrongerThanReference) {
  ComposeFolder f("inherit_first");
  f.put("a.usda", "#usda 1.0\ndef \"A\" { double r = 4 }\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\nclass \"_class\" { double r = 1 }\n"
                                 "def \"P\" (references = @./a.usda@</A>\n inherits = </_class>) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(opinion_arcs(s, "/P"), "0:root.usda/P 1:root.usda/_class 4:a.usda/A");
  EXPECT_EQ(s.value("/P", "r"), "1");
  EXPECT_TRUE(s.flags_of("/_class") & kBrimUsdPrimAbstract);
  EXPECT_TRUE(s.flags_of("/P") & kBrimUsdPrimHasArcs);
}

// /S is reached through the first reference but still ranks below the second one. The value is
// therefore 5 from b.usda and not 6 from /S.
TEST(UsdComposePrimIndex, SpecializeIsWeakerThanEveryReference) {
  ComposeFolder f("specialize_last");
  f.put("a.usda", "#usda 1.0\ndef \"A\" (specializes = </S>) {}\ndef \"S\" { double r = 6 }\n");
  f.put("b.usda", "#usda 1.0\ndef \"B\" { double r = 5 }\n");
  const std::string root =
      f.put("root.usda", "#usda 1.0\ndef \"P\" (references = [@./a.usda@</A>, @./b.usda@</B>]) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(opinion_arcs(s, "/P"), "0:root.usda/P 4:a.usda/A 4:b.usda/B 6:a.usda/S");
  EXPECT_EQ(s.value("/P", "r"), "5");
}

// The arc to b.usda is written on /P/C itself, while a.usda reaches it through the parent /P. Both
// are references, and the one nearer to the prim wins, so r is 2.
TEST(UsdComposePrimIndex, DeeperArcOfOneTypeIsStronger) {
  ComposeFolder f("depth_order");
  f.put("a.usda", "#usda 1.0\ndef \"A\" { def \"C\" { double r = 1 } }\n");
  f.put("b.usda", "#usda 1.0\ndef \"B\" { double r = 2 }\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\ndef \"P\" (references = @./a.usda@</A>) {\n"
                                 "  def \"C\" (references = @./b.usda@</B>) {}\n}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(opinion_arcs(s, "/P/C"), "0:root.usda/P/C 4:b.usda/B 4:a.usda/A/C");
  EXPECT_EQ(s.value("/P/C", "r"), "2");
}

struct VariantCase {
  const char* name;
  // The fields are, in order, prim path, variant set and selection.
  BrimUsdVariantOverride override_record;
  // When false, the record is not passed to the stage at all.
  bool use_override;
  const char* expect_value;
  const char* expect_selection;
};

class UsdComposeVariants : public testing::TestWithParam<VariantCase> {};

// The root layer picks red and a.usda picks blue, so without an override red wins and r is 1. An
// override for /P beats both layers; one for /Q leaves the choice as it was.
TEST_P(UsdComposeVariants, SelectionComesFromOverridesThenStrongestArc) {
  const VariantCase& c = GetParam();
  ComposeFolder f(std::string("variants_") + c.name);
  f.put("a.usda",
        "#usda 1.0\ndef \"A\" (variants = { string shading = \"blue\" }\n prepend variantSets = \"shading\") {\n"
        "  variantSet \"shading\" = {\n"
        "    \"red\" { double r = 1 }\n    \"blue\" { double r = 2 }\n    \"green\" { double r = 3 }\n  }\n}\n");
  const std::string root = f.put(
      "root.usda", "#usda 1.0\nover \"P\" (references = @./a.usda@</A>\n variants = { string shading = \"red\" }) {}\n");
  BrimUsdStageOptions o = compose_options(0);
  if (c.use_override) {
    // The options hold just a pointer to the record, which is fine because the test parameter
    // outlives the stage.
    o.overrides = &c.override_record;
    o.override_count = 1;
  }
  ComposedStage s(root, &o);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(s.value("/P", "r"), c.expect_value);
  const BrimUsdPrim* p = s.prim_record("/P");
  // Two layers select for the same set, but the prim records a single pair.
  ASSERT_EQ(p->variant_selection_count, 1u);
  EXPECT_EQ(s.token(s.stage->variant_selections[p->first_variant_selection]), "shading");
  EXPECT_EQ(s.token(s.stage->variant_selections[p->first_variant_selection + 1]), c.expect_selection);
  EXPECT_TRUE(p->flags & kBrimUsdPrimHasVariantSelections);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsdComposeVariants,
                         testing::Values(VariantCase{"root_layer_wins", {"", "", ""}, false, "1", "red"},
                                         VariantCase{"override_wins", {"", "shading", "green"}, true, "3", "green"},
                                         VariantCase{"override_for_path", {"/P", "shading", "blue"}, true, "2", "blue"},
                                         VariantCase{"override_other_path", {"/Q", "shading", "blue"}, true, "1", "red"},
                                         VariantCase{"empty_override", {"", "shading", ""}, true, "<no property>", ""}),
                         [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

// /B takes over what /A got through its reference, so r is 7. Nothing may be left at the old path.
TEST(UsdComposeRelocates, TargetTakesTheSourceArcsAndTheSourceIsGone) {
  ComposeFolder f("relocate_prim");
  f.put("a.usda", "#usda 1.0\ndef \"X\" { double r = 7 }\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n(\n  relocates = { </A>: </B> }\n)\n"
                                 "def \"A\" (references = @./a.usda@</X>) { double local = 1 }\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(s.prim("/A"), -1);
  ASSERT_NE(s.prim("/B"), -1);
  EXPECT_EQ(s.value("/B", "r"), "7");
  EXPECT_EQ(s.property("/B", "local"), nullptr);  // the root layer's opinions at /A stay out
  // No entry of type 0 appears, since the root layer has no spec at /B itself.
  EXPECT_EQ(opinion_arcs(s, "/B"), "4:a.usda/X");
}

TEST(UsdComposeRelocates, ChildRelocatedIntoAnotherPrim) {
  ComposeFolder f("relocate_child");
  f.put("a.usda", "#usda 1.0\ndef \"X\" { def \"Src\" { double r = 8 } }\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n(\n  relocates = { </A/Src>: </B/Dst> }\n)\n"
                                 "def \"A\" (references = @./a.usda@</X>) {}\n"
                                 "def \"B\" { def \"Kid\" {} }\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(s.children_of("/A"), "");
  // The relocated child comes after the child that /B already had.
  EXPECT_EQ(s.children_of("/B"), "Kid Dst");
  EXPECT_EQ(s.value("/B/Dst", "r"), "8");
}

// Opinions written at the source path in the relocating layer are not carried over. Here /A/Src
// has no others, so nothing is left from which /B/Dst could be made.
TEST(UsdComposeRelocates, LocalOnlySourceGivesNoTarget) {
  ComposeFolder f("relocate_local");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n(\n  relocates = { </A/Src>: </B/Dst> }\n)\n"
                                 "def \"A\" { def \"Src\" { double r = 1 } }\ndef \"B\" {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.children_of("/A"), "");
  EXPECT_EQ(s.prim("/B/Dst"), -1);
}

// Both layers relocate /A, and the root layer is stronger than its sublayer, so its target is used
// and the other one is dropped.
TEST(UsdComposeRelocates, StrongerLayerRelocateWins) {
  ComposeFolder f("relocate_strength");
  f.put("a.usda", "#usda 1.0\ndef \"X\" { double r = 2 }\n");
  f.put("weak.usda", "#usda 1.0\n(\n  relocates = { </A>: </Weak> }\n)\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n(\n  relocates = { </A>: </Strong> }\n  subLayers = [@./weak.usda@]\n)\n"
                                 "def \"A\" (references = @./a.usda@</X>) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  // There is one entry per source, holding source and target as a pair.
  ASSERT_EQ(s.stage->relocations.size(), 1u);
  EXPECT_EQ(s.path_text(s.stage->relocations[0].second), "/Strong");
  EXPECT_EQ(s.value("/Strong", "r"), "2");
  EXPECT_EQ(s.prim("/Weak"), -1);
}

TEST(UsdComposePrimIndex, ClassOfAReferencedPrimIsLookedUpInTheReferencingStack) {
  ComposeFolder f("class_through_reference");
  f.put("a.usda",
        "#usda 1.0\nclass \"_class\" { double r = 1 }\ndef \"A\" (inherits = </_class>) { double own = 1 }\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\nclass \"_class\" { double r = 9 }\n"
                                 "def \"P\" (references = @./a.usda@</A>) {}\n");
  // The class is found twice: in the root stack, where r is 9, and in a.usda, where it is 1. The
  // root's version ranks above the reference, so a scene can override a class used inside an
  // asset.
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  // The inherit maps through the reference (/A -> /P) back to /_class of the root stack.
  EXPECT_EQ(opinion_arcs(s, "/P"), "0:root.usda/P 1:root.usda/_class 4:a.usda/A 1:a.usda/_class");
  EXPECT_EQ(s.value("/P", "r"), "9");
}

// 4100 inherits are more than one prim index accepts. Going past the limit costs the prim its arcs
// and leaves a warning, but composition still succeeds and the prim stays.
TEST(UsdComposePrimIndex, TooManyArcsLeavesTheIndexUnexpanded) {
  ComposeFolder f("too_many_arcs");
  std::string text = "#usda 1.0\ndef \"P\" (inherits = [";
  // The separator goes in front of each entry but the first, giving </C0>, </C1> and so on. None
  // of these classes is defined, so the number of arcs alone sets off the limit.
  for (int i = 0; i < 4100; ++i) text += (i ? ", </C" : "</C") + std::to_string(i) + ">";
  text += "]) {}\n";
  const std::string root = f.put("root.usda", text);
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  EXPECT_NE(s.stage->warning_text.find("prim index too large at /P\n"), std::string::npos);
  EXPECT_NE(s.prim("/P"), -1);
}

}  // namespace
}  // namespace brim
