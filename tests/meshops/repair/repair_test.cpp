// Mesh repair: one table of small broken meshes with every count the repair
// reports, then the stages that need a closer look (measure, weld distance,
// duplicate keys, short-edge collapse, sliver lift) and the promises about
// what an untouched mesh keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/repair/repair.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Unit square in z = 0 as one quad.
const std::vector<Vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

std::vector<Vec3> With(std::vector<Vec3> a, const std::vector<Vec3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A thousand needles fanned from (0, 1, 0) over points 1e-8 apart on the x
// axis, and a sound triangle beside them. Neighbouring needles share a
// point, so a pass can only take every other one and the fan halves per
// pass: it needs more passes than the collapse may take.
void Needle_fan(Geometry* g) {
  constexpr uint32_t kNeedles = 1000;
  std::vector<Vec3> p = {{0, 1, 0}};
  FaceList f;
  for (uint32_t i = 0; i <= kNeedles; ++i) p.push_back({static_cast<float>(i) * 1e-8f, 0, 0});
  for (uint32_t i = 0; i < kNeedles; ++i) f.push_back({0, i + 1, i + 2});
  p.insert(p.end(), {{5, 0, 0}, {6, 0, 0}, {5.5f, 0.8f, 0}});
  f.push_back({kNeedles + 2, kNeedles + 3, kNeedles + 4});
  Mesh_set(g, p, f);
}

void Add_point_attribute(Geometry* g) {
  AttributeEntry* e =
      AttributeTable_add(&g->attributes, "weight", kAttributeFloat, kGeometryDomainPoint, Geometry_point_count(g), 1);
  ASSERT_NE(e, nullptr);
  for (uint64_t i = 0; i < e->count; ++i) static_cast<float*>(e->data)[i] = static_cast<float>(i);
}

struct RepairCase {
  std::string name;
  std::function<void(Geometry*)> build;
  std::function<void(RepairOptions*)> adjust;
  RepairStats expected;
};

void Print(std::ostream* os, const RepairStats& s) {
  *os << "{before " << s.points_before << "p " << s.faces_before << "f, after " << s.points_after << "p "
      << s.faces_after << "f, repaired " << s.faces_repaired << ", short " << s.short_faces_removed << ", invalid "
      << s.invalid_faces_removed << ", degenerate " << s.degenerate_faces_removed << ", duplicate "
      << s.duplicate_faces_removed << ", welded " << s.welded_points << ", collapsed " << s.collapsed_edges
      << ", slivers " << s.sliver_points_moved << ", unused " << s.unused_points_removed << ", changed "
      << s.changed << ", result " << s.result << "}";
}

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

bool Same(const RepairStats& a, const RepairStats& b) {
  return a.points_before == b.points_before && a.faces_before == b.faces_before && a.points_after == b.points_after &&
         a.faces_after == b.faces_after && a.faces_repaired == b.faces_repaired &&
         a.short_faces_removed == b.short_faces_removed && a.invalid_faces_removed == b.invalid_faces_removed &&
         a.degenerate_faces_removed == b.degenerate_faces_removed &&
         a.duplicate_faces_removed == b.duplicate_faces_removed && a.welded_points == b.welded_points &&
         a.collapsed_edges == b.collapsed_edges && a.sliver_points_moved == b.sliver_points_moved &&
         a.unused_points_removed == b.unused_points_removed && a.changed == b.changed && a.result == b.result;
}

class RepairTable : public testing::TestWithParam<RepairCase> {};

TEST_P(RepairTable, ReportsEveryCount) {
  const RepairCase& c = GetParam();
  Mesh m;
  c.build(m.get());
  RepairOptions o;
  Repair_options_init(&o);
  if (c.adjust) c.adjust(&o);
  RepairStats s;
  const int result = Repair_mesh(m.get(), &o, &s);
  EXPECT_EQ(result, s.result);
  std::ostringstream got, want;
  Print(&got, s);
  Print(&want, c.expected);
  EXPECT_TRUE(Same(s, c.expected)) << "got  " << got.str() << "\nwant " << want.str();
  EXPECT_EQ(Geometry_point_count(m.get()), s.points_after);
  EXPECT_EQ(Geometry_face_count(m.get()), s.faces_after);
}

auto No_weld = [](RepairOptions* o) { o->weld_tolerance = kNaN; };

// Fields in order: points/faces before, points/faces after, repaired, short,
// invalid, degenerate, duplicate, welded, collapsed, slivers, unused,
// changed, result.
const RepairCase kCases[] = {
    {"ValidCubeUntouched", [](Geometry* g) { Mesh_unit_cube(g); }, nullptr,
     {8, 6, 8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"RepeatedNeighbourCornerDropped",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}}), {{0, 1, 1, 4, 2, 3}}); }, nullptr,
     {5, 1, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"ClosingCornerEqualToFirstDropped", [](Geometry* g) { Mesh_set(g, kSquare, {{0, 1, 2, 3, 0}}); }, nullptr,
     {4, 1, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"PointTwiceApartIsDegenerate",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}, {2, 1, 0}}), {{0, 1, 2, 3}, {1, 4, 1, 5}}); }, nullptr,
     {6, 2, 4, 1, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 1}},
    {"PointBeyondCountIsInvalid",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4, 7}}); }, nullptr,
     {5, 2, 4, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"NaNPointIsInvalid",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{kNaN, 0, 0}}), {{0, 1, 2, 3}, {1, 4, 2}}); }, nullptr,
     {5, 2, 4, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"TwoCornerFaceIsShort", [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4}}); },
     nullptr, {5, 2, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"FaceShortAfterRepeatsIsShort",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4, 4, 1}}); }, nullptr,
     {5, 2, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
    {"ReversedDuplicateRemovedWithoutEdgeRule", [](Geometry* g) { Mesh_set(g, kSquare, {{0, 1, 2, 3}, {2, 1, 0, 3}}); },
     [](RepairOptions* o) { o->fix_short_edges = 0; }, {4, 2, 4, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}},
    {"LoneTriangleTwiceKeepsBothCopies",
     [](Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}}); }, nullptr,
     {3, 2, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"TriangleThriceLosesOneCopy",
     [](Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}}); }, nullptr,
     {3, 3, 3, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}},
    // On a closed cube each side of the copy already has two faces, so the
    // copy may go under the edge rule.
    {"ReversedDuplicateOnAClosedCubeRemoved",
     [](Geometry* g) {
       PolyMesh cube = PolyMesh_cube();
       cube.faces.push_back({cube.faces[2].rbegin(), cube.faces[2].rend()});
       Mesh_set(g, cube);
     },
     nullptr, {8, 7, 8, 6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1}},
    {"SamePointsInAnotherOrderAreNoDuplicate",
     [](Geometry* g) { Mesh_set(g, kSquare, {{0, 1, 2, 3}, {0, 1, 3, 2}}); },
     [](RepairOptions* o) { o->fix_short_edges = 0; }, {4, 2, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"QualityFiveClampsToOne",
     [](Geometry* g) {
       Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.866f, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}},
                {{0, 1, 2}, {3, 4, 5, 6}});
     },
     [](RepairOptions* o) { o->quality_tolerance = 5.0f, o->fix_short_edges = 0; },
     {7, 2, 4, 1, 0, 0, 0, 1, 0, 0, 0, 0, 3, 1, 1}},
    {"QualityNaNReadsAsDefault",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}, {3, 0, 0}, {2.5f, 1e-7f, 0}}), {{0, 1, 2, 3}, {4, 5, 6}}); },
     [](RepairOptions* o) { o->quality_tolerance = kNaN, o->fix_short_edges = 0; },
     {7, 2, 4, 1, 0, 0, 0, 1, 0, 0, 0, 0, 3, 1, 1}},
    {"QualityNegativeClampsToZero",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}, {3, 0, 0}, {2.5f, 1e-7f, 0}}), {{0, 1, 2, 3}, {4, 5, 6}}); },
     [](RepairOptions* o) { o->quality_tolerance = -1.0f, o->fix_short_edges = 0; },
     {7, 2, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    // Two quads whose shared side was split into two copies 1e-7 apart.
    {"WeldAnywhereJoinsTheSplitSide",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1 + 1e-7f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1 + 1e-7f, 1, 0}}),
                {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     [](RepairOptions* o) { o->weld_along_edges = 0; }, {8, 2, 6, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 1}},
    {"WeldAlongEdgesLeavesTheSplitSide",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1 + 1e-7f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1 + 1e-7f, 1, 0}}),
                {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     nullptr, {8, 2, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"WeldNaNMeansNoWeld",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1 + 1e-7f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1 + 1e-7f, 1, 0}}),
                {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     [](RepairOptions* o) { o->weld_tolerance = kNaN, o->weld_along_edges = 0; },
     {8, 2, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"WeldNegativeMeansNoWeld",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1 + 1e-7f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1 + 1e-7f, 1, 0}}),
                {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     [](RepairOptions* o) { o->weld_tolerance = -1e-3f, o->weld_along_edges = 0; },
     {8, 2, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    // The tolerance is relative: 1e-3 of a diagonal of 2.24 is 2.2e-3, which
    // reaches the copies 2e-3 apart; 5e-4 does not.
    {"WeldToleranceIsAFractionOfTheDiagonal",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1.002f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.002f, 1, 0}}), {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     [](RepairOptions* o) { o->weld_tolerance = 1e-3f, o->weld_along_edges = 0; },
     {8, 2, 6, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 1}},
    {"WeldToleranceBelowTheGap",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{1.002f, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1.002f, 1, 0}}), {{0, 1, 2, 3}, {4, 5, 6, 7}});
     },
     [](RepairOptions* o) { o->weld_tolerance = 5e-4f, o->weld_along_edges = 0; },
     {8, 2, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    // A pentagon with a side 1e-7 long: the weld along edges closes it.
    {"WeldAlongAShortEdge",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{0, 1 - 1e-7f, 0}}), {{0, 1, 2, 3, 4}}); }, nullptr,
     {5, 1, 4, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}},
    {"WeldSkippedWithNamedAttributes",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{0, 1 - 1e-7f, 0}}), {{0, 1, 2, 3, 4}});
       Add_point_attribute(g);
     },
     nullptr, {5, 1, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    // All points in one spot: the diagonal is 0, so the scale is the largest
    // coordinate (3); the weld joins everything and the face goes with it.
    {"CoincidentPointsWeldAtCoordinateScale",
     [](Geometry* g) { Mesh_set(g, {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {{0, 1, 2}}); }, nullptr,
     {3, 1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 1, 1}},
    // A needle beside a square: collapsed (its shortest side joined, the
    // face and its third point gone)...
    {"NeedleCollapsed",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}, {3, 0, 0}, {2.5f, 1e-7f, 0}}), {{0, 1, 2, 3}, {4, 5, 6}}); },
     nullptr, {7, 2, 4, 1, 0, 0, 0, 1, 0, 0, 3, 0, 0, 1, 1}},
    // ... but with a named attribute only lifted, so it survives.
    {"NeedleLiftedNotCollapsedWithNamedAttributes",
     [](Geometry* g) {
       Mesh_set(g, With(kSquare, {{2, 0, 0}, {3, 0, 0}, {2.5f, 1e-7f, 0}}), {{0, 1, 2, 3}, {4, 5, 6}});
       Add_point_attribute(g);
     },
     nullptr, {7, 2, 7, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1}},
    {"CollapseStopsAfterEightPasses", Needle_fan,
     [](RepairOptions* o) { o->weld_tolerance = kNaN, o->quality_tolerance = 0.01f; },
     {1005, 1001, 3, 1, 0, 0, 0, 1000, 0, 0, 996, 0, 6, 1, 1}},
    {"PointCloudEmptied", [](Geometry* g) { Mesh_set(g, kSquare, {}); }, nullptr,
     {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 1}},
    {"PointCloudKeptWithoutUnusedRemoval", [](Geometry* g) { Mesh_set(g, kSquare, {}); },
     [](RepairOptions* o) { o->remove_unused_points = 0; }, {4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"EveryFaceRemovedEmptiesTheMesh", [](Geometry* g) { Mesh_set(g, kSquare, {{0, 1, 9}, {2, 3}}); }, nullptr,
     {4, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 4, 1, 1}},
    {"UnusedPointsKeptWhenAsked",
     [](Geometry* g) { Mesh_set(g, With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4}}); },
     [](RepairOptions* o) { o->remove_unused_points = 0; }, {5, 2, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"UnusedPointOfAValidMeshRemoved", [](Geometry* g) { Mesh_set(g, With(kSquare, {{5, 5, 5}}), {{0, 1, 2, 3}}); },
     nullptr, {5, 1, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(repair, RepairTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RepairCase>& i) { return i.param.name; });

// ------------------------------------------------------------ whole repair

TEST(repair_Mesh, NullMeshFailsWithZeroStats) {
  RepairStats s;
  std::memset(&s, 0xAB, sizeof(s));
  EXPECT_EQ(Repair_mesh(nullptr, nullptr, &s), 0);
  EXPECT_TRUE(Same(s, RepairStats{}));
  RepairOptions o;
  Repair_options_init(&o);
  Repair_options_init(nullptr);
  EXPECT_EQ(o.weld_tolerance, 1e-6f);
  EXPECT_EQ(o.quality_tolerance, 1e-6f);
  EXPECT_EQ(o.weld_along_edges + o.remove_duplicate_faces + o.fix_short_edges + o.remove_unused_points +
                o.recompute_normals,
            5);
}

TEST(repair_Mesh, ValidMeshKeepsNormalsAndCaches) {
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->normals, 8));
  for (uint64_t i = 0; i < 8; ++i) VectorArray_set(&m->normals, i, {0, 0, 5});
  m->has_normals = 1;
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  const IntArray* corner_edges_before = &m->topology.corner_edges;
  const int32_t* data_before = corner_edges_before->data;
  RepairStats s;
  ASSERT_EQ(Repair_mesh(m.get(), nullptr, &s), 1);
  EXPECT_EQ(s.changed, 0u);
  EXPECT_EQ(m->topology_valid, 1u);
  EXPECT_EQ(m->topology.corner_edges.data, data_before);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(VectorArray_get(&m->normals, i).z, 5.0f);
}

TEST(repair_Mesh, ChangedMeshGetsSmoothPointNormals) {
  Mesh m;
  Mesh_set(m.get(), With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4}});
  ASSERT_TRUE(VectorArray_resize(&m->normals, 5));
  for (uint64_t i = 0; i < 5; ++i) VectorArray_set(&m->normals, i, {1, 0, 0});
  m->has_normals = 1;
  ASSERT_EQ(Repair_mesh(m.get(), nullptr, nullptr), 1);
  ASSERT_EQ(m->has_normals, 1u);
  ASSERT_EQ(VectorArray_length(&m->normals), 4u);
  for (uint64_t i = 0; i < 4; ++i) {
    const Vec3 n = VectorArray_get(&m->normals, i);
    EXPECT_FLOAT_EQ(n.z, 1.0f) << i;
  }

  RepairOptions o;
  Repair_options_init(&o);
  o.recompute_normals = 0;
  Mesh_set(m.get(), With(kSquare, {{2, 0, 0}}), {{0, 1, 2, 3}, {1, 4}});
  ASSERT_TRUE(VectorArray_resize(&m->normals, 5));
  for (uint64_t i = 0; i < 5; ++i) VectorArray_set(&m->normals, i, {1, 0, 0});
  m->has_normals = 1;
  ASSERT_EQ(Repair_mesh(m.get(), &o, nullptr), 1);
  ASSERT_EQ(VectorArray_length(&m->normals), 4u);
  EXPECT_EQ(VectorArray_get(&m->normals, 0).x, 1.0f);
}

// Face, corner and point attributes and per-corner UVs follow the faces
// that survive the topology rebuild and the final deletion; edge
// attributes come back zeroed at the new edge count.
TEST(repair_Mesh, AttributesAndChannelsFollowTheKeptFaces) {
  Mesh m;
  // Face 0 loses a repeated corner, face 1 is invalid, face 2 is a
  // duplicate of face 0 (no edge rule), face 3 is kept.
  Mesh_set(m.get(), With(kSquare, {{2, 0, 0}, {2, 1, 0}}),
           {{0, 1, 1, 2, 3}, {1, 4, 9}, {3, 2, 1, 0}, {1, 4, 5, 2}});
  auto add = [&](const char* name, int domain, uint64_t n) {
    AttributeEntry* e = AttributeTable_add(&m->attributes, name, kAttributeFloat, domain, n, 1);
    EXPECT_NE(e, nullptr);
    for (uint64_t i = 0; i < n; ++i) static_cast<float*>(e->data)[i] = 10.0f + static_cast<float>(i);
  };
  add("face_id", kGeometryDomainFace, 4);
  add("corner_id", kGeometryDomainCorner, 16);
  add("point_id", kGeometryDomainPoint, 6);
  add("edge_id", kGeometryDomainEdge, 3);
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 16));
  for (uint64_t c = 0; c < 16; ++c) VectorArray_set(&m->uvs, c, {static_cast<float>(c), 0, 0});
  m->has_uvs = 1;
  RepairOptions o;
  Repair_options_init(&o);
  o.fix_short_edges = 0;
  RepairStats s;
  ASSERT_EQ(Repair_mesh(m.get(), &o, &s), 1);
  EXPECT_EQ(s.faces_repaired, 1u);
  EXPECT_EQ(s.invalid_faces_removed, 1u);
  EXPECT_EQ(s.duplicate_faces_removed, 1u);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2, 3}, {1, 4, 5, 2}}));

  auto values = [&](const char* name, int domain) {
    const AttributeEntry* e = Geometry_find_attribute(m.get(), name, domain);
    std::vector<float> v;
    if (e && e->data) v.assign(static_cast<const float*>(e->data), static_cast<const float*>(e->data) + e->count);
    return v;
  };
  EXPECT_EQ(values("face_id", kGeometryDomainFace), (std::vector<float>{10, 13}));
  // Old corners 0, 1, 3, 4 (the repeated 2 dropped) and 12..15.
  EXPECT_EQ(values("corner_id", kGeometryDomainCorner), (std::vector<float>{10, 11, 13, 14, 22, 23, 24, 25}));
  EXPECT_EQ(values("point_id", kGeometryDomainPoint), (std::vector<float>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(values("edge_id", kGeometryDomainEdge), std::vector<float>(7, 0.0f));
  ASSERT_EQ(m->has_uvs, 1u);
  std::vector<float> u;
  for (uint64_t c = 0; c < VectorArray_length(&m->uvs); ++c) u.push_back(VectorArray_get(&m->uvs, c).x);
  EXPECT_EQ(u, (std::vector<float>{0, 1, 3, 4, 12, 13, 14, 15}));
}

TEST(repair_Mesh, MalformedOffsetsAreRebuilt) {
  Mesh m;
  Mesh_set(m.get(), kSquare, {{0, 1, 2}, {0, 2, 3}});
  // A stray corner past the last offset.
  ASSERT_TRUE(IntArray_push(&m->corner_points, 1));
  RepairStats s;
  ASSERT_EQ(Repair_mesh(m.get(), nullptr, &s), 1);
  EXPECT_EQ(Geometry_corner_count(m.get()), 6u);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {0, 2, 3}}));
}

// Equal stats and equal arrays whether the parallel passes run on one
// thread or many, over a soup big enough for several validation blocks.
TEST(repair_Mesh, WorkerCountDoesNotChangeTheResult) {
  auto build = [](Geometry* g) {
    TriMesh soup = TriMesh_random_soup(30000, 7);
    // Defects spread over the blocks: duplicates, reversed duplicates,
    // repeated corners and missing points.
    for (uint32_t t = 0; t < 30000; t += 997) {
      const uint32_t a = soup.corners[3 * t], b = soup.corners[3 * t + 1], c = soup.corners[3 * t + 2];
      soup.corners.insert(soup.corners.end(), {c, b, a});
    }
    Mesh_set(g, soup);
    for (uint64_t c = 5; c < Geometry_corner_count(g); c += 4099) g->corner_points.data[c] = 1 << 30;
    for (uint64_t c = 7; c < Geometry_corner_count(g); c += 5003) g->corner_points.data[c] = g->corner_points.data[c - 1];
  };
  Mesh serial_mesh, pool_mesh;
  build(serial_mesh.get());
  build(pool_mesh.get());
  RepairStats serial{}, pool{};
  const int32_t prev = Parallel_set_serial(1);
  Repair_mesh(serial_mesh.get(), nullptr, &serial);
  Parallel_set_serial(prev);
  Repair_mesh(pool_mesh.get(), nullptr, &pool);
  EXPECT_TRUE(Same(serial, pool));
  EXPECT_GT(serial.duplicate_faces_removed + serial.invalid_faces_removed + serial.short_faces_removed, 0u);
  ASSERT_EQ(Geometry_corner_count(serial_mesh.get()), Geometry_corner_count(pool_mesh.get()));
  ASSERT_EQ(Geometry_point_count(serial_mesh.get()), Geometry_point_count(pool_mesh.get()));
  EXPECT_EQ(Mesh_faces(serial_mesh.get()), Mesh_faces(pool_mesh.get()));
  for (uint64_t i = 0; i < Geometry_point_count(serial_mesh.get()); ++i) {
    const Vec3 a = VectorArray_get(&serial_mesh->positions, i), b = VectorArray_get(&pool_mesh->positions, i);
    ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << i;
  }
}

// The edge rule counts faces per edge on the mesh's own topology when it is
// current, else on a build of its own; both give the same verdicts.
TEST(repair_Mesh, EdgeRuleSameWithACachedTopology) {
  for (const bool cached : {false, true}) {
    Mesh m;
    Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}});
    if (cached) {
      ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
    }
    RepairStats s;
    ASSERT_EQ(Repair_mesh(m.get(), nullptr, &s), 1);
    EXPECT_EQ(s.duplicate_faces_removed, 2u) << cached;
    EXPECT_EQ(Geometry_face_count(m.get()), 2u) << cached;
  }
}

// ------------------------------------------------------------ stages

TEST(repair_Stages, FaceMeasure) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    std::vector<uint32_t> face;
    double measure;
    int invalid;
  };
  const float h = std::sqrt(3.0f) / 2.0f;
  const Case cases[] = {
      {"equilateral", {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}}, {0, 1, 2}, std::sqrt(3.0) / 2.0, 0},
      {"square", kSquare, {0, 1, 2, 3}, 2.0, 0},
      {"point on the opposite side", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}, {0, 1, 2}, 0.0, 0},
      {"quad with a repeated point", kSquare, {0, 1, 0, 3}, 0.0, 0},
      {"repeated point beyond the count", kSquare, {0, 9, 2, 9}, 0.0, 0},
      {"point beyond the count", kSquare, {0, 1, 9}, 0.0, 1},
      {"first point beyond the count", kSquare, {9, 1, 2}, 0.0, 1},
      {"NaN coordinate", {{0, 0, 0}, {1, 0, 0}, {0, kNaN, 0}}, {0, 1, 2}, 0.0, 1},
      {"two corners", kSquare, {0, 1}, 0.0, 0},
  };
  for (const Case& c : cases) {
    Mesh m;
    Mesh_set(m.get(), c.points, {c.face});
    int invalid = -1;
    const double got = Repair_face_measure(m.get(), 0, static_cast<uint32_t>(c.face.size()), &invalid);
    EXPECT_NEAR(got, c.measure, 1e-6) << c.name;
    EXPECT_EQ(invalid, c.invalid) << c.name;
  }
  Mesh m;
  Mesh_set(m.get(), kSquare, {{0, 1, 2}});
  int invalid = -1;
  EXPECT_EQ(Repair_face_measure(m.get(), 0, 4, &invalid), 0.0) << "range past the corner list";
  EXPECT_EQ(invalid, 0);
}

// Triangles drawn thin, flat, of repeated corners, with non-finite
// coordinates and past the point count: the measure is twice the area over
// the longest squared edge, in long double; 0 for a repeated corner, 0 and
// invalid for an unusable point.
TEST(repair_Stages, TriangleMeasureIsTheClosedForm) {
  Rng rng(20270107);
  const float specials[] = {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (int i = 0; i < 4000; ++i) {
    std::vector<Vec3> pts(4);
    for (Vec3& p : pts) p = Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const float s = std::pow(10.0f, rng.uniform(-8, 0));
    pts[2] = Vec3{pts[0].x + (pts[1].x - pts[0].x) * 0.4f + s * rng.uniform(-1, 1),
                  pts[0].y + (pts[1].y - pts[0].y) * 0.4f, pts[0].z + (pts[1].z - pts[0].z) * 0.4f};
    const uint64_t kind = rng() % 8;
    if (kind == 0) (&pts[rng() % 3].x)[rng() % 3] = specials[rng() % 3];
    std::vector<uint32_t> face{0, 1, 2};
    if (kind == 1) face[rng() % 3] = face[(rng() % 2 + 1 + rng() % 3) % 3];
    if (kind == 2) face[rng() % 3] = 7;
    if (kind == 3) pts[2] = pts[rng() % 2];
    Mesh m;
    Mesh_set(m.get(), pts, {face});
    int invalid = -1;
    const double got = Repair_face_measure(m.get(), 0, 3, &invalid);
    const bool repeated = face[0] == face[1] || face[1] == face[2] || face[0] == face[2];
    bool usable = true;
    for (const uint32_t f : face) {
      usable = usable && f < pts.size() && std::isfinite(pts[f].x) && std::isfinite(pts[f].y) && std::isfinite(pts[f].z);
    }
    SCOPED_TRACE(i);
    if (repeated) {
      EXPECT_EQ(got, 0.0);
      EXPECT_EQ(invalid, 0);
      continue;
    }
    if (!usable) {
      EXPECT_EQ(got, 0.0);
      EXPECT_EQ(invalid, 1);
      continue;
    }
    using L = long double;
    const Vec3 &a = pts[face[0]], &b = pts[face[1]], &c = pts[face[2]];
    const L ux = L(b.x) - a.x, uy = L(b.y) - a.y, uz = L(b.z) - a.z;
    const L vx = L(c.x) - a.x, vy = L(c.y) - a.y, vz = L(c.z) - a.z;
    const L cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    auto d2 = [](const Vec3& p, const Vec3& q) {
      const L x = L(q.x) - p.x, y = L(q.y) - p.y, z = L(q.z) - p.z;
      return x * x + y * y + z * z;
    };
    const L longest = std::max({d2(a, b), d2(b, c), d2(c, a)});
    const L want = longest > 0 ? std::sqrt(cx * cx + cy * cy + cz * cz) / longest : 0;
    EXPECT_EQ(invalid, 0);
    EXPECT_NEAR(got, double(want), 1e-12 + 1e-9 * double(want));
  }
}

// Triangles drawn over a few points, repeated at drawn rotations and
// windings: the repair drops exactly the faces whose point set an earlier
// kept face already has (for a triangle every order is a rotation or a
// reflection), counted by brute force over sorted triples.
TEST(repair_Stages, RepeatedTrianglesInAnyOrderAreDropped) {
  Rng rng(20270110);
  for (int round = 0; round < 40; ++round) {
    std::vector<Vec3> pts(6 + rng() % 6);
    for (Vec3& p : pts) p = Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    FaceList faces;
    std::vector<std::array<uint32_t, 3>> seen;
    uint32_t repeats = 0;
    const uint32_t n = static_cast<uint32_t>(pts.size());
    for (int i = 0; i < 30; ++i) {
      std::array<uint32_t, 3> t{};
      if (!faces.empty() && rng() % 2) {
        const std::vector<uint32_t>& f = faces[rng() % faces.size()];
        const uint32_t r = static_cast<uint32_t>(rng() % 3);
        t = {f[r], f[(r + 1) % 3], f[(r + 2) % 3]};
        if (rng() % 2) std::swap(t[1], t[2]);
      } else {
        t = {static_cast<uint32_t>(rng() % n), static_cast<uint32_t>(rng() % n), static_cast<uint32_t>(rng() % n)};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      }
      std::array<uint32_t, 3> key = t;
      std::sort(key.begin(), key.end());
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        ++repeats;
      } else {
        seen.push_back(key);
      }
      faces.push_back({t[0], t[1], t[2]});
    }
    Mesh m;
    Mesh_set(m.get(), pts, faces);
    RepairOptions o;
    Repair_options_init(&o);
    o.weld_tolerance = kNaN;
    o.fix_short_edges = 0;
    o.remove_unused_points = 0;
    RepairStats s;
    ASSERT_EQ(Repair_mesh(m.get(), &o, &s), 1);
    EXPECT_EQ(s.duplicate_faces_removed, repeats) << round;
    EXPECT_EQ(Geometry_face_count(m.get()), seen.size()) << round;
  }
}

TEST(repair_Stages, TriangleRuleMatchesTheMeasure) {
  Rng rng(11);
  for (int i = 0; i < 2000; ++i) {
    const Vec3 a{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const Vec3 b{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    // Mostly thin triangles, so the tolerances below matter.
    const float s = std::pow(10.0f, rng.uniform(-7, 0));
    const Vec3 c{a.x + (b.x - a.x) * 0.3f + s * rng.uniform(-1, 1), a.y + (b.y - a.y) * 0.3f,
                 a.z + (b.z - a.z) * 0.3f + s * rng.uniform(-1, 1)};
    Mesh m;
    Mesh_set(m.get(), {a, b, c}, {{0, 1, 2}});
    const double measure = Repair_face_measure(m.get(), 0, 3, nullptr);
    for (const float t : {1e-6f, 1e-4f, 1e-2f}) {
      if (std::fabs(measure - t) < 1e-9 * t) continue;
      EXPECT_EQ(Repair_triangle_passes(a, b, c, t), measure > t) << i << " " << measure << " " << t;
    }
  }
}

TEST(repair_Stages, NeedsFix) {
  Mesh m;
  EXPECT_EQ(Repair_needs_fix(m.get(), 1e-6f), 0) << "no faces";
  Mesh_unit_cube(m.get());
  EXPECT_EQ(Repair_needs_fix(m.get(), 1e-6f), 0);
  EXPECT_EQ(Repair_needs_fix(m.get(), 1.0f), 0) << "a square measures 2";
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.8f, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Repair_needs_fix(m.get(), 0.5f), 0);
  EXPECT_EQ(Repair_needs_fix(m.get(), 1.0f), 1);
  Mesh_set(m.get(), kSquare, {{0, 1, 2}, {0, 2, 9}});
  EXPECT_EQ(Repair_needs_fix(m.get(), 0.0f), 1) << "missing point";
}

TEST(repair_Stages, WeldDistance) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    float tolerance;
    float expected;
  };
  const Case cases[] = {
      {"unit cube", {{0, 0, 0}, {1, 1, 1}}, 0.5f, static_cast<float>(0.5 * std::sqrt(3.0))},
      {"NaN", {{0, 0, 0}, {1, 1, 1}}, kNaN, 0.0f},
      {"negative", {{0, 0, 0}, {1, 1, 1}}, -0.1f, 0.0f},
      {"infinite", {{0, 0, 0}, {1, 1, 1}}, kInf, 0.0f},
      {"zero", {{0, 0, 0}, {1, 1, 1}}, 0.0f, 0.0f},
      {"coincident points use the largest coordinate", {{5, -7, 2}, {5, -7, 2}}, 0.1f, 0.7f},
      {"coincident points near the origin use 1", {{0.25f, 0, 0}, {0.25f, 0, 0}}, 0.1f, 0.1f},
      {"single point", {{0, 0, 0}}, 0.1f, 0.1f},
      {"capped", {{-3e38f, 0, 0}, {3e38f, 0, 0}}, 1.0f, static_cast<float>(0.5 * std::sqrt(double{FLT_MAX}))},
  };
  for (const Case& c : cases) {
    Mesh m;
    Mesh_set(m.get(), c.points, {});
    EXPECT_FLOAT_EQ(Repair_weld_distance(m.get(), c.tolerance), c.expected) << c.name;
  }
}

TEST(repair_Stages, CanonicalCornersIgnoreRotationAndWinding) {
  const std::vector<uint32_t> base = {7, 3, 9, 4, 8};
  std::vector<std::vector<uint32_t>> variants;
  for (uint32_t r = 0; r < base.size(); ++r) {
    std::vector<uint32_t> v(base.size());
    for (uint32_t i = 0; i < base.size(); ++i) v[i] = base[(i + r) % base.size()];
    variants.push_back(v);
    variants.emplace_back(v.rbegin(), v.rend());
  }
  std::vector<Vec3> points(10, Vec3{0, 0, 0});
  Mesh m;
  Mesh_set(m.get(), points, FaceList(variants.begin(), variants.end()));
  for (uint32_t f = 0; f < variants.size(); ++f) {
    std::vector<uint32_t> seq;
    for (uint32_t i = 0; i < 5; ++i) seq.push_back(Repair_canonical_corner(m.get(), 5 * f, 5, i));
    // Starts at the smallest point, then towards its smaller neighbour.
    EXPECT_EQ(seq, (std::vector<uint32_t>{3, 7, 8, 4, 9})) << f;
  }
  // Equal neighbours of the smallest point: the next pair out decides.
  Mesh_set(m.get(), points, {{1, 5, 2, 6, 5}, {1, 5, 6, 2, 5}});
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < 5; ++i) {
    a.push_back(Repair_canonical_corner(m.get(), 0, 5, i));
    b.push_back(Repair_canonical_corner(m.get(), 5, 5, i));
  }
  EXPECT_EQ(a, (std::vector<uint32_t>{1, 5, 2, 6, 5}));
  EXPECT_EQ(b, (std::vector<uint32_t>{1, 5, 2, 6, 5}));
}

TEST(repair_Stages, CollapseStopsAfterEightPasses) {
  Mesh m;
  Needle_fan(m.get());
  EXPECT_GT(Repair_collapse_short_edges(m.get(), 0.01f), 0u);
  EXPECT_EQ(Repair_needs_fix(m.get(), 0.01f), 1);
  // Every other reason to stop would hold again for a second call on the
  // state the first one left; only the pass limit lets a second call go on.
  EXPECT_GT(Repair_collapse_short_edges(m.get(), 0.01f), 0u);
}

TEST(repair_Stages, CollapseStopsWhenNothingIsDegenerate) {
  Mesh m;
  Mesh_unit_cube(m.get());
  EXPECT_EQ(Repair_collapse_short_edges(m.get(), 1e-6f), 0u);
  EXPECT_EQ(Geometry_point_count(m.get()), 8u);
}

// The normals of a lone collinear triangle are zero, so the lift falls back
// to the axis least aligned with the longest edge.
TEST(repair_Stages, SliverLiftAxisWithoutNormals) {
  struct Case {
    Vec3 start, end;
    Vec3 axis;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},  // y and z tie: y
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},  // x and z tie: x
      {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}},  // x and y tie: x
      {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}},  // z alone is free
      {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Vec3 mid{(c.start.x + c.end.x) / 2, (c.start.y + c.end.y) / 2, (c.start.z + c.end.z) / 2};
    Mesh m;
    Mesh_set(m.get(), {c.start, c.end, mid}, {{0, 1, 2}});
    ASSERT_EQ(Repair_fix_slivers(m.get(), 1e-6f), 1u);
    const Vec3 p = VectorArray_get(&m->positions, 2);
    const float len = std::sqrt((c.end.x - c.start.x) * (c.end.x - c.start.x) +
                                (c.end.y - c.start.y) * (c.end.y - c.start.y) +
                                (c.end.z - c.start.z) * (c.end.z - c.start.z));
    const float lift = 4e-6f * len;
    EXPECT_NEAR(p.x - mid.x, c.axis.x * lift, 1e-9f);
    EXPECT_NEAR(p.y - mid.y, c.axis.y * lift, 1e-9f);
    EXPECT_NEAR(p.z - mid.z, c.axis.z * lift, 1e-9f);
  }
}

TEST(repair_Stages, SliverLiftedAlongTheSurface) {
  Mesh m;
  // A sound triangle beside a needle keeps the vertex normals at +z.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-7f, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 1}});
  ASSERT_EQ(Repair_fix_slivers(m.get(), 1e-6f), 1u);
  const Vec3 p = VectorArray_get(&m->positions, 2);
  EXPECT_FLOAT_EQ(p.x, 0.5f);
  EXPECT_NEAR(p.y, 4e-6f, 1e-12f);
  EXPECT_EQ(p.z, 0.0f);
  // Twice the tolerance when that is larger than 4e-6.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-7f, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 1}});
  ASSERT_EQ(Repair_fix_slivers(m.get(), 1e-5f), 1u);
  EXPECT_NEAR(VectorArray_get(&m->positions, 2).y, 2e-5f, 1e-11f);
}

TEST(repair_Stages, SliverFixLeavesWhatItShouldNotTouch) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1e-7f, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Repair_fix_slivers(m.get(), 0.002f), 0u) << "tolerance above 0.001";
  // Measure 2e-5: above the sliver bound whatever the tolerance.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 2e-5f, 0}}, {{0, 1, 2}});
  EXPECT_EQ(Repair_fix_slivers(m.get(), 0.001f), 0u);
  EXPECT_EQ(VectorArray_get(&m->positions, 2).y, 2e-5f);
  // Two slivers on one apex: it moves once in the pass, which fixes both.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}, {0, 0, 0.0f}, {1, 0, 0}},
           {{0, 1, 2}, {3, 2, 4}});
  EXPECT_EQ(Repair_fix_slivers(m.get(), 1e-6f), 1u);
}

// Edges of exactly two faces whose (Newell) normals part by more than 120
// degrees, counted by brute force over the face list.
uint32_t Folded_edges(const Geometry* g) {
  const uint32_t nf = static_cast<uint32_t>(g->face_offsets.count - 1);
  std::vector<std::array<double, 3>> normal(nf);
  std::vector<std::array<uint32_t, 4>> sides;  // lower end, upper end, face, unused
  for (uint32_t f = 0; f < nf; ++f) {
    const uint32_t b = static_cast<uint32_t>(g->face_offsets.data[f]), e = static_cast<uint32_t>(g->face_offsets.data[f + 1]);
    std::array<double, 3> n{0, 0, 0};
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
      const uint32_t q = static_cast<uint32_t>(g->corner_points.data[c + 1 < e ? c + 1 : b]);
      const Vec3 u = VectorArray_get(&g->positions, p), v = VectorArray_get(&g->positions, q);
      n[0] += (double(u.y) - v.y) * (double(u.z) + v.z);
      n[1] += (double(u.z) - v.z) * (double(u.x) + v.x);
      n[2] += (double(u.x) - v.x) * (double(u.y) + v.y);
      sides.push_back({std::min(p, q), std::max(p, q), f, 0});
    }
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x = l > 0 ? x / l : 0;
    normal[f] = n;
  }
  std::sort(sides.begin(), sides.end());
  uint32_t folds = 0;
  for (size_t i = 0; i < sides.size();) {
    size_t j = i;
    while (j < sides.size() && sides[j][0] == sides[i][0] && sides[j][1] == sides[i][1]) ++j;
    if (j - i == 2) {
      const auto& a = normal[sides[i][2]];
      const auto& b = normal[sides[i + 1][2]];
      folds += a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < -0.5;
    }
    i = j;
  }
  return folds;
}

// A 1.6 x 1 x 1 block of drawn quads less, or joined with, a box or a
// cylinder whose side lies 1e-5 to 1e-2 from a face of the block: the walls
// left between them are slivers a hair thick. Repaired as the bevel
// repairs its input (weld at 1e-7 of the diagonal, quality 5e-5, normals
// kept), the collapse across a wall must not lay the surface beside it
// over: the repair folds no edge that did not fold before.
TEST(repair_Stages, CollapseAcrossThinWallsFoldsNothing) {
  Rng rng(20270103);
  uint32_t collapsed = 0;
  for (int i = 0; i < 60; ++i) {
    ::Geometry* a = Vevuvez_Geometry_create_cube(1.6f, 1.0f, 1.0f, rng.uniform_int(1, 6), rng.uniform_int(1, 4),
                                                 rng.uniform_int(1, 4));
    const float eps = std::exp(rng.uniform(std::log(1e-5f), std::log(1e-2f))) * (rng.below(2) ? 1.0f : -1.0f);
    const uint32_t kind = rng.below(3);
    ::Geometry* b = nullptr;
    int32_t op = 1;
    if (kind == 2) {
      const float rad = rng.uniform(0.1f, 0.4f);
      b = Vevuvez_Geometry_create_cylinder(rad, 2.0f, 16 + 8 * rng.uniform_int(0, 4), 1, 1, 0, 0.0f);
      Vevuvez_Geometry_translate(b, 0.5f - rad + eps, 0.0f, rng.uniform(-0.2f, 0.2f));
    } else {
      const float sx = rng.uniform(0.3f, 1.2f), sy = rng.uniform(0.3f, 1.0f), sz = rng.uniform(0.3f, 1.0f);
      b = Vevuvez_Geometry_create_cube(sx, sy, sz, 1, 1, 1);
      Vevuvez_Geometry_translate(b, rng.uniform(-0.5f, 0.5f), 0.5f - sy / 2 + eps + (kind == 0 ? 0.3f : 0.0f),
                                 0.5f - sz / 2 + eps);
      op = rng.below(3) == 0 ? 0 : 1;
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ::Geometry* h = Ridazed_Ozovivuv_odozude(a, b, op, nullptr);
    Duvezaz_uravovu_didoradu(a);
    Duvezaz_uravovu_didoradu(b);
    if (!h) continue;
    Geometry* g = &reinterpret_cast<GeometryHandle*>(h)->geometry;
    SCOPED_TRACE(testing::Message() << "draw " << i << " kind " << kind << " op " << op << " gap " << eps);
    const uint32_t before = Folded_edges(g);
    RepairOptions o;
    Repair_options_init(&o);
    o.weld_tolerance = 1e-7f;
    o.quality_tolerance = 5e-5f;
    o.recompute_normals = 0;
    RepairStats stats{};
    ASSERT_EQ(Repair_mesh(g, &o, &stats), 1);
    collapsed += stats.collapsed_edges != 0;
    EXPECT_LE(Folded_edges(g), before);
    Duvezaz_uravovu_didoradu(h);
  }
  // Most draws leave walls thin enough to collapse.
  EXPECT_GT(collapsed, 20u);
}

}  // namespace
}  // namespace brim::test
