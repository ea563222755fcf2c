// The shell cache: built once, kept while faces are unchanged, areas
// refreshed when only positions move, rebuilt after an edit.
#include <gtest/gtest.h>

#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/shells/geometry_shells.h"
#include "geometry/shells/shells_oracle.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Follows a mesh's shell cache from first build through moved points, an added face and a copy.
// Queries such as Geometry_shell_range bring the cache up to date on demand, after which the tests
// read the mesh's cache fields directly. Whether the shells were kept is judged by the address of
// the stored face lists, which must not change when only positions do. Results handed out as lists
// or arrays are separate from the cache and are freed by the caller.
std::vector<float> Floats(const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }
std::vector<int32_t> Ints(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// Two cubes: the first of side 1, the second scaled to side 2 about its
// own corner.
void Two_cubes_of_two_sizes(Geometry* g) {
  Mesh_cubes(g, 2);
  // Mesh_cubes puts the second cube at points 8 to 15, with x from 2 to 3. Scaling about x = 2
  // moves 3 to 4, while y and z start at 0 and need only doubling.
  for (uint64_t i = 8; i < 16; ++i) {
    Vec3 p = VectorArray_get(&g->positions, i);
    p.x = 2.0f + (p.x - 2.0f) * 2.0f;
    p.y *= 2.0f;
    p.z *= 2.0f;
    VectorArray_set(&g->positions, i, p);
  }
}

TEST(ShellCache, TwoCubesGiveCountsAreasAndFaceShells) {
  Mesh m;
  Two_cubes_of_two_sizes(m.get());
  // No explicit build comes first: this query fills the cache that the checks below read.
  const ShellRange r = Geometry_shell_range(m.get());
  EXPECT_EQ(r.count, 2u);
  // Six faces of area 1 give 6 for the first cube, and six of area 2 x 2 give 24 for the second.
  EXPECT_FLOAT_EQ(r.smallest, 6.0f);
  EXPECT_FLOAT_EQ(r.largest, 24.0f);
  EXPECT_EQ(Geometry_shell_count(m.get()), 2u);

  EXPECT_EQ(m->shells_valid, 1u);
  EXPECT_EQ(Ints(m->face_shell), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Floats(m->shell_values), (std::vector<float>{6.0f, 24.0f}));
  ASSERT_EQ(m->face_areas.count, 12u);
  EXPECT_FLOAT_EQ(m->face_areas.data[0], 1.0f);
  EXPECT_FLOAT_EQ(m->face_areas.data[11], 4.0f);

  IndexLists lists = Geometry_shell_faces(m.get());
  EXPECT_EQ(Lists_of(lists), (std::vector<std::vector<uint32_t>>{{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}}));
  IndexLists_free(&lists);
  FloatArray values = Geometry_shell_values(m.get());
  EXPECT_EQ(Floats(values), (std::vector<float>{6.0f, 24.0f}));
  PodArray_free(AsPod(&values));
  IntArray ids = Geometry_face_shells(m.get());
  EXPECT_EQ(Ints(ids), Ints(m->face_shell));
  PodArray_free(AsPod(&ids));
}

TEST(ShellCache, MovingPointsKeepsShellsAndRefreshesAreas) {
  Mesh m;
  Mesh_cubes(m.get(), 2);
  ASSERT_EQ(Geometry_ensure_shells(m.get()), 1);
  const IntArray* lists_before = m->shell_faces.items;
  const std::vector<int32_t> face_shell = Ints(m->face_shell);

  Geometry_translate(m.get(), {3.0f, -1.0f, 2.0f});
  ASSERT_EQ(Geometry_ensure_shells(m.get()), 1);
  EXPECT_EQ(m->shell_faces.items, lists_before) << "a translation must not rebuild the shells";
  EXPECT_EQ(Ints(m->face_shell), face_shell);
  EXPECT_EQ(Floats(m->shell_values), (std::vector<float>{6.0f, 6.0f}));

  Geometry_scale_uniform(m.get(), 3.0f);
  const ShellRange r = Geometry_shell_range(m.get());
  EXPECT_EQ(m->shell_faces.items, lists_before);
  EXPECT_EQ(r.count, 2u);
  // Scaling lengths by 3 scales areas by 9, so each cube goes from 6 to 54 while its face lists
  // stay in place.
  EXPECT_FLOAT_EQ(r.smallest, 54.0f);
  EXPECT_FLOAT_EQ(r.largest, 54.0f);
  // The refresh must also store the new position key, or the areas would still look out of date at
  // the next query.
  EXPECT_EQ(m->shell_position_key, Geometry_position_hash(m.get()));
}

TEST(ShellCache, EditRebuildsTheShells) {
  Mesh m;
  Mesh_cubes(m.get(), 2);
  ASSERT_EQ(Geometry_shell_count(m.get()), 2u);
  const uint32_t a = Geometry_add_point(m.get(), {10, 0, 0});
  const uint32_t b = Geometry_add_point(m.get(), {11, 0, 0});
  const uint32_t c = Geometry_add_point(m.get(), {10, 1, 0});
  // The triangle uses three new points and so shares no edge with the cubes. It becomes face 12
  // and forms shell 2, the third.
  ASSERT_EQ(Geometry_add_triangle(m.get(), a, b, c), 1);
  EXPECT_EQ(Geometry_shell_count(m.get()), 3u);
  EXPECT_EQ(m->face_shell.count, 13u);
  EXPECT_EQ(m->face_shell.data[12], 2);
  EXPECT_EQ(m->shell_face_count, 13u);
  EXPECT_EQ(m->shell_topology_key, Geometry_topology_key(m.get()));
}

TEST(ShellCache, FacelessAndNullMeshesHaveNoShells) {
  EXPECT_EQ(Geometry_ensure_shells(nullptr), 0);
  EXPECT_EQ(Geometry_shell_count(nullptr), 0u);
  const ShellRange none = Geometry_shell_range(nullptr);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.smallest, 0.0f);
  EXPECT_EQ(none.largest, 0.0f);

  Mesh m;
  // Points alone make no shell: the build returns 0, the cache stays invalid and the getters
  // return empty results.
  for (int i = 0; i < 5; ++i) Geometry_add_point(m.get(), {float(i), 0, 0});
  EXPECT_EQ(Geometry_ensure_shells(m.get()), 0);
  EXPECT_EQ(Geometry_shell_count(m.get()), 0u);
  EXPECT_EQ(m->shells_valid, 0u);
  EXPECT_EQ(m->shell_faces.count, 0u);
  IndexLists lists = Geometry_shell_faces(m.get());
  EXPECT_EQ(lists.count, 0u);
  FloatArray values = Geometry_shell_values(m.get());
  EXPECT_EQ(values.count, 0u);
  IntArray ids = Geometry_face_shells(m.get());
  EXPECT_EQ(ids.count, 0u);
}

TEST(ShellCache, FacesWithoutPointsHaveZeroArea) {
  Mesh m;
  // The faces name points 0 to 5 although the mesh has none. Shells depend on the indices alone,
  // so two faces without a common edge still give two, while areas must come out as 0 without
  // reading positions.
  Mesh_set(m.get(), {}, {{0, 1, 2}, {3, 4, 5}});
  const ShellRange r = Geometry_shell_range(m.get());
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.smallest, 0.0f);
  EXPECT_EQ(r.largest, 0.0f);
}

TEST(ShellCache, CopiedMeshKeepsItsShells) {
  Mesh a, b;
  Mesh_cubes(a.get(), 3);
  ASSERT_EQ(Geometry_ensure_shells(a.get()), 1);
  ASSERT_EQ(Geometry_copy(a.get(), b.get()), 1);
  ASSERT_EQ(b->shells_valid, 1u);
  // Taken after the copy but before the first query on b, since that query is where a key mismatch
  // would trigger a rebuild.
  const IntArray* copied = b->shell_faces.items;
  EXPECT_EQ(Geometry_shell_count(b.get()), 3u);
  EXPECT_EQ(b->shell_faces.items, copied) << "copied shells match their keys and stay";
}

}  // namespace
}  // namespace brim::test
