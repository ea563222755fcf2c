// Splitting points at UV seams, the point gather behind it, and sliding
// points towards the UV layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/uv/uv.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Per-corner UVs: the point's (x, y) shifted by a per-face offset, so the
// points on the borders between faces of different offsets see several UVs.
void Corner_uvs(Geometry* g, const std::vector<float>& face_shift) {
  const uint64_t corners = g->corner_points.count;
  ASSERT_TRUE(VectorArray_resize(&g->uvs, corners));
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g->positions, uint32_t(g->corner_points.data[c]));
      VectorArray_set(&g->uvs, uint64_t(c), {p.x + face_shift[f], p.y, 7.0f + float(c)});
    }
  }
  g->has_uvs = 1;
}

// The distinct (u, v) pairs of each point, by brute force.
uint64_t Distinct_pairs(const Geometry* g) {
  std::map<int32_t, std::set<std::pair<float, float>>> seen;
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    const Vec3 uv = VectorArray_get(&g->uvs, c);
    seen[g->corner_points.data[c]].insert({uv.x, uv.y});
  }
  uint64_t total = VectorArray_length(&g->positions);
  for (const auto& [p, pairs] : seen) total += pairs.size() - 1;
  return total;
}

TEST(UvSeams, EveryDistinctUvGetsItsOwnPointCarryingThePointData) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);  // 9 points, 4 quads around point 4
  Corner_uvs(m.get(), {0.0f, 10.0f, 0.0f, 20.0f});
  const uint64_t n = VectorArray_length(&m->positions);
  const std::vector<int32_t> before(m->corner_points.data, m->corner_points.data + m->corner_points.count);
  const VectorArray old_positions = [&] {
    VectorArray c;
    VectorArray_init(&c);
    EXPECT_TRUE(VectorArray_copy(&m->positions, &c));
    return c;
  }();
  // Per-point normals and an owned point attribute ride along.
  ASSERT_TRUE(VectorArray_resize(&m->normals, n));
  for (uint64_t p = 0; p < n; ++p) VectorArray_set(&m->normals, p, {0, 0, float(p)});
  m->has_normals = 1;
  AttributeEntry* a = Geometry_ensure_attribute(m.get(), "weight", kAttributeFloat, kGeometryDomainPoint);
  ASSERT_NE(a, nullptr);
  for (uint64_t p = 0; p < n; ++p) static_cast<float*>(a->data)[p] = float(p) * 2.0f;
  const uint64_t version = a->version;
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  const uint64_t expected = Distinct_pairs(m.get());
  ASSERT_GT(expected, n);

  uint32_t* map = nullptr;
  ASSERT_EQ(MeshOps_split_uv_seams(m.get(), &map), 1);
  ASSERT_NE(map, nullptr);
  const uint64_t n2 = VectorArray_length(&m->positions);
  EXPECT_EQ(n2, expected);
  EXPECT_EQ(m->topology_valid, 0u);
  EXPECT_EQ(VectorArray_length(&m->normals), n2);
  a = Geometry_find_attribute(m.get(), "weight", kGeometryDomainPoint);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->count, n2);
  EXPECT_EQ(a->version, Attribute_version_next(version));
  for (uint64_t p = 0; p < n2; ++p) {
    ASSERT_LT(map[p], n);
    if (p < n) {
      EXPECT_EQ(map[p], p);
    }
    const Vec3 want = VectorArray_get(&old_positions, map[p]);
    const Vec3 got = VectorArray_get(&m->positions, p);
    EXPECT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z) << p;
    EXPECT_EQ(VectorArray_get(&m->normals, p).z, float(map[p]));
    EXPECT_EQ(static_cast<const float*>(a->data)[p], float(map[p]) * 2.0f);
  }
  // Each corner sits on a copy of its old point; one UV per point now; and
  // the first corner of every old point kept the old point.
  std::map<int32_t, std::pair<float, float>> uv_of;
  std::set<int32_t> first_seen;
  for (uint64_t c = 0; c < before.size(); ++c) {
    const int32_t p = m->corner_points.data[c];
    ASSERT_LT(uint64_t(p), n2);
    EXPECT_EQ(int32_t(map[p]), before[c]);
    const Vec3 uv = VectorArray_get(&m->uvs, c);
    const auto [it, fresh] = uv_of.insert({p, {uv.x, uv.y}});
    EXPECT_TRUE(it->second == std::make_pair(uv.x, uv.y)) << "corner " << c;
    if (first_seen.insert(before[c]).second) {
      EXPECT_EQ(p, before[c]) << "corner " << c;
    }
  }
  Heap_free(map);
  VectorArray tmp = old_positions;
  VectorArray_free(&tmp);
}

TEST(UvSeams, AgreeingUvsLeaveTheMeshAloneWithoutAMap) {
  Mesh m;
  Mesh_grid(m.get(), 3, 2, true);
  Corner_uvs(m.get(), std::vector<float>(12, 0.0f));  // w differs per corner: ignored
  const uint64_t hash = Geometry_hash(m.get());
  uint32_t stale = 0;
  uint32_t* map = &stale;  // must come back null
  EXPECT_EQ(MeshOps_split_uv_seams(m.get(), &map), 1);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(Geometry_hash(m.get()), hash);
}

TEST(UvSeams, NaNMatchesNothingAndPointUvsAreRefused) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  Corner_uvs(m.get(), {0.0f, 0.0f});
  // Both corners on point 1 and on point 2 hold NaN: each becomes a point.
  for (uint64_t c : {1u, 2u, 3u, 4u}) VectorArray_set(&m->uvs, c, {kNaN, 0, 0});
  uint32_t* map = nullptr;
  ASSERT_EQ(MeshOps_split_uv_seams(m.get(), &map), 1);
  EXPECT_EQ(VectorArray_length(&m->positions), 6u);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map[4], 1u);
  EXPECT_EQ(map[5], 2u);
  Heap_free(map);

  Mesh p;
  Mesh_two_triangles(p.get());
  ASSERT_TRUE(VectorArray_zeros(&p->uvs, 4));  // per point: the caller's job
  p->has_uvs = 1;
  EXPECT_EQ(MeshOps_split_uv_seams(p.get(), &map), 0);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(MeshOps_split_uv_seams(nullptr, &map), 0);
}

// Two triangles whose shared edge is a UV seam: that edge becomes two, and
// both keep its edge value; the other edges keep theirs.
TEST(UvSeams, EdgeValuesFollowTheSplitEdges) {
  Mesh m;
  Mesh_two_triangles(m.get());
  Corner_uvs(m.get(), {0.0f, 5.0f});
  EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  AttributeEntry* e = Geometry_ensure_attribute(m.get(), "crease", kAttributeFloat, kGeometryDomainEdge);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->count, 5u);
  std::map<std::pair<int32_t, int32_t>, float> value;  // by the old points of each edge
  for (uint32_t k = 0; k < 5; ++k) {
    static_cast<float*>(e->data)[k] = 1.0f + float(k);
    value[{t->edges.data[2 * k], t->edges.data[2 * k + 1]}] = 1.0f + float(k);
  }
  uint32_t* map = nullptr;
  ASSERT_EQ(MeshOps_split_uv_seams(m.get(), &map), 1);
  ASSERT_NE(map, nullptr);
  t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->edge_count, 6u);
  e = Geometry_find_attribute(m.get(), "crease", kGeometryDomainEdge);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->count, 6u);
  for (uint32_t k = 0; k < 6; ++k) {
    int32_t a = int32_t(map[t->edges.data[2 * k]]), b = int32_t(map[t->edges.data[2 * k + 1]]);
    if (a > b) std::swap(a, b);
    EXPECT_EQ(static_cast<const float*>(e->data)[k], value.at({a, b})) << k;
  }
  Heap_free(map);
}

TEST(UvSeams, RefusedAllocationsLeaveTheMeshAsItWas) {
  const AllocFailureCase c{"split uv seams",
                           [](Geometry* g) {
                             Mesh_grid(g, 3, 2, true);
                             Mesh_dress(g, true);
                           },
                           [](Geometry* g) {
                             uint32_t* map = nullptr;
                             const int ok = MeshOps_split_uv_seams(g, &map);
                             Heap_free(map);
                             return ok;
                           },
                           true};
  AllocFailure_sweep(c);
}

struct ProjectCase {
  const char* name;
  float strength;
  float weight;  // of the point's source point; NaN: no weights
  uint8_t valid;
  // Expected (x, y, z) from (x, y, z) = (5, 6, 7), (u, v) = (0.75, 0.25),
  // centre (1, 2, 3), scale 4, sign -1.
  Vec3 want;
};

TEST(ProjectToUvs, SlidesThenFlattensAlongTheEasedStrength) {
  auto ease = [](float s) { return s * s * s * (s * (6.0f * s - 15.0f) + 10.0f); };
  const float tx = (0.75f - 0.5f) * 4.0f + 1.0f, ty = (0.25f - 0.5f) * -1.0f * 4.0f + 2.0f;
  const float half = ease(0.5f);
  const ProjectCase cases[] = {
      {"full", 1.0f, kNaN, 1, {tx, ty, 3.0f}},
      {"above_one_is_full", 7.0f, kNaN, 1, {tx, ty, 3.0f}},
      {"none", 0.0f, kNaN, 1, {5, 6, 7}},
      {"invalid_point", 1.0f, kNaN, 0, {5, 6, 7}},
      {"weight_zero", 1.0f, 0.0f, 1, {5, 6, 7}},
      {"weighted_half", 1.0f, 0.5f, 1,
       {5 + half * (tx - 5), 6 + half * (ty - 6), 7 + ease((0.5f - 0.12f) / 0.88f) * (3.0f - 7.0f)}},
      // Below 0.12 the points slide but do not flatten yet.
      {"early", 0.1f, kNaN, 1, {5 + ease(0.1f) * (tx - 5), 6 + ease(0.1f) * (ty - 6), 7}},
  };
  for (const ProjectCase& c : cases) {
    float x = 5, y = 6, z = 7;
    // Point 0 of the context is a seam copy of source point 2, whose
    // weight applies.
    const float u = 0.75f, v = 0.25f;
    const uint32_t seam_map[1] = {2};
    FloatArray weights{};
    float w[3] = {9.0f, 9.0f, c.weight};
    weights.data = w;
    weights.count = 3;
    const ProjectToUvsContext ctx{&x, &y, &z, &u, &v, &c.valid, seam_map, std::isnan(c.weight) ? nullptr : &weights,
                                  c.strength, 1.0f, 2.0f, 3.0f, 4.0f, -1.0f};
    MeshOps_project_to_uvs_body(ctx, 0, 0, 1);
    EXPECT_FLOAT_EQ(x, c.want.x) << c.name;
    EXPECT_FLOAT_EQ(y, c.want.y) << c.name;
    EXPECT_FLOAT_EQ(z, c.want.z) << c.name;
  }
}

}  // namespace
}  // namespace brim::test
