// The tube and wireframe exports: argument handling on top of the builders.
#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "curves/tubes/tube_fixtures.h"
#include "geometry/handle/geometry_handle.h"

namespace brim {
namespace {

// Runs the exported tube and wireframe calls through their opaque handles and looks at the
// geometry behind them. The casts turn internal curve sets into the handle type the exports take,
// and returned geometry handles back into readable meshes. Each geometry handle obtained is passed
// to Duvezaz_uravovu_didoradu once the checks on it are done.
const Geometry& MeshOf(::Geometry* h) { return reinterpret_cast<GeometryHandle*>(h)->geometry; }
::Curves* Handle(Curves* c) { return reinterpret_cast<::Curves*>(c); }

TEST(TubeExports, FewSidesMeshWithATriangle) {
  test::OwnedSet set({{{Vec3{0, 0, 0}, Vec3{0, 0, 1}}, 0, {}}});
  // Counts below three, negative ones included, are raised to three: two rings of three give 6
  // points and 3 side faces, with caps off.
  for (int32_t sides : {0, 1, 2, -1, -100, 3}) {
    ::Geometry* h = Vevuvez_Curves_to_geometry_ex(Handle(&set.c), sides, 0, 1, 1.0f, 1.0f);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Geometry_point_count(&MeshOf(h)), 6u) << sides;
    EXPECT_EQ(Geometry_face_count(&MeshOf(h)), 3u) << sides;
    Duvezaz_uravovu_didoradu(h);
  }
}

TEST(TubeExports, ShortFormUsesPointRadiiAtScaleOne) {
  test::OwnedSet set({{{Vec3{0, 0, 0}, Vec3{0, 0, 1}}, 0, {}}});
  set.c.radius.data[0] = 2.0f;
  ::Geometry* a = Vevuvez_Curves_to_geometry(Handle(&set.c), 6, 1);
  ::Geometry* b = Vevuvez_Curves_to_geometry_ex(Handle(&set.c), 6, 1, 1, 1.0f, 1.0f);
  ::Geometry* u = Vevuvez_Curves_to_geometry_ex(Handle(&set.c), 6, 1, 0, 0.5f, 2.0f);
  EXPECT_EQ(Vevuvez_Geometry_hash(a), Vevuvez_Geometry_hash(b));
  EXPECT_FLOAT_EQ(MeshOf(a).positions.y.data[0], 2.0f);
  EXPECT_FLOAT_EQ(MeshOf(u).positions.y.data[0], 1.0f);
  // Six side faces plus six for each of the two caps.
  EXPECT_EQ(Geometry_face_count(&MeshOf(a)), 6u + 12u);
  for (::Geometry* h : {a, b, u}) Duvezaz_uravovu_didoradu(h);
}

TEST(TubeExports, EmptySetGivesAHandleWithAnEmptyMesh) {
  test::OwnedSet set({});
  ::Geometry* h = Vevuvez_Curves_to_geometry(Handle(&set.c), 8, 1);
  ASSERT_NE(h, nullptr);
  // An empty set is valid input and still yields a handle; only a null set yields null.
  EXPECT_EQ(Geometry_point_count(&MeshOf(h)), 0u);
  Duvezaz_uravovu_didoradu(h);
  EXPECT_EQ(Vevuvez_Curves_to_geometry(nullptr, 8, 1), nullptr);
  EXPECT_EQ(Vevuvez_Curves_to_geometry_ex(nullptr, 8, 1, 1, 1, 1), nullptr);
}

TEST(TubeExports, WireframeOfAMeshHandle) {
  float x[4] = {0, 1, 1, 0}, y[4] = {0, 0, 1, 1}, z[4] = {0, 0, 0, 0};
  ::Geometry* quad = Vevuvez_Geometry_create();
  ASSERT_NE(quad, nullptr);
  Geometry& g = reinterpret_cast<GeometryHandle*>(quad)->geometry;
  for (int i = 0; i < 4; ++i) VectorArray_push(&g.positions, Vec3{x[i], y[i], z[i]});
  for (int i = 0; i < 4; ++i) IntArray_push(&g.corner_points, i);
  // Face 0 covers corners 0 up to this end offset, which relies on a new mesh already holding the
  // leading 0.
  IntArray_push(&g.face_offsets, 4);
  ::Curves* c = Vevuvez_Curves_create_wireframe(quad, 0.0f);
  ASSERT_NE(c, nullptr);
  // The four edges of the quad come back as a single run holding each point once, not as four
  // separate pieces.
  EXPECT_EQ(Vevuvez_Curves_segment_count(c), 1u);
  EXPECT_EQ(Vevuvez_Curves_point_count(c), 4u);
  Vevuvez_release_curves(c);
  Duvezaz_uravovu_didoradu(quad);
  EXPECT_EQ(Vevuvez_Curves_create_wireframe(nullptr, 0.0f), nullptr);
}

}  // namespace
}  // namespace brim
