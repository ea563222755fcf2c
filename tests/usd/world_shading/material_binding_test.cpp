// Material binding over a small stage: purposes in order, strength,
// ancestors, collections with their scores, instance paths, and the
// material slots the targets become.
#include <algorithm>
#include <cstring>
#include <random>

#include "usd/world/world_fixture.h"
#include "usd/world_shading/world_shading.h"

namespace brim {
namespace {

// Each top-level prim besides Looks, Coll and WheelAsset is a separate binding scenario, which the
// tests address by path. Coll holds the collections those scenarios refer to; a and b mirror each
// other, so that include and exclude each win once. Several collection targets, such as /World/A
// and /WorldX, have no prim, because membership is decided on path text alone. Changing a name
// here changes path lengths, and with them the scores that the tests spell out.
const char kBindings[] = R"(#usda 1.0
def Scope "Looks"
{
    def Material "Red" {}
    def Material "Blue" {}
    def Material "Full" {}
    def Material "Preview" {}
    def Material "Hero" {}
    def Material "Lamp" {}
}
def Xform "Strong"
{
    rel material:binding = </Looks/Red> (
        bindMaterialAs = "strongerThanDescendants"
    )
    def Mesh "FullWins"
    {
        rel material:binding:full = </Looks/Full>
    }
    def Mesh "Weak"
    {
        rel material:binding = </Looks/Blue>
    }
    def Xform "Inner"
    {
        rel material:binding = </Looks/Hero> (
            bindMaterialAs = "strongerThanDescendants"
        )
        def Mesh "Deepest"
        {
            rel material:binding = </Looks/Blue>
        }
    }
}
def Xform "Plain"
{
    rel material:binding = </Looks/Red>
    def Mesh "Near"
    {
        rel material:binding = </Looks/Blue>
    }
    def Xform "Mid"
    {
        rel material:binding:preview = </Looks/Preview>
        def Mesh "Deep" {}
    }
    def Mesh "Inherit" {}
}
def Xform "Coll"
{
    rel collection:a:includes = [</World>]
    rel collection:a:excludes = [</World/Lamp>]
    rel collection:b:includes = [</World/Lamp>]
    rel collection:b:excludes = [</World>]
    rel collection:c:includes = [</World/A>]
    uniform token collection:c:expansionRule = "explicitOnly"
    rel collection:d:includes = [</WorldX>]
    rel collection:e:includes = [</World/Lamp>]
    rel collection:e:excludes = [</World/Lamp>]
    bool collection:f:includeRoot = 1
    rel collection:f:excludes = [</World/Hidden>]
    uniform token collection:g:expansionRule = "explicitOnly"
    bool collection:g:includeRoot = 1
    rel collection:h:includes = [</>]
}
def Xform "World"
{
    rel material:binding:collection:hero = [</Coll.collection:b>, </Looks/Hero>]
    rel material:binding:collection:lamp = [</Coll.collection:a>, </Looks/Lamp>]
    def Xform "Lamp"
    {
        def Mesh "Bulb" {}
    }
    def Mesh "Table" {}
}
def Xform "Odd"
{
    rel material:binding:collection:one = [</Coll.collection:h>]
    rel material:binding:collection:prim = [</Coll>, </Looks/Red>]
    def Mesh "Leaf" {}
}
def Xform "Purp"
{
    rel material:binding:collection:full:all = [</Coll.collection:h>, </Looks/Full>]
    def Mesh "P" {}
}
def Xform "Both"
{
    rel material:binding = </Looks/Blue>
    rel material:binding:collection:h = [</Coll.collection:h>, </Looks/Hero>]
    def Mesh "X" {}
}
def Xform "BothStrong"
{
    rel material:binding = </Looks/Blue> (
        bindMaterialAs = "strongerThanDescendants"
    )
    rel material:binding:collection:h = [</Coll.collection:h>, </Looks/Hero>]
    def Mesh "X" {}
}
def Xform "Car"
{
    rel material:binding:collection:rims = [</Car.collection:rims>, </Looks/Hero>]
    rel collection:rims:includes = [</Car/WheelFL/Wheel/Rim>]
    def Xform "WheelFL" (
        instanceable = true
        prepend references = </WheelAsset>
    )
    {
    }
    def Xform "WheelFR" (
        instanceable = true
        prepend references = </WheelAsset>
    )
    {
    }
}
def Xform "WheelAsset"
{
    def Xform "Wheel"
    {
        def Mesh "Rim" {}
    }
}
def Xform "Missing"
{
    rel material:binding = </Looks/Lib/M_Stone>
    def Mesh "Nowhere"
    {
        rel material:binding = </Nope/M_Gone>
    }
    def Mesh "Deeper"
    {
        rel material:binding = </Looks/Red/Sub/M_Deep>
    }
}
)";

// GoogleTest creates a new fixture for each test, so the stage, the slots, the binding cache and
// any references that a test plants in the context start afresh and cannot leak into the next one.
struct Bindings : ::testing::Test {
  WorldFolder folder{"bindings"};
  std::unique_ptr<WorldStage> s;
  void SetUp() override {
    s = std::make_unique<WorldStage>(folder.put("bindings.usda", kBindings));
    // Done in SetUp because a fatal failure here keeps the test body from running on a stage that
    // did not open.
    ASSERT_EQ(s->result, 1) << BrimUsdStage_error(s->stage);
  }
  BrimUsdWorldContext* ctx() { return &s->context; }
  // The path of the material prim a prim is bound to, "" when unbound.
  std::string bound(const char* path, const BrimUsdInstanceChain* chain = nullptr) {
    return bound_prim(s->prim(path), chain);
  }
  std::string bound_prim(int32_t prim, const BrimUsdInstanceChain* chain = nullptr) {
    const int32_t index = BrimUsdWorld_bound_material(ctx(), prim, chain);
    // A negative index means unbound. Otherwise the index selects a slot, whose prim gives the
    // path; this suits prim-backed slots only, as a slot that stands for a document material has
    // prim -1.
    if (index < 0) return "";
    return BrimUsdWorld_prim_path_text(ctx(), ctx()->material_slots.at(size_t(index)).prim);
  }
  // The prototype's prim for an instance's prim below its root.
  int32_t prototype_child(const char* instance, std::vector<const char*> names) {
    BrimUsdPrimInfo info{};
    EXPECT_EQ(BrimUsdStage_prim_info(s->stage, s->prim(instance), &info), 1);
    // Prims below an instance live in its prototype, so the search starts from the prototype's
    // root and not from the instance itself.
    int32_t prim = BrimUsdStage_prototype_prim(s->stage, uint32_t(info.prototype));
    // Goes down one level per name. Each round reloads info for the current prim, then follows the
    // sibling links until the name matches or the list ends at -1.
    for (const char* name : names) {
      BrimUsdStage_prim_info(s->stage, prim, &info);
      int32_t child = info.first_child;
      while (child != -1) {
        BrimUsdPrimInfo c{};
        BrimUsdStage_prim_info(s->stage, child, &c);
        if (std::strcmp(BrimUsdStage_token_text(s->stage, c.name), name) == 0) break;
        child = c.next_sibling;
      }
      prim = child;
      // A name that is not found ends the descent, and the caller receives -1.
      if (prim == -1) break;
    }
    return prim;
  }
};

// Three rules interact here: the purposes are tried in turn, each over all ancestors; within one
// purpose the nearest binding wins unless an ancestor is marked stronger; and on a single prim a
// collection beats a direct binding unless the direct one is marked stronger. Both and BothStrong
// differ in that mark alone, which turns Hero into Blue.
TEST_F(Bindings, PurposesStrengthAndAncestors) {
  struct Case {
    const char* prim;
    const char* material;
  } cases[] = {
      {"/Strong/FullWins", "/Looks/Full"},   // full is searched first, over the whole walk
      {"/Strong/Weak", "/Looks/Red"},        // the stronger ancestor replaces the nearer binding
      {"/Strong/Inner/Deepest", "/Looks/Red"},  // of two stronger ancestors the highest wins
      {"/Plain/Near", "/Looks/Blue"},        // nearest wins
      {"/Plain/Mid/Deep", "/Looks/Preview"},  // preview before the all-purpose binding
      {"/Plain/Inherit", "/Looks/Red"},
      {"/Plain", "/Looks/Red"},
      {"/Looks/Red", ""},
      {"/World/Lamp/Bulb", "/Looks/Hero"},   // exclude /World/Lamp keeps it out of "a", "b" takes it
      {"/World/Table", "/Looks/Lamp"},
      {"/Odd/Leaf", ""},                     // one target, or a prim as first target: ignored
      {"/Purp/P", "/Looks/Full"},
      {"/Both/X", "/Looks/Hero"},            // direct replaces the collection only when stronger
      {"/BothStrong/X", "/Looks/Blue"},
  };
  for (const Case& c : cases) EXPECT_EQ(bound(c.prim), c.material) << c.prim;
  BrimUsdTarget target{};
  // Asks for the all-purpose binding alone. /Purp binds only through collection:full:all, which
  // the table above finds under the full purpose, so nothing may turn up here.
  EXPECT_FALSE(BrimUsdWorld_find_binding(ctx(), s->prim("/Purp/P"), nullptr, ctx()->tokens.material_binding, "",
                                         &target))
      << "a purpose's collection is not an all-purpose one";
  EXPECT_EQ(BrimUsdWorld_bound_material(ctx(), 0, nullptr), -1) << "the pseudo-root is never examined";
  EXPECT_EQ(BrimUsdWorld_bound_material(ctx(), -1, nullptr), -1);
}

// Strong and Plain bind the same material and differ only in the bindMaterialAs metadata, so the
// result must come from that field. A zero token in place of the relationship gives false even on
// /Strong.
TEST_F(Bindings, StrengthIsReadFromTheRelationshipsField) {
  const uint32_t rel = ctx()->tokens.material_binding;
  EXPECT_TRUE(BrimUsdWorld_binding_is_stronger(ctx(), s->prim("/Strong"), rel));
  EXPECT_FALSE(BrimUsdWorld_binding_is_stronger(ctx(), s->prim("/Plain"), rel));
  EXPECT_FALSE(BrimUsdWorld_binding_is_stronger(ctx(), s->prim("/Strong"), 0));
}

// An exact pattern scores its length plus one and an ancestor pattern its length. A path is a
// member when its best include score is above zero and strictly above its best exclude score.
// /World/Lamp has 11 characters and /World has 6, hence the figures below; for collection e both
// sides score 12 on the exact path, and the tie excludes it.
TEST_F(Bindings, CollectionMembershipScores) {
  const int32_t coll = s->prim("/Coll");
  struct Case {
    const char* collection;
    const char* path;
    bool member;
  } cases[] = {
      {"collection:a", "/World/Lamp/Bulb", false},  // exclude 11 beats include 6
      {"collection:a", "/World/Table", true},
      {"collection:a", "/World", true},
      {"collection:b", "/World/Lamp/Bulb", true},   // include 11 beats exclude 6
      {"collection:b", "/World/Table", false},
      {"collection:c", "/World/A", true},
      {"collection:c", "/World/A/B", false},        // explicitOnly: exact paths only
      {"collection:d", "/World/A", false},          // /WorldX is no ancestor of /World/A
      {"collection:d", "/WorldX/Y", true},
      {"collection:d", "/World", false},            // a pattern longer than the path
      {"collection:e", "/World/Lamp", false},       // equal scores exclude
      {"collection:f", "/Anything/At/All", true},   // includeRoot scores 1
      {"collection:f", "/World/Hidden", false},
      {"collection:g", "/World/A", true},           // includeRoot holds under explicitOnly
      {"collection:h", "/World/A", true},           // "/" scores 1
      {"collection:none", "/World/A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrimUsdWorld_collection_includes(ctx(), coll, c.collection, c.path), c.member)
        << c.collection << " " << c.path;
}

// Every pattern scored against the path one by one, as the rule is written.
uint64_t brute_score(const std::string& t, const std::string& x, bool explicit_only) {
  // The extra one lifts an exact match above any ancestor pattern and also keeps its score above
  // zero.
  if (t == x) return t.size() + 1;
  // Under explicitOnly a pattern covers nothing beneath it, so every inexact match is worth
  // nothing.
  if (explicit_only) return 0;
  // The root needs its own case: the test below would look for a slash at index 1, where "/A" has
  // its name, and would miss that "/" is an ancestor of everything.
  if (t == "/") return 1;
  // The character after the prefix must be a slash. "/A" scores 2 against "/A/B" but 0 against
  // "/AB", which merely begins with the same letters.
  if (t.size() < x.size() && x.compare(0, t.size(), t) == 0 && x[t.size()] == '/') return t.size();
  return 0;
}

// Compares the library's membership answer with the plain scoring above on random collections: 40
// trials of 11 paths, so 440 comparisons.
TEST(UsdWorldCollections, MembershipAgreesWithScoringEveryPattern) {
  // Chosen to include names that share a prefix without being related, such as /A and /AB or /A/B
  // and /A/BC, as well as chains up to four levels deep.
  const std::vector<std::string> paths = {"/",     "/A",     "/A/B",   "/A/B/C", "/AB",  "/A/BC",
                                          "/A/B/C/D", "/B",  "/B/A",   "/A/C",   "/AB/C"};
  // A fixed seed gives the same collections on every run, so a failing trial can be repeated.
  std::mt19937 rng(5);
  WorldFolder folder("collections_brute");
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<std::string> inc, exc;
    for (const std::string& p : paths) {
      // The two lists are drawn independently, so a path can land in both and produce the equal
      // scores that must exclude it.
      if (rng() % 4 == 0) inc.push_back(p);
      if (rng() % 5 == 0) exc.push_back(p);
    }
    const bool explicit_only = rng() % 4 == 0, include_root = rng() % 5 == 0;
    auto rel = [](const char* name, const std::vector<std::string>& list) {
      // Writes the relationship even for an empty list, as "[]", so authored but empty lists are
      // covered too.
      std::string s = std::string("    rel collection:k:") + name + " = [";
      for (size_t i = 0; i < list.size(); ++i) s += (i ? ", <" : "<") + list[i] + ">";
      return s + "]\n";
    };
    std::string text = "#usda 1.0\ndef Xform \"Q\"\n{\n" + rel("includes", inc) + rel("excludes", exc);
    if (explicit_only) text += "    uniform token collection:k:expansionRule = \"explicitOnly\"\n";
    if (include_root) text += "    bool collection:k:includeRoot = 1\n";
    text += "}\n";
    // Every trial writes a file of its own, so no stage can pick up the text of an earlier one.
    WorldStage s(folder.put("c" + std::to_string(trial) + ".usda", text));
    ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage) << text;
    for (const std::string& x : paths) {
      // includeRoot acts as an include that scores 1 for every path, even under explicitOnly, so
      // it is the floor for the include side. Any exclude that matches scores at least 1 and
      // therefore beats it.
      uint64_t i = include_root ? 1 : 0, e = 0;
      for (const std::string& t : inc) i = std::max(i, brute_score(t, x, explicit_only));
      for (const std::string& t : exc) e = std::max(e, brute_score(t, x, explicit_only));
      EXPECT_EQ(BrimUsdWorld_collection_includes(&s.context, s.prim("/Q"), "collection:k", x), i > 0 && i > e)
          << text << x;
    }
  }
}

TEST_F(Bindings, InstancePathsAndBindingsThroughTheChain) {
  // The prim is looked up through WheelFL but used with both wheels below. That works because the
  // two instances are composed alike and share one prototype, so only the chain tells them apart.
  const int32_t rim = prototype_child("/Car/WheelFL", {"Wheel", "Rim"});
  ASSERT_NE(rim, -1);
  const BrimUsdInstanceChain fl{s->prim("/Car/WheelFL"), nullptr};
  const BrimUsdInstanceChain fr{s->prim("/Car/WheelFR"), nullptr};
  // The path is put together from the instance named in the chain and the names below the
  // prototype's root, so one prim gives two different paths.
  EXPECT_EQ(BrimUsdWorld_instance_path(ctx(), rim, &fl), "/Car/WheelFL/Wheel/Rim");
  EXPECT_EQ(BrimUsdWorld_instance_path(ctx(), rim, &fr), "/Car/WheelFR/Wheel/Rim");
  EXPECT_EQ(BrimUsdWorld_instance_path(ctx(), s->prim("/Car"), nullptr), "/Car");
  // The collection sits on /Car, above the instance, so the walk has to leave the prototype
  // through the chain to reach it, and must then test the instance path and not the prototype's.
  EXPECT_EQ(bound_prim(rim, &fl), "/Looks/Hero") << "the collection names the instance path";
  EXPECT_EQ(bound_prim(rim, &fr), "") << "the other instance is not in the collection";
  EXPECT_EQ(bound_prim(rim, nullptr), "") << "without a chain the walk ends at the prototype root";
}

// Counts slots and cache entries, so the order of the lookups matters: Blue is resolved before the
// size is taken, and everything after that may add Red only.
TEST_F(Bindings, OneSlotPerMaterialPrimAndTheCacheRemembersUnbound) {
  const int32_t a = BrimUsdWorld_bound_material(ctx(), s->prim("/Plain/Near"), nullptr);
  const size_t cached = ctx()->binding_cache.size();
  // Deepest itself names Blue and its parent names Hero, yet only the winning Red may be resolved;
  // a lookup for Hero would add a second entry and break the count below.
  const int32_t b = BrimUsdWorld_bound_material(ctx(), s->prim("/Strong/Inner/Deepest"), nullptr);
  const int32_t c = BrimUsdWorld_bound_material(ctx(), s->prim("/Strong/Weak"), nullptr);
  // Reached through another prim, but with the same target as /Plain/Near, so it must give the
  // same slot.
  EXPECT_EQ(BrimUsdWorld_bound_material(ctx(), s->prim("/BothStrong/X"), nullptr), a);
  EXPECT_NE(a, c);
  (void)b;
  EXPECT_EQ(ctx()->binding_cache.size(), cached + 1) << "only Red's target path is new";
  const BrimUsdMaterialSlot& slot = ctx()->material_slots.at(size_t(a));
  EXPECT_EQ(slot.prim, s->prim("/Looks/Blue"));
  // A material backed by a prim leaves the document empty; that is how it differs from the
  // MaterialX slots in the tests below.
  EXPECT_TRUE(slot.document.empty());
  // Targets with no prim and no MaterialX-referencing ancestor: -1, cached.
  EXPECT_EQ(BrimUsdWorld_bound_material(ctx(), s->prim("/Missing/Nowhere"), nullptr), -1);
  const BrimUsdTarget* targets = nullptr;
  ASSERT_EQ(BrimUsdStage_relationship_targets(s->stage, s->prim("/Missing/Nowhere"), ctx()->tokens.material_binding,
                                              &targets),
            1u);
  // The cache is keyed by the target's path. at() throws on a missing key, so this also proves
  // that the failed lookup was stored and not merely repeated.
  EXPECT_EQ(ctx()->binding_cache.at(targets[0].path), -1);
  EXPECT_EQ(BrimUsdWorld_material_index(ctx(), nullptr), -1);
}

TEST_F(Bindings, MaterialXReferencesKeySlotsByDocumentAndName) {
  // The table as the stage's foreign references would fill it.
  ctx()->mtlx_references[s->prim("/Looks/Red")] = {"/docs/wood.mtlx", "/MaterialX/Materials/M_Wood"};
  // The same document and material as for Red, to show that slots are keyed by that pair. The
  // entries must be in place before the first lookup, because results are cached by target path.
  ctx()->mtlx_references[s->prim("/Looks/Blue")] = {"/docs/wood.mtlx", "/MaterialX/Materials/M_Wood"};
  // The trailing slash leaves an empty last component, which forces the fallback to the prim's
  // name.
  ctx()->mtlx_references[s->prim("/Looks/Hero")] = {"/docs/wood.mtlx", "/A/B/"};
  ctx()->mtlx_references[s->prim("/Looks")] = {"/docs/stone.mtlx", "/MaterialX/Materials"};
  // A decoy: /Missing is the prim that carries the binding, not an ancestor of the target it
  // names, so its document must not be picked.
  ctx()->mtlx_references[s->prim("/Missing")] = {"/docs/top.mtlx", "/MaterialX/Materials"};
  auto slot_of = [&](const char* prim) {
    const int32_t index = BrimUsdWorld_bound_material(ctx(), s->prim(prim), nullptr);
    // Document slots hold -1 as their prim, so -2 stands for unbound and cannot be mistaken for
    // one of them.
    return index < 0 ? BrimUsdMaterialSlot{-2, "", ""} : ctx()->material_slots.at(size_t(index));
  };
  const BrimUsdMaterialSlot red = slot_of("/Plain/Inherit"), blue = slot_of("/Plain/Near");
  // Although /Looks/Red exists as a prim, its reference to a document takes over, and the slot no
  // longer points at the prim.
  EXPECT_EQ(red.prim, -1);
  EXPECT_EQ(red.document, "/docs/wood.mtlx");
  EXPECT_EQ(red.material_name, "M_Wood");
  EXPECT_EQ(BrimUsdWorld_bound_material(ctx(), s->prim("/Plain/Near"), nullptr),
            BrimUsdWorld_bound_material(ctx(), s->prim("/Plain/Inherit"), nullptr))
      << "two prims naming one material of one document share its slot";
  EXPECT_EQ(blue.material_name, "M_Wood");
  // Bulb gets Hero through collection b, so a binding found by collection goes through the same
  // slot lookup as a direct one.
  EXPECT_EQ(slot_of("/World/Lamp/Bulb").material_name, "Hero") << "an empty leaf takes the prim's own name";
  // No prim at /Looks/Lib/M_Stone: /Looks references a document.
  const BrimUsdMaterialSlot stone = slot_of("/Missing");
  EXPECT_EQ(stone.document, "/docs/stone.mtlx");
  // With no prim to ask, the name comes from the last component of the target path
  // /Looks/Lib/M_Stone.
  EXPECT_EQ(stone.material_name, "M_Stone");
  // The leaf is whatever follows the last slash: nothing after a trailing one, and the whole text
  // when there is none.
  EXPECT_EQ(BrimUsdWorld_path_leaf("/A/B/"), "");
  EXPECT_EQ(BrimUsdWorld_path_leaf("M"), "M");
  EXPECT_EQ(BrimUsdWorld_path_leaf("/A/M"), "M");
}

TEST_F(Bindings, TheTopmostReferencingAncestorDecides) {
  // </Looks/Red/Sub/M_Deep> names no prim; both /Looks/Red and /Looks
  // reference documents, and the walk up lets the highest one decide.
  ctx()->mtlx_references[s->prim("/Looks")] = {"/docs/top.mtlx", ""};
  // The competing entry nearer to the target; were the nearest to win, the document below would be
  // nearer.mtlx.
  ctx()->mtlx_references[s->prim("/Looks/Red")] = {"/docs/nearer.mtlx", ""};
  const BrimUsdTarget* targets = nullptr;
  ASSERT_EQ(BrimUsdStage_relationship_targets(s->stage, s->prim("/Missing/Deeper"), ctx()->tokens.material_binding,
                                              &targets),
            1u);
  // The precondition of the case: a target that did resolve to a prim would not test the search
  // through its ancestors.
  ASSERT_EQ(targets[0].prim, -1);
  // Passes the target straight to the slot lookup, leaving out the purpose and ancestor search, so
  // only the choice of document is tested.
  const int32_t index = BrimUsdWorld_material_index(ctx(), &targets[0]);
  ASSERT_GE(index, 0);
  EXPECT_EQ(ctx()->material_slots[size_t(index)].prim, -1);
  EXPECT_EQ(ctx()->material_slots[size_t(index)].document, "/docs/top.mtlx");
  // The references name no material of their own here, so the name can only come from the target's
  // leaf.
  EXPECT_EQ(ctx()->material_slots[size_t(index)].material_name, "M_Deep");
}

TEST(UsdWorldMaterialX, TheRookBindsAMaterialOfItsReferencedDocument) {
  const std::string path = world_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd");
  if (!BrimPath_is_file(path.c_str())) GTEST_SKIP() << "no test data at " << path;
  WorldStage s(path);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  // Fills the reference table that the slot lookup consults, so it has to run before the first
  // binding is resolved.
  BrimUsdWorld_read_mtlx_references(&s.context);
  ASSERT_FALSE(s.context.mtlx_references.empty());
  const uint32_t mesh = s.token("Mesh");
  // Called twice: with no buffer it only returns the count, which sizes the vector for the second
  // call to fill.
  std::vector<int32_t> meshes(BrimUsdStage_prims_of_type(s.stage, mesh, nullptr, 0));
  BrimUsdStage_prims_of_type(s.stage, mesh, meshes.data(), uint32_t(meshes.size()));
  ASSERT_FALSE(meshes.empty());
  bool found = false;
  for (int32_t prim : meshes) {
    const int32_t index = BrimUsdWorld_bound_material(&s.context, prim, nullptr);
    // Unbound meshes are passed over; the final check on found keeps the test from passing when
    // all of them are.
    if (index < 0) continue;
    const BrimUsdMaterialSlot& slot = s.context.material_slots[size_t(index)];
    EXPECT_EQ(slot.prim, -1);
    // The document has to lie in the stage's own folder. The path is normalized first, so that a
    // different spelling of that folder does not count as a difference.
    EXPECT_EQ(BrimUsdPath_dirname(slot.document), BrimUsdPath_dirname(BrimUsdPath_normalize(path.c_str())));
    // "Rook_mat.mtlx" is 13 characters long, so this compares the file name at the end of the
    // document's path.
    EXPECT_EQ(slot.document.substr(slot.document.size() - 13), "Rook_mat.mtlx");
    if (slot.material_name == "M_Rook_B") found = true;
  }
  EXPECT_TRUE(found) << "the Black variant binds </Rook/Materials/M_Rook_B>";
}

}  // namespace
}  // namespace brim
