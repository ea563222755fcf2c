// The scene walk, objects and parents, placements and collection instances
// over small written files whose expected records follow from how they were
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "blend/data_blocks/data_blocks.h"
#include "scene_build.h"

using namespace brim_blend;
using namespace scene_test;

namespace {

// A scene with one collection holding the given objects, one view layer.
struct OneCollection : SceneBuild {
  // Addresses that done lists in "Main", in this order. Blocks put at reserved addresses are
  // entered here directly.
  std::vector<uint64_t> objects;
  // Stores the object and lists it in the collection. An object that should be in the file but
  // outside the collection goes through put instead.
  uint64_t add(const Value& o) {
    objects.push_back(put("OB", o));
    return objects.back();
  }
  // Called once, after the last add. The same collection is named by the master tree and by the
  // one layer entry, so its objects are both imported and placed.
  Writer& done() {
    const uint64_t c = collection("Main", objects);
    const uint64_t master = collection("Master", {}, {c});
    scene.ptr("master_collection", master);
    view_layer("ViewLayer", 1, {layer_collection(c)});
    return finish();
  }
};

// Matrices are column-major, so the translation is in elements 12 to 14. The other elements are
// not looked at.
void expect_translation(const float* m, float x, float y, float z) {
  EXPECT_NEAR(m[12], x, 1e-5);
  EXPECT_NEAR(m[13], y, 1e-5);
  EXPECT_NEAR(m[14], z, 1e-5);
}

}  // namespace

// A finite positive scale is kept, while negative and NaN scales become 1. A curscene that matches
// no block selects the first scene in the file, which is "First" because finish writes the
// builder's own scene last.
TEST(BlendSceneWalk, SceneChoiceAndUnitScale) {
  struct Case {
    const char* what;
    bool dangling;
    double scale;
    float unit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"named", false, 2.5, 2.5f}, Case{"dangling curscene", true, 0.0, 1.0f},
                        Case{"negative", false, -3.0, 1.0f}, Case{"nan", false, nan, 1.0f}}) {
    SCOPED_TRACE(c.what);
    SceneBuild b;
    // A second scene first in the file: the dangling pointer falls back to it.
    Value other = b.id("Scene", "SCFirst");
    other.set("unit.scale_length", 1.0);
    b.put("SC", other);
    b.scene.set("unit.scale_length", c.scale);
    Imported im(b.finish(c.dangling ? 0xDEAD0000 : ~uint64_t{0}));
    ASSERT_TRUE(im.ok) << im.error;
    EXPECT_EQ(im.scene.scene_name, c.dangling ? "First" : "Scene");
    // The scale in the case belongs to the builder's scene, so it says nothing about "First".
    if (!c.dangling) {
      EXPECT_EQ(im.scene.unit_scale, c.unit);
    }
  }
  // Written without SceneBuild, whose finish would add a scene: a file with an object but no scene
  // must fail with its message.
  Writer none;
  none.cat = current_catalogue();
  none.put("OB", none.make("Object").text("id.name", "OBx"));
  Imported im(none);
  EXPECT_FALSE(im.ok);
  EXPECT_EQ(im.error, "blend: no scene in file");
}

// With render 1, the second layer has flag 1 and wins over the first, so B is placed. With -1 no
// layer has the flag and the first is taken, so A is placed. The third layer tells "first" from
// "last": taking the last would give the name "Three" in both rounds.
TEST(BlendSceneWalk, ViewLayerChoice) {
  for (int render : {1, -1}) {
    SceneBuild b;
    const uint64_t a = b.put("OB", b.object("A"));
    const uint64_t bb = b.put("OB", b.object("B"));
    const uint64_t ca = b.collection("CA", {a});
    const uint64_t cb = b.collection("CB", {bb});
    b.scene.ptr("master_collection", b.collection("Master", {}, {ca, cb}));
    b.view_layer("One", 0, {b.layer_collection(ca)});
    b.view_layer("Two", render == 1 ? 1 : 0, {b.layer_collection(cb)});
    b.view_layer("Three", 0, {b.layer_collection(ca)});
    Imported im(b.finish());
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(im.scene.view_layer_name, render == 1 ? "Two" : "One");
    EXPECT_EQ(im.placed(), std::vector<std::string>{render == 1 ? "B" : "A"});
  }
}

// Five objects, of which one is placed. Hidden is held back by its own restrictflag, InExcluded
// and Deep by the excluded layer entry, and Cam is in no collection. Being left out of the
// placements must not cost an object its record.
TEST(BlendSceneWalk, ExcludedLayersHiddenObjectsAndSharedObjects) {
  SceneBuild b;
  Value hidden = b.object("Hidden", 1);
  // Bit 4 hides the object itself, whichever collection lists it.
  hidden.set("restrictflag", 4);
  Value mesh = b.id("Mesh", "MEHiddenMesh");
  hidden.ptr("data", b.put("ME", mesh));
  const uint64_t h = b.put("OB", hidden);
  const uint64_t shared = b.put("OB", b.object("Shared"));
  const uint64_t deep = b.put("OB", b.object("Deep"));
  const uint64_t ex = b.put("OB", b.object("InExcluded"));
  const uint64_t cam = b.put("OB", b.object("Cam", 11));
  const uint64_t c1 = b.collection("First", {h, shared});
  const uint64_t c2 = b.collection("Second", {shared});
  const uint64_t cdeep = b.collection("DeepChild", {deep});
  const uint64_t cex = b.collection("Excluded", {ex}, {cdeep});
  b.scene.ptr("master_collection", b.collection("Master", {}, {c1, c2, cex}));
  b.scene.ptr("camera", cam);
  // The child of the excluded layer is not excluded itself.
  b.view_layer("ViewLayer", 1,
               {b.layer_collection(c1), b.layer_collection(c2), b.layer_collection(cex, 0x10, {b.layer_collection(cdeep)})});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  // Shared is in two collections but is placed once. Deep is missing although its own layer entry
  // has flag 0: excluding an entry takes its whole subtree out.
  EXPECT_EQ(im.placed(), std::vector<std::string>{"Shared"});
  ASSERT_EQ(im.scene.placements.size(), 1u);
  // The first collection in layer order that reaches the object is recorded as its source.
  EXPECT_EQ(im.scene.collections[static_cast<size_t>(im.scene.placements[0].source_collection)].name, "First");
  // Hidden and excluded objects have records; the hidden one's mesh was extracted.
  EXPECT_GE(im.object("Hidden"), 0);
  EXPECT_GE(im.object("Deep"), 0);
  ASSERT_EQ(im.scene.meshes.size(), 1u);
  EXPECT_TRUE(im.scene.meshes[0].ok) << im.scene.meshes[0].error;
  // The camera is imported, not placed.
  EXPECT_EQ(im.scene.camera, im.object("Cam"));
}

// Without view layers the walk starts at the master collection and honours the hide flags of
// objects and collections. A is listed by Master and again by Child, yet gives one placement.
TEST(BlendSceneWalk, NoViewLayerPlacesTheMasterTree) {
  SceneBuild b;
  const uint64_t a = b.put("OB", b.object("A"));
  Value hid = b.object("H");
  hid.set("restrictflag", 4);
  const uint64_t h = b.put("OB", hid);
  const uint64_t c = b.put("OB", b.object("C"));
  // Flag 8 hides the collection, so C is not placed although the object itself is visible.
  const uint64_t hidden_col = b.collection("HiddenCol", {c}, {}, 0, 8);
  const uint64_t child = b.collection("Child", {h, a});
  b.scene.ptr("master_collection", b.collection("Master", {a}, {child, hidden_col}));
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  EXPECT_EQ(im.scene.view_layer_name, "");
  EXPECT_EQ(im.placed(), std::vector<std::string>{"A"});
}

// Without the master_collection member the scene is read through its list of bases. A base is
// placed when its lay shares a bit with the scene's lay: 1 & 1 passes, 1 & 2 does not. If the
// scene has no lay member there is no mask, and OnLayer2 is placed as well. Hidden stays out in
// both rounds.
TEST(BlendSceneWalk, LegacyBasesFollowTheLayerMask) {
  Catalogue cat = current_catalogue();
  cat.drop_member("Scene", "master_collection");
  for (bool with_lay : {true, false}) {
    Catalogue c = cat;
    if (!with_lay) c.drop_member("Scene", "lay");
    SceneBuild b(c);
    const uint64_t a = b.put("OB", b.object("OnLayer1"));
    const uint64_t d = b.put("OB", b.object("OnLayer2"));
    Value hid = b.object("Hidden");
    hid.set("restrictflag", 4);
    const uint64_t h = b.put("OB", hid);
    b.scene.set("lay", 1);
    // The last base repeats OnLayer1, which must still be placed once.
    b.w.list(&b.scene, "base",
             {b.w.make("Base").ptr("object", a).set("lay", 1), b.w.make("Base").ptr("object", d).set("lay", 2),
              b.w.make("Base").ptr("object", h).set("lay", 1), b.w.make("Base").ptr("object", a).set("lay", 1)});
    Imported im(b.finish());
    ASSERT_TRUE(im.ok);
    const std::vector<std::string> want = with_lay ? std::vector<std::string>{"OnLayer1"}
                                                   : std::vector<std::string>{"OnLayer1", "OnLayer2"};
    EXPECT_EQ(im.placed(), want);
    // Bases belong to no collection, so the source index is -1.
    for (const auto& p : im.scene.placements) EXPECT_EQ(p.source_collection, -1);
  }
}

// A stored world matrix is used when it is finite and not all zero; otherwise the matrix is built
// from loc, rotation and scale. The stored x of 7 and the loc of (1, 2, 3) differ, so the
// translation shows which source was used.
TEST(BlendObjects, StoredWorldMatrixAgainstTheChannels) {
  struct Case {
    const char* what;
    float element;  // written into element 5 of a translated matrix
    bool all_zero;
    bool stored_wins;
  };
  for (const Case& c : {Case{"usable", 2.0f, false, true}, Case{"all zero", 0, true, false},
                        Case{"infinite", std::numeric_limits<float>::infinity(), false, false},
                        Case{"nan", std::numeric_limits<float>::quiet_NaN(), false, false}}) {
    SCOPED_TRACE(c.what);
    OneCollection b;
    Value o = b.object("O");
    o.floats("loc", {1, 2, 3});
    if (!c.all_zero) {
      // Multiples of 5 are the diagonal elements 0, 5, 10 and 15, which makes an identity matrix.
      for (int k = 0; k < 16; ++k) o.set("object_to_world", k % 5 == 0 ? 1.0 : 0.0, static_cast<uint64_t>(k));
      // Element 5 is set last, replacing the diagonal 1 with the value under test.
      o.set("object_to_world", 7, 12).set("object_to_world", c.element, 5);
    }
    b.add(o);
    Imported im(b.done());
    ASSERT_TRUE(im.ok);
    const BlendObjectRecord& r = im.scene.objects[static_cast<size_t>(im.object("O"))];
    EXPECT_EQ(r.world_from_file, c.stored_wins);
    if (c.stored_wins) {
      expect_translation(r.world_matrix, 7, 0, 0);
      // The 2 on the diagonal shows that the whole stored matrix was taken, not just its
      // translation.
      EXPECT_EQ(r.world_matrix[5], 2.0f);
    } else {
      expect_translation(r.world_matrix, 1, 2, 3);
    }
    // An object placed directly, outside an instance, keeps its own world matrix.
    expect_translation(im.scene.placements.at(0).world, r.world_matrix[12], r.world_matrix[13], r.world_matrix[14]);
  }
}

// The child's world matrix is parent world times parent inverse times own channels. With
// translations these add up: (10, 0, 0) + (0, 0, 5) + (0, 1, 0) = (10, 1, 5). Parent type 7 is not
// plain object parenting, so it is computed the same way but with a warning.
TEST(BlendObjects, ParentsInversesAndNonObjectParenting) {
  OneCollection b;
  Value parent = b.object("P");
  parent.floats("loc", {10, 0, 0});
  // Reserved because the child is written first and already needs the address.
  const uint64_t pa = b.w.reserve();
  Value child = b.object("C");
  child.floats("loc", {0, 1, 0}).ptr("parent", pa).set("partype", 7);
  // Parent inverse: a translation by (0, 0, 5).
  for (int k = 0; k < 16; ++k) child.set("parentinv", k % 5 == 0 ? 1.0 : 0.0, static_cast<uint64_t>(k));
  child.set("parentinv", 5, 14);
  b.add(child);
  // Put rather than added: P is in no collection and gets its record through the child's pointer.
  b.put("OB", parent, pa);
  Imported im(b.done());
  ASSERT_TRUE(im.ok);
  const int32_t c = im.object("C"), p = im.object("P");
  ASSERT_GE(c, 0);
  ASSERT_GE(p, 0);
  EXPECT_LT(p, c);  // the parent is listed first
  const BlendObjectRecord& r = im.scene.objects[static_cast<size_t>(c)];
  EXPECT_EQ(r.parent, p);
  expect_translation(r.world_matrix, 10, 1, 5);
  EXPECT_TRUE(im.warned("object 'C': non-object parenting (type 7) approximated as object parenting"));
}

// A is imported first and asks for its parent B, which asks for A while A is still in progress.
// The link is cut there, so B ends up without a parent and A keeps B. The warning names A, the
// object reached a second time.
TEST(BlendObjects, ParentCycleWarnsOnce) {
  OneCollection b;
  const uint64_t aa = b.w.reserve(), ba = b.w.reserve();
  Value a = b.object("A");
  a.ptr("parent", ba);
  Value bo = b.object("B");
  bo.ptr("parent", aa);
  b.put("OB", a, aa);
  b.put("OB", bo, ba);
  // Both blocks are already stored at their reserved addresses, so they are listed without add.
  b.objects = {aa, ba};
  Imported im(b.done());
  ASSERT_TRUE(im.ok);
  const int32_t ia = im.object("A"), ib = im.object("B");
  ASSERT_GE(ia, 0);
  ASSERT_GE(ib, 0);
  EXPECT_EQ(im.scene.objects[static_cast<size_t>(ib)].parent, -1);
  EXPECT_EQ(im.scene.objects[static_cast<size_t>(ia)].parent, ib);
  // Comparing the whole list also proves that the cycle is reported once.
  EXPECT_EQ(im.scene.warnings, std::vector<std::string>{"parent cycle at object 'A'"});
}

// Checks the matrices against an independent calculation that rotates a vector about one axis at a
// time. The second half covers the degenerate inputs of the quaternion and axis-angle functions.
TEST(BlendObjects, RotationModesAgainstRodrigues) {
  // Each mode applies the axis rotations in its order to a column vector.
  const float angles[3] = {0.3f, -0.7f, 1.1f};
  // Rodrigues' formula for a unit axis k: v cos a + (k x v) sin a + k (k . v)(1 - cos a).
  auto rodrigues = [](int axis, double a, const double v[3], double out[3]) {
    const double c = std::cos(a), s = std::sin(a);
    double k[3] = {0, 0, 0};
    k[axis] = 1;
    const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const double cross[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  };
  // Indexed by mode, each row giving the axes in the order they are applied. Row 4 is {1, 2, 0}:
  // first y, then z, then x. Modes 0 and 7 repeat the x, y, z order of mode 1.
  const int orders[8][3] = {{0, 1, 2}, {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}, {0, 1, 2}};
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7}) {
    SCOPED_TRACE(mode);
    float m[16];
    Euler_to_matrix(m, angles, mode);
    const double v[3] = {0.2, -1.5, 0.9};
    double a[3] = {v[0], v[1], v[2]}, t[3];
    for (int step = 0; step < 3; ++step) {
      // The angle is picked by axis, not by step: angles[1] always belongs to y, whenever y is
      // applied.
      const int axis = orders[mode][step];
      rodrigues(axis, angles[axis], a, t);
      for (int i = 0; i < 3; ++i) a[i] = t[i];
    }
    // Row i of a column-major matrix is m[i], m[4 + i], m[8 + i].
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2], a[i], 1e-5);
  }
  float q[16], id[16];
  const float zero[4] = {0, 0, 0, 0};
  // A zero quaternion has no direction to normalise and must give the exact identity, not NaN.
  Blend_mat4_from_quat(q, zero);
  Matrix4_identity(id);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(q[k], id[k]);
  // Axis-angle: 90 degrees about z takes x to y.
  const float z[3] = {0, 0, 2};
  // The axis has length 2, so a clean quarter turn also shows that it is normalised.
  AxisAngle_to_matrix(q, z, static_cast<float>(M_PI / 2));
  // Elements 0 and 1 are the first column, the image of the x axis, expected at (0, 1).
  EXPECT_NEAR(q[0], 0, 1e-6);
  EXPECT_NEAR(q[1], 1, 1e-6);
  const float tiny[3] = {0, 0, 0};
  // An axis of zero length gives the identity whatever the angle.
  AxisAngle_to_matrix(q, tiny, 1.0f);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(q[k], id[k]);
}

// Each slot takes its material from the mesh's list or from the object's own list, chosen by the
// slot's byte in matbits. The cases vary the two counts and those bytes.
TEST(BlendObjects, MaterialSlotsLinksAndLimits) {
  struct Case {
    const char* what;
    int object_totcol;
    int mesh_totcol;
    // One byte per slot: 0 takes the mesh's material, 1 the object's. When empty, the pointer is
    // left unset and the mesh's list is used.
    std::vector<uint8_t> matbits;
    std::vector<int32_t> want;  // material indices by name order: M0, M1, O0
  };
  // In the second case slot 0 has byte 0 and gives M0, while slot 1 has byte 1 and gives entry 1
  // of the object's list, O0. In the third, slot 2 has byte 0 and the mesh has two materials, so
  // it is empty although the object's list has a third entry. A count of 32775 makes the object's
  // list unusable: the mesh's two slots remain, but both are linked to the object and stay empty.
  // A negative count behaves like 0.
  for (const Case& c : {Case{"data materials", 0, 2, {}, {0, 1}},
                        Case{"linked slot wins", 2, 2, {0, 1}, {0, 2}},
                        Case{"slot past both lists", 3, 2, {0, 0, 0}, {0, 1, -1}},
                        Case{"huge totcol: no own list", 32767 + 8, 2, {1, 1}, {-1, -1}},
                        Case{"negative totcol", -4, 2, {}, {0, 1}}}) {
    SCOPED_TRACE(c.what);
    OneCollection b;
    const uint64_t m0 = b.put("MA", b.id("Material", "MAM0"));
    const uint64_t m1 = b.put("MA", b.id("Material", "MAM1"));
    const uint64_t o0 = b.put("MA", b.id("Material", "MAO0"));
    Value mesh = b.id("Mesh", "MEMesh");
    mesh.set("totcol", c.mesh_totcol).ptr("mat", b.w.put_pointers({m0, m1}));
    Value o = b.object("O", 1);
    o.ptr("data", b.put("ME", mesh)).set("totcol", c.object_totcol);
    // Entry 0 is null, so a slot 0 wrongly read from this list would show up as empty instead of
    // M0.
    o.ptr("mat", b.w.put_pointers({0, o0, o0}));
    if (!c.matbits.empty()) o.ptr("matbits", b.w.put_raw(c.matbits));
    b.add(o);
    Imported im(b.done());
    ASSERT_TRUE(im.ok);
    const BlendObjectRecord& r = im.scene.objects[static_cast<size_t>(im.object("O"))];
    std::vector<int32_t> got;
    // Any negative index counts as empty, so the test does not depend on which one is stored.
    for (int32_t s : r.material_slots) got.push_back(s < 0 ? -1 : s);
    std::vector<int32_t> want;
    for (int32_t w : c.want) {
      if (w < 0) {
        want.push_back(-1);
        continue;
      }
      // Materials are looked up by name because their indices depend on the order of import.
      const char* names[] = {"M0", "M1", "O0"};
      int32_t index = -1;
      for (size_t i = 0; i < im.scene.materials.size(); ++i)
        if (im.scene.materials[i].name == names[w]) index = static_cast<int32_t>(i);
      want.push_back(index);
    }
    EXPECT_EQ(got, want);
  }
}

// Objects whose data cannot be imported still get a record and a placement; what is lost is told
// in the warnings, in the order of the objects.
TEST(BlendObjects, DataTypesWarningsAndInstancing) {
  OneCollection b;
  Value text = b.object("Label", 4);
  text.ptr("data", b.put("CU", b.id("Camera", "CUText")));  // any block: the type decides
  b.add(text);
  Value odd = b.object("Odd", 25);
  odd.ptr("data", b.put("AR", b.id("Camera", "ARArm")));
  b.add(odd);
  Value lamp = b.object("NoData", 10);  // no data: no record, no warning
  b.add(lamp);
  Value verts = b.object("Verts");
  // Flag 16 asks for vertex instancing. It is recorded as instance_type 1 and warned about, but
  // not expanded.
  verts.set("transflag", 16);
  b.add(verts);
  b.add(b.object("Label", 4));  // same display name: the same text once
  Imported im(b.done());
  ASSERT_TRUE(im.ok);
  EXPECT_EQ(im.scene.warnings,
            (std::vector<std::string>{"object 'Label': text objects are not imported (convert to mesh)",
                                      "object 'Odd': object type 25 not imported",
                                      "object 'Verts': vertex/face instancing is not imported"}));
  EXPECT_EQ(im.scene.objects[static_cast<size_t>(im.object("NoData"))].data, -1);
  EXPECT_TRUE(im.scene.lights.empty());
  EXPECT_EQ(im.scene.objects[static_cast<size_t>(im.object("Verts"))].instance_type, 1);
  EXPECT_EQ(im.placed().size(), 5u);  // vertex instancing places the object alone
}

// Top instances Inst, which holds a leaf, a hidden object and Self, an object that instances Inst
// again. The hidden member is skipped inside the instance too, and Self is placed once without
// being expanded.
TEST(BlendPlacements, InstanceOffsetsSelfInstancesAndHiddenMembers) {
  SceneBuild b;
  // Reserved first because Self points to the collection that contains it.
  const uint64_t inst_col = b.w.reserve();
  Value leaf = b.object("Leaf");
  leaf.floats("loc", {1, 1, 1});
  const uint64_t l = b.put("OB", leaf);
  Value hid = b.object("HiddenLeaf");
  hid.set("restrictflag", 4);
  const uint64_t h = b.put("OB", hid);
  Value self = b.object("Self");
  self.set("transflag", 256).ptr("instance_collection", inst_col);
  const uint64_t s = b.put("OB", self);
  b.collection("Inst", {l, h, s}, {}, inst_col, 0, {1, 2, 3});
  Value top = b.object("Top");
  top.set("transflag", 256).ptr("instance_collection", inst_col).floats("loc", {10, 0, 0});
  const uint64_t t = b.put("OB", top);
  const uint64_t main = b.collection("Main", {t});
  b.scene.ptr("master_collection", b.collection("Master", {}, {main}));
  b.view_layer("V", 1, {b.layer_collection(main)});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  // An instancer comes before its members, and a member's path starts with the instancer's path.
  EXPECT_EQ(im.placed(), (std::vector<std::string>{"Top", "Top/Leaf", "Top/Self"}));
  const auto& p = im.scene.placements;
  ASSERT_EQ(p.size(), 3u);
  // Top's location plus the leaf's, minus the collection's offset (1, 2, 3): (10, -1, -2).
  expect_translation(p[1].world, 10 + 1 - 1, 1 - 2, 1 - 3);
  EXPECT_EQ(p[1].parent_placement, 0);
  EXPECT_EQ(p[1].depth, 1);
  // Members reached through an instance have no source collection of their own; parent_placement
  // leads back to the instancer.
  EXPECT_EQ(p[1].source_collection, -1);
  EXPECT_EQ(im.scene.warnings, std::vector<std::string>{"collection instance recursion stopped at 'Inst'"});
}

// E0 is placed at depth 0 and E16 at depth 16. E16 would open C17 at depth 17, which is refused
// with a warning, so E17 is not placed.
TEST(BlendPlacements, InstanceChainStopsAtTheDepthLimit) {
  // Collection k holds an empty instancing collection k + 1; 17 deep.
  SceneBuild b;
  std::vector<uint64_t> cols(18);
  for (auto& c : cols) c = b.w.reserve();
  for (int k = 0; k < 18; ++k) {
    Value e = b.object("E" + std::to_string(k));
    if (k < 17) e.set("transflag", 256).ptr("instance_collection", cols[static_cast<size_t>(k + 1)]);
    e.floats("loc", {1, 0, 0});
    const uint64_t o = b.put("OB", e);
    b.collection("C" + std::to_string(k), {o}, {}, cols[static_cast<size_t>(k)]);
  }
  b.scene.ptr("master_collection", b.collection("Master", {}, {cols[0]}));
  b.view_layer("V", 1, {b.layer_collection(cols[0])});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  const auto& p = im.scene.placements;
  ASSERT_EQ(p.size(), 17u);  // depths 0 to 16
  for (size_t k = 0; k < p.size(); ++k) {
    EXPECT_EQ(p[k].depth, static_cast<int32_t>(k));
    // Each object moves one unit along x on top of its instancer, so depth k lies at k + 1.
    expect_translation(p[k].world, static_cast<float>(k + 1), 0, 0);
  }
  EXPECT_EQ(im.scene.warnings, std::vector<std::string>{"collection instance recursion stopped at 'C17'"});
}

// The depth limit alone does not bound the work when every level multiplies it, so the number of
// placements has its own limit. Reaching it ends the walk with one warning and still counts as
// success.
TEST(BlendPlacements, NestedInstancesStopAtThePlacementLimit) {
  // Ten instancers per level over sixteen levels would be 10^16 placements.
  SceneBuild b;
  std::vector<uint64_t> cols(17);
  for (auto& c : cols) c = b.w.reserve();
  for (int k = 0; k < 17; ++k) {
    std::vector<uint64_t> members;
    for (int i = 0; i < 10; ++i) {
      Value e = b.object("E" + std::to_string(k) + "_" + std::to_string(i));
      if (k < 16) e.set("transflag", 256).ptr("instance_collection", cols[static_cast<size_t>(k + 1)]);
      members.push_back(b.put("OB", e));
    }
    b.collection("C" + std::to_string(k), members, {}, cols[static_cast<size_t>(k)]);
  }
  b.scene.ptr("master_collection", b.collection("Master", {}, {cols[0]}));
  b.view_layer("V", 1, {b.layer_collection(cols[0])});
  Parsed parsed(b.finish());
  ASSERT_TRUE(parsed.ok);
  BlendScene scene;
  BlendImporter importer;
  BlendImporter_init(&importer, &parsed.file, nullptr, BlendImportOptions{}, &scene);
  // Lowered to keep the test short, which is why the importer is driven by hand here: Imported
  // offers no access to this field. It is set between init and the walk.
  importer.max_placements = 5000;
  std::string error;
  ASSERT_TRUE(BlendImport_walk_scene(&importer, &error));
  // The limit is exact: the 5000th placement is kept and the next is dropped.
  EXPECT_EQ(scene.placements.size(), 5000u);
  EXPECT_EQ(scene.warnings, std::vector<std::string>{"placement limit reached"});
  BlendImporter_release(&importer);
  // The default limit is checked as a constant, 2^24, since reaching it would take too long.
  EXPECT_EQ(kBlendMaxPlacements, 16777216u);
}

// A parent is imported before its child, so a long chain nests one level per object. The bound
// cuts the chain and keeps what was already reached.
TEST(BlendMends, LongParentChainsStopAtTheNestingBound) {
  // 100,000 objects, each the parent of the one before it.
  SceneBuild b;
  const int n = 100000;
  std::vector<uint64_t> at(n);
  for (auto& a : at) a = b.w.reserve();
  for (int i = 0; i < n; ++i) {
    Value o = b.object("O" + std::to_string(i));
    if (i + 1 < n) o.ptr("parent", at[static_cast<size_t>(i + 1)]);
    b.put("OB", o, at[static_cast<size_t>(i)]);
  }
  const uint64_t c = b.collection("Main", {at[0]});
  b.scene.ptr("master_collection", b.collection("Master", {}, {c}));
  b.view_layer("V", 1, {b.layer_collection(c)});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  // The master collection and its child are two levels, so 1,022 objects of
  // the chain are imported and the next one is refused.
  ASSERT_EQ(im.scene.warnings.size(), 1u);
  EXPECT_EQ(im.scene.warnings[0], "import nesting too deep at 'O1022'");
  // 1024 levels less the two collections leave O0 to O1021.
  EXPECT_EQ(im.scene.objects.size(), 1022u);
  // Parents are listed first, so the deepest object reached comes first, and it has no parent
  // because the next one was refused.
  EXPECT_EQ(im.scene.objects.front().key, "O1021");
  EXPECT_EQ(im.scene.objects.front().parent, -1);
  // Parents get records, but O0 is the one object a collection lists, so it alone is placed.
  EXPECT_EQ(im.placed(), std::vector<std::string>{"O0"});
}

// Collections and objects share one nesting count during import, so a chain that alternates
// between them is cut as well, although neither kind nests deeply by itself.
TEST(BlendMends, LongInstanceChainsStopAtTheNestingBound) {
  // Collection k holds an object instancing collection k + 1: each object
  // import restarts the collection depth at 0.
  SceneBuild b;
  const int n = 50000;
  std::vector<uint64_t> cols(n);
  for (auto& c : cols) c = b.w.reserve();
  for (int k = 0; k < n; ++k) {
    Value e = b.object("E" + std::to_string(k));
    if (k + 1 < n) e.set("transflag", 256).ptr("instance_collection", cols[static_cast<size_t>(k + 1)]);
    const uint64_t o = b.put("OB", e);
    b.collection("C" + std::to_string(k), {o}, {}, cols[static_cast<size_t>(k)]);
  }
  b.scene.ptr("master_collection", b.collection("Master", {}, {cols[0]}));
  b.view_layer("V", 1, {b.layer_collection(cols[0])});
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  ASSERT_FALSE(im.scene.warnings.empty());
  // The name is left open, since it depends on where the bound falls. Calling rfind with position
  // 0 tests for a prefix.
  EXPECT_EQ(im.scene.warnings[0].rfind("import nesting too deep at '", 0), 0u) << im.scene.warnings[0];
  EXPECT_LE(im.scene.collections.size(), 1024u);
  // Depths 0 to 16, as in the shorter chain above.
  EXPECT_EQ(im.scene.placements.size(), 17u);  // the instance depth limit still holds
}

// Both the collection tree and the layer tree are graphs with shared children here. Each must be
// visited once per walk, or the test would not finish.
TEST(BlendMends, CrossLinkedTreesAreWalkedOnce) {
  // Collection k lists collection k + 1 twice, and layer collection k has
  // two entries sharing one child list: walked per path, 60 levels would be
  // 2^60 visits.
  const int n = 60;
  SceneBuild b;
  std::vector<uint64_t> cols(n);
  for (auto& c : cols) c = b.w.reserve();
  for (int k = n - 1; k >= 0; --k) {
    const uint64_t o = b.put("OB", b.object("O" + std::to_string(k)));
    std::vector<uint64_t> kids;
    // The same child twice doubles the number of paths at each level.
    if (k + 1 < n) kids = {cols[static_cast<size_t>(k + 1)], cols[static_cast<size_t>(k + 1)]};
    b.collection("C" + std::to_string(k), {o}, kids, cols[static_cast<size_t>(k)]);
  }
  // Layer entries: A_k and B_k both point at collection k and share one list.
  uint64_t first = 0;
  // Built from the innermost level outwards: first holds the head of the list made in the previous
  // round and is 0 at the start, so the deepest entries have no children.
  for (int k = n - 1; k >= 0; --k) {
    Value a = b.w.make("LayerCollection"), bb = b.w.make("LayerCollection");
    const uint64_t aa = b.w.reserve(), ba = b.w.reserve();
    // A_k links to B_k through next, and both take the same child list. The entries are linked by
    // hand because two parents must share one stored list.
    a.ptr("collection", cols[static_cast<size_t>(k)]).ptr("next", ba).ptr("layer_collections.first", first);
    bb.ptr("collection", cols[static_cast<size_t>(k)]).ptr("layer_collections.first", first);
    b.w.put_array({a}, aa);
    b.w.put_array({bb}, ba);
    first = aa;
  }
  Value top = b.object("Top");
  top.set("transflag", 256).ptr("instance_collection", cols[0]);
  const uint64_t t = b.put("OB", top);
  const uint64_t main = b.collection("Main", {t});
  Value main_layer = b.w.make("LayerCollection");
  // The next pointer continues into A_0 and B_0, so the layer's top list is Main, A_0, B_0.
  main_layer.ptr("collection", main).ptr("next", first);
  const uint64_t ml = b.w.put_array({main_layer});
  Value v = b.w.make("ViewLayer");
  v.text("name", "V").set("flag", 1).ptr("layer_collections.first", ml);
  b.view_layers.push_back(v);
  b.scene.ptr("master_collection", b.collection("Master", {}, {main, cols[0]}));
  Imported im(b.finish());
  ASSERT_TRUE(im.ok);
  // Top, its instance of O0 .. O59 (each once), and O0 .. O59 through the layers.
  ASSERT_EQ(im.scene.placements.size(), static_cast<size_t>(1 + n + n));
  EXPECT_EQ(im.scene.placements[1].path, "Top/O0");
  // Index 60 is the last member of the instance, so a collection's own objects come before those
  // of its children.
  EXPECT_EQ(im.scene.placements[n].path, "Top/O" + std::to_string(n - 1));
}
