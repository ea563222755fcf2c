// Features, chains, pruning and the squeezed chain points, on working
// meshes built the way the driver builds them.
#include <gtest/gtest.h>

#include <cmath>

#include "remesh_iso_support.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;

// A surface swept along x: profile points (y, z) joined into quads, each
// cut into two triangles, at the given x stations.
void Sweep(Geometry* g, const std::vector<std::pair<float, float>>& profile, const std::vector<float>& xs) {
  std::vector<Vec3> points;
  test::FaceList faces;
  const uint32_t n = static_cast<uint32_t>(profile.size());
  for (float x : xs)
    for (auto [y, z] : profile) points.push_back(Vec3{x, y, z});
  for (uint32_t i = 0; i + 1 < xs.size(); ++i)
    for (uint32_t j = 0; j + 1 < n; ++j) {
      const uint32_t a = i * n + j, b = a + n, c = b + 1, d = a + 1;
      faces.push_back({a, d, c});
      faces.push_back({a, c, b});
    }
  test::Mesh_set(g, points, faces);
}

// The same profile, read as (radius, z), turned about the z axis in n
// steps: closed rings, no ends.
void Revolve(Geometry* g, const std::vector<std::pair<float, float>>& profile, uint32_t n) {
  std::vector<Vec3> points;
  test::FaceList faces;
  const uint32_t m = static_cast<uint32_t>(profile.size());
  for (uint32_t i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    for (auto [r, z] : profile) points.push_back(Vec3{r * std::cos(a), r * std::sin(a), z});
  }
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j + 1 < m; ++j) {
      const uint32_t a = i * m + j, b = ((i + 1) % n) * m + j, c = b + 1, d = a + 1;
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  test::Mesh_set(g, points, faces);
}

std::vector<float> Stations(float from, float to, float step) {
  std::vector<float> xs;
  const int n = static_cast<int>(std::lround((to - from) / step));
  for (int i = 0; i <= n; ++i) xs.push_back(from + step * static_cast<float>(i));
  return xs;
}

struct Built {
  RemeshMesh m;
  Built() { Remesh_mesh_init(m); }
  ~Built() { Remesh_release(m); }
};

RemeshOptions With_length(float h0) {
  RemeshOptions o;
  RemeshOptions_init(o);
  o.target_edge_length = h0 / 1.07f;
  return o;
}

uint32_t Corners(const RemeshMesh& m) {
  uint32_t n = 0;
  for (uint32_t v = 0; v < m.vertex_count; ++v)
    n += (m.vertex_flags[v] & (kRemeshVertexCorner | kRemeshVertexDead)) == kRemeshVertexCorner;
  return n;
}

TEST(RemeshChains, CubeEdgesAreTwelveChainsWithEightCorners) {
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  Built b;
  const RemeshOptions o = With_length(0.2f);
  ASSERT_TRUE(Remesh_build_working_mesh(cube.g, &o, b.m));
  EXPECT_EQ(b.m.chains.chain_count, 12u);
  EXPECT_EQ(Corners(b.m), 8u);
  for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(b.m.chains.chain_closed[c], 0u);
}

TEST(RemeshChains, OpenGridBoundary) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 6, 4, true);
  struct Case {
    uint32_t sharp_boundary, chains, corners, closed;
  };
  for (const Case c : {Case{1, 4, 4, 0}, Case{0, 1, 0, 1}}) {
    SCOPED_TRACE(c.sharp_boundary);
    RemeshOptions o = With_length(1.0f);
    o.sharp_boundary = c.sharp_boundary;
    Built b;
    ASSERT_TRUE(Remesh_build_working_mesh(grid.g, &o, b.m));
    const RemeshChains& ch = b.m.chains;
    ASSERT_EQ(ch.chain_count, c.chains);
    EXPECT_EQ(Corners(b.m), c.corners);
    EXPECT_EQ(ch.chain_closed[0], c.closed);
    if (c.closed) {
      EXPECT_EQ(ch.point_vertex[ch.chain_first_point[0]], ch.point_vertex[ch.chain_last_point[0]])
          << "the last point repeats the first";
      EXPECT_EQ(ch.chain_last_point[0] - ch.chain_first_point[0], 20u) << "all 20 boundary edges";
    }
  }
}

TEST(RemeshChains, SharpFlagBetweenCoplanarFacesIsAFeature) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 4, 4, true);
  // Flag one interior corner's edge: the face's corner 0 of face 10.
  ASSERT_TRUE(IntArray_fill(&grid->corner_flags, grid->corner_points.count, 0));
  const int32_t c0 = grid->face_offsets.data[10];
  grid->corner_flags.data[c0] = 1;
  const uint32_t a = static_cast<uint32_t>(grid->corner_points.data[c0]),
                 bb = static_cast<uint32_t>(grid->corner_points.data[c0 + 1]);
  // The flagged edge is in the set, through the identity map.
  RemeshSharpSet set{};
  std::vector<uint32_t> identity(Geometry_point_count(grid.get()));
  for (uint32_t i = 0; i < identity.size(); ++i) identity[i] = i;
  ASSERT_TRUE(Remesh_collect_sharp_edges(grid.g, identity.data(), set));
  EXPECT_TRUE(Remesh_sharp_set_has(set, (uint64_t{std::min(a, bb)} << 32) | std::max(a, bb)));
  EXPECT_FALSE(Remesh_sharp_set_has(set, (uint64_t{0} << 32) | 1));
  Remesh_free_sharp_set(set);
}

TEST(RemeshChains, DihedralAtTheFeatureAngleIsNotAFeature) {
  // Two faces hinged at 30 degrees, then a little more.
  for (auto [deg, want] : {std::pair{29.9f, false}, std::pair{30.1f, true}}) {
    const float r = deg * 3.14159265f / 180.0f;
    Mesh hinge;
    test::Mesh_set(hinge.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -std::cos(r), std::sin(r)}},
                   {{0, 1, 2}, {1, 0, 3}});
    RemeshOptions o = With_length(0.1f);
    Built b;
    ASSERT_TRUE(Remesh_build_working_mesh(hinge.g, &o, b.m));
    const uint32_t h = test::Halfedge_of(b.m, 0, 1);
    ASSERT_NE(h, kRemeshNone);
    EXPECT_EQ(b.m.halfedge_chain[h] != -1, want) << deg;
  }
}

// ------------------------------------------------------------ pruning

struct ChainSpec {
  uint32_t start, end;
  std::vector<Vec3> points;
  bool closed, boundary;
};

// A chain set by hand on a record with `vertices` vertex slots.
void Set_chains(RemeshMesh& m, uint32_t vertices, const std::vector<ChainSpec>& specs) {
  m.vertex_count = vertices;
  RemeshChains& c = m.chains;
  const uint32_t n = static_cast<uint32_t>(specs.size());
  c.chain_first_point = static_cast<uint32_t*>(Heap_calloc_array(n, 4));
  c.chain_last_point = static_cast<uint32_t*>(Heap_calloc_array(n, 4));
  c.chain_start_vertex = static_cast<uint32_t*>(Heap_calloc_array(n, 4));
  c.chain_end_vertex = static_cast<uint32_t*>(Heap_calloc_array(n, 4));
  c.chain_closed = static_cast<uint8_t*>(Heap_calloc_array(n, 1));
  c.chain_on_boundary = static_cast<uint8_t*>(Heap_calloc_array(n, 1));
  uint32_t total = 0;
  for (const auto& s : specs) total += static_cast<uint32_t>(s.points.size());
  c.point_positions = static_cast<Vec3*>(Heap_calloc_array(total, sizeof(Vec3)));
  c.point_chain = static_cast<int32_t*>(Heap_calloc_array(total, 4));
  c.point_vertex = static_cast<uint32_t*>(Heap_calloc_array(total, 4));
  for (uint32_t k = 0; k < n; ++k) {
    const ChainSpec& s = specs[k];
    c.chain_first_point[k] = c.point_count;
    for (const Vec3& p : s.points) {
      c.point_positions[c.point_count] = p;
      c.point_chain[c.point_count++] = static_cast<int32_t>(k);
    }
    c.chain_last_point[k] = c.point_count - 1;
    c.chain_start_vertex[k] = s.start;
    c.chain_end_vertex[k] = s.end;
    c.chain_closed[k] = s.closed;
    c.chain_on_boundary[k] = s.boundary;
  }
  c.chain_count = n;
  c.chain_capacity = n;
  c.point_capacity = total;
}

std::vector<Vec3> Line(float from, float to, float y = 0.0f) {
  return {{from, y, 0}, {(from + to) * 0.5f, y, 0}, {to, y, 0}};
}

struct PruneCase {
  const char* name;
  std::vector<ChainSpec> chains;
  std::vector<uint8_t> marked;
};

TEST(RemeshChains, PruneTable) {
  // h = 1 throughout.
  const std::vector<Vec3> zigzag = {{0, 0, 0}, {0.5f, 0.3f, 0}, {0, 0.3f, 0}, {0.5f, 0, 0}, {0, 0, 0.1f}};
  const PruneCase cases[] = {
      {"lone short crease", {{1, 2, Line(0, 1.2f), false, false}}, {1}},
      {"lone long crease", {{1, 2, Line(0, 3), false, false}}, {0}},
      {"tiny box however long", {{1, 2, zigzag, false, false}}, {1}},
      {"short dangling end off a junction",
       {{10, 11, Line(0, 3), false, false}, {11, 12, Line(3, 6), false, false}, {11, 13, Line(3, 3.5f, 1), false, false}},
       {0, 0, 1}},
      {"short chain between two junctions",
       {{10, 11, Line(0, 3), false, false},
        {11, 12, Line(3, 3.5f), false, false},
        {12, 14, Line(3.5f, 6), false, false},
        {11, 15, Line(3, 0, 2), false, false},
        {12, 16, Line(3.5f, 7, 2), false, false}},
       {0, 0, 0, 0, 0}},
      {"boundary chains are never pruned", {{1, 2, Line(0, 0.2f), false, true}}, {0}},
      {"a short closed loop", {{3, 3, {{0, 0, 0}, {0.3f, 0, 0}, {0.3f, 0.5f, 0}, {0, 0.5f, 0}, {0, 0, 0}}, true, false}},
       {1}},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemeshMesh m;
    Remesh_mesh_init(m);
    Set_chains(m, 20, c.chains);
    std::vector<uint8_t> marks(c.chains.size(), 0);
    uint32_t want = 0;
    for (uint8_t x : c.marked) want += x;
    EXPECT_EQ(Remesh_prune_chains(m, 1.0f, marks.data()), want);
    EXPECT_EQ(marks, c.marked);
    Remesh_release(m);
  }
}

// ------------------------------------------------------------ squeezed points

TEST(RemeshLfs, NarrowStripRecordsBothRims) {
  Mesh strip;
  Sweep(strip.get(), {{0.0f, 0.0f}, {0.25f, 0.0f}, {0.5f, 0.0f}}, Stations(0, 10, 0.1f));
  const RemeshOptions o = With_length(1.0f);
  Built b;
  ASSERT_TRUE(Remesh_build_working_mesh(strip.g, &o, b.m));
  const RemeshMesh& m = b.m;
  ASSERT_NEAR(m.h0, 1.0f, 1e-5f);
  EXPECT_EQ(m.chains.chain_count, 4u) << "neither rim dropped";
  ASSERT_GT(m.lfs_count, 150u);
  uint32_t low = 0, high = 0;
  for (uint32_t i = 0; i < m.lfs_count; ++i) {
    EXPECT_NEAR(m.lfs_sizes[i], 0.55f * m.h0, 1e-5f);
    low += m.lfs_points[i].y == 0.0f;
    high += m.lfs_points[i].y == 0.5f;
  }
  EXPECT_GT(low, 75u);
  EXPECT_GT(high, 75u);
  // The sizing across the strip follows the bound, far away it is h0.
  EXPECT_NEAR(Remesh_sizing_at(m, Vec3{5.0f, 0.25f, 0.0f}, m.h0), 0.55f + 0.3f * 0.25f, 1e-4f);
  EXPECT_EQ(Remesh_sizing_at(m, Vec3{5.0f, 30.0f, 0.0f}, m.h0), m.h0);
  for (uint32_t v = 0; v < m.vertex_count; ++v)
    if (!(m.vertex_flags[v] & kRemeshVertexDead)) {
      EXPECT_LE(m.sizing[v], 0.55f * m.h0 + 0.3f * 0.25f + 1e-5f);
    }
}

TEST(RemeshLfs, CloseCreasesDropTheShorter) {
  // An annulus, up a 40-degree ramp 0.2 long, another annulus: two
  // creases 0.2 apart, the inner one shorter.
  const float r = 40.0f * 3.14159265f / 180.0f;
  const float cy = 0.2f * std::cos(r), cz = 0.2f * std::sin(r);
  Mesh ring;
  Revolve(ring.get(),
          {{2.0f, 0}, {2.5f, 0}, {3.0f, 0}, {3.0f + 0.5f * cy, 0.5f * cz}, {3.0f + cy, cz}, {3.5f + cy, cz}, {5.0f, cz}},
          240);
  const RemeshOptions o = With_length(1.0f);
  Built b;
  ASSERT_TRUE(Remesh_build_working_mesh(ring.g, &o, b.m));
  const RemeshChains& ch = b.m.chains;
  std::vector<float> radii;
  for (uint32_t c = 0; c < ch.chain_count; ++c) {
    if (ch.chain_on_boundary[c]) continue;
    const Vec3 p = ch.point_positions[ch.chain_first_point[c]];
    radii.push_back(std::sqrt(p.x * p.x + p.y * p.y));
  }
  ASSERT_EQ(radii.size(), 1u) << "one of the two creases is left";
  EXPECT_NEAR(radii[0], 3.0f + cy, 1e-3f) << "the outer, longer one";
}

// Ground, up one side of a fin 0.2 thick at its foot and 1.5 high, down
// the other, turned in `segments` steps.
void Fin(Geometry* g, uint32_t segments) {
  Revolve(g,
          {{2.0f, 0}, {3.0f, 0}, {4.0f, 0}, {4.9f, 0}, {4.95f, 0.75f}, {5.0f, 1.5f}, {5.05f, 0.75f}, {5.1f, 0}, {6.0f, 0},
           {7.0f, 0}, {8.0f, 0}},
          segments);
}

uint32_t Interior_chains(const RemeshMesh& m) {
  uint32_t n = 0;
  for (uint32_t c = 0; c < m.chains.chain_count; ++c) n += !m.chains.chain_on_boundary[c];
  return n;
}

TEST(RemeshLfs, ThinFinFindsNoSqueezedPoint) {
  // The two foot creases lie 0.2 apart, but the rim parts them. Coarsely
  // turned, so that no reach test meets its face cap.
  Mesh fin;
  Fin(fin.get(), 24);
  const RemeshOptions o = With_length(1.0f);
  Built b;
  ASSERT_TRUE(Remesh_build_working_mesh(fin.g, &o, b.m));
  EXPECT_EQ(b.m.lfs_count, 0u);
  EXPECT_EQ(Interior_chains(b.m), 3u) << "both feet and the rim stay";
}

TEST(RemeshLfs, ReachAnswersTrueAtItsFortyNinthFace) {
  Mesh fin;
  Fin(fin.get(), 24);
  const RemeshOptions o = With_length(1.0f);
  Built b;
  ASSERT_TRUE(Remesh_build_working_mesh(fin.g, &o, b.m));
  const RemeshMesh& m = b.m;
  // Vertex 3 is the inner foot at angle 0, vertex 7 the outer one.
  const uint32_t inner = 3, outer = 7;
  int32_t outer_chain = -1;
  for (uint32_t h = 0; h < 3 * m.face_count; ++h)
    if (m.corner_vertex[h] == outer && m.halfedge_chain[h] != -1 &&
        m.positions[m.corner_vertex[Remesh_next(h)]].z == 0.0f)
      outer_chain = m.halfedge_chain[h];
  ASSERT_GE(outer_chain, 0);
  std::vector<uint32_t> stamps(m.face_count, 0);
  EXPECT_FALSE(Remesh_chains_reach(m, inner, m.positions[inner], 0.401f, outer_chain, stamps.data(), 1))
      << "over the rim only";
  // A ball holding every face on the inner side: the 49th face answers.
  EXPECT_TRUE(Remesh_chains_reach(m, inner, m.positions[inner], 50.0f, outer_chain, stamps.data(), 2));
}

TEST(RemeshLfs, SegmentsOverTheCellCapStayOutOfTheGrid) {
  // One closed chain: unit steps along y = 0 from x = 0 to 10, then back
  // along y = 0.5, far past both ends. Held as one segment 10,000 cells
  // long, the return stays out of the grid and no point of the row sees
  // it; cut into unit pieces near the row, every row point is 0.5 from it.
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    std::vector<Vec3> points;
    for (int x = 0; x <= 10; ++x) points.push_back({float(x), 0, 0});
    points.push_back({5000, 0.5f, 0});
    if (cut)
      for (int x = 12; x >= -2; --x) points.push_back({float(x), 0.5f, 0});
    points.push_back({-5000, 0.5f, 0});
    points.push_back({0, 0, 0});
    RemeshMesh m;
    Remesh_mesh_init(m);
    Set_chains(m, 0, {{0, 0, points, true, false}});  // no vertices: the cells need no bounds
    std::vector<uint8_t> marks(1, 0);
    uint32_t dropped = 7;
    EXPECT_TRUE(Remesh_find_squeezed_points(m, 1.0f, marks.data(), &dropped));
    EXPECT_EQ(dropped, 0u);
    uint32_t row = 0;
    for (uint32_t i = 0; i < m.lfs_count; ++i)
      if (m.lfs_points[i].y == 0.0f) {
        ++row;
        EXPECT_NEAR(m.lfs_sizes[i], 0.55f, 1e-6f);
      }
    EXPECT_EQ(row, cut ? 11u : 0u);
    Remesh_release(m);
  }
}

TEST(RemeshLfs, SingleOpenChainHasNoSqueezedPoints) {
  RemeshMesh m;
  Remesh_mesh_init(m);
  Set_chains(m, 4, {{1, 2, Line(0, 5), false, false}});
  std::vector<uint8_t> marks(1, 0);
  uint32_t dropped = 7;
  EXPECT_TRUE(Remesh_find_squeezed_points(m, 1.0f, marks.data(), &dropped));
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(m.lfs_count, 0u);
  Remesh_release(m);
}

}  // namespace
}  // namespace brim
