// The hole-filling exports: a new mesh for every status but 2 and 4, so an
// invalid edge list comes back as an unfilled copy that only the internal
// result record tells apart.
#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "meshops/fill_holes/fill_holes.h"

namespace {

// The unit cube without its top (points 4..7).
Geometry* Open_cube() {
  Geometry* h = Vevuvez_Geometry_create();
  const float p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& q : p) Vevuvez_Geometry_add_point(h, q[0], q[1], q[2]);
  Vevuvez_Geometry_add_quad(h, 0, 3, 2, 1);
  Vevuvez_Geometry_add_quad(h, 0, 1, 5, 4);
  Vevuvez_Geometry_add_quad(h, 1, 2, 6, 5);
  Vevuvez_Geometry_add_quad(h, 2, 3, 7, 6);
  Vevuvez_Geometry_add_quad(h, 3, 0, 4, 7);
  return h;
}

TEST(ApiFillHoles, FillsIntoANewMesh) {
  Geometry* h = Open_cube();
  Geometry* tri = Vevuvez_Geometry_fill_holes(h, 1, 0);
  Geometry* poly = Vevuvez_Geometry_fill_holes(h, 0, 1);
  ASSERT_NE(tri, nullptr);
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_face_count(tri), 7u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(poly), 6u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(h), 5u);
  Duvezaz_uravovu_didoradu(tri);
  Duvezaz_uravovu_didoradu(poly);
  Duvezaz_uravovu_didoradu(h);
}

// Edge 0 (points 0-3 of the bottom face) is shared by two faces.
TEST(ApiFillHoles, InteriorEdgeGivesAnUnfilledCopyAndStatus3Inside) {
  Geometry* h = Open_cube();
  const int32_t interior[1] = {0};
  IntArray* edges = Vevuvez_IntArray_from_buffer(interior, 1);
  Geometry* out = Vevuvez_Geometry_fill_holes_from_edges(h, edges, 1, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, h);
  EXPECT_EQ(Vevuvez_Geometry_face_count(out), 5u);
  EXPECT_EQ(Vevuvez_Geometry_hash(out), Vevuvez_Geometry_hash(h));

  brim::FillHolesResult r;
  brim::FillHoles_run_from_edges(&r, static_cast<const brim::Geometry*>(Vevuvez_Geometry_native(h)),
                                 static_cast<const brim::IntArray*>(Vevuvez_IntArray_native(edges)), nullptr);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.non_boundary_edge, 1u);
  brim::FillHoles_result_free(&r);
  Duvezaz_uravovu_didoradu(out);
  Vevuvez_release_int_array(edges);
  Duvezaz_uravovu_didoradu(h);
}

}  // namespace
