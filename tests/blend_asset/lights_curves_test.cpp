// Lights and curves of a .blend import into the asset, from hand-built
// scene records: the light table's closed forms, the frame of a light, the
// curve records and world-space points, and failed allocations, which must
// fail the read rather than drop curves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/blend/lights_groups.h"
#include "io/blend/mesh_parts.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

using namespace brim;
using namespace brim_blend;

namespace {

void Identity(float m[16]) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// One placement of a new object of the type and data index.
int32_t Place(BlendScene* s, const std::string& name, int32_t type, int32_t data, const float* world = nullptr) {
  BlendObjectRecord o;
  o.name = name;
  o.key = name;
  o.type = type;
  o.data = data;
  s->objects.push_back(o);
  BlendPlacement p;
  p.object = static_cast<int32_t>(s->objects.size() - 1);
  if (world)
    std::copy(world, world + 16, p.world);
  else
    Identity(p.world);
  p.path = name;
  s->placements.push_back(p);
  return static_cast<int32_t>(s->placements.size() - 1);
}

struct Asset {
  ObjectsIOAsset a;
  Asset() { ObjectsIO_asset_init(&a); }
  ~Asset() { ObjectsIO_asset_free(&a); }
};

TEST(BlendAssetLights, LightTable) {
  struct Case {
    const char* what;
    uint32_t type, shape;
    float energy, spot_size, spot_blend, radius;
    int32_t kind, sphere;
    float intensity, outer, inner, width, height;
  };
  const float pi = 3.14159265358979f;
  const Case cases[] = {
      {"sun of energy 4", 1, 0, 4, 0, 0, 0, 3, 0, 1.0f, 26, 16, 1.2f, 0.8f},
      {"point of energy pi", 0, 0, pi, 0, 0, 0.5f, 2, 1, 1.0f, 26, 16, 1.0f, 1.0f},
      {"small point", 0, 0, pi, 0, 0, 0.01f, 2, 1, 1.0f, 26, 16, 0.08f, 0.08f},
      {"spot 1 rad, blend 0.25", 2, 0, 2 * pi, 1.0f, 0.25f, 0.5f, 0, 0, 2.0f, 28.647888f, 21.485916f, 1.2f, 0.8f},
      {"spot blend clamped", 2, 0, pi, 1.0f, 1.5f, 0, 0, 0, 1.0f, 28.647888f, 0.0f, 1.2f, 0.8f},
      {"square area", 4, 0, pi, 0, 0, 0, 1, 0, 1.0f, 26, 16, 0.5f, 0.5f},
      {"rectangle area", 4, 1, pi, 0, 0, 0, 1, 0, 1.0f, 26, 16, 0.5f, 0.25f},
      {"disk area", 4, 4, pi, 0, 0, 0, 2, 0, 1.0f, 26, 16, 0.5f, 0.5f},
      {"ellipse area", 4, 5, pi, 0, 0, 0, 2, 0, 1.0f, 26, 16, 0.5f, 0.25f},
      {"unknown type", 9, 0, pi, 0, 0, 0.5f, 2, 1, 1.0f, 26, 16, 1.0f, 1.0f},
  };
  BlendScene s;
  for (const Case& c : cases) {
    BlendLight l;
    l.type = c.type;
    l.area_shape = c.shape;
    l.energy = c.energy;
    l.spot_size = c.spot_size;
    l.spot_blend = c.spot_blend;
    l.radius = c.radius;
    l.area_size = 0.5f;
    l.area_size_y = 0.25f;
    l.shadow = c.type == 1 ? 0 : 1;
    l.color[1] = 0.5f;
    s.lights.push_back(l);
    Place(&s, c.what, 10, static_cast<int32_t>(s.lights.size() - 1));
  }
  Place(&s, "mesh", 1, 0);  // not a light
  Asset a;
  std::vector<int32_t> sources;
  ASSERT_EQ(BlendImport_lights(s, 1.0f, &a.a, &sources), 1);
  ASSERT_EQ(a.a.light_count, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ObjectsIOAssetLight& r = a.a.lights[i];
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(r.name, c.what);
    EXPECT_EQ(sources[i], static_cast<int32_t>(i));
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.spherical, c.sphere);
    EXPECT_FLOAT_EQ(r.intensity, c.intensity);
    EXPECT_FLOAT_EQ(r.outer_cone_angle, c.outer);
    EXPECT_FLOAT_EQ(r.inner_cone_angle, c.inner);
    EXPECT_FLOAT_EQ(r.size[0], c.width);
    EXPECT_FLOAT_EQ(r.size[1], c.height);
    EXPECT_EQ(r.fixed_a, 50.0f);
    EXPECT_EQ(r.fixed_b, 0.18f);
    EXPECT_EQ(r.shadows, c.type == 1 ? 0 : 1);
    EXPECT_EQ(r.color[1], 0.5f);
    // Unrotated at the origin: down the engine's -Y, no rotation.
    EXPECT_EQ(r.direction[0], 0.0f);
    EXPECT_EQ(r.direction[1], -1.0f);
    EXPECT_EQ(r.direction[2], 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.rotation[k], 0.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.position[k], 0.0f);
  }
  // Exact single-precision forms of the spot cone.
  EXPECT_EQ(a.a.lights[3].outer_cone_angle, 1.0f * 0.5f * 57.295776f);
  EXPECT_EQ(a.a.lights[3].inner_cone_angle, 0.75f * (1.0f * 0.5f * 57.295776f));
}

TEST(BlendAssetLights, FrameOfATurnedAndMovedLight) {
  // Blender: turned 90 degrees about X (its -Z axis now points along +Y),
  // moved to (1, 2, 3); scale 2.
  float m[16];
  Identity(m);
  m[5] = 0, m[6] = 1, m[9] = -1, m[10] = 0;
  m[12] = 1, m[13] = 2, m[14] = 3;
  BlendScene s;
  s.lights.emplace_back();
  Place(&s, "L", 10, 0, m);
  Asset a;
  ASSERT_EQ(BlendImport_lights(s, 2.0f, &a.a, nullptr), 1);
  const ObjectsIOAssetLight& r = a.a.lights[0];
  // Engine position (x, z, -y) x 2; Blender +Y is the engine's -Z.
  EXPECT_FLOAT_EQ(r.position[0], 2);
  EXPECT_FLOAT_EQ(r.position[1], 6);
  EXPECT_FLOAT_EQ(r.position[2], -4);
  EXPECT_NEAR(r.direction[0], 0, 1e-6);
  EXPECT_NEAR(r.direction[1], 0, 1e-6);
  EXPECT_NEAR(r.direction[2], -1, 1e-6);
  // The turn about X that takes the rest direction (0, -1, 0) onto
  // (0, 0, -1): R_x(a) (0, -1, 0) = (0, -cos a, -sin a), so a = +90.
  EXPECT_NEAR(r.rotation[0], 90, 1e-4);
  const double angle = r.rotation[0] / 57.29577951308232;
  EXPECT_NEAR(-std::cos(angle), r.direction[1], 1e-6);
  EXPECT_NEAR(-std::sin(angle), r.direction[2], 1e-6);
  EXPECT_NEAR(r.rotation[1], 0, 1e-4);
  EXPECT_NEAR(r.rotation[2], 0, 1e-4);
}

BlendCurves Bezier_curve() {
  BlendCurves c;
  c.name = "Bez";
  c.points = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 0, 2, 0};
  c.radii = {1, 0, 2, 0.5f, 0.5f};
  c.point_counts = {3, 2};
  c.cyclic = {0, 1};
  c.first_type = 1;
  c.resolution = 12;
  c.bevel_radius = 0.1f;
  c.bevel_resolution = 40;
  c.material_slots = {-1, 0};
  return c;
}

TEST(BlendAssetCurves, RecordsAndWorldPoints) {
  BlendScene s;
  s.curves.push_back(Bezier_curve());
  BlendCurves hair;
  hair.is_hair = 1;
  hair.points = {0, 0, 0, 0, 0, 1};
  hair.radii = {0.01f, 0.01f};
  hair.point_counts = {2};
  hair.cyclic = {0};
  s.curves.push_back(hair);
  BlendCurves ext = Bezier_curve();
  ext.bevel_radius = 0;
  ext.extrude = 0.2f;
  ext.bevel_resolution = 0;
  ext.first_type = 4;
  s.curves.push_back(ext);
  BlendCurves none;  // no curves: no record
  s.curves.push_back(none);
  s.materials.resize(1);
  float m[16];
  Identity(m);
  m[0] = m[5] = m[10] = 2;  // scale 2, moved by (0, 0, 5)
  m[14] = 5;
  Place(&s, "C", 2, 0, m);
  Place(&s, "H", 27, 1);
  Place(&s, "E", 2, 2);
  Place(&s, "N", 2, 3);
  s.objects[0].material_slots = {-1, 0};
  Asset a;
  std::vector<int32_t> sources;
  ASSERT_EQ(BlendImport_curves(s, 0.5f, {7}, &a.a, &sources), 1);
  ASSERT_EQ(a.a.curve_record_count, 3u);
  EXPECT_EQ(sources, (std::vector<int32_t>{0, 1, 2}));
  const ObjectsIOAssetCurve& c = a.a.curve_records[0];
  EXPECT_STREQ(c.name, "C");
  EXPECT_EQ(c.kind, kObjectsIOCurveBezier);
  EXPECT_EQ(c.material, 7);
  EXPECT_EQ(c.first_curve, 0);
  EXPECT_EQ(c.curve_count, 2);
  EXPECT_EQ(c.resolution, 12);
  EXPECT_EQ(c.profile_kind, 0);
  EXPECT_EQ(c.profile_segments, 64);
  EXPECT_FLOAT_EQ(c.profile_size, 0.1f * 0.5f * 2.0f);
  EXPECT_EQ(c.has_radius, 1);
  const ObjectsIOAssetCurve& h = a.a.curve_records[1];
  EXPECT_EQ(h.kind, kObjectsIOCurveHair);
  EXPECT_EQ(h.resolution, 0);
  EXPECT_EQ(h.profile_size, 0.0f);
  EXPECT_EQ(h.first_curve, 2);
  EXPECT_EQ(h.material, -1);
  const ObjectsIOAssetCurve& e = a.a.curve_records[2];
  EXPECT_EQ(e.kind, kObjectsIOCurveNurbs);
  EXPECT_EQ(e.profile_kind, 1);
  EXPECT_EQ(e.profile_segments, 2);
  EXPECT_FLOAT_EQ(e.profile_size, 0.2f * 0.5f);
  // Points: Blender (x, y, z) x 0.5 through the placement, then Z up to Y up.
  const Curves& cs = a.a.curves;
  ASSERT_EQ(cs.positions.count, 12u);
  ASSERT_EQ(Curves_curve_count(&cs), 5u);
  EXPECT_EQ(cs.offsets.data[1], 3);
  EXPECT_EQ(cs.offsets.data[2], 5);
  EXPECT_EQ(cs.closed.data[1], 1);
  const Vec3 p1 = VectorArray_get(&cs.positions, 1);  // (1, 0, 0) -> (1, 0, 0) x 2 x 0.5, z 5 x 0.5
  EXPECT_FLOAT_EQ(p1.x, 1.0f);
  EXPECT_FLOAT_EQ(p1.y, 2.5f);
  EXPECT_FLOAT_EQ(p1.z, 0.0f);
  const Vec3 p4 = VectorArray_get(&cs.positions, 4);  // Blender (0, 2, 0): engine -Z
  EXPECT_FLOAT_EQ(p4.z, -2.0f);
  // Widths: 2 r x scale x mean axis scale, 1 where the radius is 0.
  ASSERT_EQ(cs.radius.count, 12u);
  EXPECT_FLOAT_EQ(cs.radius.data[0], 2.0f * 1 * 0.5f * 2.0f);
  EXPECT_EQ(cs.radius.data[1], 1.0f);
  EXPECT_FLOAT_EQ(cs.radius.data[5], 2.0f * 0.01f * 0.5f);
  EXPECT_EQ(cs.roll.count, 12u);
  EXPECT_EQ(cs.colors.count, 12u);
  EXPECT_EQ(cs.normals.count, 12u);
}

TEST(BlendAssetCurves, BevelResolutionZeroGivesFourSegments) {
  BlendScene s;
  BlendCurves c = Bezier_curve();
  c.bevel_resolution = 0;
  s.curves.push_back(c);
  Place(&s, "C", 2, 0);
  Asset a;
  ASSERT_EQ(BlendImport_curves(s, 1.0f, {}, &a.a, nullptr), 1);
  EXPECT_EQ(a.a.curve_records[0].profile_segments, 4);
  EXPECT_EQ(a.a.curve_records[0].material, -1);
}

TEST(BlendAssetCurves, FailedAllocationsFailTheReadNeverDropCurves) {
  BlendScene s;
  for (int k = 0; k < 3; ++k) {
    s.curves.push_back(Bezier_curve());
    Place(&s, "C" + std::to_string(k), 2, k);
  }
  Parallel_set_serial(1);
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    Asset a;
    ObjectsIO_set_error("none");
    Heap_fail_nth(n);
    const int ok = BlendImport_curves(s, 1.0f, {}, &a.a, nullptr);
    const bool hit = !Heap_fail_pending();
    Heap_fail_nth(0);
    if (ok) {
      // Success means every curve is there.
      EXPECT_EQ(a.a.curve_record_count, 3u);
      EXPECT_EQ(Curves_curve_count(&a.a.curves), 6u);
      EXPECT_EQ(a.a.curves.positions.count, 15u);
      if (!hit) break;
    } else {
      ++failures;
      EXPECT_TRUE(hit);
      EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_read_blend_asset_ex: allocation failed") << n;
    }
    ASSERT_LT(n, 10000u);
  }
  Parallel_set_serial(0);
  EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

void Translation(float m[16], float x, float y, float z, float s = 1) {
  Identity(m);
  m[0] = m[5] = m[10] = s;
  m[12] = x, m[13] = y, m[14] = z;
}

struct GroupScene {
  BlendScene s;
  int32_t collection(const std::string& name, std::vector<int32_t> children = {}) {
    BlendCollection c;
    c.name = name;
    c.children = std::move(children);
    s.collections.push_back(c);
    return static_cast<int32_t>(s.collections.size() - 1);
  }
  int32_t place(const std::string& name, int32_t parent_object, int32_t collection, int32_t instancer,
                const float world[16]) {
    const int32_t i = Place(&s, name, 1, 0, world);
    s.objects.back().parent = parent_object;
    s.placements.back().source_collection = collection;
    s.placements.back().parent_placement = instancer;
    return i;
  }
};

std::string Name(const ObjectsIOAsset& a, int32_t g) { return g > 0 ? a.groups[g - 1].name : "-"; }

TEST(BlendAssetGroups, ParentsCollectionsAndInstances) {
  GroupScene g;
  const int32_t sub = g.collection("Sub");
  g.s.root_collection = g.collection("Master", {sub});
  float wp[16], we[16], wm[16], wi[16];
  Translation(wp, 1, 0, 0, 2);  // parent empty, scaled 2
  Translation(we, 1, 2, 3);     // child empty
  Translation(wm, 0, 0, 0);
  Translation(wi, 5, 0, 0);
  g.place("P", -1, sub, -1, wp);          // 0
  g.place("E", 0, sub, -1, we);           // 1: parent P
  g.place("Mesh", 1, sub, -1, wm);        // 2: parent E
  g.place("Loose", -1, sub, -1, wm);      // 3: directly in Sub
  g.place("Top", -1, g.s.root_collection, -1, wm);  // 4: in the master collection
  g.place("Inst", -1, sub, -1, wi);       // 5: instances a collection
  g.s.objects.back().instance_type = 3;
  g.place("Member", -1, -1, 5, wm);       // 6: reached through Inst
  Asset a;
  a.a.mesh_count = 5;  // entries of placements 2, 3, 4, 6 and 0
  ASSERT_EQ(BlendImport_groups(g.s, 0.5f, {2, 3, 4, 6, 0}, {}, {}, &a.a), 1);
  ASSERT_NE(a.a.mesh_groups, nullptr);
  EXPECT_EQ(Name(a.a, a.a.mesh_groups[0]), "E");
  EXPECT_EQ(Name(a.a, a.a.mesh_groups[1]), "Sub");
  EXPECT_EQ(Name(a.a, a.a.mesh_groups[2]), "-");  // the master collection is no group
  EXPECT_EQ(Name(a.a, a.a.mesh_groups[3]), "Inst");
  EXPECT_EQ(Name(a.a, a.a.mesh_groups[4]), "P");  // P has a child: its own group
  // Ancestors first: Sub, P, E, then Inst.
  ASSERT_EQ(a.a.group_count, 4u);
  EXPECT_STREQ(a.a.groups[0].name, "Sub");
  EXPECT_EQ(a.a.groups[0].parent, 0);
  EXPECT_STREQ(a.a.groups[1].name, "P");
  EXPECT_EQ(a.a.groups[1].parent, 1);
  EXPECT_STREQ(a.a.groups[2].name, "E");
  EXPECT_EQ(a.a.groups[2].parent, 2);
  EXPECT_STREQ(a.a.groups[3].name, "Inst");
  EXPECT_EQ(a.a.groups[3].kind, 1);
  EXPECT_EQ(a.a.groups[2].kind, 0);
  // E relative to P: engine translations (x, z, -y) x 0.5, divided by P's scale 2.
  const ObjectsIOAssetGroup& e = a.a.groups[2];
  EXPECT_FLOAT_EQ(e.world_matrix[12], 0.5f);
  EXPECT_FLOAT_EQ(e.world_matrix[13], 1.5f);
  EXPECT_FLOAT_EQ(e.world_matrix[14], -1.0f);
  // P's world is A S T (A the turn to Y up, S its scale 2), E's is A T', so
  // E's local is S^-1 (T' - T) in P's own (Blender) axes:
  // ((1, 2, 3) x 0.5 - (1, 0, 0) x 0.5) / 2.
  EXPECT_NEAR(e.local_matrix[12], 0.0f, 1e-6);
  EXPECT_NEAR(e.local_matrix[13], 0.5f, 1e-6);
  EXPECT_NEAR(e.local_matrix[14], 0.75f, 1e-6);
  // And world = parent world x local, by brute force.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.a.groups[1].world_matrix[4 * k + r] * e.local_matrix[4 * c + k];
      EXPECT_NEAR(sum, e.world_matrix[4 * c + r], 1e-6) << r << " " << c;
    }
  EXPECT_NEAR(e.local_matrix[0], 0.5f, 1e-6);  // E's unit scale under P's 2
  // P hangs under a collection group (identity): local = world.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(a.a.groups[1].local_matrix[k], a.a.groups[1].world_matrix[k]);
  a.a.mesh_count = 0;  // no mesh entries were made here
}

TEST(BlendAssetGroups, CollectionLoopEndsAndOrderIsMeshesLightsCurves) {
  GroupScene g;
  // A lists B and B lists A: a damaged file.
  g.collection("A", {1});
  g.collection("B", {0});
  float w[16];
  Translation(w, 0, 0, 0);
  g.place("InB", -1, 1, -1, w);  // 0
  g.place("InA", -1, 0, -1, w);  // 1
  Asset a;
  a.a.light_count = 1;
  ObjectsIOAssetCurve rec{};
  rec.curve_count = 1;
  ASSERT_EQ(ObjectsIO_asset_add_curve_record(&a.a, &rec), 1);
  ASSERT_EQ(BlendImport_groups(g.s, 1.0f, {}, {0}, {1}, &a.a), 1);
  ASSERT_EQ(a.a.group_count, 2u);
  // B asked first: its parent A is made first and, met again on the chain,
  // has no parent.
  EXPECT_STREQ(a.a.groups[0].name, "A");
  EXPECT_EQ(a.a.groups[0].parent, 0);
  EXPECT_STREQ(a.a.groups[1].name, "B");
  EXPECT_EQ(a.a.groups[1].parent, 1);
  ASSERT_NE(a.a.light_groups, nullptr);
  EXPECT_EQ(a.a.light_groups[0], 2);
  EXPECT_EQ(a.a.curve_records[0].group, 1);
  EXPECT_EQ(a.a.mesh_groups, nullptr);
  a.a.light_count = 0;  // no light entries were made here
}

}  // namespace
