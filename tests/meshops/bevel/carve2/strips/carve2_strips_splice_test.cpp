// The splice of inserted points into kept faces: level order, one corner
// per vertex and edge, untouched faces left as they are, every corner of a
// 120-corner face kept past the insertion limit, larger faces unsplit.
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "meshops/bevel/carve2/carve2_strips.h"

namespace brim::test {
namespace {

void Insert(Carve2HoleSet* h, uint32_t from, uint32_t to, double level, uint32_t vertex) {
  ASSERT_TRUE(Carve2_add_insertion(h, from, to, level, vertex));
}

TEST(Carve2StripsSplice, InsertionsGoInLevelOrderOnceEachAndOthersStay) {
  Carve2Scope c;
  Carve2Strips_grid(&c.s.mesh, 2, {});  // faces 0..3, vertices 0..8
  for (int k = 0; k < 3; ++k) ASSERT_NE(Carve2Mesh_add_vertex(&c.s.mesh, 0.5, 0, 0), kCarve2None);  // 9, 10, 11
  Carve2HoleScope h;
  Insert(&h.h, 0, 1, 0.7, 9);
  Insert(&h.h, 0, 1, 0.3, 10);
  Insert(&h.h, 0, 1, 0.3, 10);  // the same point twice
  Insert(&h.h, 1, 0, 0.5, 11);  // the other way round: no kept face has 1 -> 0
  const std::vector<uint32_t> untouched(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[1],
                                        c.s.mesh.corner_vertices + c.s.mesh.face_offsets[2]);
  ASSERT_EQ(Carve2_splice_insertions(&c.s, &h.h), 1);
  EXPECT_EQ(c.s.mesh.face_states[0], kCarve2Deleted);
  EXPECT_EQ(c.s.mesh.face_states[1], kCarve2Kept);
  EXPECT_EQ(std::vector<uint32_t>(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[1],
                                  c.s.mesh.corner_vertices + c.s.mesh.face_offsets[2]),
            untouched);
  ASSERT_EQ(c.s.mesh.face_count, 5u);
  EXPECT_EQ(std::vector<uint32_t>(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[4],
                                  c.s.mesh.corner_vertices + c.s.mesh.face_offsets[5]),
            (std::vector<uint32_t>{0, 10, 9, 1, 4, 3}));
  EXPECT_EQ(c.s.mesh.face_sheets[4], 0u);
}

TEST(Carve2StripsSplice, A120CornerFaceKeepsEveryCornerAndA121CornerFaceStaysWhole) {
  for (const uint32_t n : {120u, 121u}) {
    SCOPED_TRACE(n);
    Carve2Scope c;
    std::vector<uint32_t> ring;
    for (uint32_t i = 0; i < n; ++i) ring.push_back(Carve2Mesh_add_vertex(&c.s.mesh, std::cos(i * 0.05), std::sin(i * 0.05), 0));
    Carve2Fixture_add_face(&c.s.mesh, ring);
    Carve2HoleScope h;
    // Three points on each of the first 100 edges: 300 insertions, past the limit.
    for (uint32_t i = 0; i < 100; ++i)
      for (uint32_t k = 0; k < 3; ++k) Insert(&h.h, ring[i], ring[i + 1], 0.25 * (k + 1), Carve2Mesh_add_vertex(&c.s.mesh, 0, 0, 0));
    ASSERT_EQ(Carve2_splice_insertions(&c.s, &h.h), 1);
    if (n == 121) {
      EXPECT_EQ(c.s.mesh.face_count, 1u);
      EXPECT_EQ(c.s.mesh.face_states[0], kCarve2Kept);
      continue;
    }
    ASSERT_EQ(c.s.mesh.face_count, 2u);
    const std::vector<uint32_t> f(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[1],
                                  c.s.mesh.corner_vertices + c.s.mesh.face_offsets[2]);
    // Corners stop taking insertions at 250, then the face's own remain.
    EXPECT_EQ(f.size(), 250u + (120u - 1 - (250u - 1) / 4));
    std::vector<uint32_t> own;
    for (uint32_t v : f)
      if (v < n) own.push_back(v);
    EXPECT_EQ(own, ring);
  }
}

}  // namespace
}  // namespace brim::test
