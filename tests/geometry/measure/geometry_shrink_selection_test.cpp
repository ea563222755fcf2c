// Shrinking face and point selections by whole rings, against a brute-force
// neighbour oracle built from the face lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "geometry/measure/geometry_measure.h"
#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

using Ids = std::vector<int32_t>;

// Builds a selection by pushing one id at a time. The returned array owns its buffer, so the
// caller has to release it with PodArray_free.
IntArray Make(const Ids& v) {
  IntArray a = {nullptr, 0, 0};
  for (int32_t x : v) EXPECT_TRUE(IntArray_push(&a, x));
  return a;
}

// Copies the ids out before freeing the buffer. The array arrives by value, so the caller's copy
// still holds the old pointer and must not be used afterwards. An empty array gives an empty
// vector.
Ids Take(IntArray a) {
  Ids v(a.data, a.data + a.count);
  PodArray_free(AsPod(&a));
  return v;
}

// The result is taken and freed before the input is, so the shrink must return storage of its own.
// A result that shared the input's buffer would be freed twice here.
Ids Shrink_faces(Geometry* g, const Ids& sel, int32_t steps) {
  IntArray s = Make(sel);
  Ids out = Take(Geometry_shrink_face_selection(g, &s, steps));
  PodArray_free(AsPod(&s));
  return out;
}

Ids Shrink_points(Geometry* g, const Ids& sel, int32_t steps) {
  IntArray s = Make(sel);
  Ids out = Take(Geometry_shrink_point_selection(g, &s, steps));
  PodArray_free(AsPod(&s));
  return out;
}

// Neighbours straight from the faces: faces sharing an edge, points joined
// by an edge.
struct Neighbours {
  // Each set also holds the face itself once it has an edge. That changes no result, because the
  // oracle only tests faces that are still selected.
  std::vector<std::set<uint32_t>> faces;
  std::vector<std::set<uint32_t>> points;
};

Neighbours Oracle_neighbours(const FaceList& faces, uint32_t points) {
  std::map<uint64_t, std::vector<uint32_t>> edge_faces;
  Neighbours n;
  n.faces.resize(faces.size());
  n.points.resize(points);
  for (uint32_t f = 0; f < faces.size(); ++f) {
    const auto& c = faces[f];
    // With a single corner the wrap below would pair the point with itself and make an edge out of
    // nothing.
    if (c.size() < 2) continue;
    for (size_t j = 0; j < c.size(); ++j) {
      // The last corner wraps to the first: in a quad, j = 3 pairs c[3] with c[0].
      const uint32_t a = c[j], b = c[(j + 1) % c.size()];
      // Neighbouring faces usually walk their shared edge in opposite directions, so this relies
      // on the key being the same for (a, b) and (b, a).
      edge_faces[EdgeTopology_key(a, b)].push_back(f);
      // An edge with a point out of range joins no points, but it still counts as shared between
      // faces.
      if (a < points && b < points) n.points[a].insert(b), n.points[b].insert(a);
    }
  }
  for (const auto& [key, list] : edge_faces) {
    // Every face on the edge becomes a neighbour of every other one, so an edge with three or more
    // faces is covered too.
    for (uint32_t f : list) n.faces[f].insert(list.begin(), list.end());
  }
  return n;
}

Ids Oracle_shrink(const std::vector<std::set<uint32_t>>& nb, const Ids& sel, int32_t steps) {
  std::set<uint32_t> s;
  for (int32_t v : sel) {
    // The cast turns -1 into 4294967295, so one comparison drops both negative and too large ids.
    // The set removes duplicates and sorts, which is why results are expected in ascending order.
    if (uint32_t(v) < nb.size()) s.insert(uint32_t(v));
  }
  for (int32_t k = 0; k < steps; ++k) {
    std::set<uint32_t> next;
    for (uint32_t v : s) {
      bool inner = true;
      for (uint32_t w : nb[v]) inner &= w >= nb.size() || s.count(w) > 0;
      if (inner) next.insert(v);
    }
    // Replaced only after the full pass, so each element is judged against the selection as the
    // step began. Erasing in place would let one step eat through several rings.
    s = next;
  }
  return Ids(s.begin(), s.end());
}

// Faces (x, y) of a 5 x 5 grid of quads are numbered y * 5 + x.
Ids Block(uint32_t x0, uint32_t y0, uint32_t size) {
  // Block(1, 1, 3) gives 6, 7, 8, 11, 12, 13, 16, 17, 18. The ids ascend, so a block can also
  // serve as an expected result.
  Ids v;
  for (uint32_t y = y0; y < y0 + size; ++y) {
    for (uint32_t x = x0; x < x0 + size; ++x) v.push_back(int32_t(y * 5 + x));
  }
  return v;
}

TEST(ShrinkSelection, MiddleBlockOfAGridPeelsOneRingPerStep) {
  Mesh m;
  Mesh_grid(m.get(), 5, 5, false);
  // Face 12 keeps its neighbours 7, 11, 13 and 17. Face 6 goes because 1 and 5 are not selected,
  // and the rest of the ring goes the same way.
  EXPECT_EQ(Shrink_faces(m.get(), Block(1, 1, 3), 1), (Ids{12}));
  EXPECT_EQ(Shrink_faces(m.get(), Block(1, 1, 3), 2), (Ids{}));
  // The open rim of the mesh takes nothing away: a missing neighbour is not an unselected one.
  EXPECT_EQ(Shrink_faces(m.get(), Block(0, 0, 5), 3), Block(0, 0, 5));
}

TEST(ShrinkSelection, WholeClosedCubeStaysWhole) {
  Mesh m;
  Mesh_unit_cube(m.get());
  EXPECT_EQ(Shrink_faces(m.get(), {5, 4, 3, 2, 1, 0}, 10), (Ids{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Shrink_points(m.get(), {0, 1, 2, 3, 4, 5, 6, 7}, 10), (Ids{0, 1, 2, 3, 4, 5, 6, 7}));
  // A selection that stops changing stops the steps: the largest count is
  // as quick as one (it ran for minutes when every step was taken).
  EXPECT_EQ(Shrink_faces(m.get(), {5, 4, 3, 2, 1, 0}, INT32_MAX), (Ids{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Shrink_points(m.get(), {0, 1, 2, 3, 4, 5, 6, 7}, INT32_MAX), (Ids{0, 1, 2, 3, 4, 5, 6, 7}));
  Mesh grid;
  Mesh_grid(grid.get(), 5, 5, false);
  EXPECT_EQ(Shrink_faces(grid.get(), Block(0, 0, 5), INT32_MAX), Block(0, 0, 5));
  // Only the side opposite the unselected one keeps all its neighbours.
  EXPECT_EQ(Shrink_faces(m.get(), {0, 1, 2, 3, 4}, 1), (Ids{3}));
}

TEST(ShrinkSelection, NoStepsOnlyCleansTheSelection) {
  Mesh m;
  Mesh_grid(m.get(), 5, 5, false);
  // Holds 3 and 7 twice, a negative id, and 25, which is one past the last face, 24.
  const Ids messy = {7, 3, 7, -1, 25, 1000, 0, 3};
  EXPECT_EQ(Shrink_faces(m.get(), messy, 0), (Ids{0, 3, 7}));
  EXPECT_EQ(Shrink_faces(m.get(), messy, -4), (Ids{0, 3, 7}));
  // A 5 x 5 grid has 6 x 6 = 36 points, so 35 is the last valid id and 36 is dropped.
  EXPECT_EQ(Shrink_points(m.get(), {35, 2, 2, 36}, 0), (Ids{2, 35}));
}

TEST(ShrinkSelection, NothingToShrink) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  EXPECT_EQ(Shrink_faces(m.get(), {}, 3), (Ids{}));
  EXPECT_EQ(Shrink_faces(nullptr, {0}, 1), (Ids{}));
  IntArray none = Geometry_shrink_face_selection(m.get(), nullptr, 1);
  EXPECT_EQ(none.count, 0u);
  Mesh empty;
  EXPECT_EQ(Shrink_faces(empty.get(), {0}, 1), (Ids{}));
  EXPECT_EQ(Shrink_points(empty.get(), {0}, 1), (Ids{}));
}

// A face or point without edges has no neighbour to lose.
TEST(ShrinkSelection, ElementsWithoutEdgesStay) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {3}});
  EXPECT_EQ(Shrink_faces(m.get(), {0, 1}, 1), (Ids{0, 1}));
  EXPECT_EQ(Shrink_faces(m.get(), {1}, 4), (Ids{1}));
  // Point 0 loses its place to the unselected 1 and 2, while point 3 sits in a one-corner face and
  // has no edge.
  EXPECT_EQ(Shrink_points(m.get(), {0, 3}, 2), (Ids{3}));
}

struct OracleCase {
  const char* name;
  int mesh;  // 0 quad grid, 1 triangle grid, 2 cube
};

class ShrinkOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(ShrinkOracle, RandomSelectionsMatchBruteForce) {
  Mesh m;
  switch (GetParam().mesh) {
    case 0:
      Mesh_grid(m.get(), 7, 6, false);
      break;
    case 1:
      Mesh_grid(m.get(), 6, 5, true);
      break;
    default:
      Mesh_unit_cube(m.get());
  }
  // Read back from the mesh, so that the oracle numbers the faces as the shrink does.
  const FaceList faces = Mesh_faces(m.get());
  const uint32_t points = uint32_t(Geometry_point_count(m.get()));
  const Neighbours nb = Oracle_neighbours(faces, points);
  Rng rng(42);
  for (int trial = 0; trial < 40; ++trial) {
    const uint32_t keep = 1 + rng.below(4);  // select about keep / 4 of the elements
    Ids face_sel, point_sel;
    for (uint32_t f = 0; f < faces.size(); ++f) {
      if (rng.below(4) < keep) face_sel.push_back(int32_t(f));
    }
    for (uint32_t p = 0; p < points; ++p) {
      if (rng.below(4) < keep) point_sel.push_back(int32_t(p));
    }
    // The result must not depend on the order of the input. Only the faces are shuffled; the
    // points go in ascending.
    rng.shuffle(face_sel.begin(), face_sel.end());
    const int32_t steps = int32_t(rng.below(4));
    EXPECT_EQ(Shrink_faces(m.get(), face_sel, steps), Oracle_shrink(nb.faces, face_sel, steps)) << trial;
    EXPECT_EQ(Shrink_points(m.get(), point_sel, steps), Oracle_shrink(nb.points, point_sel, steps)) << trial;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ShrinkOracle,
                         ::testing::Values(OracleCase{"QuadGrid", 0}, OracleCase{"TriangleGrid", 1},
                                           OracleCase{"Cube", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brim::test
