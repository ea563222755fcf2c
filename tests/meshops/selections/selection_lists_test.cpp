// Whole-domain lists, the boundary lists, the complement and mask
// compaction, against sets worked out from the faces.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "geometry/shells/geometry_shells.h"
#include "meshops/selections/selection_fixtures.h"
#include "meshops/selections/selections.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Compares the lists the selection calls return with answers worked out apart from them. The
// boundary tests build a shape from a table, load it into a fresh Mesh and count how often the
// faces use each point pair; the engine's topology serves there to turn pairs into edge numbers.
// The complement, domain and colour tests use small meshes whose counts can be checked by hand,
// and the mask test repeats the compaction as a plain loop. Results pass through Take, which frees
// the array, and most are compared entry by entry, so order matters as well as membership.
struct ShapeCase {
  const char* name;
  std::function<PolyMesh()> make;
};

// An edge used by three faces, two triangles hanging off a quad's side.
PolyMesh Fin() {
  PolyMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
  // Points 0 and 1 are consecutive in all three faces, so the pair (0, 1) has three uses. The
  // other seven pairs have one use each and form the boundary, which touches all three faces and
  // all six points.
  m.faces = {{0, 1, 2, 3}, {1, 0, 4}, {0, 1, 5}};
  return m;
}

// The torus and the closed cubes have no pair with a single use, so their expected lists are
// empty. In the single quad everything is boundary.
const ShapeCase kShapes[] = {
    {"Grid3x2", [] { return PolyMesh_grid(3, 2); }},
    {"Torus8x8", [] { return Torus(8, 8); }},
    {"UnitCube", [] { return PolyMesh_cube(); }},
    {"OpenBox", [] { return Open_box(); }},
    {"SingleQuad", [] { return PolyMesh_grid(1, 1); }},
    {"ThreeFacesOnOneEdge", [] { return Fin(); }},
    {"TwoCubes", [] { return Two_cubes(); }},
};

class SelectionBoundary : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SelectionBoundary, MatchesFaceCountsPerEdge) {
  const PolyMesh shape = GetParam().make();
  Mesh m;
  Mesh_set(m.get(), shape);
  const auto numbers = Edge_numbers(Geometry_edge_topology(m.get()));
  std::set<uint32_t> edges, faces, points;
  for (const auto& [pair, fs] : Pair_faces(shape)) {
    // Exactly one use makes a boundary edge. Testing for "not two" instead would wrongly count the
    // shared edge in Fin, which has three.
    if (fs.size() != 1) continue;
    edges.insert(numbers.at(pair));
    // A face with several open sides is inserted once per side and the set keeps one copy: the
    // single quad inserts face 0 four times.
    faces.insert(fs[0]);
    points.insert(pair.first);
    points.insert(pair.second);
  }
  EXPECT_EQ(Take(MeshOps_boundary_edges(m.get())), Sorted(edges));
  EXPECT_EQ(Take(MeshOps_boundary_faces(m.get())), Sorted(faces));
  EXPECT_EQ(Take(MeshOps_boundary_vertices(m.get())), Sorted(points));
}

TEST_P(SelectionBoundary, EdgeListLeavesNoTopologyBehind) {
  Mesh m;
  Mesh_set(m.get(), GetParam().make());
  const Ids first = Take(MeshOps_boundary_edges(m.get()));
  // This check has to come before the explicit topology request below, which would itself leave a
  // cached topology on the mesh.
  EXPECT_EQ(m->topology_valid, 0u);
  Geometry_edge_topology(m.get());
  EXPECT_EQ(Take(MeshOps_boundary_edges(m.get())), first);  // the cached topology agrees
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionBoundary, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- complement

struct InvertCase {
  const char* name;
  // A plain number, so that a row can also pass a value that is no domain, such as 5.
  int32_t domain;
  // Entries may repeat, be negative or lie past the end of the domain.
  std::vector<int64_t> list;
  Ids expected;
};

// The 2 x 2 grid: 9 points, 12 edges, 4 faces, 1 shell, 16 corners.
const InvertCase kInvert[] = {
    {"EmptyListGivesEveryPoint", 0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"PointsWithRepeatsAndOutOfRange", 0, {8, 3, 3, 9, -1, 0}, {1, 2, 4, 5, 6, 7}},
    {"Faces", 2, {1, 2}, {0, 3}},
    {"AllFacesGiveNothing", 2, {3, 2, 1, 0}, {}},
    {"Shells", 3, {}, {0}},
    {"Corners", 4, {0, 15, 16}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    {"UnknownDomainIsEmpty", 5, {}, {}},
};

class SelectionInvert : public ::testing::TestWithParam<InvertCase> {};

TEST_P(SelectionInvert, IsTheComplementAscending) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  const List list(GetParam().list);
  // The comparison includes order, so the result must ascend whatever the order of the input. For
  // the list 8, 3, 3, 9, -1, 0 on 9 points, 9 and -1 are ignored and 3 counts once, which leaves
  // 1, 2, 4, 5, 6, 7.
  EXPECT_EQ(Take(MeshOps_invert_selection(m.get(), GetParam().domain, list.get())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(selection, SelectionInvert, ::testing::ValuesIn(kInvert),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectionInvertEdges, AreTheEdgesNotListed) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  // The 12 edges are numbered 0 to 11, so 12 is out of range and 5 is a repeat. Three distinct
  // edges drop out and nine remain.
  const List list({0, 5, 5, 11, 12});
  const Ids out = Take(MeshOps_invert_selection(m.get(), kSelectEdges, list.get()));
  EXPECT_EQ(out, (Ids{1, 2, 3, 4, 6, 7, 8, 9, 10}));
}

// ---------------------------------------------------------------- whole domains

TEST(SelectionDomains, CountsAndAllLists) {
  Mesh m;
  Mesh_set(m.get(), Two_cubes());
  // Each cube brings 8 points, 12 edges, 6 faces and 24 corners, and the two share nothing, so
  // each count is doubled.
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), kSelectPoints), 16u);
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), kSelectEdges), 24u);
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), kSelectFaces), 12u);
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), kSelectShells), 2u);
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), kSelectCorners), 48u);
  // An unknown domain and a null mesh both count as zero.
  EXPECT_EQ(MeshOps_selection_domain_count(m.get(), 5), 0u);
  EXPECT_EQ(MeshOps_selection_domain_count(nullptr, kSelectPoints), 0u);
  EXPECT_EQ(Take(MeshOps_all_edges(m.get())).size(), 24u);
  EXPECT_EQ(Take(MeshOps_all_faces(m.get())), (Ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  const Ids points = Take(MeshOps_all_vertices(m.get()));
  // Stops the test here on a wrong size, since back() on an empty list is undefined.
  ASSERT_EQ(points.size(), 16u);
  EXPECT_EQ(points.back(), 15u);
}

TEST(SelectionDomains, UvsAreOnePerCornerWhateverTheLayout) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  EXPECT_EQ(Take(MeshOps_all_uvs(m.get())).size(), 8u);  // no uv channel
  // Two quads have 6 points and 8 corners. The channel now holds 6 entries, yet the list must
  // still have 8.
  ASSERT_TRUE(VectorArray_zeros(&m->uvs, Geometry_point_count(m.get())));
  m->has_uvs = 1;
  EXPECT_EQ(Take(MeshOps_all_uvs(m.get())).size(), 8u);  // per point
}

TEST(SelectionDomains, ColoursFollowTheChannelsLayout) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // 6 points, 8 corners
  // Without a colour channel the list falls back to one entry per point.
  EXPECT_EQ(Take(MeshOps_all_colors(m.get())).size(), 6u);
  ASSERT_TRUE(VectorArray_zeros(&m->colors, 8));
  m->has_colors = 1;
  EXPECT_EQ(Take(MeshOps_all_colors(m.get())).size(), 8u);
  // The flag stays set, so the array's length is all that changes between this check and the one
  // before: 8 entries match the corners, 6 match the points.
  ASSERT_TRUE(VectorArray_zeros(&m->colors, 6));
  EXPECT_EQ(Take(MeshOps_all_colors(m.get())).size(), 6u);

  // Points without faces or colours: the corner count (0) wins.
  Mesh loose;
  Mesh_set(loose.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {});
  EXPECT_TRUE(Take(MeshOps_all_colors(loose.get())).empty());
}

// ---------------------------------------------------------------- masks

TEST(SelectionMask, CompactionEqualsAScanWorkerCount) {
  for (uint64_t n : {uint64_t{1}, uint64_t{16384}, uint64_t{16385}, uint64_t{1000003}}) {
    std::vector<uint8_t> mask(n);
    Rng rng(n);
    // About one byte in seven is set, to a value from 1 to 255, because any nonzero byte counts as
    // selected and not just 1.
    for (auto& b : mask) b = static_cast<uint8_t>(rng.next() % 7 == 0 ? rng.next() % 255 + 1 : 0);
    // For n = 1 this clears the only byte, so that size checks an empty result.
    mask[n - 1] = 0;  // a trailing run of clear bytes
    Ids expected;
    for (uint64_t i = 0; i < n; ++i)
      if (mask[i]) expected.push_back(static_cast<uint32_t>(i));
    EXPECT_EQ(Take(MeshOps_mask_indices(mask.data(), n)), expected) << n;
  }
  EXPECT_TRUE(Take(MeshOps_mask_indices(nullptr, 5)).empty());
  const std::vector<uint8_t> clear(40000, 0);
  EXPECT_TRUE(Take(MeshOps_mask_indices(clear.data(), clear.size())).empty());
}

}  // namespace
}  // namespace brim::test
