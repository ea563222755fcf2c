// The cut prefill's gate and fill on small meshes whose boundaries are
// counted by hand.
#include <gtest/gtest.h>

#include <vector>

#include "cut/prefill/cut_prefill.h"
#include "geometry/selections/op_selections.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {
namespace {

PolyMesh OpenCube(float lo, float hi) {
  PolyMesh m = PolyMesh_cube(lo, hi);
  m.faces.erase(m.faces.begin() + 1);  // the top
  return m;
}

TEST(CutPrefill, ClosedCubeIsLeftAlone) {
  Mesh g, out;
  Mesh_set(g.get(), PolyMesh_cube());
  EXPECT_EQ(Cut_prefill(g.get(), -1, out.get()), 0);
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

TEST(CutPrefill, OpenCubeIsFilledWithHardRims) {
  Mesh g, out;
  Mesh_set(g.get(), OpenCube(0, 1));
  uint64_t be, bp, irr, loops;
  ASSERT_EQ(Cut_boundary_census(g.get(), 65536, &be, &bp, &irr, &loops), 1);
  EXPECT_EQ(be, 4u);
  EXPECT_EQ(bp, 4u);
  EXPECT_EQ(irr, 0u);
  EXPECT_EQ(loops, 1u);
  OpSelectionList list{};
  OpSelections_set_current(&list);
  IntArray junk{};
  ASSERT_TRUE(IntArray_push(&junk, 1));
  ASSERT_TRUE(OpSelections_add(&list, "old", "Old", 0, &junk));
  EXPECT_EQ(Cut_prefill(g.get(), -1, out.get()), 1);
  EXPECT_EQ(list.count, 0u);
  OpSelections_reset_current();
  OpSelections_free(&list);
  EXPECT_GT(Geometry_face_count(out.get()), 5u);
  // The four rim edges, each flagged on its side face's corner.
  ASSERT_EQ(out->corner_flags.count, Geometry_corner_count(out.get()));
  int flagged = 0;
  for (uint64_t f = 0; f < 5; ++f) {
    for (int32_t c = out->face_offsets.data[f]; c < out->face_offsets.data[f + 1]; ++c) flagged += out->corner_flags.data[c] != 0;
  }
  EXPECT_EQ(flagged, 4);
}

TEST(CutPrefill, FlatSheetIsNotSelected) {
  Mesh g, out;
  Mesh_set(g.get(), PolyMesh_grid(3, 3));
  EXPECT_EQ(Cut_prefill(g.get(), -1, out.get()), 0);
}

TEST(CutPrefill, SixtyFiveHolesAreSkipped) {
  PolyMesh all;
  for (int k = 0; k < 65; ++k) {
    PolyMesh m = OpenCube(3.0f * k, 3.0f * k + 1);
    const uint32_t base = static_cast<uint32_t>(all.points.size());
    all.points.insert(all.points.end(), m.points.begin(), m.points.end());
    for (auto f : m.faces) {
      for (auto& v : f) v += base;
      all.faces.push_back(f);
    }
  }
  Mesh g, out;
  Mesh_set(g.get(), all);
  uint64_t be, bp, irr, loops;
  ASSERT_EQ(Cut_boundary_census(g.get(), 65536, &be, &bp, &irr, &loops), 1);
  EXPECT_EQ(loops, 65u);
  EXPECT_EQ(Cut_prefill(g.get(), -1, out.get()), 0);
}

TEST(CutPrefill, HolesSharingAPointStayOpen) {
  // Two open cubes touching at one rim corner: that point has boundary
  // degree 4; a third, separate open cube is still filled.
  PolyMesh a = OpenCube(0, 1);
  PolyMesh b = OpenCube(1, 2);  // shares no point yet
  PolyMesh c = OpenCube(5, 6);
  PolyMesh all = a;
  auto add = [&](PolyMesh m, int weld_from, int weld_to) {
    const uint32_t base = static_cast<uint32_t>(all.points.size());
    all.points.insert(all.points.end(), m.points.begin(), m.points.end());
    for (auto f : m.faces) {
      for (auto& v : f) v = (static_cast<int>(v) == weld_from) ? static_cast<uint32_t>(weld_to) : v + base;
      all.faces.push_back(f);
    }
  };
  // Cube b's bottom corner (1,1,1)... its point 0 is (1,1,1); cube a's
  // point 6 is (1,1,1) on its open top rim. Lift b so its rim meets it.
  for (auto& p : b.points) p.z -= 1.0f;  // b spans z 0..1, rim at z = 1, point 4 = (1,1,1)
  add(b, 4, 6);
  add(c, -1, -1);
  Mesh g, out;
  Mesh_set(g.get(), all);
  uint64_t be, bp, irr, loops;
  ASSERT_EQ(Cut_boundary_census(g.get(), 65536, &be, &bp, &irr, &loops), 1);
  EXPECT_EQ(irr, 1u);
  ASSERT_EQ(Cut_prefill(g.get(), -1, out.get()), 1);
  // Only cube c's hole was filled: a and b keep their open rims.
  uint64_t be2, bp2, irr2, loops2;
  ASSERT_EQ(Cut_boundary_census(out.get(), 65536, &be2, &bp2, &irr2, &loops2), 1);
  EXPECT_EQ(be2, 8u);
}

}  // namespace
}  // namespace brim::test
