// Finishing a writer: the instancing decision, the layouts and their files,
// the layer metadata, failures and what they leave on disk.
#include <gtest/gtest.h>

#include "end_fixture.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_paths.h"

namespace brim_usdw {
namespace {

// Holds copies of two results of the lowering so that they outlive it. disposition is indexed by
// prim handle, and groups maps a parent's handle to the instances gathered under it. In these
// tests 1 marks a member of a group, 2 an instance under mode 3, and 0 an instance left out of
// both.
struct Decision {
  std::vector<uint8_t> disposition;
  std::unordered_map<uint32_t, std::vector<uint32_t>> groups;
};

// Runs only the preparing step and never ends the writer, so no layer is written and the writer
// still belongs to the caller, who has to free it.
Decision Decide(BrimUsdWriter* w) {
  Lowering l;
  BrimUsdWriter_prepare_lowering(w, &l, "/Root");
  return {l.disposition, l.instance_groups};
}

// Each case builds a fresh writer, decides, and compares every member's disposition. In mode 0
// with target 0 the line runs between 63 and 64 instances. A hidden instance counts toward that
// number but does not join: 64 instances with the first hidden still group, and the group holds
// the other 63. Target 1 leaves even 1000 alone in mode 0, while mode 2 groups a single instance.
TEST(UsdwFinish, InstancingTable) {
  struct Case {
    const char* name;
    int32_t target;
    uint32_t mode;
    uint32_t count;
    bool hide_first;
    bool grouped;      // one instancer group under the root
    // A hidden first member is worked out separately in the loop below, because its value differs
    // from this one when the others are grouped.
    uint8_t disposition;  // of the visible members
  } cases[] = {
      {"generic 64", 0, 0, 64, false, true, 1},   {"generic 63", 0, 0, 63, false, false, 0},
      {"generic 64 hidden", 0, 0, 64, true, true, 1}, {"maya 1000", 1, 0, 1000, false, false, 0},
      {"mode 2 one", 1, 2, 1, false, true, 1},    {"mode 2 hidden", 0, 2, 2, true, true, 1},
      {"mode 1", 0, 1, 100, false, false, 0},      {"mode 3", 0, 3, 5, true, false, 2},
  };
  for (const Case& c : cases) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.target = c.target;
    o.instancing = c.mode;
    BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/unused.usda", &o);
    const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
    const uint32_t table = BrimUsdWriter_add_prototype(w, "Table");
    std::vector<uint32_t> members;
    // Prototypes alternate, so a case with more than one instance mixes two of them under one
    // parent. This is what shows that groups form by parent and not by prototype.
    for (uint32_t i = 0; i < c.count; ++i)
      members.push_back(BrimUsdWriter_add_instance(w, 0, "I", i % 2 ? table : chair, nullptr));
    // Visibility is set straight on the prim's record; the handle returned by the add call is also
    // the index into prims.
    if (c.hide_first) w->prims[members[0]].visible = 0;
    const Decision d = Decide(w);
    // Handle 0 stands for the root as a parent, the same 0 that was passed when the instances were
    // added.
    const auto g = d.groups.find(0);
    EXPECT_EQ(g != d.groups.end(), c.grouped) << c.name;
    std::vector<uint32_t> want;
    for (size_t i = 0; i < members.size(); ++i) {
      const bool hidden = c.hide_first && i == 0;
      // Hiding only takes a member out of a group. With disposition 1 the hidden one drops to 0,
      // but under mode 3 it keeps 2 like its visible siblings.
      const uint8_t expected = hidden && c.disposition == 1 ? 0 : c.disposition;
      EXPECT_EQ(d.disposition[members[i]], expected) << c.name << " member " << i;
      if (expected == 1) want.push_back(members[i]);
    }
    // Members of mixed prototypes form one group, in handle order.
    if (g != d.groups.end()) {
      EXPECT_EQ(g->second, want) << c.name;
    }
    BrimUsdWriter_free(w);
  }
}

// With the threshold lowered to 2, parents are judged one by one. Room and the Chair prototype
// hold two instances each and get a group, while the root holds only Lone and gets none, although
// the scene has five instances in all.
TEST(UsdwFinish, GroupsFormUnderEveryParentAndTheThresholdOption) {
  BrimUsdWriterOptions o = UsdaOptions();
  o.point_instancer_threshold = 2;
  BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/unused.usda", &o);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  const uint32_t room = BrimUsdWriter_add_prim(w, 0, "Room", "Xform", nullptr);
  const uint32_t a = BrimUsdWriter_add_instance(w, room, "A", chair, nullptr);
  const uint32_t lone = BrimUsdWriter_add_instance(w, 0, "Lone", chair, nullptr);
  // Added after Lone on purpose: A and B are not neighbours in handle order, so a group has to be
  // gathered by parent and not from a run of handles.
  const uint32_t b = BrimUsdWriter_add_instance(w, room, "B", chair, nullptr);
  // Chair holds instances of itself here. That cycle does not keep the groups from forming in the
  // preparing step; ending such a writer is what fails, as the self-instancing test further down
  // shows.
  const uint32_t in_proto = BrimUsdWriter_add_instance(w, chair, "C", chair, nullptr);
  const uint32_t in_proto2 = BrimUsdWriter_add_instance(w, chair, "D", chair, nullptr);
  const Decision d = Decide(w);
  // Exactly two entries means that a parent below the threshold has no entry at all, not an empty
  // one.
  ASSERT_EQ(d.groups.size(), 2u);
  EXPECT_EQ(d.groups.at(room), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(d.groups.at(chair), (std::vector<uint32_t>{in_proto, in_proto2}));
  EXPECT_EQ(d.disposition[lone], 0);
  BrimUsdWriter_free(w);
}

// While point instancers are not written, their members come back as native
// instances, after the other children.
TEST(UsdwFinish, InstancerMembersThatCannotBeTakenComeBackAsNativeInstances) {
  const std::string dir = EndFolder("members");
  BrimUsdWriterOptions o = UsdaOptions();
  // Mode 2 asks for an instancer at any count, so both instances are candidates and only their
  // transforms decide which one is taken.
  o.instancing = 2;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  // The second row (1,1,0) leans toward x, which makes this a shear. A point instancer stores
  // position, orientation and scale for each instance and cannot express it, so B has to stay a
  // prim with its full matrix. The translation, 3 along x, sits in the last row.
  const float sheared[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  BrimUsdWriter_add_instance(w, 0, "A", chair, t);
  BrimUsdWriter_add_prim(w, 0, "Instancer", "Xform", nullptr);
  BrimUsdWriter_add_instance(w, 0, "B", chair, sheared);
  BrimUsdWriteStats stats{};
  const std::string text = EndText(w, dir + "/s.usda", &stats);
  brim::UsdaTestLayer r(text);
  ASSERT_TRUE(r.ok) << r.error;
  // The instancer's name steps past the child prim that holds "Instancer".
  EXPECT_EQ(r.show("/Root", "primChildren"), "Token['Prototypes','Instancer','Instancer_1','B']");
  // The matrix must arrive unchanged, with the shear still in it.
  EXPECT_EQ(r.show("/Root/B.xformOp:transform", "default"), "Matrix4d:(1,0,0,0,1,1,0,0,0,0,1,0,3,0,0,1)");
  // A and B are split between the two counters: B is the one native instance, and A is held by the
  // one instancer.
  EXPECT_EQ(stats.native_instances, 1u);
  EXPECT_EQ(stats.point_instancers, 1u);
}

// A material and a prototype that nothing uses must leave no trace in the text, and the root prim
// must still carry its kind, type and layer metadata. Both rounds write to the same path, the
// second replacing the first.
TEST(UsdwFinish, EmptyWriterUnusedMaterialsAndMetadata) {
  const std::string dir = EndFolder("empty");
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // leave the loop's list without a single element type.
  for (const char* creator : {static_cast<const char*>(nullptr), "Me"}) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.creator = creator;
    BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
    BrimUsdMaterialDesc md;
    BrimUsdWriter_material_desc_init(&md);
    BrimUsdWriter_add_material(w, &md);
    BrimUsdWriter_add_prototype(w, "Unused");
    // The arguments are rate, start and end. A rate of 0 suppresses the whole range, so neither
    // the 10 nor the 20 reaches the layer.
    BrimUsdWriter_set_time_range(w, 0, 10, 20);
    BrimUsdWriteStats stats{};
    const std::string text = EndText(w, dir + "/s.usda", &stats);
    brim::UsdaTestLayer r(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.show("/", "primChildren"), "Token['Root']");
    EXPECT_EQ(r.show("/Root", "primChildren"), "absent");
    EXPECT_EQ(r.show("/Root", "kind"), "Token:'assembly'");
    EXPECT_EQ(r.show("/Root", "typeName"), "Token:'Xform'");
    EXPECT_EQ(r.show("/", "defaultPrim"), "Token:'Root'");
    EXPECT_EQ(r.show("/", "documentation"), "String:'Written by BrimUSD (Zarnwell BrimEngine)'");
    EXPECT_EQ(r.show("/", "startTimeCode"), "absent");
    EXPECT_EQ(r.show("/", "timeCodesPerSecond"), "absent");
    // A null creator falls back to BrimUSD, while a given one is written as it is. The check
    // searches the raw text rather than going through the reader.
    EXPECT_NE(text.find(std::string("string creator = \"") + (creator ? creator : "BrimUSD") + "\""),
              std::string::npos);
    EXPECT_EQ(text.find("Unused"), std::string::npos);
    EXPECT_EQ(stats.layers, 1u);
    // The scopes made and then left out still count as records.
    EXPECT_EQ(stats.prim_specs, 3u);
    // The file is read back in binary mode, so the text's size is the exact number of bytes on
    // disk and can be compared with the counter.
    EXPECT_EQ(stats.bytes, text.size());
  }
}

TEST(UsdwFinish, TimeRangeIsWrittenWhenItHasARate) {
  const std::string dir = EndFolder("time");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  // A start of 0 is a real value and must be written; only the rate decides whether the range
  // appears.
  BrimUsdWriter_set_time_range(w, 60, 0, 120);
  brim::UsdaTestLayer r(EndText(w, dir + "/s.usda"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.show("/", "timeCodesPerSecond"), "Double:60");
  EXPECT_EQ(r.show("/", "endTimeCode"), "Double:120");
  EXPECT_EQ(r.show("/", "startTimeCode"), "Double:0");
}

// Leg is added first but is reached only through Chair, so it comes second in the scope: Chair is
// found from the scene, then Leg from Chair's contents. The prototype that nothing reaches is left
// out.
TEST(UsdwFinish, PrototypesUsedFromOtherPrototypesComeInALaterPass) {
  const std::string dir = EndFolder("nested");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  const uint32_t leg = BrimUsdWriter_add_prototype(w, "Leg");
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  BrimUsdWriter_add_prototype(w, "Unused");
  BrimUsdWriter_add_instance(w, chair, "L", leg, nullptr);
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  brim::UsdaTestLayer r(EndText(w, dir + "/s.usda"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.show("/Root/Prototypes", "primChildren"), "Token['Chair','Leg']");
  EXPECT_EQ(r.show("/Root/Prototypes/Leg", "kind"), "Token:'component'");
  EXPECT_EQ(r.show("/Root/Prototypes/Leg", "typeName"), "Token:'Xform'");
  // The nested instance refers to the shared Leg beside Chair, not to a copy inside it.
  EXPECT_EQ(r.show("/Root/Prototypes/Chair/L", "references"), "listop prepend=[@@</Root/Prototypes/Leg>]");
}

// With layout 1 the prototype moves to its own layer in an assets folder beside the main one, and
// takes along the material its mesh binds. Both files are read back, since each has to stand as a
// layer by itself.
TEST(UsdwFinish, AssetsLayoutFiles) {
  const std::string dir = EndFolder("assets");
  BrimUsdWriterOptions o = UsdaOptions();
  o.layout = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/scene.usda").c_str(), &o);
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  md.name = "Wood";
  const uint32_t wood = BrimUsdWriter_add_material(w, &md);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  QuadData q;
  BrimUsdMeshDesc d = QuadDesc(q);
  d.material = wood;
  BrimUsdWriter_add_mesh(w, chair, "Geom", &d, nullptr);
  BrimUsdWriter_add_prim(w, chair, "After", "Xform", nullptr);
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  BrimUsdWriteStats stats{};
  const std::string text = EndText(w, dir + "/scene.usda", &stats);
  ASSERT_TRUE(FileExists(dir + "/assets/Chair.usda"));
  const std::string chair_text = FileText(dir + "/assets/Chair.usda");
  brim::UsdaTestLayer main(text), asset(chair_text);
  ASSERT_TRUE(main.ok && asset.ok) << main.error << asset.error;
  EXPECT_EQ(main.show("/Root", "primChildren"), "Token['C']");  // no scopes in use
  // The Materials scope comes last, even after a child that was added later than the mesh using
  // the material.
  EXPECT_EQ(asset.show("/Chair", "primChildren"), "Token['Geom','After','Materials']");
  // The binding has to point inside the asset layer, because the path of a material in the main
  // layer would mean nothing there.
  EXPECT_EQ(asset.show("/Chair/Geom.material:binding", "targetPaths"), "listop! explicit=[</Chair/Materials/Wood>]");
  EXPECT_EQ(asset.show("/", "upAxis"), "Token:'Y'");
  EXPECT_EQ(stats.layers, 2u);
  // The counters cover the main layer and the asset layer together.
  EXPECT_EQ(stats.bytes, text.size() + chair_text.size());
}

TEST(UsdwFinish, AnAssetsFolderThatCannotBeMadeWritesNothing) {
  const std::string dir = EndFolder("no_assets");
  // The temporary stream closes at the end of this statement, so a plain file already holds the
  // name when the writer tries to make the folder.
  std::ofstream(dir + "/assets") << "a file where the folder goes";
  BrimUsdWriterOptions o = UsdaOptions();
  o.layout = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/scene.usda").c_str(), &o);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  // Null is accepted for the stats, on failure here and on success in other tests.
  EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 0);
  // The message names the absolute folder, which depends on where the tests run, so the expected
  // text is built with the writer's own path helpers.
  const std::string folder = BrimUsdWriter_path_parent(BrimUsdWriter_absolute_path((dir + "/scene.usda").c_str()));
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()), "BrimUsdWriter: cannot create " + folder + "/assets");
  // The folder is made before the main layer is written, which is why this failure leaves no scene
  // file behind.
  EXPECT_FALSE(FileExists(dir + "/scene.usda"));
}

// The main layer is written before the asset layers, and a later failure does not remove it. A
// caller that gets 0 back may therefore still find a scene file whose assets are incomplete.
TEST(UsdwFinish, FilesWrittenBeforeAFailingOneStay) {
  const std::string dir = EndFolder("partial");
  std::filesystem::create_directories(dir + "/assets/Chair.usda");  // a folder where the layer goes
  BrimUsdWriterOptions o = UsdaOptions();
  o.layout = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/scene.usda").c_str(), &o);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  BrimUsdWriteStats stats{};
  // A marker value that a real run would not give. Finding it again after the failure shows that
  // the caller's stats are filled only on success.
  stats.layers = 77;
  EXPECT_EQ(BrimUsdWriter_end(w, &stats), 0);
  EXPECT_NE(std::string(BrimUsdWriter_last_error()).find("Chair.usda"), std::string::npos)
      << BrimUsdWriter_last_error();
  EXPECT_TRUE(FileExists(dir + "/scene.usda"));
  EXPECT_EQ(stats.layers, 77u);
}

// With null options the path's extension picks the format: .usdc gives a bare crate and .usdz a
// package around one. The crate written first serves as the expected content of the package, so
// the same empty scene must give the same bytes both times.
TEST(UsdwFinish, UsdcAndUsdzAreWritten) {
  const std::string dir = EndFolder("crate");
  BrimUsdWriter* c = BrimUsdWriter_begin((dir + "/s.usdc").c_str(), nullptr);
  EXPECT_EQ(BrimUsdWriter_end(c, nullptr), 1) << BrimUsdWriter_last_error();
  const std::string crate = FileText(dir + "/s.usdc");
  EXPECT_EQ(crate.substr(0, 8), "PXR-USDC");
  // One member "s.usdc" (6 bytes of name): its data at 64, the same bytes.
  BrimUsdWriter* z = BrimUsdWriter_begin((dir + "/s.usdz").c_str(), nullptr);
  EXPECT_EQ(BrimUsdWriter_end(z, nullptr), 1) << BrimUsdWriter_last_error();
  const std::string package = FileText(dir + "/s.usdz");
  EXPECT_EQ(package.substr(0, 4), std::string("PK\x03\x04", 4));
  // A zip local header has 30 fixed bytes, followed by the member's name.
  EXPECT_EQ(package.substr(30, 6), "s.usdc");
  // Header and name end at 30 + 6 = 36, and padding fills the gap up to 64, since usdz wants each
  // member's data on a 64-byte boundary. Finding the crate's bytes unchanged also shows that the
  // member is stored without compression.
  EXPECT_EQ(package.substr(64, crate.size()), crate);
  // After the data come the central directory entry, 46 bytes plus the 6 of the name, and the
  // 22-byte end record, with nothing else between or behind them.
  EXPECT_EQ(package.size(), 64 + crate.size() + 46 + 6 + 22);
  EXPECT_EQ(BrimUsdWriter_end(nullptr, nullptr), 0);
  EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_end: null writer");
}

TEST(UsdwFinish, PathHelpers) {
  EXPECT_EQ(BrimUsdWriter_path_parent("/out/scene.usda"), "/out");
  EXPECT_EQ(BrimUsdWriter_path_parent("scene.usda"), ".");
  EXPECT_EQ(BrimUsdWriter_path_parent("/scene.usda"), "");
  // Backslashes count as separators and come back as forward slashes.
  EXPECT_EQ(BrimUsdWriter_path_parent("C:\\out\\scene.usda"), "C:/out");
  // Only the last extension is cut, and a dot in a folder's name, as in the next check, is not
  // taken for one.
  EXPECT_EQ(BrimUsdWriter_path_stem("/out/scene.v2.usda"), "scene.v2");
  EXPECT_EQ(BrimUsdWriter_path_stem("/out.d/scene"), "scene");
  const std::string abs = BrimUsdWriter_absolute_path("a\\b.usda");
  EXPECT_EQ(abs.find('\\'), std::string::npos);
  // Only the tail is compared, 7 characters, because the front depends on the working directory.
  EXPECT_EQ(abs.substr(abs.size() - 7), "/b.usda");
  const std::string dir = EndFolder("mkdir");
  EXPECT_TRUE(BrimUsdWriter_create_directory(dir + "/x"));
  // A folder that already exists counts as success, so writing again into the same place does not
  // fail.
  EXPECT_TRUE(BrimUsdWriter_create_directory(dir + "/x"));
  EXPECT_FALSE(BrimUsdWriter_create_directory(dir + "/y/z"));  // one level only
}

// ---------------------------------------------------------------- mends

TEST(UsdwFinishMends, APrototypeThatInstancesItselfFailsBeforeAnyFile) {
  const std::string dir = EndFolder("self");
  // The first round is the direct cycle, A inside A. The second goes A to B to A and must give the
  // same message, naming A, the prototype the scene enters by.
  for (bool through_other : {false, true}) {
    BrimUsdWriterOptions o = UsdaOptions();
    // Mode 3 copies a prototype's contents to each place it is used, so a prototype that contains
    // itself would have no finite result and must be refused.
    o.instancing = 3;
    BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
    const uint32_t a = BrimUsdWriter_add_prototype(w, "A");
    const uint32_t b = BrimUsdWriter_add_prototype(w, "B");
    if (through_other) {
      BrimUsdWriter_add_instance(w, a, "ToB", b, nullptr);
      BrimUsdWriter_add_instance(w, b, "ToA", a, nullptr);
    } else {
      BrimUsdWriter_add_instance(w, a, "Self", a, nullptr);
    }
    // Makes A reachable from the scene.
    BrimUsdWriter_add_instance(w, 0, "Top", a, nullptr);
    EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 0);
    EXPECT_STREQ(BrimUsdWriter_last_error(), "BrimUsdWriter_end: prototype A instances itself");
    EXPECT_FALSE(FileExists(dir + "/s.usda"));
  }
  // One prototype flattened twice side by side is no cycle.
  BrimUsdWriterOptions o = UsdaOptions();
  o.instancing = 3;
  // This writer succeeds and creates s.usda, so it has to come after the loop, which checks that
  // the same path does not exist.
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  const uint32_t leg = BrimUsdWriter_add_prototype(w, "Leg");
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  BrimUsdWriter_add_instance(w, chair, "L1", leg, nullptr);
  BrimUsdWriter_add_instance(w, chair, "L2", leg, nullptr);
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  w->prims[BrimUsdWriter_add_instance(w, 0, "Hidden", chair, nullptr)].visible = 0;
  brim::UsdaTestLayer r(EndText(w, dir + "/s.usda"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.show("/Root/C", "primChildren"), "Token['L1','L2']");
  // Only the outermost copy is marked as a component; the legs nested in it carry no kind.
  EXPECT_EQ(r.show("/Root/C", "kind"), "Token:'component'");
  EXPECT_EQ(r.show("/Root/C", "instanceable"), "absent");
  EXPECT_EQ(r.show("/Root/C/L1", "kind"), "absent");
  // A hidden instance is still written out, with its visibility turned off, rather than dropped.
  EXPECT_EQ(r.show("/Root/Hidden.visibility", "default"), "Token:'invisible'");
  EXPECT_EQ(r.show("/Root/C.visibility", "default"), "absent");
  EXPECT_EQ(r.show("/Root/Prototypes", "specifier"), "absent");
}

TEST(UsdwFinishMends, AttributesNamedLikeLoweredPropertiesFail) {
  const std::string dir = EndFolder("duplicate");
  const float f[3] = {1, 2, 3};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The three flags choose what the prim is given, and so which properties the lowering writes by
  // itself. For example, xformOpOrder collides through a transform sample alone, with no static
  // transform on the prim.
  struct Case {
    const char* attribute;
    bool mesh;
    bool transform;
    bool sample;
    const char* prim;
  } cases[] = {
      {"points", true, false, false, "/Root/M"},
      {"xformOp:transform", false, true, false, "/Root/M"},
      {"xformOpOrder", false, false, true, "/Root/M"},
      {"material:binding", true, false, false, "/Root/M"},
  };
  for (const Case& c : cases) {
    BrimUsdWriterOptions o = UsdaOptions();
    BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
    BrimUsdMaterialDesc md;
    BrimUsdWriter_material_desc_init(&md);
    BrimUsdWriter_add_material(w, &md);
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    // The handle of the material just added, the first in this writer. The material:binding case
    // depends on it, since without a binding there would be nothing to collide with.
    d.material = 1;
    const float* t = c.transform ? identity : nullptr;
    const uint32_t p = c.mesh ? BrimUsdWriter_add_mesh(w, 0, "M", &d, t) : BrimUsdWriter_add_prim(w, 0, "M", "Xform", t);
    if (c.sample) BrimUsdWriter_add_xform_sample(w, p, 1, identity);
    BrimUsdAttributeDesc a{};
    a.name = c.attribute;
    a.value_type = 3;
    a.data = f;
    a.count = 1;
    // Setting the attribute succeeds even with a colliding name; the clash is reported only when
    // the writer ends.
    ASSERT_EQ(BrimUsdWriter_set_attribute(w, p, &a), 1);
    EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 0) << c.attribute;
    EXPECT_EQ(std::string(BrimUsdWriter_last_error()),
              std::string("BrimUsdWriter: attribute ") + c.attribute + " duplicates a property of " + c.prim);
    EXPECT_FALSE(FileExists(dir + "/s.usda"));
  }
  // The same names where the lowering writes no such property are fine.
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  // No mesh, transform or sample this time, so both names are free for the caller's attributes.
  const uint32_t p = BrimUsdWriter_add_prim(w, 0, "P", "Xform", nullptr);
  BrimUsdAttributeDesc a{};
  a.name = "points";
  a.value_type = 3;
  a.data = f;
  a.count = 1;
  BrimUsdWriter_set_attribute(w, p, &a);
  a.name = "xformOp:transform";
  BrimUsdWriter_set_attribute(w, p, &a);
  EXPECT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
}

// In the assets layout a prototype's prims live in their own layer: a
// relationship there must not take an unrelated prim of its own layer that
// happens to sit at the same prim index.
TEST(UsdwFinishMends, RelationshipTargetsStayInTheirLayer) {
  const std::string dir = EndFolder("rel_layers");
  BrimUsdWriterOptions o = UsdaOptions();
  o.layout = 1;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  const uint32_t skel = BrimUsdWriter_add_prim(w, 0, "Skel", "Skeleton", nullptr);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  const uint32_t near = BrimUsdWriter_add_prim(w, chair, "Near", "Xform", nullptr);
  const uint32_t rig = BrimUsdWriter_add_prim(w, chair, "Rig", "SkelRoot", nullptr);
  // One target lives in the main layer and one in the asset layer. The calls below take the first,
  // both, or, through targets + 1, only the second.
  const uint32_t targets[2] = {skel, near};
  BrimUsdWriter_add_relationship(w, rig, "skel:skeleton", targets, 1);
  BrimUsdWriter_add_relationship(w, rig, "both", targets, 2);
  BrimUsdWriter_add_relationship(w, skel, "toProto", targets + 1, 1);
  // Without an instance Chair would be unused and would get no layer to look into.
  BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
  brim::UsdaTestLayer main(EndText(w, dir + "/s.usda"));
  brim::UsdaTestLayer asset(FileText(dir + "/assets/Chair.usda"));
  ASSERT_TRUE(main.ok && asset.ok) << main.error << asset.error;
  // /Skel is prim 2 of the main layer; prim 2 of the asset layer is /Chair/Near.
  EXPECT_EQ(asset.show("/Chair/Rig.skel:skeleton", "targetPaths"), "absent");
  // Targets are judged one at a time: the prim from the other layer is dropped and Near is kept.
  EXPECT_EQ(asset.show("/Chair/Rig.both", "targetPaths"), "listop! explicit=[</Chair/Near>]");
  // The rule holds in the other direction too: a prim of the main layer cannot point into the
  // prototype's layer.
  EXPECT_EQ(main.show("/Root/Skel.toProto", "targetPaths"), "absent");
  // The reader's "absent" could also mean that the relationship is missing. The raw text shows
  // that it is still declared, only without targets.
  EXPECT_NE(FileText(dir + "/assets/Chair.usda").find("rel skel:skeleton\n"), std::string::npos);
}

TEST(UsdwFinishMends, RelationshipsToAFlattenedPrototypeTakeTheLastCopy) {
  const std::string dir = EndFolder("rel_copies");
  BrimUsdWriterOptions o = UsdaOptions();
  o.instancing = 3;
  BrimUsdWriter* w = BrimUsdWriter_begin((dir + "/s.usda").c_str(), &o);
  const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
  const uint32_t seat = BrimUsdWriter_add_prim(w, chair, "Seat", "Xform", nullptr);
  const uint32_t p = BrimUsdWriter_add_prim(w, 0, "Looker", "Xform", nullptr);
  // The target is the prim inside the prototype, named before any instance exists, so its final
  // path can be settled only once the copies are made.
  BrimUsdWriter_add_relationship(w, p, "target", &seat, 1);
  BrimUsdWriter_add_instance(w, 0, "A", chair, nullptr);
  BrimUsdWriter_add_instance(w, 0, "B", chair, nullptr);
  brim::UsdaTestLayer r(EndText(w, dir + "/s.usda"));
  ASSERT_TRUE(r.ok) << r.error;
  // Seat ends up at both /Root/A/Seat and /Root/B/Seat, and the relationship takes the one from
  // the instance added last.
  EXPECT_EQ(r.show("/Root/Looker.target", "targetPaths"), "listop! explicit=[</Root/B/Seat>]");
  // Confirms that the first copy exists as well, so B was chosen between two and was not the only
  // candidate.
  EXPECT_EQ(r.show("/Root/A/Seat", "typeName"), "Token:'Xform'");
}

}  // namespace
}  // namespace brim_usdw
