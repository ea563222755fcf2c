// Transfer of normals, channels and named attributes: copies by index,
// nearest-element and surface lookups, the distance limit with bounds
// matching, the integer pick rule and the partial failure of
// Transfer_attributes; and the point k-d tree cache behind the lookups.
#include "geometry/topology/edge_topology.h"
#include "meshops/transfer/transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

void Set_channel(VectorArray* v, uint32_t* flag, const std::vector<Vec3>& values) {
  ASSERT_TRUE(VectorArray_resize(v, values.size()));
  for (size_t i = 0; i < values.size(); ++i) VectorArray_set(v, i, values[i]);
  *flag = 1;
}

template <class T>
AttributeEntry* Add_attribute(Geometry* g, const char* name, uint32_t type, int domain, const std::vector<T>& values) {
  AttributeEntry* a = AttributeTable_add(&g->attributes, name, type, domain, values.size(), 1);
  if (a) std::memcpy(a->data, values.data(), values.size() * sizeof(T));
  return a;
}

template <class T>
std::vector<T> Values(const Geometry* g, const char* name, int domain) {
  const AttributeEntry* a = AttributeTable_find(&g->attributes, name, domain);
  if (!a) return {};
  const T* d = static_cast<const T*>(a->data);
  return std::vector<T>(d, d + a->count);
}

std::vector<Vec3> Points_scaled(const Geometry* g, float s) {
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 v = VectorArray_get(&g->positions, i);
    p.push_back(Vec3{v.x * s, v.y * s, v.z * s});
  }
  return p;
}

// A linear field, reproduced exactly by barycentric interpolation.
Vec3 Field(Vec3 p) { return Vec3{2 * p.x + 3 * p.y + 1, -p.x + 0.5f * p.y, 0.25f * p.x - 4}; }

constexpr TransferOptions kSurface{kTransferSurface, 0, 0.0f};
constexpr TransferOptions kNearest{kTransferNearest, 0, 0.0f};
constexpr TransferOptions kAuto{kTransferAuto, 0, 0.0f};

TEST(Transfer, EqualPointCountsCopyByIndex) {
  Mesh source, target;
  Mesh_grid(source.get(), 2, 2, false);  // 9 points
  std::vector<Vec3> p(9);
  for (uint32_t i = 0; i < 9; ++i) p[i] = Vec3{float(i), 50.0f + i, 0};  // far from the source: lookups would miss
  Mesh_set(target.get(), p, {{0, 1, 2}});
  std::vector<Vec3> colours, normals;
  std::vector<float> weights;
  for (uint32_t i = 0; i < 9; ++i) {
    colours.push_back(Vec3{float(i), 0, 1});
    normals.push_back(Vec3{0, 0, 2.0f + i});  // copied as stored, not normalised
    weights.push_back(10.0f + i);
  }
  Set_channel(&source->colors, &source->has_colors, colours);
  Set_channel(&source->normals, &source->has_normals, normals);
  ASSERT_NE(Add_attribute(source.get(), "w", kAttributeFloat, kGeometryDomainPoint, weights), nullptr);
  Transfer_colors(target.get(), source.get(), &kAuto);
  Transfer_normals(target.get(), source.get(), &kAuto);
  EXPECT_EQ(Transfer_attributes(target.get(), source.get(), &kAuto), 1);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(VectorArray_get(&target->colors, i).x, float(i));
    EXPECT_EQ(VectorArray_get(&target->normals, i).z, 2.0f + i);
  }
  EXPECT_EQ(Values<float>(target.get(), "w", kGeometryDomainPoint), weights);
}

TEST(Transfer, PointCloudSourceUsesTheNearestElement) {
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {});
  Set_channel(&source->colors, &source->has_colors, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_NE(Add_attribute<int64_t>(source.get(), "id", kAttributeInt64, kGeometryDomainPoint, {7, 8, 9}), nullptr);
  Mesh_set(target.get(), {{9, 1, 0}, {1, 1, 0}, {0, 8, 3}, {4, 0, 0}}, {});
  // Surface mode too: without faces the source can only answer by element.
  for (const TransferOptions* o : {&kSurface, &kNearest}) {
    Transfer_colors(target.get(), source.get(), o);
    ASSERT_EQ(VectorArray_length(&target->colors), 4u);
    EXPECT_EQ(VectorArray_get(&target->colors, 0).y, 1.0f);
    EXPECT_EQ(VectorArray_get(&target->colors, 1).x, 1.0f);
    EXPECT_EQ(VectorArray_get(&target->colors, 2).z, 1.0f);
    EXPECT_EQ(Transfer_attributes(target.get(), source.get(), o), 1);
    EXPECT_EQ(Values<int64_t>(target.get(), "id", kGeometryDomainPoint), (std::vector<int64_t>{8, 7, 9, 7}));
  }
}

// A linear field on a bumpy-free source (a grid split in triangles or
// quads) comes back at arbitrary points of the surface to rounding: the
// channel, the normals' blend and a float attribute.
TEST(Transfer, SurfaceLookupReproducesALinearField) {
  for (bool triangles : {true, false}) {
    Mesh source, target;
    Mesh_grid(source.get(), 6, 4, triangles);
    const uint64_t n = Geometry_point_count(source.get());
    std::vector<Vec3> colours;
    std::vector<float> values;
    for (uint64_t i = 0; i < n; ++i) {
      const Vec3 p = VectorArray_get(&source->positions, i);
      colours.push_back(Field(p));
      values.push_back(Field(p).x);
    }
    Set_channel(&source->colors, &source->has_colors, colours);
    ASSERT_NE(Add_attribute(source.get(), "f", kAttributeFloat, kGeometryDomainPoint, values), nullptr);
    Rng rng(3);
    std::vector<Vec3> q;
    for (int i = 0; i < 200; ++i) q.push_back(Vec3{rng.uniform(0, 6), rng.uniform(0, 4), rng.uniform(-0.5f, 0.5f)});
    Mesh_set(target.get(), q, {});
    Transfer_colors(target.get(), source.get(), &kSurface);
    EXPECT_EQ(Transfer_attributes(target.get(), source.get(), &kSurface), 1);
    const std::vector<float> got = Values<float>(target.get(), "f", kGeometryDomainPoint);
    ASSERT_EQ(got.size(), q.size());
    for (size_t i = 0; i < q.size(); ++i) {
      const Vec3 want = Field(Vec3{q[i].x, q[i].y, 0});
      const Vec3 c = VectorArray_get(&target->colors, i);
      EXPECT_NEAR(c.x, want.x, 2e-5f) << i;
      EXPECT_NEAR(c.y, want.y, 2e-5f) << i;
      EXPECT_NEAR(c.z, want.z, 2e-5f) << i;
      EXPECT_NEAR(got[i], want.x, 2e-5f) << i;
    }
  }
}

TEST(Transfer, SurfaceNormalsAreBlendedAndUnit) {
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  Set_channel(&source->normals, &source->has_normals, {{0, 0, 1}, {1, 0, 0}, {0, 0, 3}});
  Mesh_set(target.get(), {{0.5f, 0, 1}, {0, 0.5f, -1}}, {});
  Transfer_normals(target.get(), source.get(), &kSurface);
  ASSERT_EQ(VectorArray_length(&target->normals), 2u);
  const float r = std::sqrt(0.5f);
  EXPECT_NEAR(VectorArray_get(&target->normals, 0).x, r, 1e-6f);  // halfway between (0,0,1) and (1,0,0)
  EXPECT_NEAR(VectorArray_get(&target->normals, 0).z, r, 1e-6f);
  EXPECT_NEAR(VectorArray_get(&target->normals, 1).z, 1.0f, 1e-6f);
}

struct LimitCase {
  const char* name;
  int32_t match_bounds;
  float max_distance;
  bool target_has_colours;
  Vec3 want_near;
  Vec3 want_far;
};

class TransferLimit : public ::testing::TestWithParam<LimitCase> {};

// Source: a unit triangle at the origin, red. Target: a triangle ten times
// larger far away, and two points 8 units off its plane on either side, in
// the target's previous colour blue when it has one. Matched bounds scale
// the target by 1/16 (its z extent), so the off-plane points end up 0.5
// source units from the source.
TEST_P(TransferLimit, SkipsLookupsBeyondTheScaledDistance) {
  const LimitCase& c = GetParam();
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  Set_channel(&source->colors, &source->has_colors, {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}});
  Mesh_set(target.get(), {{100, 100, 100}, {110, 100, 100}, {100, 110, 100}, {102, 102, 108}, {102, 102, 92}}, {});
  if (c.target_has_colours) {
    Set_channel(&target->colors, &target->has_colors, std::vector<Vec3>(5, Vec3{0, 0, 1}));
  }
  const TransferOptions o{kTransferSurface, c.match_bounds, c.max_distance};
  Transfer_colors(target.get(), source.get(), &o);
  ASSERT_EQ(VectorArray_length(&target->colors), 5u);
  const Vec3 near = VectorArray_get(&target->colors, 1);
  const Vec3 far = VectorArray_get(&target->colors, 3);
  EXPECT_EQ(near.x, c.want_near.x);
  EXPECT_EQ(near.z, c.want_near.z);
  EXPECT_EQ(far.x, c.want_far.x);
  EXPECT_EQ(far.z, c.want_far.z);
}

const Vec3 kRed{1, 0, 0}, kBlue{0, 0, 1}, kZero{0, 0, 0};

INSTANTIATE_TEST_SUITE_P(Cases, TransferLimit,
                         ::testing::Values(
                             // No limit: every element takes a value, however far.
                             LimitCase{"Unlimited", 0, 0.0f, true, kRed, kRed},
                             // Unmatched bounds: the whole target is far from the source.
                             LimitCase{"FarKeepsOld", 0, 5.0f, true, kBlue, kBlue},
                             LimitCase{"FarWithoutOldIsZero", 0, 5.0f, false, kZero, kZero},
                             // Matched: the triangle lands inside the source; the off-plane
                             // points need a limit above 8 target units.
                             LimitCase{"MatchedNearHits", 1, 5.0f, true, kRed, kBlue},
                             LimitCase{"MatchedWideLimit", 1, 9.0f, true, kRed, kRed},
                             LimitCase{"MatchedUnlimited", 1, 0.0f, false, kRed, kRed}),
                         [](const auto& info) { return info.param.name; });

TEST(Transfer, IntegerValuesTakeTheHeaviestCorner) {
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
  ASSERT_NE(Add_attribute<uint8_t>(source.get(), "b", kAttributeBool, kGeometryDomainPoint, {0, 1, 0}), nullptr);
  ASSERT_NE(Add_attribute<int64_t>(source.get(), "i", kAttributeInt64, kGeometryDomainPoint, {5, 6, 7}), nullptr);
  // Near corner 0, near corner 2, the centroid, and midway along 0-1
  // (weights tie between the first two corners: the second wins).
  Mesh_set(target.get(), {{0.2f, 0.1f, 0}, {0.1f, 2.7f, 0}, {1, 1, 0}, {1.5f, 0, 0}}, {});
  EXPECT_EQ(Transfer_attributes(target.get(), source.get(), &kSurface), 1);
  EXPECT_EQ(Values<uint8_t>(target.get(), "b", kGeometryDomainPoint), (std::vector<uint8_t>{0, 0, 1, 1}));
  EXPECT_EQ(Values<int64_t>(target.get(), "i", kGeometryDomainPoint), (std::vector<int64_t>{5, 7, 6, 6}));
}

TEST(Transfer, FaceAttributesTakeTheHitFaceAndEdgesTheNearestMidpoint) {
  Mesh source, target;
  Mesh_grid(source.get(), 2, 1, false);  // two unit quads side by side
  ASSERT_NE(Add_attribute<float>(source.get(), "f", kAttributeFloat, kGeometryDomainFace, {1, 2}), nullptr);
  const uint64_t edges = Geometry_element_count(source.get(), kGeometryDomainEdge);
  ASSERT_EQ(edges, 7u);
  std::vector<float> edge_values(edges);
  for (uint64_t e = 0; e < edges; ++e) edge_values[e] = 100.0f + e;
  ASSERT_NE(Add_attribute(source.get(), "e", kAttributeFloat, kGeometryDomainEdge, edge_values), nullptr);
  Mesh_grid(target.get(), 4, 1, false);
  Mesh_set(target.get(), Points_scaled(target.get(), 0.5f), Mesh_faces(target.get()));
  EXPECT_EQ(Transfer_attributes(target.get(), source.get(), &kSurface), 1);
  EXPECT_EQ(Values<float>(target.get(), "f", kGeometryDomainFace), (std::vector<float>{1, 1, 2, 2}));
  // Every target edge midpoint has a source edge midpoint at the same place
  // or a nearest one; the values are source values either way.
  const std::vector<float> got = Values<float>(target.get(), "e", kGeometryDomainEdge);
  ASSERT_EQ(got.size(), Geometry_element_count(target.get(), kGeometryDomainEdge));
  for (float v : got) EXPECT_TRUE(v >= 100.0f && v < 107.0f) << v;
}

TEST(Transfer, AttributesReportAFailureButTransferTheRest) {
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  ASSERT_NE(Add_attribute<float>(source.get(), "odd", kAttributeFloat, 7, {1}), nullptr);
  ASSERT_NE(Add_attribute<float>(source.get(), "good", kAttributeFloat, kGeometryDomainPoint, {1, 2, 3}), nullptr);
  Mesh_set(target.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}}, {});
  // The target's "good" has another type: it is replaced.
  ASSERT_NE(Add_attribute<int64_t>(target.get(), "good", kAttributeInt64, kGeometryDomainPoint, {9, 9, 9, 9}), nullptr);
  EXPECT_EQ(Transfer_attributes(target.get(), source.get(), &kSurface), 0);
  const AttributeEntry* good = AttributeTable_find(&target->attributes, "good", kGeometryDomainPoint);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->type, kAttributeFloat);
  const std::vector<float> got = Values<float>(target.get(), "good", kGeometryDomainPoint);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NEAR(got[3], 2.5f, 1e-6f);
  EXPECT_EQ(AttributeTable_find(&target->attributes, "odd", 7), nullptr);

  Mesh bare;
  Mesh_set(bare.get(), {{0, 0, 0}}, {});
  EXPECT_EQ(Transfer_attributes(target.get(), bare.get(), &kSurface), 1);
  EXPECT_EQ(Transfer_attributes(nullptr, bare.get(), &kSurface), 0);
}

TEST(Transfer, UvsGoPerCornerWithAZeroThirdComponent) {
  Mesh source, target;
  Mesh_grid(source.get(), 2, 2, true);
  std::vector<Vec3> uvs;
  for (uint64_t i = 0; i < Geometry_point_count(source.get()); ++i) {
    const Vec3 p = VectorArray_get(&source->positions, i);
    uvs.push_back(Vec3{p.x / 2, p.y / 2, 7});
  }
  Set_channel(&source->uvs, &source->has_uvs, uvs);
  Mesh_grid(target.get(), 1, 1, false);
  Transfer_uvs(target.get(), source.get(), &kSurface);
  ASSERT_EQ(VectorArray_length(&target->uvs), Geometry_corner_count(target.get()));
  for (uint64_t c = 0; c < Geometry_corner_count(target.get()); ++c) {
    const Vec3 p = VectorArray_get(&target->positions, uint32_t(target->corner_points.data[c]));
    const Vec3 uv = VectorArray_get(&target->uvs, c);
    EXPECT_NEAR(uv.x, p.x / 2, 1e-6f);
    EXPECT_NEAR(uv.y, p.y / 2, 1e-6f);
    EXPECT_EQ(uv.z, 0.0f);
  }
}

TEST(Transfer, NullOptionsMatchBounds) {
  Mesh source, target;
  Mesh_set(source.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  Set_channel(&source->colors, &source->has_colors, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // Twice the size and far off, with another point count: only matched
  // bounds bring corner 1 onto source point 1.
  Mesh_set(target.get(), {{10, 10, 10}, {12, 10, 10}, {10, 12, 10}, {10.5f, 10.5f, 10}}, {});
  Transfer_colors(target.get(), source.get(), nullptr);
  EXPECT_NEAR(VectorArray_get(&target->colors, 1).y, 1.0f, 1e-5f);
  const TransferOptions d = TransferOptions_defaults();
  EXPECT_EQ(d.mode, kTransferAuto);
  EXPECT_EQ(d.match_bounds, 1);
  EXPECT_EQ(d.max_distance, 0.0f);
}

TEST(PointKdtreeCache, BuiltOnceAndRebuiltWhenPointsMove) {
  Mesh m;
  Mesh_grid(m.get(), 3, 3, false);
  EXPECT_EQ(Geometry_ensure_point_kdtree(m.get()), 1);
  KdTree* first = m->point_kdtree;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Geometry_ensure_point_kdtree(m.get()), 1);
  EXPECT_EQ(m->point_kdtree, first);
  m->positions.x.data[0] = 50.0f;
  EXPECT_EQ(Geometry_ensure_point_kdtree(m.get()), 1);
  KdNeighbors near;
  KdNeighbors_init(&near);
  VectorArray q;
  VectorArray_init(&q);
  ASSERT_TRUE(VectorArray_resize_fill(&q, 1, Vec3{49, 0, 0}));
  KdTree_nearest_each(m->point_kdtree, &q, nullptr, 0, &near);
  EXPECT_EQ(near.indices.data[0], 0);
  KdNeighbors_free(&near);
  VectorArray_free(&q);
  Mesh empty;
  EXPECT_EQ(Geometry_ensure_point_kdtree(empty.get()), 0);
  EXPECT_EQ(Geometry_ensure_point_kdtree(nullptr), 0);
}

}  // namespace
}  // namespace brim::test
