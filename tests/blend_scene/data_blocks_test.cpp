// Lights, cameras, collections, modifiers, materials, node trees and linked
// data-blocks over written files.
#include <gtest/gtest.h>

#include <filesystem>

#include "blend/data_blocks/data_blocks.h"
#include "scene_build.h"

using namespace brim_blend;
using namespace scene_test;

namespace {

// A scene whose one collection holds the given objects.
Writer& one_collection(SceneBuild& b, const std::vector<uint64_t>& objects) {
  // The collection is entered in two places, as a child of Master and as a layer collection of the
  // view layer, the same pairing the other scenes in these tests use.
  const uint64_t c = b.collection("Main", objects);
  b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
  b.view_layer("V", 1, {b.layer_collection(c)});
  // Finishing comes last, after the objects, collections and view layer have been written. The
  // writer is returned by reference, so the SceneBuild has to outlive its use.
  return b.finish();
}

}  // namespace

// The same light values are written under three struct layouts. Exposure 1 doubles the energy, so
// energy_new 40 gives 80, plain energy 7 gives 14, and without an exposure member 7 stays 7.
TEST(BlendDataBlocks, LightEnergyAcrossVersions) {
  struct Case {
    const char* what;
    const char* struct_name;
    // Which of the two members the written struct has; the values set on the light are the same in
    // each case.
    bool energy_new, exposure;
    float want;
  };
  for (const Case& c : {Case{"4.x with energy_new and exposure 1", "Light", true, true, 2 * 40.0f},
                        Case{"exposure only", "Light", false, true, 2 * 7.0f},
                        Case{"2.7x Lamp", "Lamp", false, false, 7.0f}}) {
    SCOPED_TRACE(c.what);
    Catalogue cat = current_catalogue();
    // This puts energy_new in the place of exposure, so the next line appends exposure again and
    // the struct ends up with both.
    if (c.energy_new) cat.replace_member("Light", "exposure", "float", "energy_new");
    if (c.energy_new) cat.structs[static_cast<size_t>(cat.index("Light"))].second.push_back({"float", "exposure"});
    if (!c.exposure) cat.drop_member("Light", "exposure");
    // The rename comes after the member edits because those look the struct up as "Light".
    for (auto& s : cat.structs)
      if (s.first == "Light") s.first = c.struct_name;
    SceneBuild b(cat);
    Value light = b.id(c.struct_name, "LALamp");
    // Sets energy_new and exposure even where the catalogue has no such member, so the importer
    // must go by the struct definition in the file to see which one counts.
    light.set("type", 2).set("energy", 7).set("energy_new", 40).set("exposure", 1).floats("r", {0.5});
    light.set("g", 1).set("b", 1);
    Value o = b.object("L", 10);
    o.ptr("data", b.put("LA", light));
    Imported im(one_collection(b, {b.put("OB", o)}));
    ASSERT_TRUE(im.ok);
    ASSERT_EQ(im.scene.lights.size(), 1u);
    EXPECT_FLOAT_EQ(im.scene.lights[0].energy, c.want);
    EXPECT_EQ(im.scene.lights[0].type, 2u);
    EXPECT_FLOAT_EQ(im.scene.lights[0].color[0], 0.5f);
    // Missing members read their defaults.
    EXPECT_FLOAT_EQ(im.scene.lights[0].spot_size, 0.0f);  // present and zero in the file
  }
  // Here the members are absent from the struct rather than zero, so the importer's defaults show:
  // a spot size of 0.785398 is a quarter of pi, or 45 degrees, and the first colour channel is 1.
  Catalogue bare = current_catalogue();
  for (const char* m : {"spotsize", "spotblend", "area_size", "r"}) bare.drop_member("Light", m);
  SceneBuild b(bare);
  Value o = b.object("L", 10);
  o.ptr("data", b.put("LA", b.id("Light", "LABare")));
  Imported im(one_collection(b, {b.put("OB", o)}));
  ASSERT_EQ(im.scene.lights.size(), 1u);
  EXPECT_FLOAT_EQ(im.scene.lights[0].spot_size, 0.785398f);
  EXPECT_FLOAT_EQ(im.scene.lights[0].spot_blend, 0.15f);
  EXPECT_FLOAT_EQ(im.scene.lights[0].area_size, 0.25f);
  EXPECT_FLOAT_EQ(im.scene.lights[0].color[0], 1.0f);
}

TEST(BlendDataBlocks, SharedCameraAndCollectionCycles) {
  SceneBuild b;
  Value cam = b.id("Camera", "CALens");
  cam.set("lens", 35).set("clip_end", 250);
  const uint64_t ca = b.put("CA", cam);
  Value o1 = b.object("C1", 11), o2 = b.object("C2", 11);
  o1.ptr("data", ca);
  o2.ptr("data", ca);
  const uint64_t a1 = b.put("OB", o1), a2 = b.put("OB", o2);
  // A lists B, B lists A and itself.
  const uint64_t ga = b.w.reserve(), gb = b.w.reserve();
  b.collection("A", {a1}, {gb}, ga);
  b.collection("B", {a2}, {ga, gb}, gb);
  b.scene.ptr("master_collection", b.collection("Master", {}, {ga}));
  // The layer tree is finite, B inside A, while the collections themselves loop.
  b.view_layer("V", 1, {b.layer_collection(ga, 0, {b.layer_collection(gb)})});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  ASSERT_EQ(im.scene.cameras.size(), 1u);
  EXPECT_FLOAT_EQ(im.scene.cameras[0].lens, 35);
  EXPECT_FLOAT_EQ(im.scene.cameras[0].clip_end, 250);
  // Both objects hold the same index, so the shared camera became one record instead of one per
  // user.
  EXPECT_EQ(im.scene.objects[0].data, im.scene.objects[1].data);
  // The value -1 marks a name not found; the ASSERT_GE checks below rule it out before the casts
  // to size_t.
  int32_t ia = -1, ib = -1;
  for (size_t i = 0; i < im.scene.collections.size(); ++i) {
    if (im.scene.collections[i].name == "A") ia = static_cast<int32_t>(i);
    if (im.scene.collections[i].name == "B") ib = static_cast<int32_t>(i);
  }
  ASSERT_GE(ia, 0);
  ASSERT_GE(ib, 0);
  EXPECT_EQ(im.scene.collections[static_cast<size_t>(ia)].children, std::vector<int32_t>{ib});
  // B was written with two children, A and itself. The link to itself is dropped, while the loop
  // back to A stays in the record.
  EXPECT_EQ(im.scene.collections[static_cast<size_t>(ib)].children, std::vector<int32_t>{ia});
  // Each object is placed once, although A can be reached again through B.
  EXPECT_EQ(im.placed(), (std::vector<std::string>{"C1", "C2"}));
}

TEST(BlendDataBlocks, ModifiersAndTheirNames) {
  // Several types may share a name, as 36 to 38 do, and a number without a name of its own gives
  // the plain "Modifier".
  const std::pair<uint32_t, const char*> names[] = {
      {1, "Subdivision Surface"}, {5, "Mirror"}, {26, "Modifier"}, {30, "Surface"}, {31, "Modifier"},
      {36, "Vertex Weight"}, {37, "Vertex Weight"}, {38, "Vertex Weight"}, {53, "Surface Deform"},
      {57, "Geometry Nodes"}, {58, "Modifier"}, {60, "Volume to Mesh"}, {61, "Modifier"}, {0, "Modifier"}};
  for (const auto& [type, name] : names) EXPECT_STREQ(Blend_modifier_type_name(type), name) << type;

  SceneBuild b;
  Value mirror = b.w.make("MirrorModifierData");
  // The specific structs embed the common part as a member called modifier, hence the dotted
  // names; the bare ModifierData further down sets type and mode directly.
  mirror.set("modifier.type", 5).set("modifier.mode", 3).text("modifier.name", "Mirror.001");
  // No block is written at this address, nor at the end_cap one below. The record notes just that
  // a pointer was set, so neither has to resolve.
  mirror.set("axis", 2).set("tolerance", 0.01).ptr("mirror_ob", 0x42);
  Value array = b.w.make("ArrayModifierData");
  array.set("modifier.type", 12).set("modifier.mode", 1).set("count", 4).floats("offset", {1, 2, 3});
  array.floats("scale", {0.5, 0, 0}).ptr("end_cap", 0x9);
  Value other = b.w.make("ModifierData");
  other.set("type", 57).set("mode", 2);
  Value o = b.object("O");
  b.w.list(&o, "modifiers", {mirror, array, other});
  // Constraints are only counted, so two bare list links are enough.
  b.w.list(&o, "constraints", {b.w.make("Link"), b.w.make("Link")});
  Imported im(one_collection(b, {b.put("OB", o)}));
  ASSERT_TRUE(im.ok);
  const auto& mods = im.scene.objects.at(0).modifiers;
  ASSERT_EQ(mods.size(), 3u);
  EXPECT_EQ(mods[0].name, "Mirror.001");
  EXPECT_TRUE(mods[0].enabled);
  EXPECT_EQ(mods[0].mirror_axis, 2u);
  EXPECT_FLOAT_EQ(mods[0].mirror_tolerance, 0.01f);
  EXPECT_TRUE(mods[0].has_mirror_object);
  // Mode 1 comes out disabled and mode 3 enabled, so a nonzero mode alone does not enable a
  // modifier.
  EXPECT_FALSE(mods[1].enabled);
  EXPECT_EQ(mods[1].count, 4u);
  EXPECT_FLOAT_EQ(mods[1].constant_offset[2], 3);
  EXPECT_FLOAT_EQ(mods[1].relative_offset[0], 0.5f);
  EXPECT_TRUE(mods[1].has_caps);
  // The array modifier's offset object was never set, unlike its end cap.
  EXPECT_FALSE(mods[1].has_offset_object);
  EXPECT_EQ(mods[2].type_name, "Geometry Nodes");
  EXPECT_EQ(im.scene.objects.at(0).constraint_count, 2u);
}

TEST(BlendDataBlocks, MaterialRecordsArraysAndNodeTrees) {
  for (bool newer : {true, false}) {
    Catalogue cat = current_catalogue();
    if (!newer) {
      // Without these two members the reader has to fall back: nodes count as used, and the render
      // method is -1 for unknown, although the same values are set below.
      cat.drop_member("Material", "use_nodes");
      cat.drop_member("Material", "surface_render_method");
    }
    SceneBuild b(cat);
    Value tree = b.id("bNodeTree", "NTShader");
    Value m = b.id("Material", "MAPaint");
    m.set("r", 0.1).set("use_nodes", 0).set("surface_render_method", 1).set("blend_flag", 4);
    m.set("alpha_threshold", 0.25).ptr("nodetree", b.put("NT", tree));
    const uint64_t ma = b.put("MA", m);
    Value mesh = b.id("Mesh", "MEMesh");
    // Three slots: a real material, a null pointer and an address with no block. The last two both
    // become -1, so slot numbers on the faces keep their meaning.
    mesh.set("totcol", 3).ptr("mat", b.w.put_pointers({ma, 0, 0xBAD000}));
    Value o = b.object("O", 1);
    o.ptr("data", b.put("ME", mesh));
    Imported im(one_collection(b, {b.put("OB", o)}));
    ASSERT_TRUE(im.ok);
    ASSERT_EQ(im.scene.materials.size(), 1u);
    const BlendMaterialRecord& r = im.scene.materials[0];
    // The two-letter code in front of the stored name is removed, so "MAPaint" is read as "Paint".
    EXPECT_EQ(r.name, "Paint");
    EXPECT_FLOAT_EQ(r.base_color[0], 0.1f);
    EXPECT_EQ(r.use_nodes, newer ? 0 : 1);
    EXPECT_EQ(r.surface_render_method, newer ? 1 : -1);
    EXPECT_EQ(r.backface_culling, 1);
    EXPECT_FLOAT_EQ(r.alpha_threshold, 0.25f);
    ASSERT_EQ(im.scene.node_trees.size(), 1u);
    EXPECT_EQ(r.node_tree, 0);
    EXPECT_EQ(im.scene.node_trees[0].name, "Shader");
    EXPECT_EQ(im.scene.meshes.at(0).material_slots, (std::vector<int32_t>{0, -1, -1}));
    // The object writes no material list of its own, yet its record shows the mesh's slots.
    EXPECT_EQ(im.scene.objects.at(0).material_slots, (std::vector<int32_t>{0, -1, -1}));
  }
  // Counts outside 1..32767 give no list; a missing array block gives n x -1.
  SceneBuild b;
  Value o = b.object("O");
  const uint64_t ob = b.put("OB", o);
  // Opens the file without importing it, so that the importer's helpers can be called one at a
  // time below.
  Parsed parsed(one_collection(b, {ob}));
  ASSERT_TRUE(parsed.ok);
  BlendScene scene;
  BlendImporter importer;
  BlendImporter_init(&importer, &parsed.file, nullptr, BlendImportOptions{}, &scene);
  View ov;
  // Finds the object's block by the address it was written under; the calls below need a view of
  // that block.
  for (uint32_t i = 0; i < parsed.file.blocks.size(); ++i)
    if (parsed.file.blocks[i].old_address == ob) ov = BlendFile_block_view(&parsed.file, i);
  const DnaFieldRef& mat = BlendImporter_layout(&importer, &parsed.file).field(DnaF::Object_mat);
  EXPECT_TRUE(BlendImport_material_array(&importer, ov, mat, 0).empty());
  // Past the limit the result is an empty list, not a long run of -1.
  EXPECT_TRUE(BlendImport_material_array(&importer, ov, mat, 40000).empty());
  EXPECT_EQ(BlendImport_material_array(&importer, ov, mat, 3), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(BlendImport_node_tree(&importer, ov, 17), -1);
  EXPECT_EQ(BlendImport_node_tree(&importer, View{}, 0), -1);
  // The importer was given pointers to the file and the scene, so it is released before either
  // goes away.
  BlendImporter_release(&importer);
}

TEST(BlendDataBlocks, LinkedPlaceholders) {
  struct Case {
    const char* what;
    bool library_first;
    uint32_t load_libraries;
    // The exact list expected, so an extra or repeated warning fails as well.
    std::vector<std::string> warnings;
  };
  for (const Case& c : {Case{"missing library", true, 1, {"missing library '//nowhere.blend' (linked 'Rock')"}},
                        Case{"libraries off", true, 0, {}},
                        Case{"library block after the placeholder", false, 1, {}}}) {
    SCOPED_TRACE(c.what);
    SceneBuild b;
    Value lib = b.id("Library", "LInowhere.blend");
    lib.text("filepath", "//nowhere.blend");
    // A placeholder belongs to the library block written before it. With the order reversed it has
    // no library, and the last case expects it to be dropped without a warning.
    if (c.library_first) b.put("LI", lib);
    // Placeholders are ID structs in blocks coded "ID".
    const uint64_t rock = b.put("ID", b.w.make("ID").text("name", "OBRock"));
    if (!c.library_first) b.put("LI", lib);
    // The placeholder is listed twice but must be reported once. The lambda builds the options in
    // place for this case.
    Imported im(one_collection(b, {rock, rock, b.put("OB", b.object("Local"))}), [&] {
      BlendImportOptions o;
      o.load_libraries = c.load_libraries;
      return o;
    }());
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(im.scene.warnings, c.warnings);
    // Unresolved placeholders leave no placement, and the local object beside them is unaffected.
    EXPECT_EQ(im.placed(), std::vector<std::string>{"Local"});
  }
}

TEST(BlendDataBlocks, PlaceholdersFollowedIntoALibrary) {
  std::string path = std::string(BRIM_BLEND_SCENE_FIXTURES) + "/world_lib.blend";
#if defined(_WIN32)
  path = std::filesystem::absolute(path).generic_string();
#endif
  SceneBuild b;
  Value lib = b.id("Library", "LIworld_lib.blend");
  lib.text("filepath", path);
  b.put("LI", lib);
  const uint64_t rock = b.put("ID", b.w.make("ID").text("name", "OBRock"));
  // A name the library does not hold: it costs a warning and one placement, not the whole import.
  const uint64_t none = b.put("ID", b.w.make("ID").text("name", "OBNothing"));
  Imported im(one_collection(b, {rock, none}));
  ASSERT_TRUE(im.ok);
  // Linked data carries the library's file name in its key, so a local object also called Rock
  // would keep a key of its own.
  EXPECT_EQ(im.placed(), std::vector<std::string>{"world_lib.blend|Rock"});
  // The mesh arrives through the linked object; the main file never mentions it.
  ASSERT_EQ(im.scene.meshes.size(), 1u);
  EXPECT_EQ(im.scene.meshes[0].key, "world_lib.blend|RockMesh");
  EXPECT_TRUE(im.scene.meshes[0].ok) << im.scene.meshes[0].error;
  EXPECT_EQ(im.scene.meshes[0].face_count, 6u);
  // This message gives the stored name with its two-letter code, unlike the missing-library one,
  // which says 'Rock'.
  EXPECT_EQ(im.scene.warnings, std::vector<std::string>{"library '" + path + "' has no 'OBNothing'"});
}
