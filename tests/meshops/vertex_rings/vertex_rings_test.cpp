// Vertex rings: both builders against a brute-force neighbour oracle, the
// order each promises, masks, and which builder the switch picks. The suites
// carry the blend-normals prefix because the region graph of that operation
// is their caller (ctest -R blend_normals).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/vertex_rings/vertex_rings.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {
namespace {

using test::FaceList;
using test::Mesh;

using Rings = std::vector<std::vector<uint32_t>>;

struct Built {
  uint32_t* offsets = nullptr;
  uint32_t* items = nullptr;
  VertexCorners* corners = nullptr;
  ~Built() {
    Heap_free(offsets);
    Heap_free(items);
    MeshOps_vertex_corners_free(corners);
  }
  Rings rings(uint64_t n) const {
    Rings r(n);
    for (uint64_t v = 0; v < n; ++v) r[v].assign(items + offsets[v], items + offsets[v + 1]);
    return r;
  }
};

// Every point's neighbours across face edges, from the face lists.
std::vector<std::set<uint32_t>> Oracle(const Geometry* g) {
  std::vector<std::set<uint32_t>> out(Geometry_point_count(g));
  for (const auto& f : test::Mesh_faces(g)) {
    const size_t m = f.size();
    if (m <= 1) continue;
    for (size_t i = 0; i < m; ++i) {
      out[f[i]].insert(f[(i + 1) % m]);
      out[f[(i + 1) % m]].insert(f[i]);
    }
  }
  return out;
}

std::vector<std::set<uint32_t>> AsSets(const Rings& r) {
  std::vector<std::set<uint32_t>> out;
  for (const auto& ring : r) out.emplace_back(ring.begin(), ring.end());
  return out;
}

// Mixed polygons: a grid whose cells alternate between quads, two triangles
// and pentagons (a quad with an extra midpoint on its lower edge).
test::PolyMesh MixedGrid(uint32_t nx, uint32_t ny) {
  test::PolyMesh m = test::PolyMesh_grid(nx, ny);
  FaceList faces;
  for (size_t i = 0; i < m.faces.size(); ++i) {
    const auto& q = m.faces[i];
    if (i % 3 == 0) {
      faces.push_back(q);
    } else if (i % 3 == 1) {
      faces.push_back({q[0], q[1], q[2]});
      faces.push_back({q[0], q[2], q[3]});
    } else {
      const Vec3 a = m.points[q[0]], b = m.points[q[1]];
      m.points.push_back(Vec3{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, a.z - 0.1f});
      faces.push_back({q[0], static_cast<uint32_t>(m.points.size() - 1), q[1], q[2], q[3]});
    }
  }
  m.faces = faces;
  return m;
}

test::PolyMesh TriangleGrid() {
  const test::TriMesh t = test::TriMesh_from_polygons(test::PolyMesh_grid(7, 5));
  test::PolyMesh m;
  m.points = t.points;
  for (uint32_t i = 0; i < t.triangles(); ++i)
    m.faces.push_back({t.corners[3 * i], t.corners[3 * i + 1], t.corners[3 * i + 2]});
  return m;
}

struct MeshCase {
  const char* name;
  test::PolyMesh (*make)();
};

const MeshCase kMeshes[] = {
    {"quads", [] { return test::PolyMesh_grid(7, 5); }},
    {"triangles", TriangleGrid},
    {"mixed", [] { return MixedGrid(6, 6); }},
    // Poles of 40 segments: more than 16 corners per point, sorted dedup.
    {"sphere_poles", [] { return test::PolyMesh_uv_sphere(6, 40, 1.0); }},
    // Past 65,536 corners the keys carry an edge hash.
    {"large_grid", [] { return test::PolyMesh_grid(130, 130); }},
};

class blend_normals_VertexRingsShapes : public ::testing::TestWithParam<MeshCase> {};

TEST_P(blend_normals_VertexRingsShapes, BothBuildersGiveTheFaceNeighbours) {
  Mesh m;
  const test::PolyMesh shape = GetParam().make();
  test::Mesh_set(m.get(), shape);
  const uint64_t n = Geometry_point_count(m.get());
  const auto oracle = Oracle(m.get());

  Built direct;
  ASSERT_EQ(MeshOps_vertex_rings_direct(m.get(), nullptr, &direct.offsets, &direct.items, &direct.corners), 1);
  ASSERT_NE(direct.corners, nullptr);
  const Rings dr = direct.rings(n);
  EXPECT_EQ(AsSets(dr), oracle);
  for (uint64_t v = 0; v < n; ++v) EXPECT_EQ(dr[v].size(), oracle[v].size()) << "point " << v << " listed twice";

  // Keyed by the first corner leaving along each edge (hashed like the
  // topology's buckets on large meshes), the direct rings come out in the
  // topology's edge order: the two builders agree item for item.
  Built topo;
  ASSERT_EQ(MeshOps_vertex_rings_topology(m.get(), nullptr, &topo.offsets, &topo.items), 1);
  EXPECT_EQ(topo.rings(n), dr);
}

TEST_P(blend_normals_VertexRingsShapes, DirectRingsFollowTheOfferingCorner) {
  Mesh m;
  const test::PolyMesh shape = GetParam().make();
  test::Mesh_set(m.get(), shape);
  const uint64_t n = Geometry_point_count(m.get());
  const uint64_t corners = Geometry_corner_count(m.get());
  Built direct;
  ASSERT_EQ(MeshOps_vertex_rings_direct(m.get(), nullptr, &direct.offsets, &direct.items, nullptr), 1);
  // Oracle of the order: each neighbour keyed by the smallest corner that
  // offers it (the corner itself for the next point, the previous corner
  // for the previous point), large meshes with the edge hash on top.
  const auto faces = test::Mesh_faces(m.get());
  std::vector<std::vector<std::pair<uint64_t, uint32_t>>> keyed(n);
  uint32_t start = 0;
  for (const auto& f : faces) {
    const uint32_t sz = static_cast<uint32_t>(f.size());
    for (uint32_t i = 0; i < sz && sz > 1; ++i) {
      const uint32_t k = start + i, prev = start + (i + sz - 1) % sz;
      auto offer = [&](uint32_t v, uint32_t p, uint64_t key) {
        for (auto& e : keyed[v]) {
          if (e.second == p) {
            e.first = std::min(e.first, key);
            return;
          }
        }
        keyed[v].push_back({key, p});
      };
      offer(f[i], f[(i + 1) % sz], k);
      offer(f[i], f[(i + sz - 1) % sz], prev);
    }
    start += sz;
  }
  const Rings got = direct.rings(n);
  for (uint64_t v = 0; v < n; ++v) {
    if (corners >= 65536) {
      for (auto& e : keyed[v]) {
        const uint64_t high = EdgeTopology_fmix64(EdgeTopology_key(static_cast<uint32_t>(v), e.second)) >> 54;
        e.first |= high << 32;
      }
    }
    std::sort(keyed[v].begin(), keyed[v].end());
    std::vector<uint32_t> expect;
    for (const auto& e : keyed[v]) expect.push_back(e.second);
    ASSERT_EQ(got[v], expect) << "point " << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, blend_normals_VertexRingsShapes, ::testing::ValuesIn(kMeshes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(blend_normals_VertexRings, MaskLeavesUnmarkedPointsEmpty) {
  Mesh m;
  test::Mesh_grid(m.get(), 4, 4, false);
  const uint64_t n = Geometry_point_count(m.get());
  std::vector<uint8_t> none(n, 0);
  Built empty;
  ASSERT_EQ(MeshOps_vertex_rings(m.get(), none.data(), &empty.offsets, &empty.items, nullptr), 1);
  ASSERT_NE(empty.items, nullptr);
  for (uint64_t v = 0; v <= n; ++v) EXPECT_EQ(empty.offsets[v], 0u);

  std::vector<uint8_t> some(n, 0);
  some[0] = some[6] = 1;
  const auto oracle = Oracle(m.get());
  for (int topology = 0; topology < 2; ++topology) {
    Built b;
    ASSERT_EQ(topology ? MeshOps_vertex_rings_topology(m.get(), some.data(), &b.offsets, &b.items)
                       : MeshOps_vertex_rings_direct(m.get(), some.data(), &b.offsets, &b.items, nullptr),
              1);
    const auto sets = AsSets(b.rings(n));
    for (uint64_t v = 0; v < n; ++v) EXPECT_EQ(sets[v], some[v] ? oracle[v] : std::set<uint32_t>{}) << v;
  }
}

TEST(blend_normals_VertexRings, LonePointAndRepeatedCorner) {
  Mesh m;
  // Point 3 is in no face; face 1 lists point 4 twice in a row.
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 0, 0}, {2, 1, 0}},
                 {{0, 1, 2}, {1, 4, 4, 5}});
  Built b;
  ASSERT_EQ(MeshOps_vertex_rings_direct(m.get(), nullptr, &b.offsets, &b.items, nullptr), 1);
  const Rings r = b.rings(6);
  EXPECT_TRUE(r[3].empty());
  EXPECT_EQ(std::count(r[4].begin(), r[4].end(), 4u), 2);
  EXPECT_EQ(AsSets(r)[4], (std::set<uint32_t>{1, 4, 5}));
}

TEST(blend_normals_VertexRings, BrokenMeshesFallBackToTheTopology) {
  Mesh m;
  // Corner on a point that does not exist: the direct builder refuses.
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 9}});
  Built direct;
  EXPECT_EQ(MeshOps_vertex_rings_direct(m.get(), nullptr, &direct.offsets, &direct.items, nullptr), 0);
  EXPECT_EQ(direct.offsets, nullptr);
  Built any;
  ASSERT_EQ(MeshOps_vertex_rings(m.get(), nullptr, &any.offsets, &any.items, &any.corners), 1);
  EXPECT_EQ(any.corners, nullptr);
  EXPECT_EQ(AsSets(any.rings(4))[0], (std::set<uint32_t>{1, 2}));

  Built none;
  EXPECT_EQ(MeshOps_vertex_rings(nullptr, nullptr, &none.offsets, &none.items, nullptr), 0);
  Mesh empty;
  EXPECT_EQ(MeshOps_vertex_rings(empty.get(), nullptr, &none.offsets, &none.items, nullptr), 0);
}

// Which builder answers: a current topology or the switch picks the
// topology (no corner lists come back, and no topology is left behind by
// the direct one); otherwise the direct one. The switch is set by its own
// ctest entry.
TEST(blend_normals_VertexRings, BuilderChoice) {
  Mesh m;
  test::Mesh_set(m.get(), MixedGrid(5, 4));
  const uint64_t n = Geometry_point_count(m.get());
  Built direct;
  ASSERT_EQ(MeshOps_vertex_rings_direct(m.get(), nullptr, &direct.offsets, &direct.items, nullptr), 1);
  ASSERT_EQ(MeshOps_current_topology(m.get()), nullptr);

  Built chosen;
  ASSERT_EQ(MeshOps_vertex_rings(m.get(), nullptr, &chosen.offsets, &chosen.items, &chosen.corners), 1);
  EXPECT_EQ(chosen.rings(n), direct.rings(n));
  if (Os_env_is_set("BRIM_VERTEX_RINGS_ADJACENCY")) {
    EXPECT_EQ(chosen.corners, nullptr);
    EXPECT_NE(MeshOps_current_topology(m.get()), nullptr);
  } else {
    ASSERT_NE(chosen.corners, nullptr);
    EXPECT_EQ(chosen.corners->corner_count, Geometry_corner_count(m.get()));
    EXPECT_EQ(MeshOps_current_topology(m.get()), nullptr);
  }

  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  Built cached;
  ASSERT_EQ(MeshOps_vertex_rings(m.get(), nullptr, &cached.offsets, &cached.items, &cached.corners), 1);
  EXPECT_EQ(cached.rings(n), direct.rings(n));
  EXPECT_EQ(cached.corners, nullptr);
}

}  // namespace
}  // namespace brim
