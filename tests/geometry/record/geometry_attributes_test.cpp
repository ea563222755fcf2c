// Element counts, attribute helpers and corner flags of a Geometry.
#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// The cube has 8 points, 12 edges and 6 quads, so it has 6 * 4 = 24 corners. Domains 4 and 9 both
// count corners, while 0, 5 and -1 name no domain and give 0 rather than an error.
TEST(GeometryAttributes, ElementCountPerDomain) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const std::pair<int, uint64_t> rows[] = {{1, 8}, {2, 12}, {3, 6}, {4, 24}, {9, 24}, {0, 0}, {5, 0}, {-1, 0}};
  for (const auto& [domain, count] : rows) EXPECT_EQ(Geometry_element_count(m.get(), domain), count) << domain;
  // The edge count came from a private build: nothing was cached.
  EXPECT_EQ(m->topology_valid, 0u);
  // With a topology installed, the edge count must be the same 12 that came out before there was
  // one, so callers need not care whether a build has happened.
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  EXPECT_EQ(Geometry_element_count(m.get(), 2), 12u);
  EXPECT_EQ(Geometry_element_count(nullptr, 1), 0u);
}

// Ensure has to hand back an entry that fits the requested type and domain, whatever is stored
// under that name. Its result is checked and reassigned after each call, since an earlier entry
// pointer may no longer be the current one.
TEST(GeometryAttributes, EnsureAddsResizesOrRetypes) {
  Mesh m;
  Mesh_unit_cube(m.get());
  AttributeEntry* e = Geometry_ensure_attribute(m.get(), "w", kAttributeFloat, kGeometryDomainEdge);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 12u);
  EXPECT_EQ(Geometry_find_attribute(m.get(), "w", kGeometryDomainEdge), e);
  // Lookup matches name and domain together: "w" on edges is not found when asked for on faces.
  EXPECT_EQ(Geometry_find_attribute(m.get(), "w", kGeometryDomainFace), nullptr);

  // Same name, other type: a new attribute of the new type sized to the domain.
  e = Geometry_ensure_attribute(m.get(), "w", kAttributeFloat3, kGeometryDomainEdge);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, kAttributeFloat3);
  EXPECT_EQ(e->count, 12u);
  // A count of 1 shows that the float entry was replaced, not left beside the float3 one under the
  // same name.
  EXPECT_EQ(m->attributes.count, 1u);

  // Same type, other count: resized keeping the first values.
  AttributeEntry* c = Geometry_ensure_attribute(m.get(), "c", kAttributeInt64, kGeometryDomainCornerAlt);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count, 24u);
  // Corner 5 lies below the cut to 10 elements and must survive it. Corner 20 lies above, so when
  // the array grows back to 24 it has to read as zero, not as leftover memory.
  static_cast<int64_t*>(c->data)[5] = 77;
  ASSERT_TRUE(Attribute_resize(c, 10));
  c = Geometry_ensure_attribute(m.get(), "c", kAttributeInt64, kGeometryDomainCornerAlt);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count, 24u);
  EXPECT_EQ(static_cast<int64_t*>(c->data)[5], 77);
  EXPECT_EQ(static_cast<int64_t*>(c->data)[20], 0);

  // Domain 7 has no element count to size an array by, so no entry is made. A null name or null
  // mesh gives null as well.
  EXPECT_EQ(Geometry_ensure_attribute(m.get(), "x", kAttributeFloat, 7), nullptr);
  EXPECT_EQ(Geometry_ensure_attribute(m.get(), nullptr, kAttributeFloat, 1), nullptr);
  EXPECT_EQ(Geometry_ensure_attribute(nullptr, "x", kAttributeFloat, 1), nullptr);
  EXPECT_EQ(Geometry_find_attribute(nullptr, "w", kGeometryDomainEdge), nullptr);
}

TEST(GeometryAttributes, ResizeFollowsEveryMeshDomain) {
  Mesh m;
  Mesh_unit_cube(m.get());
  AttributeTable* t = &m->attributes;
  // Each attribute starts with 3 elements, so the resize has to change the first five. Domain 7 is
  // no mesh domain, and its entry keeps the 3 it was added with.
  const std::pair<uint32_t, uint64_t> rows[] = {{1, 8}, {2, 12}, {3, 6}, {4, 24}, {9, 24}, {7, 3}};
  for (const auto& [domain, expected] : rows) {
    ASSERT_NE(AttributeTable_add(t, ("a" + std::to_string(domain)).c_str(), kAttributeFloat, domain, 3, 1), nullptr);
  }
  ASSERT_EQ(Geometry_resize_attributes(m.get()), 1);
  // Entries stay in the order they were added, which is why entry i can be compared with row i.
  for (uint64_t i = 0; i < t->count; ++i) EXPECT_EQ(t->entries[i].count, rows[i].second) << rows[i].first;
  EXPECT_EQ(Geometry_resize_attributes(nullptr), 0);

  // A borrowed entry cannot be resized: the call stops there.
  t->entries[1].owned = 0;
  // Both counts are made wrong on purpose. Entry 1 needs 12 elements but is borrowed, so the call
  // returns 0. Entry 0 comes earlier and is already back at 8, so a failed resize may leave the
  // table partly updated.
  t->entries[1].count = 1;
  t->entries[0].count = 2;
  EXPECT_EQ(Geometry_resize_attributes(m.get()), 0);
  EXPECT_EQ(t->entries[0].count, 8u);
  // The table did allocate this buffer, so ownership is restored before the mesh goes away.
  t->entries[1].owned = 1;
}

TEST(GeometryAttributes, FaceMaterialSlotReadsInt64Values) {
  Mesh m;
  Mesh_unit_cube(m.get());
  EXPECT_EQ(Geometry_face_material_slot(m.get(), 0), 0);  // no attribute
  AttributeEntry* e = Geometry_ensure_attribute(m.get(), "material_slot", kAttributeInt64, kGeometryDomainFace);
  ASSERT_NE(e, nullptr);
  auto* v = static_cast<int64_t*>(e->data);
  // Negative values give slot 0. The large rows fit a clamp to 2^32 - 1 followed by reading the
  // low 32 bits as signed: 2^32 clamps to all ones and gives -1, where plain truncation would give
  // 0. In the same way 2^31 becomes INT32_MIN.
  const std::pair<int64_t, int> rows[] = {{7, 7},
                                          {-5, 0},
                                          {int64_t{1} << 32, -1},
                                          {(int64_t{1} << 32) - 1, -1},
                                          {int64_t{1} << 31, INT32_MIN},
                                          {0, 0}};
  for (const auto& [stored, slot] : rows) {
    v[2] = stored;
    EXPECT_EQ(Geometry_face_material_slot(m.get(), 2), slot) << stored;
  }
  // Faces run from 0 to 5, so 6 is the first index past the end.
  EXPECT_EQ(Geometry_face_material_slot(m.get(), 6), 0);  // face out of range
  EXPECT_EQ(Geometry_face_material_slot(nullptr, 0), 0);
  // Asking for the same name as float replaces the int64 entry, and the reader must then fall back
  // to 0 instead of taking float bits for an integer.
  ASSERT_NE(Geometry_ensure_attribute(m.get(), "material_slot", kAttributeFloat, kGeometryDomainFace), nullptr);
  EXPECT_EQ(Geometry_face_material_slot(m.get(), 2), 0);  // float type
}

TEST(GeometryAttributes, CornerFlagsAreClearedOrMadeOnePerCorner) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // A stale summary over a mesh without flags: ensure must reset it as well as create the 24
  // zeroed flags.
  m->corner_flag_summary = 3;
  Geometry_ensure_corner_flags(m.get());
  EXPECT_EQ(m->corner_flag_summary, 0u);
  ASSERT_EQ(m->corner_flags.count, 24u);
  for (uint64_t i = 0; i < 24; ++i) EXPECT_EQ(m->corner_flags.data[i], 0);

  // A non-zero flag tells a kept array from one that was zeroed again. The summary is reset in
  // either case, because callers ask for the flags in order to change them.
  m->corner_flags.data[4] = 1;
  m->corner_flag_summary = 2;
  Geometry_ensure_corner_flags(m.get());  // already one per corner: kept
  EXPECT_EQ(m->corner_flags.data[4], 1);
  EXPECT_EQ(m->corner_flag_summary, 0u);

  // Clearing drops the array itself, not just its values, so the count goes to 0 together with the
  // summary.
  m->corner_flag_summary = 2;
  Geometry_clear_corner_flags(m.get());
  EXPECT_EQ(m->corner_flags.count, 0u);
  EXPECT_EQ(m->corner_flag_summary, 0u);
  Geometry_clear_corner_flags(nullptr);
  Geometry_ensure_corner_flags(nullptr);
}

}  // namespace
}  // namespace brim::test
