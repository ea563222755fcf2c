/*
 * Each test writes small usda layers into its own ComposeFolder, composes the root through
 * ComposedStage, and checks the prim, property and prototype records that come out. Composition
 * runs in the ComposedStage constructor, so sublayers and referenced assets must be on disk before
 * it, and composed is asserted before any record is read. Serial and pooled runs are compared
 * through dump(), which turns a whole stage into text. The cancellation and deep chain tests drive
 * brimusd::Stage by hand instead, in the order apply options, open the root layer, run, because
 * they need to see a failed run or choose the thread it runs on.
 */
#include <atomic>
#include <string>
#include <thread>

#include <pthread.h>

#include <gtest/gtest.h>

#include "usd/compose/compose_fixture.h"

namespace brim {
namespace {

// A layer with only a header still yields one record, the pseudo-root at index 0 with path id 0.
// Its flags are compared for equality, so a further flag set by default would fail here.
// subtree_size counts the prim itself, hence 1 and not 0.
TEST(UsdComposeRecords, EmptyRootLayerGivesOnlyThePseudoRoot) {
  ComposeFolder f("empty");
  ComposedStage s(f.put("root.usda", "#usda 1.0\n"));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  ASSERT_EQ(s.stage->prims.size(), 1u);
  const BrimUsdPrim& p = s.stage->prims[0];
  EXPECT_EQ(p.path, 0u);
  EXPECT_EQ(p.specifier, kBrimUsdSpecifierDef);
  EXPECT_EQ(p.flags, kBrimUsdPrimActive | kBrimUsdPrimDefined | kBrimUsdPrimLoaded);
  EXPECT_EQ(p.subtree_size, 1u);
  EXPECT_EQ(p.property_count, 0u);
  EXPECT_EQ(s.stage->stage_tree_prim_count, 1u);
}

// Bytewise order puts capitals before small letters, so B (0x42) precedes a (0x61), and a precedes
// ab because a prefix sorts before the longer name. The authored order b, ab, a, B is the exact
// reverse, so a list left unsorted cannot pass.
TEST(UsdComposeRecords, PropertiesSortBytewiseAndCarryTheirFlags) {
  ComposeFolder f("property_order");
  f.put("sub.usda", "#usda 1.0\nover \"P\" { float a.timeSamples = { 1: 2 } }\n");
  ComposedStage s(f.put("root.usda",
                        "#usda 1.0\n(\n  subLayers = [@./sub.usda@]\n)\n"
                        "def \"P\" {\n  custom double b = 1\n  uniform token ab = \"x\"\n  float a\n  rel B = </P>\n}\n"));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  const BrimUsdPrim* p = s.prim_record("/P");
  ASSERT_EQ(p->property_count, 4u);
  std::string names;
  for (uint32_t k = 0; k < 4; ++k) names += s.token(s.stage->properties[p->first_property + k].name) + " ";
  EXPECT_EQ(names, "B a ab b ");
  const BrimUsdProperty* a = s.property("/P", "a");
  // Both layers speak about a: root.usda declares it without a value and sub.usda adds a time
  // sample. The flags therefore combine what the opinions hold, showing time samples from the
  // weaker layer and no default, since neither layer gives one.
  EXPECT_EQ(a->opinion_count, 2u);
  EXPECT_EQ(a->flags, kBrimUsdPropAttribute | kBrimUsdPropHasTimeSamples);
  EXPECT_EQ(s.token(a->type_name), "float");
  EXPECT_NE(a->value_type, 0u);
  EXPECT_EQ(s.property("/P", "b")->flags, kBrimUsdPropAttribute | kBrimUsdPropCustom | kBrimUsdPropHasDefault);
  EXPECT_EQ(s.property("/P", "ab")->flags, kBrimUsdPropAttribute | kBrimUsdPropUniform | kBrimUsdPropHasDefault);
  EXPECT_EQ(s.property("/P", "B")->flags, kBrimUsdPropRelationship | kBrimUsdPropHasTargets);
}

// The stronger layer writes __AnyType__ on both prims, which counts as having no type opinion. P
// then takes Sphere from the sublayer, while Q finds no type there either and ends with type_name
// 0, the value for an untyped prim.
TEST(UsdComposeRecords, AnyTypeLetsAWeakerTypeThrough) {
  ComposeFolder f("any_type");
  f.put("sub.usda", "#usda 1.0\ndef Sphere \"P\" {}\ndef \"Q\" {}\n");
  ComposedStage s(f.put("root.usda", "#usda 1.0\n(\n  subLayers = [@./sub.usda@]\n)\n"
                                     "def __AnyType__ \"P\" {}\ndef __AnyType__ \"Q\" {}\n"));
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.type_of("/P"), "Sphere");
  EXPECT_EQ(s.stage->prims[s.prim("/Q")].type_name, 0u);
}

// Being defined needs the whole chain of ancestors: D is written as def, yet it stays undefined
// because its parent O has only an over. A class does count as defining, so K under C is defined,
// and it takes the abstract flag from its parent.
TEST(UsdComposeRecords, OverOnlyPrimsAreNotDefinedNorTheirChildren) {
  ComposeFolder f("over_only");
  ComposedStage s(f.put("root.usda", "#usda 1.0\nover \"O\" { def \"D\" {} }\nclass \"C\" { def \"K\" {} }\n"));
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.prim_record("/O")->specifier, kBrimUsdSpecifierOver);
  EXPECT_FALSE(s.flags_of("/O") & kBrimUsdPrimDefined);
  EXPECT_FALSE(s.flags_of("/O/D") & kBrimUsdPrimDefined);
  EXPECT_TRUE(s.flags_of("/C/K") & kBrimUsdPrimAbstract);
  EXPECT_TRUE(s.flags_of("/C/K") & kBrimUsdPrimDefined);
}

// Merging starts from the weakest layer's names, b a, and appends the names that a stronger layer
// adds. The a in the root layer is already present and keeps its place, so only c is appended,
// giving b a c. The reorder statement acts on this merged list: c moves ahead of b, and the
// unnamed a stays behind b, giving c b a.
TEST(UsdComposeStageTree, ChildNamesMergeWeakToStrongThenReorder) {
  ComposeFolder f("child_order");
  f.put("sub.usda", "#usda 1.0\nover \"P\" { def \"b\" {}\n def \"a\" {} }\n");
  const std::string plain = f.put("plain.usda", "#usda 1.0\n(\n  subLayers = [@./sub.usda@]\n)\n"
                                                "def \"P\" { def \"c\" {}\n def \"a\" {} }\n");
  const std::string ordered = f.put("ordered.usda", "#usda 1.0\n(\n  subLayers = [@./sub.usda@]\n)\n"
                                                    "def \"P\" {\n reorder nameChildren = [\"c\", \"b\"]\n"
                                                    " def \"c\" {}\n def \"a\" {} }\n");
  ComposedStage s(plain);
  ASSERT_TRUE(s.composed);
  EXPECT_EQ(s.children_of("/P"), "b a c");
  ComposedStage t(ordered);
  ASSERT_TRUE(t.composed);
  t.check_invariants();
  EXPECT_EQ(t.children_of("/P"), "c b a");
}

// K is authored under the inactive prim but gets no record at all, so the lookup gives -1, and A
// counts only itself in its subtree.
TEST(UsdComposeStageTree, InactivePrimIsALeaf) {
  ComposeFolder f("inactive");
  ComposedStage s(f.put("root.usda", "#usda 1.0\ndef \"A\" (active = false) { def \"K\" {} }\n"));
  ASSERT_TRUE(s.composed);
  EXPECT_FALSE(s.flags_of("/A") & kBrimUsdPrimActive);
  EXPECT_EQ(s.prim_record("/A")->subtree_size, 1u);
  EXPECT_EQ(s.prim("/A/K"), -1);
}

// Writes asset.usda and a root whose World has the given number of instanceable children C0, C1
// and so on, each referencing the asset through its defaultPrim. With extra_offsets, child i gets
// layer offset extra_offsets[i], so the array needs at least that many entries; null leaves the
// offset out and makes the children's references identical. Returns the path of the root layer.
std::string world_with_references(const ComposeFolder& f, int children, const char* extra_offsets[] = nullptr) {
  f.put("asset.usda", "#usda 1.0\n(\n  defaultPrim = \"Asset\"\n)\n"
                      "def Xform \"Asset\" { double r = 1\n def Sphere \"Ball\" { double radius = 2 } }\n");
  std::string text = "#usda 1.0\ndef Xform \"World\" {\n";
  for (int i = 0; i < children; ++i) {
    text += "  def \"C" + std::to_string(i) + "\" (instanceable = true\n references = @./asset.usda@" +
            (extra_offsets ? std::string(" (offset = ") + extra_offsets[i] + ")" : std::string()) + ") {}\n";
  }
  return f.put("root.usda", text + "}\n");
}

TEST(UsdComposeStageTree, FiveChildrenInParallelEqualThreadingModeOne) {
  ComposeFolder f("five_children");
  const std::string root = world_with_references(f, 5);
  // Prototypes are turned off in both runs so that every child keeps its own Ball in the stage
  // tree. With them on, the five equal children would be leaves sharing one prototype, and the
  // parallel part would have little to compose.
  const BrimUsdStageOptions serial = compose_options(kBrimUsdThreadingSerial, kBrimUsdStageNoPrototypes);
  const BrimUsdStageOptions pool = compose_options(0, kBrimUsdStageNoPrototypes);
  ComposedStage a(root, &serial), b(root, &pool);
  ASSERT_TRUE(a.composed && b.composed);
  a.check_invariants();
  b.check_invariants();
  EXPECT_EQ(b.children_of("/World"), "C0 C1 C2 C3 C4");
  EXPECT_EQ(a.dump(), b.dump());
}

// Five groups of 150 children: each parallel prim splits its children into
// runs of two or three, and runs hold instances of four prototypes, inactive
// prims, prims with children of their own (composed in parallel again one
// level down) and, in G1, three neighbours relocated away into G3, so a run
// can compose no child at all. Only M12 comes back, from its reference alone:
// the moved prims' own opinions (instanceable among them) stay behind.
TEST(UsdComposeStageTree, RunsOfChildrenEqualThreadingModeOneWorkerCount) {
  ComposeFolder f("runs_of_children");
  f.put("asset.usda", "#usda 1.0\n(\n  defaultPrim = \"Asset\"\n)\n"
                      "def Xform \"Asset\" { double r = 1\n def Sphere \"Ball\" { double radius = 2 } }\n");
  // By the rules below, C10 is a plain prim with a child, C11 an inactive one and C12 an instance.
  // The three relocated neighbours thus cover each kind of child.
  std::string text = "#usda 1.0\n(\n  relocates = { </World/G1/C10>: </World/G3/M10>, </World/G1/C11>: </World/G3/M11>,"
                     " </World/G1/C12>: </World/G3/M12> }\n)\ndef Xform \"World\" {\n";
  constexpr int kGroups = 5, kChildren = 150;
  for (int g = 0; g < kGroups; ++g) {
    text += " def Xform \"G" + std::to_string(g) + "\" {\n";
    for (int i = 0; i < kChildren; ++i) {
      const std::string name = "C" + std::to_string(i);
      if (i % 3 == 0) {
        // The offset is the only thing that differs between these references, and i % 4 takes the
        // values 0 to 3, so 750 instances over five groups fall into four prototypes.
        text += "  def \"" + name + "\" (instanceable = true\n references = @./asset.usda@ (offset = " +
                std::to_string(i % 4) + ")) {}\n";
      } else if (i % 5 == 1) {
        text += "  def \"" + name + "\" (active = false) { def \"Hidden\" {} }\n";
      } else {
        // The value g * 1000 + i is different for each such prim, for example 3007 for C7 in G3,
        // so a child that lands in the wrong slot changes the dump even when the shape of the tree
        // stays right.
        text += "  def Xform \"" + name + "\" { double v = " + std::to_string(g * 1000 + i) + "\n";
        // C2 gets six children instead of one, so that a prim one level down has enough of them to
        // be split again.
        for (int k = 0; k < (i == 2 ? 6 : 1); ++k) text += "   def \"K" + std::to_string(k) + "\" {}\n";
        text += "  }\n";
      }
    }
    text += " }\n";
  }
  const std::string root = f.put("root.usda", text + "}\n");
  const BrimUsdStageOptions serial = compose_options(kBrimUsdThreadingSerial);
  const BrimUsdStageOptions pool = compose_options(0);
  ComposedStage a(root, &serial), b(root, &pool);
  ASSERT_TRUE(a.composed && b.composed);
  a.check_invariants();
  b.check_invariants();
  EXPECT_EQ(a.dump(), b.dump());
  EXPECT_EQ(b.stage->prototypes.size(), 4u);
  std::string g1, g3;
  for (int i = 0; i < kChildren; ++i) {
    // G1 loses C10 to C12, but G3 keeps its own prims of those names, because the relocates name
    // only paths under G1. M12 comes after G3's authored children.
    if (i < 10 || i > 12) g1 += (g1.empty() ? "C" : " C") + std::to_string(i);
    g3 += (g3.empty() ? "C" : " C") + std::to_string(i);
  }
  EXPECT_EQ(b.children_of("/World/G1"), g1);
  EXPECT_EQ(b.children_of("/World/G3"), g3 + " M12");
  EXPECT_EQ(b.children_of("/World/G3/M12"), "Ball");
  EXPECT_EQ(b.children_of("/World/G4/C2"), "K0 K1 K2 K3 K4 K5");
  EXPECT_EQ(b.children_of("/World/G4/C1"), "");
  // Per group 50 instances, 20 inactive leaves (i = 1 mod 5 but not 0 mod 3)
  // and 80 prims with one child, C2 with six; G1 loses C10 with its child,
  // C11 and C12, and G3 gains M12 with its Ball.
  const size_t tree = 1 + 1 + kGroups * (1 + 50 + 20 + 80 * 2 + 5) - 4 + 2;
  // One group holds 1 + 50 + 20 + 160 + 5 = 236 prims, so the total is 2 + 5 * 236 - 4 + 2 = 1180.
  // An instance counts as one prim, and the prims of the four prototypes are not part of this
  // count.
  EXPECT_EQ(b.stage->stage_tree_prim_count, tree);
}

// Two children with the same reference and offset share one prototype. Prototype names count from
// 1 while the index stored in the instance counts from 0, so prototype 0 has the path
// /__Prototype_1.
TEST(UsdComposePrototypes, EqualInstancesShareOnePrototype) {
  ComposeFolder f("shared");
  ComposedStage s(world_with_references(f, 2));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  ASSERT_EQ(s.stage->prototypes.size(), 1u);
  const BrimUsdPrototype& p = s.stage->prototypes[0];
  EXPECT_EQ(s.path_text(p.path), "/__Prototype_1");
  ASSERT_EQ(p.instances.size(), 2u);
  EXPECT_EQ(uint32_t(s.prim("/World/C0")), p.instances[0]);
  EXPECT_EQ(uint32_t(s.prim("/World/C1")), p.instances[1]);
  for (const char* c : {"/World/C0", "/World/C1"}) {
    // An instance is a leaf of the stage tree: its own record has no children, and Ball is found
    // only below the prototype root. That root has parent -1, since it hangs under no prim of the
    // stage.
    const BrimUsdPrim* i = s.prim_record(c);
    EXPECT_EQ(i->prototype, 0);
    EXPECT_EQ(i->subtree_size, 1u);
    EXPECT_EQ(i->child_count, 0u);
    EXPECT_TRUE(i->flags & kBrimUsdPrimInstance);
  }
  const BrimUsdPrim& root = s.stage->prims[p.root];
  EXPECT_TRUE(root.flags & kBrimUsdPrimPrototypeRoot);
  EXPECT_EQ(root.parent, -1);
  EXPECT_EQ(s.children_of("/__Prototype_1"), "Ball");
  EXPECT_TRUE(s.flags_of("/__Prototype_1/Ball") & kBrimUsdPrimInPrototype);
  EXPECT_EQ(s.value("/__Prototype_1/Ball", "radius"), "2");
  EXPECT_EQ(s.stage->stage_tree_prim_count, 4u);  // pseudo-root, World, two instances
}

// The asset is the same for both children and only the time offset differs, 0 against 5. That is
// enough to keep them apart, because values under the two would be read at different times.
TEST(UsdComposePrototypes, DifferentOffsetsSplitPrototypes) {
  ComposeFolder f("split");
  const char* offsets[] = {"0", "5"};
  ComposedStage s(world_with_references(f, 2, offsets));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  ASSERT_EQ(s.stage->prototypes.size(), 2u);
  EXPECT_EQ(s.path_text(s.stage->prototypes[1].path), "/__Prototype_2");
  EXPECT_EQ(s.prim_record("/World/C1")->prototype, 1);
}

// With the flag set, the same scene composes each child where it stands: Ball appears under C0
// itself and C0 is not marked as an instance.
TEST(UsdComposePrototypes, NoPrototypesFlagComposesInPlace) {
  ComposeFolder f("flag_one");
  const BrimUsdStageOptions o = compose_options(0, kBrimUsdStageNoPrototypes);
  ComposedStage s(world_with_references(f, 2), &o);
  ASSERT_TRUE(s.composed);
  EXPECT_TRUE(s.stage->prototypes.empty());
  EXPECT_EQ(s.children_of("/World/C0"), "Ball");
  EXPECT_FALSE(s.flags_of("/World/C0") & kBrimUsdPrimInstance);
}

// Two separate flags are involved: Instanceable records what was authored, while Instance means
// that the prim really uses a prototype. Local has opinions only from the root layer stack, with
// no arc to share, so it keeps its child in place. Off has a reference but is inactive, which
// makes it a plain leaf.
TEST(UsdComposePrototypes, RootStackOnlyAndInactiveInstanceablesAreNotInstances) {
  ComposeFolder f("not_instances");
  f.put("asset.usda", "#usda 1.0\ndef \"Asset\" { def \"K\" {} }\n");
  ComposedStage s(f.put("root.usda", "#usda 1.0\ndef \"Local\" (instanceable = true) { def \"K\" {} }\n"
                                     "def \"Off\" (instanceable = true\n active = false\n"
                                     " references = @./asset.usda@</Asset>) {}\n"));
  ASSERT_TRUE(s.composed);
  EXPECT_TRUE(s.stage->prototypes.empty());
  EXPECT_EQ(s.children_of("/Local"), "K");
  EXPECT_TRUE(s.flags_of("/Local") & kBrimUsdPrimInstanceable);
  EXPECT_FALSE(s.flags_of("/Off") & kBrimUsdPrimInstance);
  EXPECT_EQ(s.prim_record("/Off")->subtree_size, 1u);
}

// B is an instance of Branch, and inside that prototype L is itself an instanceable reference. L's
// record lives under /__Prototype_1 and points to prototype 1, so an instance can be found in a
// prototype as well as in the stage tree. The outer prototype is numbered first.
TEST(UsdComposePrototypes, InstanceInsideAPrototypeGetsAFurtherPrototype) {
  ComposeFolder f("nested");
  f.put("leaf.usda", "#usda 1.0\ndef \"Leaf\" { def \"Tip\" {} }\n");
  f.put("branch.usda", "#usda 1.0\ndef \"Branch\" {\n"
                       "  def \"L\" (instanceable = true\n references = @./leaf.usda@</Leaf>) {}\n}\n");
  ComposedStage s(f.put("root.usda", "#usda 1.0\ndef \"B\" (instanceable = true\n"
                                     " references = @./branch.usda@</Branch>) {}\n"));
  ASSERT_TRUE(s.composed);
  s.check_invariants();
  ASSERT_EQ(s.stage->prototypes.size(), 2u);
  EXPECT_EQ(s.prim_record("/B")->prototype, 0);
  EXPECT_EQ(s.prim_record("/__Prototype_1/L")->prototype, 1);
  EXPECT_EQ(s.children_of("/__Prototype_2"), "Tip");
}

TEST(UsdComposeStageTree, CancellationKeepsThePrimsComposedSoFar) {
  ComposeFolder f("cancel");
  std::string text = "#usda 1.0\ndef \"World\" {\n";
  for (int i = 0; i < 50; ++i) text += "  def \"C" + std::to_string(i) + "\" { def \"K\" {} }\n";
  const std::string root = f.put("root.usda", text + "}\n");
  // The counter is static because a lambda without captures can use it and still convert to a
  // plain callback. It is set to zero on the next line, since a static keeps its value if the test
  // is repeated in one process.
  static std::atomic<int> calls;
  calls = 0;
  BrimUsdStageOptions o = compose_options(kBrimUsdThreadingSerial);
  // user_data arrives as limit. With 20, the calls numbered 0 to 19 return 0 and let composition
  // go on; the next one returns 1 and each later call does too, so the request to stop is never
  // withdrawn.
  o.cancel_callback = [](uint64_t limit) { return calls.fetch_add(1) >= int(limit) ? 1 : 0; };
  o.user_data = 20;
  brimusd::Stage stage;
  BrimUsdStage_apply_options(&stage, &o);
  ASSERT_EQ(BrimUsdLayer_open(&stage, root, 1), 0);
  EXPECT_FALSE(BrimUsdCompose_run(&stage));
  // The complete stage would have 102 prims: the pseudo-root, World, and 50 children with one K
  // each. A stopped run must lie between the bounds, and the path lookup must still match the prim
  // array entry for entry.
  EXPECT_GT(stage.prims.size(), 2u);
  EXPECT_LT(stage.prims.size(), 1u + 1u + 100u);
  EXPECT_EQ(stage.prim_by_path.size(), stage.prims.size());
}

// The deepest chains compose without growing the thread's stack.
TEST(UsdComposeStageTree, TwoThousandLevelChainOnASmallStack) {
  ComposeFolder f("deep_chain");
  constexpr int kDepth = 2000;
  std::string text = "#usda 1.0\n";
  for (int i = 0; i < kDepth; ++i) text += "def \"L" + std::to_string(i) + "\" {\n";
  text += "double r = 1\n";
  for (int i = 0; i < kDepth; ++i) text += "}\n";
  f.put("asset.usda", text);
  // Top takes the place of L0, so the 2000 levels of the asset become Top followed by L1 to L1999.
  const std::string root = f.put("root.usda", "#usda 1.0\ndef \"Top\" (references = @./asset.usda@</L0>) {}\n");
  // The usda reader nests on the thread's stack, so the layers load here
  // first; composition then finds them in the layer cache.
  const BrimUsdStageOptions o = compose_options(kBrimUsdThreadingSerial);
  brimusd::Stage stage;
  BrimUsdStage_apply_options(&stage, &o);
  ASSERT_EQ(BrimUsdLayer_open(&stage, root, 1), 0);
  BrimUsdStage_prefetch_layers(&stage, 0);
  ASSERT_EQ(stage.layer_count(), 2u);
  // Carries the stage into the thread and the result back out. It lives on this test's stack, so
  // the thread must be joined before composed is read and before the test returns.
  struct Run {
    brimusd::Stage* stage;
    bool composed = false;
  } run{&stage};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB over 2000 levels leaves about 131 bytes a level, too little for a walk that makes a
  // nested call for each level. Recursion by depth would overflow here.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  Run* r = static_cast<Run*>(arg);
                  r->composed = BrimUsdCompose_run(r->stage);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.composed);
  EXPECT_EQ(stage.prims.size(), size_t(kDepth) + 1);  // pseudo-root, Top, L1 ... L1999
  ASSERT_FALSE(stage.prims.empty());
  // Records are stored parent before child, so the last one in this single chain is the deepest.
  // Top has depth 1 and L1 depth 2, which puts L1999 at 2000; the path node and the prim record
  // must agree on it.
  EXPECT_EQ(BrimUsdPaths_node(&stage.tables->paths, stage.prims.back().path)->depth, kDepth);
  EXPECT_EQ(stage.prims.back().depth, uint32_t(kDepth));
  EXPECT_EQ(stage.prims[1].subtree_size, uint32_t(kDepth));
}

}  // namespace
}  // namespace brim
