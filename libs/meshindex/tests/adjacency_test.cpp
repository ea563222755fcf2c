// Edge lists, borders and the three adjacency tables: the small cases by
// hand, random polygon meshes against brute-force sets, manifold fixtures
// against OpenMesh's circulators, and the vertex table at 1 and 15 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "mesh_fixtures.h"

namespace {

using meshindex::IndexMesh;
using meshindex::PodVector;
using meshindex::testing::make_mesh;
using meshindex::testing::quad_grid;
using meshindex::testing::random_polygon_mesh;
using meshindex::testing::to_std;

using Runs = std::vector<std::vector<int>>;

// Unpacks a counts/items/offsets table into one vector per element, and checks on the way that the
// runs lie end to end: counts 2, 0, 3 must come with offsets 0, 2, 2 and exactly five items.
template <class Table>
Runs runs_of(const Table& t) {
  Runs out(t.counts.size());
  EXPECT_EQ(t.offsets.size(), t.counts.size());
  int expect_offset = 0;
  for (uint64_t i = 0; i < t.counts.size(); ++i) {
    EXPECT_EQ(t.offsets[i], expect_offset) << "run " << i;
    out[i].assign(t.items.begin() + t.offsets[i], t.items.begin() + t.offsets[i] + t.counts[i]);
    expect_offset += t.counts[i];
  }
  // Catches items that belong to no run, which the loop above would not notice.
  EXPECT_EQ(static_cast<uint64_t>(expect_offset), t.items.size());
  return out;
}

std::vector<std::pair<int, int>> pairs_of(const PodVector<int>& flat) {
  std::vector<std::pair<int, int>> out;
  // The bound i + 1 drops an unpaired last value instead of reading past the end.
  for (uint64_t i = 0; i + 1 < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

// The faces as plain lists of corner vertices.
std::vector<std::vector<int>> faces_of(const IndexMesh<float>& m) {
  std::vector<std::vector<int>> faces;
  // k runs on across the faces, since the corners of all faces lie in one array without
  // separators.
  uint64_t k = 0;
  for (uint64_t f = 0; f < m.face_sizes.size(); ++f) {
    faces.emplace_back();
    for (int c = 0; c < m.face_sizes.cget()[f]; ++c) faces.back().push_back(m.corners.cget()[k++]);
  }
  return faces;
}

// Expected results for one mesh, in the orders the library promises, so the tests can compare
// whole lists without sorting them.
struct Reference {
  std::vector<std::pair<int, int>> edges;  // first appearance, smaller first
  std::vector<meshindex::edge_extra_data> border;
  std::vector<char> border_mask;
  Runs vf, ff, vv;
};

// Everything straight from the definitions, quadratic where it is simplest.
Reference brute_force(const IndexMesh<float>& m) {
  const auto faces = faces_of(m);
  const int nv = static_cast<int>(m.positions.size());
  Reference r;
  std::map<std::pair<int, int>, int> uses;
  std::vector<meshindex::edge_extra_data> firsts;
  for (size_t f = 0; f < faces.size(); ++f) {
    const auto& c = faces[f];
    const int n = static_cast<int>(c.size());
    for (int k = 0; k < n; ++k) {
      // k = 0 takes the last corner as its predecessor, so the closing edge comes first, as in the
      // library's corner walk. A one-corner face gives an edge from the vertex to itself; a face
      // of no corners never enters the loop.
      const int a = c[(k + n - 1) % n], b = c[k];
      const std::pair<int, int> key(std::min(a, b), std::max(a, b));
      // Only the first use records the edge, which fixes both the order and the direction; later
      // uses just raise the count.
      if (uses[key]++ == 0) {
        r.edges.push_back(key);
        firsts.push_back({a, b, static_cast<int>(f)});
      }
    }
  }
  r.border_mask.assign(static_cast<size_t>(nv), 0);
  for (const auto& e : firsts) {
    // Exactly one use makes a border edge. With faces (0), (1,2) and (0,1,2), edge 1-2 is used
    // three times, so the border is 0->0, 2->0 and 0->1.
    if (uses[{std::min(e.from_vertex, e.to_vertex), std::max(e.from_vertex, e.to_vertex)}] != 1) continue;
    r.border.push_back(e);
    r.border_mask[static_cast<size_t>(e.from_vertex)] = r.border_mask[static_cast<size_t>(e.to_vertex)] = 1;
  }
  r.vf.resize(static_cast<size_t>(nv));
  r.vv.resize(static_cast<size_t>(nv));
  for (size_t f = 0; f < faces.size(); ++f) {
    const auto& c = faces[f];
    // A face is added once per corner, so the single face (0,1,1,2) is listed twice for vertex 1.
    // Walking the faces in order keeps each list ascending.
    for (size_t k = 0; k < c.size(); ++k) r.vf[static_cast<size_t>(c[k])].push_back(static_cast<int>(f));
  }
  for (int v = 0; v < nv; ++v) {
    // The set drops neighbours met through several faces and yields them in ascending order.
    std::set<int> around;
    for (const auto& c : faces)
      for (size_t k = 0; k < c.size(); ++k) {
        // Each edge is looked at from both ends. A vertex repeated in adjacent corners becomes its
        // own neighbour, as vertex 1 does in (0,1,1,2).
        const int next = c[(k + 1) % c.size()];
        if (c[k] == v) around.insert(next);
        if (next == v) around.insert(c[k]);
      }
    r.vv[static_cast<size_t>(v)].assign(around.begin(), around.end());
  }
  r.ff.resize(faces.size());
  for (size_t f = 0; f < faces.size(); ++f)
    for (size_t g = 0; g < faces.size(); ++g) {
      // A face is not its own neighbour, although it shares all its vertices with itself.
      if (f == g) continue;
      bool share = false;
      for (int a : faces[f])
        for (int b : faces[g]) share |= a == b;
      if (share) r.ff[f].push_back(static_cast<int>(g));
    }
  return r;
}

// The mesh is taken by non-const reference because cache_edge_data stores its result in it. The
// other results are returned or written to the mask.
void expect_matches_reference(IndexMesh<float>& m, const char* what) {
  const Reference ref = brute_force(m);
  m.cache_edge_data();
  EXPECT_EQ(pairs_of(m.edges->edge_pairs), ref.edges) << what;
  const PodVector<meshindex::edge_extra_data> border = meshindex::border_edges(m);
  // This has to be an ASSERT, since the loop below indexes both lists by the same i. On failure
  // only this helper returns, so the mask and table checks are skipped for that mesh while the
  // calling test goes on.
  ASSERT_EQ(border.size(), ref.border.size()) << what;
  for (uint64_t i = 0; i < border.size(); ++i) {
    EXPECT_EQ(border[i].from_vertex, ref.border[i].from_vertex) << what << " border " << i;
    EXPECT_EQ(border[i].to_vertex, ref.border[i].to_vertex) << what << " border " << i;
    EXPECT_EQ(border[i].face, ref.border[i].face) << what << " border " << i;
  }
  PodVector<char> mask;
  meshindex::border_verts(m, mask);
  EXPECT_EQ(std::vector<char>(mask.begin(), mask.end()), ref.border_mask) << what;
  EXPECT_EQ(runs_of(m.make_vf_table()), ref.vf) << what;
  EXPECT_EQ(runs_of(m.face_face_table()), ref.ff) << what;
  EXPECT_EQ(runs_of(m.make_vv_table()), ref.vv) << what;
}

// Face 0 walks 2->0, 0->1, 1->2 and face 1 walks 3->2, 2->1, 1->3. The edge 1-2 is met in both
// directions but has one key, which leaves five unique edges, four of them on the border.
TEST(MeshAdjacency, TwoTriangles) {
  IndexMesh<float> m = make_mesh({3, 3}, {0, 1, 2, 2, 1, 3}, 4);
  m.cache_edge_data();
  EXPECT_EQ(pairs_of(m.edges->edge_pairs),
            (std::vector<std::pair<int, int>>{{0, 2}, {0, 1}, {1, 2}, {2, 3}, {1, 3}}));
  m.cache_edge_data();  // rebuilt, not doubled
  // Five edges of two indices each.
  EXPECT_EQ(m.edges->edge_pairs.size(), 10u);
  const auto border = meshindex::border_edges(m);
  ASSERT_EQ(border.size(), 4u);
  // First appearance: face 1 walks 3->2 before 1->3.
  const int expect[4][3] = {{2, 0, 0}, {0, 1, 0}, {3, 2, 1}, {1, 3, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(border[static_cast<uint64_t>(i)].from_vertex, expect[i][0]);
    EXPECT_EQ(border[static_cast<uint64_t>(i)].to_vertex, expect[i][1]);
    EXPECT_EQ(border[static_cast<uint64_t>(i)].face, expect[i][2]);
  }
  PodVector<char> mask;
  meshindex::border_verts(m, mask);
  // Vertices 1 and 2 end the shared inner edge but also touch border edges, so every vertex is
  // marked.
  EXPECT_EQ(std::vector<char>(mask.begin(), mask.end()), (std::vector<char>{1, 1, 1, 1}));
  EXPECT_EQ(runs_of(m.face_face_table()), (Runs{{1}, {0}}));
  EXPECT_EQ(runs_of(m.make_vv_table())[1], (std::vector<int>{0, 2, 3}));
}

// Each of the six edges is walked by two faces, so nothing is left with a single use.
TEST(MeshAdjacency, ClosedTetrahedronHasNoBorder) {
  IndexMesh<float> m = make_mesh({3, 3, 3, 3}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}, 4);
  EXPECT_EQ(meshindex::border_edges(m).size(), 0u);
  PodVector<char> mask;
  meshindex::border_verts(m, mask);
  EXPECT_EQ(std::vector<char>(mask.begin(), mask.end()), (std::vector<char>{0, 0, 0, 0}));
  m.cache_edge_data();
  // Six edges of two indices each.
  EXPECT_EQ(m.edges->edge_pairs.size(), 12u);
  EXPECT_EQ(runs_of(m.face_face_table()), (Runs{{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}}));
}

TEST(MeshAdjacency, SpecialCornersTable) {
  struct Case {
    const char* what;
    std::vector<int> sizes, corners;
    int vertices;
  };
  const Case cases[] = {
      {"faces sharing only a vertex", {3, 3}, {0, 1, 2, 2, 3, 4}, 5},
      {"a repeated corner", {4}, {0, 1, 1, 2}, 3},
      {"an unused vertex", {3}, {0, 1, 2}, 4},
      {"a one-corner and a two-corner face", {1, 2, 3}, {0, 1, 2, 0, 1, 2}, 3},
      {"a face of no corners", {0, 3}, {0, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    IndexMesh<float> m = make_mesh(c.sizes, c.corners, c.vertices);
    expect_matches_reference(m, c.what);
  }
  // From here on the expected values are written out by hand, so these points do not rest on
  // brute_force being right.
  IndexMesh<float> shared_vertex = make_mesh({3, 3}, {0, 1, 2, 2, 3, 4}, 5);
  EXPECT_EQ(runs_of(shared_vertex.face_face_table()), (Runs{{1}, {0}}));
  EXPECT_EQ(meshindex::border_edges(shared_vertex).size(), 6u);  // no common edge
  IndexMesh<float> repeated = make_mesh({4}, {0, 1, 1, 2}, 3);
  EXPECT_EQ(runs_of(repeated.make_vv_table())[1], (std::vector<int>{0, 1, 2}));
  IndexMesh<float> unused = make_mesh({3}, {0, 1, 2}, 4);
  // A vertex no face uses still has its entry, with a run of length 0, so the tables can be
  // indexed by vertex number.
  EXPECT_EQ(unused.make_vf_table().counts[3], 0);
  EXPECT_EQ(unused.make_vv_table().counts[3], 0);
}

TEST(MeshAdjacency, RandomPolygonMeshesEqualBruteForce) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // The two size arguments grow from 13 and 13 at seed 1 to 130 and 52 at seed 40, which keeps
    // the quadratic reference affordable.
    IndexMesh<float> m = random_polygon_mesh(seed, 10 + static_cast<int>(seed) * 3, 12 + static_cast<int>(seed));
    // The temporary string lives until the end of the full call, so the c_str pointer stays valid
    // inside the helper.
    expect_matches_reference(m, ("seed " + std::to_string(seed)).c_str());
  }
}

TEST(MeshAdjacency, UvNeighboursFollowTheUvTopology) {
  IndexMesh<float> m = quad_grid(2, 1);  // vertices 0..5, faces (0,1,4,3) (1,2,5,4)
  EXPECT_EQ(m.make_vv_table_uv().counts.size(), 0u);  // no UV block
  // The UV topology cuts the seam at vertices 1 and 4.
  const std::vector<int> uv = {0, 1, 4, 3, 6, 2, 5, 7};
  // The first get_uvs call creates the block, which is why the lines below can go through m.uvs
  // directly.
  for (int c : uv) m.get_uvs()->uv_corners.push_back(c);
  m.uvs->uv_face_sizes.push_back(4);
  m.uvs->uv_face_sizes.push_back(4);
  m.uvs->uv_coords.resize(8);
  // The UV corners read as an ordinary mesh give the expected answer: coordinate 1 has neighbours
  // 0 and 4, and coordinate 6 has 2 and 7, while vertex 1 of the real mesh joins 0, 2 and 4.
  const IndexMesh<float> uv_mesh = make_mesh({4, 4}, uv, 8);
  EXPECT_EQ(runs_of(m.make_vv_table_uv()), brute_force(uv_mesh).vv);
}

// Vertex and face rings and border edges as OpenMesh 9 walks them.
TEST(MeshAdjacency, ManifoldFixturesEqualOpenMeshCirculators) {
  using OM = OpenMesh::PolyMesh_ArrayKernelT<>;
  struct Fixture {
    const char* what;
    IndexMesh<float> mesh;
  };
  // Two open meshes and a closed one. In the mixed fan, faces of 3, 4 and 5 corners meet at vertex
  // 0, whose neighbours are 1, 2, 4 and 7.
  Fixture fixtures[] = {
      {"quad grid", quad_grid(5, 4)},
      {"cube", make_mesh({4, 4, 4, 4, 4, 4},
                         {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7}, 8)},
      {"mixed fan", make_mesh({3, 4, 5}, {0, 1, 2, 0, 2, 3, 4, 0, 4, 5, 6, 7}, 8)},
  };
  for (Fixture& fx : fixtures) {
    IndexMesh<float>& m = fx.mesh;
    OM om;
    std::vector<OM::VertexHandle> vh;
    // Only connectivity is compared, so all points may coincide. Adding vertices and faces in mesh
    // order makes the OpenMesh indices equal to ours.
    for (uint64_t v = 0; v < m.positions.size(); ++v) vh.push_back(om.add_vertex(OM::Point(0, 0, 0)));
    for (const auto& face : faces_of(m)) {
      std::vector<OM::VertexHandle> fv;
      for (int c : face) fv.push_back(vh[static_cast<size_t>(c)]);
      // add_face returns an invalid handle for a face that would break the manifold; going on
      // would compare two different meshes.
      ASSERT_TRUE(om.add_face(fv).is_valid()) << fx.what;
    }
    const Runs vv = runs_of(m.make_vv_table());
    const Runs vf = runs_of(m.make_vf_table());
    for (auto v : om.vertices()) {
      std::vector<int> ring, faces;
      for (auto w : om.vv_range(v)) ring.push_back(w.idx());
      for (auto f : om.vf_range(v)) faces.push_back(f.idx());
      // The circulators go round the vertex, while our runs are ascending.
      std::sort(ring.begin(), ring.end());
      std::sort(faces.begin(), faces.end());
      EXPECT_EQ(vv[static_cast<size_t>(v.idx())], ring) << fx.what << " vertex " << v.idx();
      EXPECT_EQ(vf[static_cast<size_t>(v.idx())], faces) << fx.what << " vertex " << v.idx();
    }
    // Sets, because OpenMesh visits its halfedges in another order than the corner walk. The pairs
    // stay directed, so orientation is still compared.
    std::set<std::pair<int, int>> om_border, ours;
    // The halfedge wanted has a face itself while its opposite has none; its direction is then the
    // one in which that single face walks the edge.
    for (auto h : om.halfedges())
      if (!om.is_boundary(h) && om.is_boundary(om.opposite_halfedge_handle(h)))
        om_border.insert({om.from_vertex_handle(h).idx(), om.to_vertex_handle(h).idx()});
    for (const auto& e : meshindex::border_edges(m)) ours.insert({e.from_vertex, e.to_vertex});
    EXPECT_EQ(ours, om_border) << fx.what;
    m.cache_edge_data();
    EXPECT_EQ(m.edges->edge_pairs.size(), 2 * om.n_edges()) << fx.what;
  }
}

// Half of all edges share the smaller index 0, the case the edge hash is designed to spread over
// many slots.
TEST(MeshAdjacency, LargeFanAroundOneHub) {
  // A disc of n triangles around vertex 0: n spokes and n rim edges.
  const int n = 50000;
  std::vector<int> sizes(static_cast<size_t>(n), 3), corners;
  // The modulo closes the disc: the last triangle is (0, 50000, 1), so every spoke belongs to two
  // triangles.
  for (int i = 0; i < n; ++i) corners.insert(corners.end(), {0, 1 + i, 1 + (i + 1) % n});
  IndexMesh<float> m = make_mesh(sizes, corners, n + 1);
  m.cache_edge_data();
  // n spokes and n rim edges make 2n edges, hence 4n indices.
  EXPECT_EQ(m.edges->edge_pairs.size(), 4u * n);
  EXPECT_EQ(m.edges->edge_pairs[0], 0);  // closing edge of face 0: the spoke to vertex 2
  EXPECT_EQ(m.edges->edge_pairs[1], 2);
  EXPECT_EQ(meshindex::border_edges(m).size(), static_cast<uint64_t>(n));  // the rim
  EXPECT_EQ(m.make_vv_table().counts[0], n);
}

TEST(MeshAdjacency, VertexTableWorkerCountIndependent) {
  IndexMesh<float> m = random_polygon_mesh(99, 20000, 9000);
  // The thread setting would outlast this test, so it is remembered here and put back before the
  // comparisons.
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = m.make_vv_table();
  omp_set_num_threads(15);
  const auto many = m.make_vv_table();
  omp_set_num_threads(before);
  EXPECT_EQ(to_std(one.counts), to_std(many.counts));
  EXPECT_EQ(to_std(one.items), to_std(many.items));
  EXPECT_EQ(to_std(one.offsets), to_std(many.offsets));
}

}  // namespace
