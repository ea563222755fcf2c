// The kernels behind the normal routines: point accumulation, sharp edges
// by angle, corner flags from edges, the crease-bounded corner split over
// the topology, and the routines that write point normals into the mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

struct Vectors {
  VectorArray v;
  explicit Vectors(VectorArray a) : v(a) {}
  ~Vectors() { VectorArray_free(&v); }
  uint64_t size() const { return VectorArray_length(&v); }
  Vec3 operator[](uint64_t i) const { return VectorArray_get(&v, i); }
};

bool Same_bits(const VectorArray& a, const VectorArray& b) {
  if (VectorArray_length(&a) != VectorArray_length(&b)) return false;
  for (uint64_t i = 0; i < VectorArray_length(&a); ++i) {
    const Vec3 x = VectorArray_get(&a, i), y = VectorArray_get(&b, i);
    if (x.x != y.x || x.y != y.y || x.z != y.z) return false;
  }
  return true;
}

void Expect_vec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// ---- point accumulation

// One point over the faces `list` of per-face vectors (x, 1, 0).
Vec3 Accumulate(const std::vector<float>& fx, const std::vector<uint32_t>& list) {
  const std::vector<float> fy(fx.size(), 1.0f), fz(fx.size(), 0.0f);
  const uint32_t off[2] = {0, uint32_t(list.size())};
  float ox = -1, oy = -1, oz = -1;
  const VertexNormalsContext c{1, fx.data(), fy.data(), fz.data(), fx.size(), off, list.data(), &ox, &oy, &oz};
  MeshOps_vertex_normals_body(c, 0, 0, 5);  // the end is clipped to the point count
  return {ox, oy, oz};
}

TEST(VertexNormalsBody, EightFaceBlocksFixTheSumOrder) {
  // x: 1e8 and -1e8 pair up inside a block and cancel before the ones are
  // added, so the block sum is 6; in list order the ones vanish against
  // 1e8 and the sum is 3. y sums to 8 either way.
  const std::vector<float> fx = {1e8f, 1, 1, 1, -1e8f, 1, 1, 1, 0};
  const Vec3 blocked = Accumulate(fx, {0, 1, 2, 3, 4, 5, 6, 7});
  Expect_vec(blocked, {0.6f, 0.8f, 0}, 1e-6f, "block of eight");
  // A face out of range inside the first eight ends the blocks: one by one
  // in list order, the bad face skipped, and the ones lost again.
  const Vec3 single = Accumulate(fx, {0, 1, 2, 3, 4, 5, 6, 99, 7});
  const float len = std::sqrt(3.0f * 3.0f + 8.0f * 8.0f);
  EXPECT_FLOAT_EQ(single.x, 3.0f / len);
  const Vec3 bad_first = Accumulate(fx, {0, 99, 1, 2, 3, 4, 5, 6, 7});
  Expect_vec(bad_first, single, 1e-7f, "bad face in the block");
  // Faces that cancel give the zero vector, not NaN.
  const Vec3 cancel = Accumulate({0}, {});
  EXPECT_TRUE(cancel.x == 0 && cancel.y == 0 && cancel.z == 0);
}

// ---- sharp edges

TEST(SharpEdgesBody, OnlyTwoFaceEdgesBeyondTheLimitAreSharp) {
  // Face normals: 0 +z, 1 +x (90 degrees from 0), 2 tilted 89 degrees from 0.
  const float r = 89.0f * 0.017453292f;
  const float fx[3] = {0, 1, std::sin(r)}, fy[3] = {0, 0, 0}, fz[3] = {1, 0, std::cos(r)};
  // Edges: {0,1} at 90; {0,2} at 89; boundary {0}; non-manifold {0,1,2};
  // a face past the face count {0,7}; broken offsets.
  const uint32_t off[7] = {0, 2, 4, 5, 8, 10, 9};
  const uint32_t faces[10] = {0, 1, 0, 2, 0, 0, 1, 2, 0, 7};
  uint8_t sharp[6];
  for (const float angle : {90.0f, 89.5f, 88.0f}) {
    SharpEdgesContext c{off, faces, fx, fy, fz, sharp, std::cos(angle * 0.017453292f), 6, 3};
    MeshOps_sharp_edges_by_angle_body(c, 0, 0, 6);
    // The float cosine of 90 degrees is just below 0, so a right angle
    // stays soft at 90.
    EXPECT_EQ(sharp[0], angle < 90.0f ? 1 : 0) << angle;
    EXPECT_EQ(sharp[1], angle < 89.0f ? 1 : 0) << angle;
    for (int e = 2; e < 6; ++e) EXPECT_EQ(sharp[e], 0) << angle << " edge " << e;
  }
}

TEST(SharpEdgesBody, GroupsOfEightAgreeWithSingleEdges) {
  // Twenty edges cycling through two faces at 90 and 89 degrees, a border,
  // three faces and a face past the count: the first sixteen go in groups
  // of eight, the last four one by one, and any split of the range gives
  // the same bytes.
  const float r = 89.0f * 0.017453292f;
  const float fx[3] = {0, 1, std::sin(r)}, fy[3] = {0, 0, 0}, fz[3] = {1, 0, std::cos(r)};
  const std::vector<std::vector<uint32_t>> kinds = {{0, 1}, {0, 2}, {0}, {0, 1, 2}, {0, 7}};
  const uint8_t want_at_88[5] = {1, 1, 0, 0, 0};
  std::vector<uint32_t> off = {0}, faces;
  for (int e = 0; e < 20; ++e) {
    faces.insert(faces.end(), kinds[e % 5].begin(), kinds[e % 5].end());
    off.push_back(uint32_t(faces.size()));
  }
  for (const uint64_t split : {0u, 3u, 8u, 13u, 20u}) {
    std::vector<uint8_t> sharp(20, 9);
    const SharpEdgesContext c{off.data(), faces.data(), fx, fy, fz, sharp.data(), std::cos(88.0f * 0.017453292f),
                              20, 3};
    MeshOps_sharp_edges_by_angle_body(c, 0, 0, split);
    MeshOps_sharp_edges_by_angle_body(c, 0, split, 99);
    for (int e = 0; e < 20; ++e) EXPECT_EQ(sharp[e], want_at_88[e % 5]) << "split " << split << " edge " << e;
  }
}

TEST(SharpEdgesBody, CubeAt90DegreesHasNoSharpEdgeAnd89HasAllOnBothRoutes) {
  for (bool topology : {false, true}) {
    for (const auto& [angle, flagged] : {std::pair{90.0f, 0}, std::pair{89.0f, 24}}) {
      Mesh m;
      Mesh_unit_cube(m.get());
      if (topology) {
        ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
      }
      MeshOps_set_normals(m.get(), 2, angle, 0);
      ASSERT_EQ(m->corner_flags.count, 24u);
      int set = 0;
      for (uint64_t c = 0; c < 24; ++c) set += m->corner_flags.data[c] != 0;
      EXPECT_EQ(set, flagged) << angle << (topology ? " topology" : " vertex faces");
    }
  }
}

TEST(CornerFlagsFromEdges, TriangleCornerTakesTheEdgeToItsNextCorner) {
  Mesh m;
  Mesh_two_triangles(m.get());  // (0, 1, 2), (2, 1, 3): shared edge 1-2
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(MeshOps_corner_flags_resize(m.get(), 6));
  std::vector<uint8_t> sharp(t->edge_count, 0);
  uint32_t shared = 0, a = 0, b = 0;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    EdgeTopology_edge_points(t, e, &a, &b);
    if (a == 1 && b == 2) shared = e;
  }
  sharp[shared] = 1;
  const CornerFlagsFromEdgesContext c{m.get(), t, sharp.data(), t->edge_count, 2, 1};
  MeshOps_corner_flags_from_edges_body(c, 0, 0, 2);
  // Corner 1 leaves 1 -> 2 in face 0, corner 3 leaves 2 -> 1 in face 1.
  EXPECT_EQ(std::vector<int32_t>(m->corner_flags.data, m->corner_flags.data + 6),
            (std::vector<int32_t>{0, 1, 0, 1, 0, 0}));
}

TEST(CornerFlagsResize, ResetsTheSummaryAndKeepsAFittingArray) {
  Mesh m;
  Mesh_unit_cube(m.get());
  MeshOps_set_normals(m.get(), 1, 0, 0);
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 3u);
  const int32_t* kept = m->corner_flags.data;
  ASSERT_EQ(MeshOps_corner_flags_resize(m.get(), 24), 1);
  EXPECT_EQ(m->corner_flags.data, kept);
  EXPECT_EQ(m->corner_flag_summary, 0u);
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 3u);
  ASSERT_EQ(MeshOps_corner_flags_resize(m.get(), 30), 1);
  EXPECT_EQ(m->corner_flags.count, 30u);
  EXPECT_EQ(MeshOps_corner_flags_resize(nullptr, 4), 0);
}

// ---- the corner split over the topology

struct SplitCase {
  std::string name;
  std::vector<Vec3> points;
  FaceList faces;
  std::vector<uint32_t> hard_corners;  // all corners when it holds just ~0u
  // Expected normal of corner c.
  std::vector<Vec3> want;
};

const std::vector<Vec3> kCubePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const FaceList kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

std::vector<Vec3> Cube_corner_want(bool hard) {
  Mesh m;
  Mesh_set(m.get(), kCubePoints, kCubeFaces);
  std::vector<Vec3> out;
  for (uint64_t f = 0; f < 6; ++f) {
    for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&m->positions, uint32_t(m->corner_points.data[c]));
      out.push_back(hard ? MeshOps_face_normal(m.get(), uint32_t(f)) : Vec3_normalize(Vec3_sub(p, {0.5f, 0.5f, 0.5f})));
    }
  }
  return out;
}

class CornerSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CornerSplit, GroupsFollowTheCreases) {
  const SplitCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), c.points, c.faces);
  ASSERT_TRUE(MeshOps_corner_flags_resize(m.get(), m->corner_points.count));
  for (uint64_t k = 0; k < m->corner_flags.count; ++k) m->corner_flags.data[k] = 0;
  for (uint32_t k : c.hard_corners) {
    if (k == ~0u) {
      for (uint64_t q = 0; q < m->corner_flags.count; ++q) m->corner_flags.data[q] = 1;
    } else {
      m->corner_flags.data[k] = 1;
    }
  }
  VectorArray split, adjacency;
  VectorArray_init(&split);
  VectorArray_init(&adjacency);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), nullptr, &adjacency), 1);
  ASSERT_EQ(VectorArray_length(&adjacency), c.want.size());
  for (uint64_t k = 0; k < c.want.size(); ++k) {
    Expect_vec(VectorArray_get(&adjacency, k), c.want[k], 1e-6f, c.name + " corner " + std::to_string(k));
  }
  ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &split, nullptr, nullptr), 1);
  EXPECT_TRUE(Same_bits(split, adjacency)) << c.name;
  VectorArray_free(&split);
  VectorArray_free(&adjacency);
}

INSTANTIATE_TEST_SUITE_P(
    MeshOps, CornerSplit,
    ::testing::Values(
        SplitCase{"cube_every_corner_hard", kCubePoints, kCubeFaces, {~0u}, Cube_corner_want(true)},
        SplitCase{"cube_no_corner_hard", kCubePoints, kCubeFaces, {}, Cube_corner_want(false)},
        // Creases on the open borders of a fold (faces +Z and +Y) have
        // nothing to cross: the faces still join across their shared edge
        // 0-1, and points 2 and 3 have one face each.
        SplitCase{"crease_on_a_border_edge",
                  {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{0, 1, 2}, {0, 3, 1}},
                  {1, 2, 3, 4},
                  {Vec3_normalize({0, 1, 1}), Vec3_normalize({0, 1, 1}), {0, 0, 1}, Vec3_normalize({0, 1, 1}),
                   {0, 1, 0}, Vec3_normalize({0, 1, 1})}},
        // Back to back: the normals cancel and the group takes +Y.
        SplitCase{"cancelling_faces", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}, {}, std::vector<Vec3>(6, {0, 1, 0})},
        // Faces meeting only along an edge from point 0 back to point 0:
        // that edge is never crossed, so each keeps its own normal there.
        SplitCase{"degenerate_edge_is_not_crossed",
                  {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}},
                  {{0, 0, 1, 2}, {0, 3, 4, 0}},
                  {},
                  {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(CornerSplit, ContextRefusesATopologyOfOtherFaceSizes) {
  CornerSplitContext c{};
  EXPECT_EQ(MeshOps_corner_split_context_init(nullptr, &c), 0);
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_EQ(MeshOps_corner_split_context_init(m.get(), &c), 1);
  EXPECT_EQ(c.max_faces, 3u);
  EXPECT_GE(c.thread_count, 1u);
  MeshOps_corner_split_context_free(&c);
  EXPECT_EQ(c.creases, nullptr);
  // A topology left over from a cube with faces of other sizes but the same
  // counts (as after an edit that forgot to invalidate).
  Mesh other;
  Mesh_set(other.get(), kCubePoints, {{0, 3, 2}, {4, 5, 6, 7, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
  ASSERT_NE(Geometry_edge_topology(other.get()), nullptr);
  ASSERT_EQ(EdgeTopology_copy(&other->topology, &m->topology), 1);
  m->topology_valid = 1;
  EXPECT_EQ(MeshOps_corner_split_context_init(m.get(), &c), 0);
  EXPECT_EQ(c.creases, nullptr);
}

TEST(CornerSplit, LargeMixedMeshDoesNotDependOnWorkerCount) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 120, 90, 1.0f);
  for (uint64_t i = 0; i < m->positions.x.count; i += 7) m->positions.x.data[i] *= 1.05f;
  MeshOps_set_normals(m.get(), 2, 3.0f, 0);
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  VectorArray pooled, serial;
  VectorArray_init(&pooled);
  VectorArray_init(&serial);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &pooled), 1);
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &serial), 1);
  Parallel_set_serial(was);
  EXPECT_TRUE(Same_bits(pooled, serial));
  VectorArray_free(&pooled);
  VectorArray_free(&serial);
}

// ---- the corner split over point lists, against brute force

// A drawn mesh: a wavy grid of quads, triangle pairs and hexagons, with a
// fin on an inner edge (three faces there), a face through one point twice,
// a face with a degenerate edge, and hard flags on a drawn share of corners.
// Large draws span several chunks of the pool's point loop.
void Draw_split_mesh(std::mt19937& rng, bool large, Geometry* g, bool triangles = false) {
  std::uniform_int_distribution<int> cols_of(2, large ? 200 : 40), rows_of(1, large ? 120 : 30);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const uint32_t cols = uint32_t(cols_of(rng)), rows = uint32_t(rows_of(rng));
  std::vector<Vec3> points;
  for (uint32_t j = 0; j <= rows; ++j)
    for (uint32_t i = 0; i <= cols; ++i) points.push_back({float(i), float(j), 0.6f * unit(rng) + std::sin(0.7f * i)});
  FaceList faces;
  for (uint32_t j = 0; j < rows; ++j) {
    for (uint32_t i = 0; i < cols; ++i) {
      const uint32_t a = j * (cols + 1) + i, b = a + 1, d = a + cols + 1, e = d + 1;
      const float u = unit(rng);
      if (triangles && u >= 0.45f) {
        faces.push_back({a, b, d});
        faces.push_back({b, e, d});
      } else if (u < 0.45f) {
        faces.push_back({a, b, e});
        faces.push_back({a, e, d});
      } else if (u > 0.9f && i + 1 < cols) {
        faces.push_back({a, b, b + 1, e + 1, e, d});
        ++i;
      } else {
        faces.push_back({a, b, e, d});
      }
    }
  }
  const uint32_t fin = uint32_t(points.size());
  points.push_back({1.0f, 0.5f, 3.0f});
  faces.push_back({1, cols + 2, fin});
  const uint32_t twice = uint32_t(points.size());
  points.push_back({-1.0f, -1.0f, 0.0f});
  points.push_back({-2.0f, 0.0f, 0.5f});
  if (triangles) {
    // The same oddities as triangles, and a fan of one triangle that
    // touches the grid at one inner point only.
    faces.push_back({twice, twice + 1, twice});
    faces.push_back({cols, cols, 2 * cols + 1});
    if (rows >= 2 && cols >= 2) {
      const uint32_t inner = rows / 2 * (cols + 1) + cols / 2, far = uint32_t(points.size());
      points.push_back({float(cols / 2) + 0.5f, float(rows / 2) + 0.2f, 4.0f});
      points.push_back({float(cols / 2) - 0.3f, float(rows / 2) + 0.6f, 4.5f});
      faces.push_back({inner, far, far + 1});
    }
  } else {
    faces.push_back({0, twice, twice + 1, twice, cols + 1});
    faces.push_back({cols, cols, 2 * cols + 1, cols - 1});
  }
  Mesh_set(g, points, faces);
  const float share = 0.6f * unit(rng) * unit(rng);
  ASSERT_TRUE(MeshOps_corner_flags_resize(g, g->corner_points.count));
  for (uint64_t c = 0; c < g->corner_flags.count; ++c) g->corner_flags.data[c] = unit(rng) < share ? 1 : 0;
  g->corner_flags.data[0] = 0;
  g->corner_flags.data[1] = 1;  // at least one hard and one soft corner
}

// The corner normals worked out from the corners alone, up to the sign of
// the whole: the corners of a point join when they share a face or a
// neighbour point other than the point itself whose edge no face marks
// hard, and each group takes the normalised sum of its faces' unit Newell
// normals (each face once); zero where the faces nearly cancel, as float
// sums cannot fix a direction there.
std::vector<Vec3> Brute_corner_normals(const Geometry* g) {
  const uint64_t F = Geometry_face_count(g), K = g->corner_points.count;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  std::vector<uint32_t> face_of(K), prev(K), next(K);
  std::vector<double> fn(3 * F, 0.0);
  std::map<std::pair<int32_t, int32_t>, bool> hard;
  for (uint64_t f = 0; f < F; ++f) {
    const int32_t n = off[f + 1] - off[f];
    double nx = 0, ny = 0, nz = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t c = uint32_t(off[f] + i), d = uint32_t(off[f] + (i + 1) % n);
      face_of[c] = uint32_t(f);
      next[c] = d;
      prev[d] = c;
      const Vec3 p = VectorArray_get(&g->positions, uint64_t(cp[c])), q = VectorArray_get(&g->positions, uint64_t(cp[d]));
      nx += (double(p.y) - q.y) * (double(p.z) + q.z);
      ny += (double(p.z) - q.z) * (double(p.x) + q.x);
      nz += (double(p.x) - q.x) * (double(p.y) + q.y);
      hard[std::minmax(cp[c], cp[d])] |= g->corner_flags.data[c] != 0;
    }
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 1e-12) fn[3 * f] = nx / len, fn[3 * f + 1] = ny / len, fn[3 * f + 2] = nz / len;
  }
  std::vector<std::vector<uint32_t>> at(VectorArray_length(&g->positions));
  for (uint32_t c = 0; c < K; ++c) at[uint32_t(cp[c])].push_back(c);
  std::vector<Vec3> out(K, Vec3{0, 0, 0});
  for (uint32_t p = 0; p < at.size(); ++p) {
    const std::vector<uint32_t>& cs = at[p];
    std::vector<uint32_t> group(cs.size());
    std::iota(group.begin(), group.end(), 0u);
    auto root = [&](uint32_t k) {
      while (group[k] != k) k = group[k];
      return k;
    };
    auto joined = [&](uint32_t a, uint32_t b) {
      if (face_of[cs[a]] == face_of[cs[b]]) return true;
      for (int32_t u : {cp[prev[cs[a]]], cp[next[cs[a]]]}) {
        for (int32_t v : {cp[prev[cs[b]]], cp[next[cs[b]]]}) {
          if (u == v && u != int32_t(p) && !hard[std::minmax(int32_t(p), u)]) return true;
        }
      }
      return false;
    };
    for (uint32_t a = 0; a < cs.size(); ++a)
      for (uint32_t b = a + 1; b < cs.size(); ++b)
        if (joined(a, b)) group[root(b)] = root(a);
    for (uint32_t a = 0; a < cs.size(); ++a) {
      std::vector<uint32_t> seen;
      double x = 0, y = 0, z = 0;
      for (uint32_t b = 0; b < cs.size(); ++b) {
        const uint32_t f = face_of[cs[b]];
        if (root(b) != root(a) || std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
        seen.push_back(f);
        x += fn[3 * f], y += fn[3 * f + 1], z += fn[3 * f + 2];
      }
      const double len = std::sqrt(x * x + y * y + z * z);
      if (len > 0.05) out[cs[a]] = Vec3{float(x / len), float(y / len), float(z / len)};
    }
  }
  return out;
}

void Draw_fan_mesh(std::mt19937& rng, Geometry* g);

// Drawn meshes (fixed seed), every tenth large, a third of them all
// triangles (the implicit layout's path) and a sixth fans round one point,
// sometimes two through it: every corner on its brute-force normal, all
// turned one way, and the same bits at one worker as on the pool.
TEST(CornerSplit, DrawnMeshesMatchTheGroupsWorkedOutFromTheCorners) {
  std::mt19937 rng(20270102);
  for (int draw = 0; draw < 120; ++draw) {
    Mesh m;
    if (draw % 6 == 5) {
      Draw_fan_mesh(rng, m.get());
    } else {
      Draw_split_mesh(rng, draw % 10 == 9, m.get(), draw % 3 == 1);
    }
    if (draw % 3 == 1) ASSERT_EQ(MeshOps_implicit_face_size(m.get()), 3u) << "draw " << draw;
    ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
    const std::vector<Vec3> want = Brute_corner_normals(m.get());
    VectorArray pooled, serial;
    VectorArray_init(&pooled);
    VectorArray_init(&serial);
    ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &pooled, nullptr, nullptr), 1) << "draw " << draw;
    const int32_t was = Parallel_set_serial(1);
    ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &serial, nullptr, nullptr), 1) << "draw " << draw;
    Parallel_set_serial(was);
    EXPECT_TRUE(Same_bits(pooled, serial)) << "draw " << draw;
    ASSERT_EQ(VectorArray_length(&pooled), want.size());
    // The split turns every normal over when they disagree with the points'
    // normals; the brute force leaves that choice to the comparison.
    float sign = 0.0f;
    int off = 0;
    for (uint64_t c = 0; c < want.size(); ++c) {
      const Vec3 w = want[c], n = VectorArray_get(&pooled, c);
      if (w.x == 0 && w.y == 0 && w.z == 0) continue;
      if (sign == 0.0f) sign = (w.x * n.x + w.y * n.y + w.z * n.z) < 0 ? -1.0f : 1.0f;
      const bool near = std::fabs(sign * n.x - w.x) < 1e-4f && std::fabs(sign * n.y - w.y) < 1e-4f &&
                        std::fabs(sign * n.z - w.z) < 1e-4f;
      if (!near && ++off <= 3) ADD_FAILURE() << "draw " << draw << " corner " << c;
    }
    EXPECT_EQ(off, 0) << "draw " << draw;
    VectorArray_free(&pooled);
    VectorArray_free(&serial);
  }
}

// ---- point normals into the mesh

TEST(VertexNormalsIntoChannel, MatchesTheComputedNormalsAndRefusesOtherCounts) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 30, 40, 2.0f);
  const uint64_t points = m->positions.x.count, faces = Geometry_face_count(m.get());
  Vectors want(MeshOps_vertex_normals(m.get()));
  m->has_normals = 0;
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points + 1, faces), 0);
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points, faces - 1), 0);
  EXPECT_EQ(m->has_normals, 0u);
  EXPECT_EQ(VectorArray_length(&m->normals), 0u);
  for (bool topology : {false, true}) {
    if (topology) {
      ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
    }
    ASSERT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points, faces), 1);
    EXPECT_EQ(m->has_normals, 1u);
    EXPECT_TRUE(Same_bits(m->normals, want.v)) << topology;
  }
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(nullptr, 1, 1), 0);
}

TEST(RefreshVertexNormals, ReplacesAnyChannelAndTurnsItOn) {
  Mesh m;
  Mesh_two_triangles(m.get());
  ASSERT_TRUE(VectorArray_zeros(&m->normals, 6));  // per corner, stale
  m->has_normals = 1;
  MeshOps_refresh_vertex_normals(m.get());
  ASSERT_EQ(VectorArray_length(&m->normals), 4u);
  for (uint32_t p = 0; p < 4; ++p) Expect_vec(VectorArray_get(&m->normals, p), {0, 0, 1}, 1e-6f, "flat pair");
  Mesh points_only;
  Mesh_set(points_only.get(), {{0, 0, 0}, {1, 1, 1}}, {});
  MeshOps_refresh_vertex_normals(points_only.get());
  EXPECT_EQ(points_only->has_normals, 1u);
  ASSERT_EQ(VectorArray_length(&points_only->normals), 2u);
  EXPECT_EQ(VectorArray_get(&points_only->normals, 1).x, 0.0f);
  MeshOps_refresh_vertex_normals(nullptr);
}

// ---- the corner split welded in the same pass

// Fans round point 0, of 3 to 8 triangles or of 33 to 60 (past the
// small-point path), sometimes two through it, with hard flags on a drawn
// share of the corners (none at point 0 for half the draws).
void Draw_fan_mesh(std::mt19937& rng, Geometry* g) {
  std::uniform_int_distribution<int> small_of(3, 8), large_of(33, 60);
  const bool small = rng() % 2 == 0;
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Vec3> points{{0.0f, 0.0f, 0.0f}};
  FaceList faces;
  const int fans = unit(rng) < 0.3f ? 2 : 1;
  for (int fan = 0; fan < fans; ++fan) {
    const uint32_t n = uint32_t(small ? small_of(rng) : large_of(rng)), rim = uint32_t(points.size());
    for (uint32_t i = 0; i < n; ++i) {
      const float t = 6.2831853f * float(i) / float(n);
      points.push_back({std::cos(t), std::sin(t), (fan ? 1.0f : -1.0f) * (0.3f + 0.4f * unit(rng))});
    }
    for (uint32_t i = 0; i < n; ++i) faces.push_back({0, rim + i, rim + (i + 1) % n});
  }
  Mesh_set(g, points, faces);
  ASSERT_TRUE(MeshOps_corner_flags_resize(g, g->corner_points.count));
  const float share = rng() % 2 ? 0.2f : 0.0f;
  for (uint64_t c = 0; c < g->corner_flags.count; ++c) g->corner_flags.data[c] = unit(rng) < share ? 1 : 0;
  g->corner_flags.data[0] = 0;
  g->corner_flags.data[1] = 1;  // a rim edge: hard, and off point 0
}

inline uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// Drawn meshes (fixed seed; grids as above, every fifth large, and small
// and high-valence fans, two through one point among them), point normals
// for or against the faces, and per-corner keys from a few values with
// both zeros among them: the welded split gives, bit for bit, the
// corner split's normals welded by value (each point's corners in list
// order, a new vertex for each new pair of normal bits and key bits), on
// the pool as at one worker.
TEST(CornerSplit, WeldedSplitIsTheCornerSplitWeldedByValue) {
  std::mt19937 rng(20270103);
  const float key_values[] = {0.0f, -0.0f, 0.25f, 0.5f};
  for (int draw = 0; draw < 80; ++draw) {
    Mesh m;
    Geometry* g = m.get();
    if (draw % 2 == 1) {
      Draw_fan_mesh(rng, g);
    } else {
      Draw_split_mesh(rng, draw % 10 == 8, g);
    }
    ASSERT_EQ(Geometry_corner_flags_summary(g), 2u);
    const uint64_t P = VectorArray_length(&g->positions), K = g->corner_points.count;
    VectorArray point_normals = MeshOps_vertex_normals(g);
    ASSERT_EQ(VectorArray_length(&point_normals), P);
    if (draw / 2 % 2) {
      for (uint64_t p = 0; p < P; ++p) {
        const Vec3 n = VectorArray_get(&point_normals, p);
        VectorArray_set(&point_normals, p, Vec3{-n.x, -n.y, -n.z});
      }
    }
    // Keys mostly shared round a point, so that vertices both join and part.
    const uint32_t key_count = uint32_t(draw % 3);
    std::vector<std::vector<float>> keys(key_count, std::vector<float>(K));
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto& plane : keys)
      for (uint64_t c = 0; c < K; ++c) plane[c] = unit(rng) < 0.7f ? key_values[g->corner_points.data[c] % 4] : key_values[pick(rng)];
    std::vector<const float*> key_planes;
    for (auto& plane : keys) key_planes.push_back(plane.data());

    VectorArray want;
    VectorArray_init(&want);
    ASSERT_EQ(MeshOps_split_corner_normals(g, &point_normals, &want, nullptr, nullptr), 1) << "draw " << draw;
    VertexCorners vc{};
    ASSERT_TRUE(MeshOps_vertex_corners_build(g, &vc));
    struct Run {
      VectorArray normals;
      std::vector<uint32_t> vertex, place;
      std::vector<uint64_t> counts;
    } runs[2];
    for (int serial = 0; serial < 2; ++serial) {
      Run& r = runs[serial];
      VectorArray_init(&r.normals);
      r.vertex.assign(K, 0);
      r.place.assign(P, 0);
      r.counts.assign(P, 0);
      const int32_t was = Parallel_set_serial(serial);
      ASSERT_EQ(MeshOps_split_corner_vertices(g, &point_normals, &vc, key_planes.data(), key_count, &r.normals,
                                              r.vertex.data(), r.counts.data(), r.place.data()),
                1)
          << "draw " << draw;
      Parallel_set_serial(was);
    }
    EXPECT_EQ(runs[0].vertex, runs[1].vertex) << "draw " << draw;
    EXPECT_EQ(runs[0].counts, runs[1].counts) << "draw " << draw;
    int off = 0;
    for (uint32_t p = 0; p < P; ++p) {
      std::vector<uint32_t> made;  // the first corner of each vertex
      for (uint32_t i = vc.offsets[p]; i < vc.offsets[p + 1]; ++i) {
        const uint32_t c = vc.corners[i];
        auto same = [&](uint32_t d) {
          const Vec3 a = VectorArray_get(&want, c), b = VectorArray_get(&want, d);
          if (Bits(a.x) != Bits(b.x) || Bits(a.y) != Bits(b.y) || Bits(a.z) != Bits(b.z)) return false;
          for (auto& plane : keys)
            if (Bits(plane[c]) != Bits(plane[d])) return false;
          return true;
        };
        const uint32_t found = uint32_t(std::find_if(made.begin(), made.end(), same) - made.begin());
        if (found == made.size()) made.push_back(c);
        if (runs[0].vertex[i] != found && ++off <= 3) ADD_FAILURE() << "draw " << draw << " corner " << c;
      }
      if (runs[0].counts[p] != made.size() && ++off <= 3) ADD_FAILURE() << "draw " << draw << " point " << p;
      for (int serial = 0; serial < 2 && runs[0].counts[p] == made.size(); ++serial) {
        for (uint32_t v = 0; v < made.size(); ++v) {
          const Vec3 a = VectorArray_get(&runs[serial].normals, runs[serial].place[p] + v);
          const Vec3 b = VectorArray_get(&want, made[v]);
          if ((Bits(a.x) != Bits(b.x) || Bits(a.y) != Bits(b.y) || Bits(a.z) != Bits(b.z)) && ++off <= 3) {
            ADD_FAILURE() << "draw " << draw << " point " << p << " vertex " << v;
          }
        }
      }
    }
    EXPECT_EQ(off, 0) << "draw " << draw;
    for (Run& r : runs) VectorArray_free(&r.normals);
    VectorArray_free(&want);
    VectorArray_free(&point_normals);
    MeshOps_vertex_corners_clear(&vc);
  }
}

}  // namespace
}  // namespace brim::test
