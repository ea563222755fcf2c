// Result face triangulation on hand-made faces: the corner order of a
// triangle face, the diagonal a quad takes, faces that reach the ear
// triangulator, slots that do not close, the walk's independence of slot
// order, pairing across faces, and a cancelled call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <array>
#include <vector>

#include "foundation/geometry/boolean/face_triangulation/face_triangulation.h"

namespace brim_boolean {
namespace {

using linalg::double3;

// One face per entry of loops (each a vertex cycle), all with normal +z;
// every slot's partner is the slot of the same edge the other way round
// in any face, or -1.
struct Faces {
  Solid::Impl out;
  Vec<int> starts;
  std::vector<HalfedgeRecord> records;
  Vec<TriSource> sources;
};

Faces Make(const std::vector<double3>& points, const std::vector<std::vector<int>>& faces) {
  Faces f;
  f.out.epsilon = 1e-12;
  f.out.positions = Vec<double3>(points.size());
  for (uint64_t i = 0; i < points.size(); ++i) f.out.positions[i] = points[i];
  f.out.face_normals = Vec<double3>(faces.size());
  f.starts = Vec<int>(faces.size() + 1);
  f.starts[0] = 0;
  for (uint64_t k = 0; k < faces.size(); ++k) {
    f.out.face_normals[k] = {0, 0, 1};
    const std::vector<int>& loop = faces[k];
    for (uint64_t i = 0; i < loop.size(); ++i)
      f.records.push_back({loop[i], loop[(i + 1) % loop.size()], -1, static_cast<int32_t>(f.records.size())});
    f.starts[k + 1] = static_cast<int>(f.records.size());
  }
  for (HalfedgeRecord& r : f.records)
    for (uint64_t j = 0; j < f.records.size(); ++j)
      if (f.records[j].start == r.end && f.records[j].end == r.start) r.paired = static_cast<int32_t>(j);
  f.sources = Vec<TriSource>(f.records.size());
  for (uint64_t s = 0; s < f.records.size(); ++s) f.sources[s] = {1, -1, static_cast<int32_t>(s), -1};
  return f;
}

void Triangulate(Faces& f, const ExecutionContext::Impl* exec = nullptr) {
  triangulate_faces(f.out, f.starts, f.records.data(), f.sources, false, exec);
}

std::array<int, 3> Corners(const Solid::Impl& s, uint64_t t) {
  return {s.halfedges.start_vertex[3 * t], s.halfedges.start_vertex[3 * t + 1], s.halfedges.start_vertex[3 * t + 2]};
}

TEST(SolidBooleanFaceTriangulation, TriangleCornersFollowTheLoop) {
  // The slots stored as (0->1), (2->0), (1->2): the third stored slot
  // continues the first, so the corners are taken as 0, 1, 2.
  Faces f = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  std::swap(f.records[1], f.records[2]);
  Triangulate(f);
  ASSERT_EQ(f.out.triangle_count(), 1u);
  EXPECT_EQ(Corners(f.out, 0), (std::array<int, 3>{0, 1, 2}));
  EXPECT_EQ(f.out.face_normals.size(), 1u);
}

TEST(SolidBooleanFaceTriangulation, QuadsTakeTheValidOrShorterDiagonal) {
  struct Case {
    std::string name;
    std::vector<double3> points;
    std::array<int, 3> first;  // the first triangle's corners
  };
  const std::vector<Case> cases = {
      // A square: equal diagonals keep split A, 0-2.
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2}},
      // Diagonal 1-3 shorter: split B.
      {"kite long in 0-2", {{0, 0, 0}, {2, -0.5, 0}, {4, 0, 0}, {2, 0.5, 0}}, {1, 2, 3}},
      // Corner 3 dents inwards, so triangle (0, 2, 3) of split A turns
      // clockwise: split B.
      {"dart dented at 3", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1.2, 0.8, 0}}, {1, 2, 3}},
      // Corner 2 dents inwards: split B is invalid, so A stays although
      // its diagonal 0-2 is the longer one.
      {"dart dented at 2", {{0, 0, 0}, {4, -1, 0}, {3, 0, 0}, {4, 1, 0}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faces f = Make(c.points, {{0, 1, 2, 3}});
    Triangulate(f);
    ASSERT_EQ(f.out.triangle_count(), 2u);
    EXPECT_EQ(Corners(f.out, 0), c.first);
    // The diagonal's two halfedges pair with each other.
    int inner = 0;
    for (uint64_t h = 0; h < 6; ++h) inner += f.out.halfedges.opposite[h] >= 0;
    EXPECT_EQ(inner, 2);
  }
}

TEST(SolidBooleanFaceTriangulation, FacesAboveFourSlotsAreEarClippedAndPairedAcross) {
  // A pentagon beside a triangle sharing edge 1-2; a face with no slots.
  Faces f = Make({{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}, {3, -1, 0}}, {{0, 1, 2, 3, 4}, {}, {1, 5, 2}});
  Triangulate(f);
  ASSERT_EQ(f.out.triangle_count(), 4u);
  for (uint64_t t = 0; t < 3; ++t) EXPECT_EQ(f.out.provenance.tri_sources[t].face_id, 0);
  EXPECT_EQ(f.out.provenance.tri_sources[3].face_id, f.starts[2]);
  // The shared edge: the pentagon's 1 -> 2 pairs with the triangle's 2 -> 1.
  int across = 0;
  for (uint64_t h = 0; h < 9; ++h) {
    const int o = f.out.halfedges.opposite[h];
    if (o < 9) continue;
    ++across;
    EXPECT_EQ(f.out.halfedges.start_vertex[h], f.out.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(o))]);
    EXPECT_EQ(f.out.halfedges.opposite[static_cast<uint64_t>(o)], static_cast<int>(h));
  }
  EXPECT_EQ(across, 1);
}

TEST(SolidBooleanFaceTriangulation, SlotsThatDoNotCloseGiveTheFaceNoTriangles) {
  // Five slots of which one leads nowhere (3 -> 9), beside a sound square.
  Faces f = Make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 0}, {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}},
                 {{0, 1, 2, 3, 4}, {5, 6, 7, 8}});
  f.records[3].end = 9 - 1;  // 3 -> 8: no slot of the face starts at 8
  EXPECT_FALSE(face_loops(f.records.data(), 0, 5).closed);
  Triangulate(f);
  EXPECT_EQ(f.out.triangle_count(), 2u);
}

TEST(SolidBooleanFaceTriangulation, TiesAtAVertexDoNotDependOnSlotOrder) {
  // Two squares touching at vertex 0, in one face: 0 starts two slots.
  const std::vector<double3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}};
  Faces f = Make(points, {{0, 1, 2, 3, 0, 4, 5, 6}});
  std::vector<std::vector<int>> want;
  for (const std::vector<int32_t>& loop : face_loops(f.records.data(), 0, 8).loops) {
    want.emplace_back();
    for (int32_t s : loop) want.back().push_back(f.records[static_cast<uint64_t>(s)].start);
  }
  ASSERT_EQ(want.size(), 2u);
  std::vector<HalfedgeRecord> shuffled = f.records;
  for (int round = 0; round < 8; ++round) {
    std::rotate(shuffled.begin(), shuffled.begin() + 3, shuffled.end());
    std::swap(shuffled[static_cast<uint64_t>(round % 8)], shuffled[static_cast<uint64_t>((round * 5 + 1) % 8)]);
    std::vector<std::vector<int>> got;
    for (const std::vector<int32_t>& loop : face_loops(shuffled.data(), 0, 8).loops) {
      got.emplace_back();
      for (int32_t s : loop) got.back().push_back(shuffled[static_cast<uint64_t>(s)].start);
    }
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST(SolidBooleanFaceTriangulation, ACancelledCallChangesNothing) {
  Faces f = Make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  ExecutionContext::Impl exec;
  exec.cancel = 1;
  Triangulate(f, &exec);
  EXPECT_EQ(f.out.triangle_count(), 0u);
  EXPECT_EQ(f.out.face_normals.size(), 1u);
}

}  // namespace
}  // namespace brim_boolean
