// Weld of new points: only edges with a new end and within 0.001 x
// min_offset join, into the smaller id; collapsed faces go, rebuilt faces
// keep their state; a weld that repeats a half-edge, and every refused
// allocation, leave the mesh exactly as it was.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_weld.h"
#include "support/alloc_failure.h"

namespace brim::test {
namespace {

// Every array of the working mesh as it stands, by bytes.
struct MeshBytes {
  std::vector<uint8_t> bytes;
  explicit MeshBytes(const Carve2Mesh& m) {
    auto put = [&](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      bytes.insert(bytes.end(), b, b + n);
    };
    put(&m.vertex_count, 4);
    put(&m.face_count, 4);
    put(&m.corner_count, 4);
    put(m.positions, 24ull * m.vertex_count);
    put(m.face_offsets, 4ull * (m.face_count + 1));
    put(m.corner_vertices, 4ull * m.corner_count);
    put(m.corner_sources, 4ull * m.corner_count);
    put(m.face_sheets, 4ull * m.face_count);
    put(m.face_states, m.face_count);
  }
  bool operator==(const MeshBytes&) const = default;
};

// The unit square as a fan about the new vertices 4 (0.5, 0.5) and 5, `gap`
// to its right; face 2 is generated, face 3 generated.
void Square(Carve2State* s, double gap) {
  Carve2Fixture_add_vertices(&s->mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ASSERT_NE(Carve2Mesh_add_vertex(&s->mesh, 0.5, 0.5, 0), kCarve2None);
  ASSERT_NE(Carve2Mesh_add_vertex(&s->mesh, 0.5 + gap, 0.5, 0), kCarve2None);
  Carve2Fixture_add_face(&s->mesh, {4, 5, 2});
  Carve2Fixture_add_face(&s->mesh, {0, 1, 5, 4});
  Carve2Fixture_add_face(&s->mesh, {1, 2, 5}, kCarve2Generated);
  Carve2Fixture_add_face(&s->mesh, {2, 3, 4}, kCarve2Generated);
  Carve2Fixture_add_face(&s->mesh, {3, 0, 4});
  s->min_offset = 1;
}

TEST(Carve2StripsWeld, ANewShortEdgeWeldsIntoTheSmallerIdAndItsTriangleGoes) {
  Carve2Scope c;
  Square(&c.s, 0.0005);
  ASSERT_EQ(Carve2_weld_new_points(&c.s, 4), 1u);
  EXPECT_EQ(c.faces(kCarve2Kept), (FaceList{{3, 0, 4}, {0, 1, 4}}));
  EXPECT_EQ(c.faces(kCarve2Generated), (FaceList{{2, 3, 4}, {1, 2, 4}}));
  EXPECT_EQ(c.faces(kCarve2GeneratedHeld).size(), 0u);
}

TEST(Carve2StripsWeld, OldOrLongEdgesAreNeverWelded) {
  for (const auto& [gap, first_new] : std::vector<std::pair<double, uint32_t>>{{0.0005, 6}, {0.0011, 4}}) {
    SCOPED_TRACE(gap);
    Carve2Scope c;
    Square(&c.s, gap);
    const MeshBytes before(c.s.mesh);
    EXPECT_EQ(Carve2_weld_new_points(&c.s, first_new), 0u);
    EXPECT_TRUE(MeshBytes(c.s.mesh) == before);
  }
}

TEST(Carve2StripsWeld, AWeldThatRepeatsAHalfEdgeIsUndoneBitForBit) {
  Carve2Scope c;
  Carve2Fixture_add_vertices(&c.s.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}});
  ASSERT_NE(Carve2Mesh_add_vertex(&c.s.mesh, 1, 1, 0), kCarve2None);     // 4
  ASSERT_NE(Carve2Mesh_add_vertex(&c.s.mesh, 1, 1.0001, 0), kCarve2None);  // 5
  Carve2Fixture_add_face(&c.s.mesh, {0, 1, 4});
  Carve2Fixture_add_face(&c.s.mesh, {1, 5, 3}, kCarve2Generated);  // 1 -> 5 becomes a second 1 -> 4
  Carve2Fixture_add_face(&c.s.mesh, {4, 5, 2});
  c.s.min_offset = 1;
  const MeshBytes before(c.s.mesh);
  EXPECT_EQ(Carve2_weld_new_points(&c.s, 4), 0u);
  EXPECT_TRUE(MeshBytes(c.s.mesh) == before);
}

TEST(Carve2StripsWeld, ARefusedAllocationLeavesTheMeshAsItWas) {
  Carve2Scope done;
  Square(&done.s, 0.0005);
  ASSERT_EQ(Carve2_weld_new_points(&done.s, 4), 1u);
  const MeshBytes result(done.s.mesh);
  bool reached_end = false;
  for (uint64_t n = 1; n < 200 && !reached_end; ++n) {
    SCOPED_TRACE(n);
    Carve2Scope c;
    Square(&c.s, 0.0005);
    const MeshBytes before(c.s.mesh);
    uint32_t got = 0;
    {
      HeapFailScope fail(n);
      got = Carve2_weld_new_points(&c.s, 4);
      reached_end = !fail.refused();
    }
    if (got) {
      EXPECT_TRUE(MeshBytes(c.s.mesh) == result);
    } else {
      EXPECT_TRUE(MeshBytes(c.s.mesh) == before);
    }
  }
  EXPECT_TRUE(reached_end);
}

}  // namespace
}  // namespace brim::test
