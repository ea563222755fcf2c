// Vertex welding against a brute-force oracle, and the rebuild of faces,
// channels and attributes that follows a merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/weld/weld.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Runs the weld on random clouds and on small meshes whose result can be worked out by hand. For a
// cloud, Oracle_weld builds the representative and renumbering tables, Oracle_faces maps the input
// faces through them, and both results are compared with the welded mesh. Points reads positions
// back in index order, so these comparisons also pin down how surviving points are numbered. The
// fixed cases then cover limits, bad distances, channels, attributes, connected mode and
// selections.
std::vector<Vec3> Points(const Geometry* g) {
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) p.push_back(VectorArray_get(&g->positions, i));
  return p;
}

std::vector<Vec3> Concat_points(std::vector<Vec3> a, const std::vector<Vec3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every pair tested with the weld's own single-precision rule; clusters by
// transitive closure, represented by their smallest index and placed at the
// mean of their members.
struct OracleWeld {
  std::vector<uint32_t> rep;         // per old point
  std::vector<uint32_t> old_to_new;  // per old point
  std::vector<Vec3> points;          // new points
};

OracleWeld Oracle_weld(const std::vector<Vec3>& p, float d) {
  const size_t n = p.size();
  std::vector<uint32_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = uint32_t(i);
  // Terminates because a parent is never larger than its child, so each step goes down until it
  // reaches a root.
  auto find = [&](uint32_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  // The square stays in float: computed in double, a pair right at the limit could be decided
  // differently.
  const float d2 = d * d;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const float dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
      if (dx * dx + dy * dy + dz * dz <= d2) {
        const uint32_t a = find(uint32_t(i)), b = find(uint32_t(j));
        // Hanging the larger root under the smaller keeps every root the lowest index of its
        // cluster. With pairs 1-3 and then 2-3, find(3) gives 1, so 2 is hung under 1.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  OracleWeld o;
  o.rep.resize(n);
  // Only representatives get a new index below; merged points keep the filler, so a lookup has to
  // go through rep first.
  o.old_to_new.assign(n, 0xFFFFFFFFu);
  std::vector<double> sx(n), sy(n), sz(n), count(n);
  for (size_t i = 0; i < n; ++i) {
    o.rep[i] = find(uint32_t(i));
    sx[o.rep[i]] += p[i].x, sy[o.rep[i]] += p[i].y, sz[o.rep[i]] += p[i].z, count[o.rep[i]] += 1;
  }
  // Needs the finished sums, hence a second pass. Walking upwards numbers new points by their
  // lowest member: rep {0, 1, 0, 3} gives points 0, 1 and 3 the new indices 0, 1 and 2.
  for (size_t i = 0; i < n; ++i) {
    if (o.rep[i] != i) continue;
    o.old_to_new[i] = uint32_t(o.points.size());
    o.points.push_back(Vec3{float(sx[i] / count[i]), float(sy[i] / count[i]), float(sz[i] / count[i])});
  }
  return o;
}

// Faces after the merge: corners through the representatives, neighbouring
// repeats and a closing repeat dropped, faces under 3 corners removed.
FaceList Oracle_faces(const FaceList& faces, const OracleWeld& o) {
  FaceList out;
  for (const auto& f : faces) {
    std::vector<uint32_t> kept;
    for (uint32_t p : f) {
      const uint32_t r = o.rep[p];
      // Compares representatives, not old indices: corners 0, 1, 2, 3 with 2 merged into 1 become
      // 0, 1, 3. A repeat that is not adjacent stays.
      if (kept.empty() || kept.back() != r) kept.push_back(r);
    }
    // One pop is enough, since neighbours in the list already differ.
    if (kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
    if (kept.size() < 3) continue;
    for (auto& r : kept) r = o.old_to_new[r];
    out.push_back(kept);
  }
  return out;
}

void Expect_points_near(const std::vector<Vec3>& got, const std::vector<Vec3>& want) {
  // Stops this helper before the loop can index past the shorter list; the calling test still
  // continues.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The tolerance grows with the coordinate: 1e-5 near zero, 1.1e-4 at 10.
    EXPECT_NEAR(got[i].x, want[i].x, 1e-5f * (1 + std::fabs(want[i].x))) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-5f * (1 + std::fabs(want[i].y))) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-5f * (1 + std::fabs(want[i].z))) << i;
  }
}

// The distance is both the weld distance and the jitter range; the name becomes part of the test's
// name, so it must be unique and a valid identifier.
struct CloudCase {
  const char* name;
  uint32_t points;
  float extent;
  float distance;
  uint32_t seed;
};

class WeldCloud : public ::testing::TestWithParam<CloudCase> {};

// Random clouds with clumps of near-duplicates, meshed as a triangle fan of
// consecutive points so the faces take part too.
TEST_P(WeldCloud, MatchesBruteForce) {
  const CloudCase& c = GetParam();
  Rng rng(c.seed);
  // Both lambdas draw from one generator, and braced lists evaluate left to right, so a seed gives
  // the same cloud each run.
  auto u = [&] { return rng.uniform(0.0f, c.extent); };
  auto jitter = [&] { return rng.uniform(-c.distance, c.distance); };
  std::vector<Vec3> p;
  while (p.size() < c.points) {
    const Vec3 q = {u(), u(), u()};
    p.push_back(q);
    // The offset can reach about 1.12 times the distance, so some clumps merge and others just
    // miss. The extra push may also leave one point more than the case asks for.
    if (rng.below(3) == 0) p.push_back(Vec3{q.x + jitter(), q.y + jitter() * 0.5f, q.z});
  }
  FaceList faces;
  // Steps of three give each triangle its own points, so shared corners come only from the weld;
  // up to two points at the end stay loose.
  for (uint32_t i = 0; i + 2 < p.size(); i += 3) faces.push_back({i, i + 1, i + 2});
  Mesh m;
  Mesh_set(m.get(), p, faces);
  const OracleWeld o = Oracle_weld(p, c.distance);
  Geometry_weld(m.get(), c.distance);
  Expect_points_near(Points(m.get()), o.points);
  // Exact equality, so face order, corner order and each face's first corner must match too.
  EXPECT_EQ(Mesh_faces(m.get()), Oracle_faces(faces, o));
}

INSTANTIATE_TEST_SUITE_P(Clouds, WeldCloud,
                         ::testing::Values(CloudCase{"Sparse", 300, 10.0f, 0.3f, 1},
                                           CloudCase{"Dense", 400, 2.0f, 0.25f, 2},
                                           CloudCase{"Flat", 200, 1.0f, 0.05f, 3},
                                           CloudCase{"Chains", 500, 3.0f, 0.4f, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(Weld, DistanceIsInclusive) {
  Mesh m;
  // The first pair is exactly 0.5 apart and merges at 0.25; the second is a few float steps
  // further apart and must stay split, leaving three points.
  Mesh_set(m.get(), {{0, 0, 0}, {0.5f, 0, 0}, {3, 0, 0}, {3.5000005f, 0, 0}}, {});
  Geometry_weld(m.get(), 0.5f);
  const std::vector<Vec3> p = Points(m.get());
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].x, 0.25f);
}

TEST(Weld, ChainsMergeTransitivelyIntoTheLowestIndexAtTheMean) {
  Mesh m;
  // Outer points 1.8 d apart, each 0.9 d from the middle one.
  Mesh_set(m.get(), {{5, 5, 5}, {1.8f, 0, 0}, {0, 0, 0}, {0.9f, 0, 0}}, {{0, 1, 2}, {0, 2, 3}});
  Geometry_weld(m.get(), 1.0f);
  const std::vector<Vec3> p = Points(m.get());
  // Point 0 stands alone and keeps index 0; points 1, 2 and 3 join through point 3 at (1.8 + 0 +
  // 0.9) / 3 = 0.9, although 1 and 2 are out of each other's reach.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 5.0f);
  EXPECT_NEAR(p[1].x, 0.9f, 1e-6f);
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);  // both triangles collapse
}

TEST(Weld, IdenticalPointsBecomePointZero) {
  Mesh m;
  Mesh_set(m.get(), std::vector<Vec3>(50, Vec3{1, 2, 3}), {});
  Geometry_weld(m.get(), 1e-6f);
  ASSERT_EQ(Geometry_point_count(m.get()), 1u);
  EXPECT_EQ(VectorArray_get(&m->positions, 0).z, 3.0f);
}

TEST(Weld, NonFinitePointsNeverMerge) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Mesh m;
  // Infinity minus infinity is NaN, and no comparison with NaN holds, so even equal non-finite
  // points stay apart. Only the two origins merge: six points become five.
  Mesh_set(m.get(), {{nan, 0, 0}, {nan, 0, 0}, {inf, 0, 0}, {inf, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {});
  Geometry_weld(m.get(), 1.0f);
  EXPECT_EQ(Geometry_point_count(m.get()), 5u);
}

struct InvalidDistance {
  const char* name;
  float distance;
};

class WeldInvalid : public ::testing::TestWithParam<InvalidDistance> {};

TEST_P(WeldInvalid, ChangesNothing) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // Asks for the topology before the weld, so that there is a cache whose survival can be checked.
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  Geometry_weld(m.get(), GetParam().distance);
  EXPECT_EQ(Geometry_point_count(m.get()), 8u);
  EXPECT_TRUE(m->topology_valid);  // caches kept
}

INSTANTIATE_TEST_SUITE_P(Distances, WeldInvalid,
                         ::testing::Values(InvalidDistance{"Zero", 0.0f}, InvalidDistance{"Negative", -1.0f},
                                           InvalidDistance{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                           InvalidDistance{"Infinite", std::numeric_limits<float>::infinity()}),
                         [](const auto& info) { return info.param.name; });

TEST(Weld, NothingToMergeKeepsTheCaches) {
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  // A valid distance that reaches no pair must leave the topology cached as well.
  Geometry_weld(m.get(), 0.5f);
  EXPECT_TRUE(m->topology_valid);
  Mesh one;
  Mesh_set(one.get(), {{0, 0, 0}}, {});
  Geometry_weld(one.get(), 1.0f);
  EXPECT_EQ(Geometry_point_count(one.get()), 1u);
  // A null geometry must simply be accepted; returning is the whole check.
  Geometry_weld(nullptr, 1.0f);
}

// Two quads side by side with their own copies of the shared edge's points.
void Split_strip(Geometry* g) {
  // Points 4 and 7 repeat points 1 and 2.
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
           {{0, 1, 2, 3}, {4, 5, 6, 7}});
}

TEST(Weld, SeamClosesAndCornerIndicesAreRewritten) {
  Mesh m;
  Split_strip(m.get());
  Geometry_weld(m.get(), 1e-4f);
  EXPECT_EQ(Geometry_point_count(m.get()), 6u);
  // Old points 4 and 7 fall onto 1 and 2, and 5 and 6 move down to 4 and 5, so {4, 5, 6, 7}
  // becomes {1, 4, 5, 2}.
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2, 3}, {1, 4, 5, 2}}));
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  // Two quads have eight sides, and the closed seam counts once.
  EXPECT_EQ(t->edge_count, 7u);
}

TEST(Weld, UvSeamGoesPerCornerAndAgreeingNormalsStayPerPoint) {
  Mesh m;
  Split_strip(m.get());
  // A loose ninth point, so per-point channels (9) differ from per-corner (8).
  Mesh_set(m.get(), Concat_points(Points(m.get()), {{9, 9, 9}}), Mesh_faces(m.get()));
  m->has_uvs = 1;
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 9));
  // Points 1 and 4 merge but hold u values 1 and 4, which one point cannot keep. Old point c was
  // used by corner c alone, so corner c must end up with value c.
  for (uint32_t i = 0; i < 9; ++i) VectorArray_set(&m->uvs, i, Vec3{float(i), 0, 0});
  m->has_normals = 1;
  ASSERT_TRUE(VectorArray_resize(&m->normals, 9));
  // Merged points get normals of different length but equal direction, which must not count as a
  // seam.
  for (uint32_t i = 0; i < 9; ++i) VectorArray_set(&m->normals, i, Vec3{0, 0, i < 4 ? 1.0f : 2.0f});
  Geometry_weld(m.get(), 1e-4f);
  ASSERT_EQ(Geometry_point_count(m.get()), 7u);
  ASSERT_EQ(VectorArray_length(&m->uvs), 8u);  // one per corner
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(VectorArray_get(&m->uvs, c).x, float(c)) << c;
  ASSERT_EQ(VectorArray_length(&m->normals), 7u);  // same direction: per point
  // The loose point moves from index 8 to 6 and keeps its normal's length of 2.
  EXPECT_EQ(VectorArray_get(&m->normals, 6).z, 2.0f);
  EXPECT_EQ(m->has_uvs + m->has_normals, 2u);
}

TEST(Weld, CollapsingFacesTakeTheirFaceAndCornerValuesAlong) {
  Mesh m;
  // A quad whose corners 1 and 2 merge, and a triangle that collapses.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {5, 5, 5}, {6, 5, 5}},
           {{0, 1, 2, 3}, {4, 5, 6}, {3, 2, 6}});
  AttributeEntry* face = AttributeTable_add(&m->attributes, "f", kAttributeFloat, kGeometryDomainFace, 3, 1);
  AttributeEntry* corner = AttributeTable_add(&m->attributes, "c", kAttributeFloat, kGeometryDomainCorner, 10, 1);
  ASSERT_TRUE(face && corner);
  for (int i = 0; i < 3; ++i) static_cast<float*>(face->data)[i] = 10.0f + i;
  for (int i = 0; i < 10; ++i) static_cast<float*>(corner->data)[i] = 20.0f + i;
  ASSERT_TRUE(IntArray_resize_fill(&m->corner_flags, 10, 0));
  m->corner_flags.data[3] = 1;
  Geometry_weld(m.get(), 1e-3f);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 2}, {2, 1, 4}}));
  // Looks the entries up again instead of using the pointers taken before the weld.
  face = Geometry_find_attribute(m.get(), "f", kGeometryDomainFace);
  corner = Geometry_find_attribute(m.get(), "c", kGeometryDomainCorner);
  ASSERT_EQ(face->count, 2u);
  EXPECT_EQ(static_cast<float*>(face->data)[1], 12.0f);
  ASSERT_EQ(corner->count, 6u);
  // Corner 2 goes as a repeat of corner 1, and corners 4 to 6 go with their triangle. The flag on
  // old corner 3 therefore lands at position 2.
  const float want[] = {20, 21, 23, 27, 28, 29};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<float*>(corner->data)[i], want[i]) << i;
  EXPECT_EQ((std::vector<int32_t>(m->corner_flags.data, m->corner_flags.data + 6)),
            (std::vector<int32_t>{0, 0, 1, 0, 0, 0}));
}

TEST(Weld, PointAttributesFollowTheRepresentatives) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {9, 9, 9}, {0, 0, 0}, {4, 4, 4}}, {});
  AttributeEntry* a = AttributeTable_add(&m->attributes, "id", kAttributeInt64, kGeometryDomainPoint, 4, 1);
  ASSERT_NE(a, nullptr);
  // Point 2 merges into point 0 and its 102 disappears: ids come from the representative and are
  // not averaged as positions are.
  for (int i = 0; i < 4; ++i) static_cast<int64_t*>(a->data)[i] = 100 + i;
  Geometry_weld(m.get(), 0.1f);
  a = Geometry_find_attribute(m.get(), "id", kGeometryDomainPoint);
  ASSERT_EQ(a->count, 3u);
  EXPECT_EQ((std::vector<int64_t>(static_cast<int64_t*>(a->data), static_cast<int64_t*>(a->data) + 3)),
            (std::vector<int64_t>{100, 101, 103}));
}

TEST(Weld, ConnectedModeMergesOnlyAlongFaceEdges) {
  Mesh m;
  // Points 1 and 2 coincide but share no edge; 3 and 4 are consecutive.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {2, 2, 0}},
           {{0, 1, 3, 4}, {2, 5, 0}});
  // The 1 turns connected mode on, and the null selection leaves all points eligible. Only 4
  // merges into 3, so point 5 becomes 4.
  Weld_merge_vertices(m.get(), 0.01f, 1, nullptr);
  EXPECT_EQ(Geometry_point_count(m.get()), 5u);
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 3}, {2, 4, 0}}));
}

TEST(Weld, SelectionRestrictsTheMerge) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {5, 0, 0}}, {});
  IntArray sel = {nullptr, 0, 0};
  // Index 99 lies beyond the five points and must be ignored.
  for (int32_t v : {1, 2, 3, 99}) ASSERT_TRUE(IntArray_push(&sel, v));
  Weld_merge_vertices(m.get(), 0.1f, 0, &sel);
  // 1 and 2 merge; 0 is not selected, nor is 4 (3's twin).
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  PodArray_free(AsPod(&sel));
}

}  // namespace
}  // namespace brim::test
