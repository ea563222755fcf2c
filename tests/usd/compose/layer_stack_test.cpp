/*
 * Checks how sublayers are gathered into a layer stack with combined time mappings, and how
 * references and payloads become arcs, foreign references or messages. Each test writes small
 * layers with ComposeFolder, composes the root in a ComposedStage and reads the resulting arrays
 * and texts. Cycles and assets that cannot be resolved do not make composition fail: they leave a
 * line in warning_text or error_text while the rest of the stage is kept. So tests assert composed
 * first, then look at the message and at what survived.
 */
#include <string>

#include <gtest/gtest.h>

#include "usd/compose/compose_fixture.h"

namespace brim {
namespace {

// Writes a stack in entry order as "file@offset*scale " with a space after each entry, the last
// one included, so expected strings end in a space too.
std::string entries(const ComposedStage& s, uint32_t stack_index) {
  std::string out;
  const BrimUsdLayerStack* st = s.stage->layer_stack(stack_index);
  if (!st) return "<no stack>";
  for (const BrimUsdLayerStackEntry& e : st->entries) {
    const std::string id = s.stage->layer(e.layer)->identifier;
    char buf[64];
    std::snprintf(buf, sizeof buf, "@%g*%g ", e.offset, e.scale);
    // For an identifier without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps
    // the whole text.
    out += id.substr(id.rfind('/') + 1) + buf;
  }
  return out;
}

TEST(UsdComposeLayerStack, SublayerOffsetsComposeOntoTheRoot) {
  ComposeFolder f("offsets");
  f.put("inner.usda", "#usda 1.0\ndef \"P\" {}\n");
  f.put("mid.usda", "#usda 1.0\n(\n  subLayers = [@./inner.usda@ (offset = 1; scale = 3)]\n)\n");
  const std::string root = f.put("root.usda", "#usda 1.0\n(\n  subLayers = [@./mid.usda@ (offset = 10; scale = 2)]\n)\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  // mid: 10 + 2t; inner: 10 + 2 (1 + 3t) = 12 + 6t.
  EXPECT_EQ(entries(s, 0), "root.usda@0*1 mid.usda@10*2 inner.usda@12*6 ");
  const BrimUsdPrim* p = s.prim_record("/P");
  ASSERT_NE(p, nullptr);
  // Three layers are in the stack but only inner.usda has a spec for /P, so there is one opinion,
  // and it carries that layer's combined mapping.
  ASSERT_EQ(p->opinion_count, 1u);
  EXPECT_EQ(s.stage->prim_opinions[p->first_opinion].offset, 12.0);
  EXPECT_EQ(s.stage->prim_opinions[p->first_opinion].scale, 6.0);
}

// A layer that repeats on separate branches is not a cycle: it gets an entry per branch, each with
// the offset of its own route. Only a layer found again below itself is cut, as in the next test.
TEST(UsdComposeLayerStack, LayerOnTwoBranchesAppearsTwiceWithoutMessage) {
  ComposeFolder f("twice");
  f.put("a.usda", "#usda 1.0\n");
  f.put("b.usda", "#usda 1.0\n(\n  subLayers = [@./a.usda@ (offset = 5)]\n)\n");
  const std::string root = f.put("root.usda", "#usda 1.0\n(\n  subLayers = [@./a.usda@, @./b.usda@]\n)\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  // The order is depth first: b.usda's own sublayer comes directly after b.usda.
  EXPECT_EQ(entries(s, 0), "root.usda@0*1 a.usda@0*1 b.usda@0*1 a.usda@5*1 ");
  EXPECT_EQ(s.stage->warning_text, "");
}

TEST(UsdComposeLayerStack, SublayerCycleIsReportedAndCut) {
  ComposeFolder f("cycle");
  const std::string a = f.put("a.usda", "#usda 1.0\n(\n  subLayers = [@./b.usda@]\n)\n");
  f.put("b.usda", "#usda 1.0\n(\n  subLayers = [@./a.usda@]\n)\n");
  ComposedStage s(a);
  ASSERT_TRUE(s.composed);
  // The walk goes from a to b, meets a again and stops there, so both layers have one entry.
  EXPECT_EQ(entries(s, 0), "a.usda@0*1 b.usda@0*1 ");
  // The message names the layer that closes the loop. Comparing the whole text also proves that it
  // is reported once.
  EXPECT_EQ(s.stage->warning_text, "sublayer cycle at " + a + "\n");
}

TEST(UsdComposeLayerStack, UnresolvableSublayerLeavesOneErrorLine) {
  ComposeFolder f("missing_sub");
  const std::string root =
      f.put("root.usda", "#usda 1.0\n(\n  subLayers = [@./gone.usda@]\n)\ndef \"Kept\" {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  // The line quotes the asset as written and then the layer that asked for it. A search is used,
  // so other text around the line does not matter.
  EXPECT_NE(s.stage->error_text.find("cannot resolve sublayer @./gone.usda@ in " + root + "\n"), std::string::npos);
  EXPECT_NE(s.prim("/Kept"), -1);
}

TEST(UsdComposeReferences, NonUsdAssetsBecomeForeignReferences) {
  ComposeFolder f("foreign");
  const std::string obj = f.put("model.obj", "v 0 0 0\n");
  // An extension in capitals must be treated as foreign in the same way.
  const std::string upper = f.put("Model.OBJ", "v 0 0 0\n");
  // The only dot is in the folder name, so this file has no extension; taking the text after the
  // last dot of the whole path would give "old/file".
  const std::string old = f.put("dir.old/file", "x");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n"
                                 "def \"R\" (references = @./model.obj@</Mesh>) {}\n"
                                 "def \"U\" (payload = @./Model.OBJ@) {}\n"
                                 "def \"D\" (references = @./dir.old/file@) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  // Foreign references come in prim order here: /R, /U, /D.
  ASSERT_EQ(s.stage->foreign_refs.size(), 3u);
  const auto& fr = s.stage->foreign_refs;
  EXPECT_EQ(fr[0].prim, s.prim("/R"));
  EXPECT_EQ(fr[0].asset, "./model.obj");
  EXPECT_EQ(fr[0].resolved, obj);
  EXPECT_EQ(fr[0].target, "/Mesh");
  EXPECT_EQ(fr[0].is_payload, 0u);
  EXPECT_EQ(fr[1].prim, s.prim("/U"));
  EXPECT_EQ(fr[1].resolved, upper);
  EXPECT_EQ(fr[1].target, "");
  EXPECT_EQ(fr[1].is_payload, 1u);
  EXPECT_EQ(fr[2].resolved, old);
  // No arc came of them.
  EXPECT_FALSE(s.flags_of("/R") & kBrimUsdPrimHasArcs);
  // What remains is the root layer's own opinion.
  EXPECT_EQ(s.prim_record("/R")->opinion_count, 1u);
}

TEST(UsdComposeReferences, PackageMemberIsOpenedAsALayer) {
  ComposeFolder f("member");
  // A member of a package is addressed by the package path followed by the member path in
  // brackets.
  const std::string pkg = std::string(BRIM_USD_FIXTURES) + "/scene.usdz";
  const std::string root =
      f.put("root.usda", "#usda 1.0\ndef \"P\" (references = @" + pkg + "[geo/part.usda]@</Part>) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  const BrimUsdPrim* p = s.prim_record("/P");
  ASSERT_NE(p, nullptr);
  // The first opinion is the root layer's own and the second comes from the package member, whose
  // identifier keeps the bracket form on the cleaned package path.
  ASSERT_EQ(p->opinion_count, 2u);
  EXPECT_EQ(s.stage->layer(s.stage->prim_opinions[p->first_opinion + 1].layer)->identifier,
            BrimUsdPath_clean(pkg) + "[geo/part.usda]");
  EXPECT_TRUE(s.stage->foreign_refs.empty());
}

// A reference without a target path falls back on the layer's defaultPrim: "Root" leads to /Root
// and "A/B" to /A/B. With neither, the arc is dropped with a warning, but the referencing prim
// stays.
TEST(UsdComposeReferences, DefaultPrimNamesARootPrimOrAPath) {
  ComposeFolder f("default_prim");
  f.put("root_dp.usda", "#usda 1.0\n(\n  defaultPrim = \"Root\"\n)\ndef \"Root\" { double r = 1 }\n");
  f.put("path_dp.usda", "#usda 1.0\n(\n  defaultPrim = \"A/B\"\n)\ndef \"A\" { def \"B\" { double r = 2 } }\n");
  f.put("none.usda", "#usda 1.0\ndef \"Root\" {}\n");
  const std::string root = f.put("root.usda",
                                 "#usda 1.0\n"
                                 "def \"X\" (references = @./root_dp.usda@) {}\n"
                                 "def \"Y\" (references = @./path_dp.usda@) {}\n"
                                 "def \"Z\" (references = @./none.usda@) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  EXPECT_EQ(s.value("/X", "r"), "1");
  EXPECT_EQ(s.value("/Y", "r"), "2");
  EXPECT_EQ(s.stage->warning_text,
            "reference to " + f.root + "none.usda has no target prim and no defaultPrim\n");
  EXPECT_NE(s.prim("/Z"), -1);
}

TEST(UsdComposeReferences, SelfReferenceIsACycleWithoutArc) {
  ComposeFolder f("self");
  const std::string root = f.put("self.usda", "#usda 1.0\ndef \"A\" (references = @./self.usda@</A>) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.stage->warning_text, "composition cycle at /A\n");
  EXPECT_FALSE(s.flags_of("/A") & kBrimUsdPrimHasArcs);
  // Had the arc been followed, the same spec would count a second time.
  EXPECT_EQ(s.prim_record("/A")->opinion_count, 1u);
}

// A prim that references its own ancestor would hold that ancestor, and so
// itself, again at every level: the arc is a cycle and is skipped. The first
// two layers are reduced from a public test file whose reference to another
// layer was replaced by @@.
TEST(UsdComposeReferences, ReferenceToAnAncestorIsACycle) {
  struct Case {
    const char* name;
    const char* body;  // under def Scope "World"
    // The target of the skipped arc, as a path in the layer that holds it. In the other_layer case
    // that is /Asset, although the prim on the stage is /World/x/c.
    const char* cycle_at;
  };
  // In the first case @@ names no asset and no path, so it means the defaultPrim of the same
  // layer, /World, which is the parent of the prim that refers to it.
  const Case cases[] = {
      {"default_prim", "  over \"axis\" (references = @@) {}\n", "/World"},
      {"own_file", "  def \"axis\" (references = @./own_file.usda@) {}\n", "/World"},
      {"deeper", "  def \"a\" { def \"b\" (references = @./deeper.usda@</World/a>) {} }\n", "/World/a"},
      // Reached through another layer: /World/x composes asset.usda's
      // /Asset, whose child "c" points back at /Asset.
      {"other_layer", "  def \"x\" (references = @./asset.usda@</Asset>) {}\n", "/Asset"},
  };
  for (const Case& c : cases) {
    ComposeFolder f(std::string("ancestor_") + c.name);
    f.put("asset.usda", "#usda 1.0\ndef \"Asset\" { def \"c\" (references = </Asset>) {} }\n");
    // The file is named after the case, which lets own_file and deeper refer to themselves by file
    // name.
    const std::string root = f.put(std::string(c.name) + ".usda",
                                   std::string("#usda 1.0\n(\n  defaultPrim = \"World\"\n)\n") +
                                       "def Scope \"World\" {\n" + c.body +
                                       "  def Mesh \"mesh\" { int[] faceVertexCounts = [3] }\n}\n");
    ComposedStage s(root);
    ASSERT_TRUE(s.composed) << c.name;
    s.check_invariants();
    EXPECT_NE(s.stage->warning_text.find(std::string("composition cycle at ") + c.cycle_at + "\n"),
              std::string::npos)
        << c.name << ": " << s.stage->warning_text;
    // A sibling of the cut arc must still compose.
    EXPECT_EQ(s.type_of("/World/mesh"), "Mesh") << c.name;
  }
}

TEST(UsdComposeReferences, UnresolvableReferenceLeavesOneErrorLine) {
  ComposeFolder f("missing_ref");
  const std::string root = f.put("root.usda", "#usda 1.0\ndef \"A\" (references = @./gone.usda@</A>) {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  // The layer that holds the reference stands in parentheses, unlike in the sublayer message.
  EXPECT_NE(s.stage->error_text.find("cannot resolve @./gone.usda@ (" + root + ")\n"), std::string::npos);
  EXPECT_NE(s.prim("/A"), -1);
}

TEST(UsdComposeReferences, ReferenceMappingPassesThroughItsSublayer) {
  ComposeFolder f("offset25");
  f.put("asset.usda", "#usda 1.0\ndef \"X\" { double r = 3 }\n");
  f.put("sub.usda", "#usda 1.0\nover \"P\" (references = @./asset.usda@</X> (offset = 5; scale = 2)) {}\n");
  // The reference is written in sub.usda, so its mapping 5 + 2t is in that layer's time and has to
  // pass through the sublayer's 10 + 3t to reach the root.
  const std::string root =
      f.put("root.usda", "#usda 1.0\n(\n  subLayers = [@./sub.usda@ (offset = 10; scale = 3)]\n)\ndef \"P\" {}\n");
  ComposedStage s(root);
  ASSERT_TRUE(s.composed);
  const BrimUsdProperty* r = s.property("/P", "r");
  ASSERT_NE(r, nullptr);
  // Only asset.usda sets r, so the first opinion is the one that came through both mappings.
  const BrimUsdOpinion& o = s.stage->property_opinions[r->first_opinion];
  // (3 * 5 + 10) * 1 + 0 and 3 * 1 * 2.
  EXPECT_EQ(o.offset, 25.0);
  EXPECT_EQ(o.scale, 6.0);
}

}  // namespace
}  // namespace brim
