// Implicit prims: sizes, orientation (signed volume and closed edges),
// the closed-form volumes of the 24-sided solids, and the edge cases of
// axis, caps, poles, collapsed rings and display colour.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// Each tessellation test writes a small USDA layer into a temporary folder, opens it as a
// WorldStage and passes prim paths through tessellate, which fills a caller-owned BrimUsdMeshWork.
// The checks then read raw points, face counts and face indices from work.head, so the work has to
// outlive them. signed_volume and closed_and_consistent walk those arrays with a running offset,
// because faces differ in vertex count. The last test skips tessellation and asks only which prim
// types count as shapes or lights.
constexpr double kPi = 3.141592653589793;

// The result goes out through work because ASSERT_GE needs a void function. A failed ASSERT here
// returns from this helper only; the calling test carries on.
void tessellate(WorldStage& s, const char* path, BrimUsdMeshWork* work) {
  const int32_t prim = s.prim(path);
  ASSERT_GE(prim, 0) << path;
  BrimUsdWorld_tessellate_gprim(&s.context, work, prim, BrimUsdStage_prim_type(s.stage, prim));
}

// Volume by the divergence theorem over fan triangles: positive exactly
// when the faces point outwards.
double signed_volume(const BrimUsdMeshRecord& h) {
  // Each triangle adds a · (b × c), six times the signed volume of the tetrahedron it forms with
  // the origin, hence the division at the end. The parts outside the solid cancel only when the
  // surface is closed, so the result means a volume only for closed meshes.
  double v = 0;
  uint32_t at = 0;
  const float* p = h.points;
  for (uint32_t f = 0; f < h.face_count; ++f) {
    const int32_t n = h.face_vertex_counts[f];
    const int32_t* idx = h.face_vertex_indices + at;
    // A face of n vertices splits into n - 2 triangles around its first vertex, so a quad gives
    // (0,1,2) and (0,2,3). This is exact for the flat convex caps, and a face with fewer than
    // three vertices adds nothing.
    for (int32_t k = 1; k + 1 < n; ++k) {
      const float* a = p + 3 * idx[0];
      const float* b = p + 3 * idx[k];
      const float* c = p + 3 * idx[k + 1];
      // The casts to double come before the products, so float rounding of the cross terms does
      // not eat into the 1e-5 tolerances.
      v += a[0] * (double(b[1]) * c[2] - double(b[2]) * c[1]) - a[1] * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
           a[2] * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    at += uint32_t(n);
  }
  return v / 6;
}

// Every directed edge of non-degenerate faces met once, and its reverse once.
bool closed_and_consistent(const BrimUsdMeshRecord& h) {
  std::map<std::pair<int32_t, int32_t>, int> edges;
  uint32_t at = 0;
  for (uint32_t f = 0; f < h.face_count; ++f) {
    const int32_t n = h.face_vertex_counts[f];
    // The modulo closes the loop from the last vertex back to the first. Cube face 0,2,3,1 records
    // 0-2, 2-3, 3-1 and 1-0, and its neighbour 0,1,5,4 supplies the reverse edge 0-1.
    for (int32_t k = 0; k < n; ++k) edges[{h.face_vertex_indices[at + k], h.face_vertex_indices[at + (k + 1) % n]}]++;
    at += uint32_t(n);
  }
  for (const auto& [e, count] : edges) {
    // A directed edge met twice means two neighbours wound in opposite senses, or more than two
    // faces on one edge.
    if (count != 1) return false;
    auto back = edges.find({e.second, e.first});
    // An edge without its reverse lies on an open border, so a hole fails here even when all
    // windings agree.
    if (back == edges.end() || back->second != 1) return false;
  }
  return true;
}

// Capsule1 authors no size and Frustum no height, so their expected volumes also pin the defaults:
// radius 0.5 and height 1 for the first, height 2 for the second.
const char kShapes[] = R"(#usda 1.0
def Cube "Cube" { double size = 3 }
def Sphere "Sphere" { double radius = 2 }
def Cylinder "Cylinder" { double radius = 1.5
    double height = 4 }
def Cone "Cone" { double radius = 2
    double height = 3 }
def Capsule "Capsule" { double radius = 0.5
    double height = 2 }
def Capsule_1 "Capsule1" { }
def Plane "Plane" { double width = 4
    double length = 6 }
def Cylinder_1 "Frustum" { double radiusTop = 0.5
    double radiusBottom = 1 }
def Xform "NotAShape" { }
)";

// Area of the regular 24-gon of circumradius r.
double ngon_area(double r) { return 24.0 / 2 * r * r * std::sin(2 * kPi / 24); }

TEST(UsdWorldGprims, SizesVolumesAndOutwardFaces) {
  WorldFolder folder("gprims");
  WorldStage s(folder.put("shapes.usda", kShapes));
  ASSERT_EQ(s.result, 1);
  // One row per shape, with exact counts. The tolerance is relative: 0.03 on the sphere's volume
  // of about 33.5 allows an error of about 1.
  struct Case {
    const char* path;
    uint32_t points, faces;
    bool closed;
    double volume;  // closed form of the polyhedron; < 0 when not checked
    double tolerance;
  };
  // Sphere and capsule: the polyhedron lies inside the round solid and
  // within 3 % of it at 24 by 12 segments.
  const double a15 = ngon_area(1.5), a2 = ngon_area(2);
  // The counts follow from 24 segments around the axis. The sphere has 11 rings and two poles, 11
  // * 24 + 2 = 266 points, and 12 bands of 24 faces, 288. The capsule has one ring more: 12 * 24 +
  // 2 = 290 points and 13 * 24 = 312 faces. A cylinder has two rings, 24 sides and two caps; a
  // cone replaces one ring with an apex and so loses a cap.
  const Case cases[] = {
      {"/Cube", 8, 6, true, 27.0, 1e-5},
      {"/Sphere", 266, 288, true, 4.0 / 3 * kPi * 8, 0.03},
      {"/Cylinder", 48, 26, true, a15 * 4, 1e-5},
      {"/Cone", 25, 25, true, a2 * 3 / 3, 1e-5},
      {"/Capsule", 290, 312, true, kPi * 0.25 * 2 + 4.0 / 3 * kPi * 0.125, 0.03},
      {"/Capsule1", 290, 312, true, kPi * 0.25 * 1 + 4.0 / 3 * kPi * 0.125, 0.03},
      {"/Plane", 4, 1, false, -1, 0},
      // Frustum of height 2: h/3 (A1 + A2 + sqrt(A1 A2)).
      {"/Frustum", 48, 26, true, 2.0 / 3 * (ngon_area(1) + ngon_area(0.5) + std::sqrt(ngon_area(1) * ngon_area(0.5))),
       1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BrimUsdMeshWork work;
    tessellate(s, c.path, &work);
    const BrimUsdMeshRecord& h = work.head;
    EXPECT_EQ(h.point_count, c.points);
    EXPECT_EQ(h.face_count, c.faces);
    EXPECT_EQ(work.valid, 1);
    EXPECT_EQ(h.implicit, 1u);
    EXPECT_EQ(h.subdivision_scheme, 0u);
    EXPECT_EQ(h.normals.values, nullptr);
    EXPECT_EQ(h.uv_set_count, 0u);
    // The face counts must add up to exactly the length of the index array, since every walk over
    // the faces advances by them.
    uint64_t sum = 0;
    for (uint32_t f = 0; f < h.face_count; ++f) sum += uint64_t(h.face_vertex_counts[f]);
    EXPECT_EQ(sum, h.face_vertex_index_count);
    // The cast turns a negative index into a huge number, so this one comparison checks both ends
    // of the range.
    for (uint32_t i = 0; i < h.face_vertex_index_count; ++i) EXPECT_LT(uint32_t(h.face_vertex_indices[i]), h.point_count);
    // The plane is a single face whose edges have no reverse, so neither the edge test nor a
    // volume applies to it.
    if (!c.closed) continue;
    EXPECT_TRUE(closed_and_consistent(h));
    const double v = signed_volume(h);
    EXPECT_GT(v, 0);
    EXPECT_NEAR(v, c.volume, c.tolerance * c.volume);
    // Only the round shapes have a tolerance this wide. Their reference is the smooth solid, which
    // a polyhedron with its vertices on the surface cannot reach; the flat-sided shapes are
    // compared with their own exact volume and may land on either side of it.
    if (c.tolerance > 0.001) {
      EXPECT_LT(v, c.volume);  // inscribed
    }
  }
  // A prim that is not a shape leaves the work invalid with zero counts.
  BrimUsdMeshWork none;
  tessellate(s, "/NotAShape", &none);
  EXPECT_EQ(none.valid, 0);
  EXPECT_EQ(none.head.point_count, 0u);
  EXPECT_EQ(none.head.face_count, 0u);
}

// Bit 0 of a corner's number selects +x, bit 1 +y and bit 2 +z, so corner 5 is (1, -1, 1) at the
// default size of 2. The faces come in the order -z, +z, -y, +y, -x, +x, each wound
// counter-clockwise seen from outside; a change to either order breaks the exact index list.
TEST(UsdWorldGprims, CubeCornersAndFaceOrder) {
  WorldFolder folder("cube");
  WorldStage s(folder.put("cube.usda", "#usda 1.0\ndef Cube \"C\" { }\ndef Cube \"M\" { double size = -2 }\n"));
  BrimUsdMeshWork work;
  tessellate(s, "/C", &work);
  ASSERT_EQ(work.head.point_count, 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(work.head.points[3 * i + 0], (i & 1) ? 1.0f : -1.0f);
    EXPECT_EQ(work.head.points[3 * i + 1], (i & 2) ? 1.0f : -1.0f);
    EXPECT_EQ(work.head.points[3 * i + 2], (i & 4) ? 1.0f : -1.0f);
  }
  const std::vector<int32_t> quads(work.head.face_vertex_indices, work.head.face_vertex_indices + 24);
  EXPECT_EQ(quads, (std::vector<int32_t>{0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5}));
  // A negative size mirrors the points: the faces turn inwards.
  BrimUsdMeshWork mirrored;
  // Negating all three coordinates is a reflection, so the same index order gives a volume near -8
  // instead of 8.
  tessellate(s, "/M", &mirrored);
  EXPECT_EQ(mirrored.head.points[0], 1.0f);
  EXPECT_LT(signed_volume(mirrored.head), 0);
}

// AlongW names an axis other than X, Y or Z, and the Plane authors doubleSided as false; both
// values are expected to have no effect.
const char kEdgeCases[] = R"(#usda 1.0
def Cylinder "AlongX" { uniform token axis = "X"
    double height = 2 }
def Cylinder "AlongY" { uniform token axis = "Y" }
def Cylinder "AlongW" { uniform token axis = "W" }
def Cone "Cone" { }
def Cylinder_1 "TopZero" { double radiusTop = 0 }
def Sphere "Sphere" { double radius = 3 }
def Plane "Plane" { bool doubleSided = false }
def Cube "Two" { bool doubleSided = true }
def Cube "Coloured" { color3f[] primvars:displayColor = [(1, 0.5, 0.25)] }
def Sphere "Tiny" { double radius = 1e-12 }
def Cylinder "Flat" { double radius = 0 }
)";

TEST(UsdWorldGprims, EdgeCasesTable) {
  WorldFolder folder("edges");
  WorldStage s(folder.put("edges.usda", kEdgeCases));
  ASSERT_EQ(s.result, 1);
  auto read = [&](const char* path) {
    // The work lives on the heap, so returning it moves only the pointer and the record stays at
    // its address. In a one-line check the temporary lasts to the end of the full expression, long
    // enough to read through it.
    auto w = std::make_unique<BrimUsdMeshWork>();
    tessellate(s, path, w.get());
    return w;
  };
  {
    auto x = read("/AlongX");
    for (uint32_t p = 0; p < x->head.point_count; ++p) {
      const float px = x->head.points[3 * p];
      EXPECT_TRUE(px == -1.0f || px == 1.0f) << px;
    }
    // Turning the axis must permute the coordinates cyclically, which is a rotation. Swapping just
    // two of them would mirror the solid and make this volume negative.
    EXPECT_GT(signed_volume(x->head), 0);
    // The ring's first point (r, 0, h) of the cylinder turned to X is (h, r, 0).
    EXPECT_EQ(x->head.points[0], -1.0f);
    EXPECT_EQ(x->head.points[1], 1.0f);
    EXPECT_EQ(x->head.points[2], 0.0f);
  }
  {
    auto y = read("/AlongY");
    for (uint32_t p = 0; p < y->head.point_count; ++p) EXPECT_EQ(std::fabs(y->head.points[3 * p + 1]), 1.0f);
    EXPECT_EQ(y->head.points[0], 0.0f);  // (r, 0, h) -> (0, h, r)
    EXPECT_EQ(y->head.points[2], 1.0f);
    EXPECT_GT(signed_volume(y->head), 0);
  }
  {
    auto w = read("/AlongW");
    // All points still lie at z = -1 or 1, so an unknown axis is treated as Z.
    for (uint32_t p = 0; p < w->head.point_count; ++p) EXPECT_EQ(std::fabs(w->head.points[3 * p + 2]), 1.0f);
  }
  {
    auto cone = read("/Cone");
    ASSERT_EQ(cone->head.point_count, 25u);
    EXPECT_EQ(cone->head.points[3 * 24 + 0], 0.0f);
    EXPECT_EQ(cone->head.points[3 * 24 + 2], 1.0f);
    int at_apex = 0, caps = 0;
    uint32_t at = 0;
    for (uint32_t f = 0; f < cone->head.face_count; ++f) {
      const int32_t n = cone->head.face_vertex_counts[f];
      // The ring takes indices 0 to 23 and the apex is 24. Side triangles list the apex third,
      // which is what at + 2 looks at.
      if (n == 3 && cone->head.face_vertex_indices[at + 2] == 24) ++at_apex;
      if (n == 24) ++caps;
      at += uint32_t(n);
    }
    EXPECT_EQ(at_apex, 24);
    EXPECT_EQ(caps, 1);
    // A cylinder whose top radius is zero must have the topology of a cone, face by face and index
    // by index, rather than a ring of 24 coincident points and a cap without area.
    auto top_zero = read("/TopZero");
    ASSERT_EQ(top_zero->head.face_vertex_index_count, cone->head.face_vertex_index_count);
    EXPECT_EQ(std::vector<int32_t>(top_zero->head.face_vertex_counts,
                                   top_zero->head.face_vertex_counts + top_zero->head.face_count),
              std::vector<int32_t>(cone->head.face_vertex_counts, cone->head.face_vertex_counts + cone->head.face_count));
    EXPECT_EQ(std::vector<int32_t>(top_zero->head.face_vertex_indices,
                                   top_zero->head.face_vertex_indices + top_zero->head.face_vertex_index_count),
              std::vector<int32_t>(cone->head.face_vertex_indices,
                                   cone->head.face_vertex_indices + cone->head.face_vertex_index_count));
  }
  {
    auto sphere = read("/Sphere");
    const float* p = sphere->head.points;
    // Points run from the pole at -z to the pole at +z, so the last index is the other pole.
    const uint32_t last = sphere->head.point_count - 1;
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], -3.0f);
    EXPECT_EQ(p[3 * last], 0.0f);
    EXPECT_EQ(p[3 * last + 1], 0.0f);
    EXPECT_EQ(p[3 * last + 2], 3.0f);
    for (uint32_t i = 0; i <= last; ++i)
      EXPECT_NEAR(std::sqrt(double(p[3 * i]) * p[3 * i] + double(p[3 * i + 1]) * p[3 * i + 1] +
                            double(p[3 * i + 2]) * p[3 * i + 2]),
                  3.0, 1e-5);
  }
  // The plane reports two sides although its prim authors false; the cube follows its authored
  // value and the cone defaults to 0.
  EXPECT_EQ(read("/Plane")->head.double_sided, 1u);
  EXPECT_EQ(read("/Two")->head.double_sided, 1u);
  EXPECT_EQ(read("/Cone")->head.double_sided, 0u);
  {
    auto c = read("/Coloured");
    EXPECT_EQ(c->head.display_color.element_count, 1u);
    EXPECT_EQ(c->head.display_color.component_count, 3u);
    EXPECT_EQ(c->head.display_color.interpolation, kBrimUsdInterpConstant);
    EXPECT_EQ(c->head.display_color.values[1], 0.5f);
    EXPECT_EQ(read("/Two")->head.display_color.values, nullptr);
  }
  {
    // Every ring collapses to an axis point: 13 points, only degenerate
    // triangles between them, still a record with faces.
    auto tiny = read("/Tiny");
    // Normally 266 points: the 11 rings shrink to one point each and the two poles remain.
    EXPECT_EQ(tiny->head.point_count, 13u);
    EXPECT_EQ(tiny->head.face_count, 12u * 24u);
    EXPECT_EQ(tiny->valid, 1);
    for (uint32_t i = 0; i < tiny->head.face_vertex_index_count; ++i)
      EXPECT_LT(uint32_t(tiny->head.face_vertex_indices[i]), 13u);
    auto flat = read("/Flat");
    EXPECT_EQ(flat->head.point_count, 2u);
    EXPECT_EQ(flat->head.face_count, 24u);  // no caps without a radius
    for (uint32_t i = 0; i < flat->head.face_vertex_index_count; ++i)
      EXPECT_LT(uint32_t(flat->head.face_vertex_indices[i]), 2u);
  }
}

// Stages that lack a name hold token 0 for it, which must match no prim
// (an untyped prim has type 0 too).
TEST(UsdWorldGprims, TypeTestsByName) {
  WorldFolder folder("types");
  WorldStage s(folder.put("types.usda", R"(#usda 1.0
def Cube "A" { }
def Capsule_1 "B" { }
def SphereLight "L" { }
def DomeLight_1 "D" { }
def Xform "X" { }
def "Untyped" { }
)"));
  ASSERT_EQ(s.result, 1);
  auto type = [&](const char* path) { return BrimUsdStage_prim_type(s.stage, s.prim(path)); };
  EXPECT_TRUE(BrimUsdWorld_is_gprim_type(&s.context, type("/A")));
  EXPECT_TRUE(BrimUsdWorld_is_gprim_type(&s.context, type("/B")));
  EXPECT_FALSE(BrimUsdWorld_is_gprim_type(&s.context, type("/L")));
  EXPECT_TRUE(BrimUsdWorld_is_light_type(&s.context, type("/L")));
  EXPECT_TRUE(BrimUsdWorld_is_light_type(&s.context, type("/D")));
  EXPECT_FALSE(BrimUsdWorld_is_light_type(&s.context, type("/A")));
  for (const char* path : {"/X", "/Untyped"}) {
    EXPECT_FALSE(BrimUsdWorld_is_gprim_type(&s.context, type(path))) << path;
    EXPECT_FALSE(BrimUsdWorld_is_light_type(&s.context, type(path))) << path;
  }
  EXPECT_EQ(type("/Untyped"), 0u);
  // This makes the next two checks meaningful: a plain comparison of type 0 with the absent Plane
  // token would be 0 == 0 and would match.
  ASSERT_EQ(s.context.tokens.Plane, 0u);  // not in this stage
  EXPECT_FALSE(BrimUsdWorld_is_gprim_type(&s.context, 0));
  EXPECT_FALSE(BrimUsdWorld_is_light_type(&s.context, 0));
}

}  // namespace
}  // namespace brim
