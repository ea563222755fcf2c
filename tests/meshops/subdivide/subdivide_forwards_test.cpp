// The fixed names that now forward to the rebuild record: the attribute
// and flag steps called on their own give what a whole pass gives.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Writes raw bytes, so one helper serves each type. Values stay in 0..60: salt 1 gives 1, 30, 59,
// 27. With a top byte of at most 60, no float made this way is a NaN or infinity. A new salt per
// entry keeps entries of the same size apart.
void Fill(AttributeEntry* e, int salt) {
  const uint64_t size = Attribute_element_size(e->type, e->components);
  uint8_t* d = static_cast<uint8_t*>(e->data);
  for (uint64_t i = 0; i < e->count * size; ++i) d[i] = static_cast<uint8_t>((i * 29 + salt) % 61);
}

TEST(subdivide_Forwards, AttributeAndFlagStepsMatchTheLinearPass) {
  Mesh old_mesh, passed;
  Mesh_grid(old_mesh.get(), 3, 2, false);
  Geometry* g = old_mesh.get();
  const uint64_t C = Geometry_corner_count(g);
  ASSERT_TRUE(IntArray_zeros(&g->corner_flags, C));
  // A step of three against four-cornered faces moves the flagged side around from face to face.
  for (uint64_t k = 0; k < C; ++k) g->corner_flags.data[k] = k % 3 == 0;
  const uint32_t types[] = {kAttributeBool, kAttributeInt64, kAttributeFloat2, kAttributeFloat3};
  int salt = 0;
  for (int d : {kGeometryDomainPoint, kGeometryDomainEdge, kGeometryDomainFace, kGeometryDomainCorner})
    for (uint32_t t : types) {
      // Domain and type together make the 16 names distinct.
      const std::string name = "v" + std::to_string(d) + "_" + std::to_string(t);
      AttributeEntry* e = Geometry_ensure_attribute(g, name.c_str(), static_cast<int>(t), d);
      ASSERT_NE(e, nullptr);
      Fill(e, ++salt);
    }
  // The seam is added apart from the other corner bools because a pass treats it by its name, with
  // a rule of its own.
  AttributeEntry* seam = Geometry_ensure_attribute(g, "uv_seam", static_cast<int>(kAttributeBool), kGeometryDomainCorner);
  ASSERT_NE(seam, nullptr);
  Fill(seam, 99);
  // The pass runs on a copy, since the separate steps below still need the old mesh as their
  // input.
  ASSERT_TRUE(Geometry_copy(g, passed.get()));
  ASSERT_EQ(Subdivide_pass(passed.get(), kSubdivLinear, 0), 1);

  // The frame of the same pass over the old mesh, and the new mesh without
  // its attributes.
  SubdivEdgeTable table;
  SubdivEdgeTable_init(&table);
  ASSERT_EQ(Subdivide_build_edges(g, &table), 1);
  // The frame borrows pointers into g and table. Both have to stay alive and unchanged until the
  // last step that takes fr, which is why the table is freed after the flags are built.
  const SubdivFrame fr{Geometry_point_count(g),
                       Geometry_face_count(g),
                       C,
                       table.count,
                       reinterpret_cast<const uint32_t*>(g->face_offsets.data),
                       reinterpret_cast<const uint32_t*>(g->corner_points.data),
                       table.edges,
                       reinterpret_cast<const uint32_t*>(table.corner_edges.data),
                       nullptr,
                       nullptr,
                       table.crowded};
  Mesh out;
  ASSERT_TRUE(VectorArray_copy(&passed->positions, &out->positions));
  ASSERT_TRUE(PodArray_copy(AsPod(&passed->face_offsets), AsPod(&out->face_offsets)));
  ASSERT_TRUE(PodArray_copy(AsPod(&passed->corner_points), AsPod(&out->corner_points)));
  const SubdivPassMaps maps{};
  ASSERT_EQ(Subdivide_attributes(fr, maps, 0, g, out.get()), 1);
  IntArray flags;
  PodArray_init(AsPod(&flags));
  // A pass makes one quad per old corner, so C corners become 4 * C: 24 give 96.
  ASSERT_EQ(Subdivide_corner_flags(fr, maps, &g->corner_flags, 4 * C, &flags), 1);
  SubdivEdgeTable_free(&table);

  ASSERT_EQ(flags.count, passed->corner_flags.count);
  EXPECT_EQ(std::memcmp(flags.data, passed->corner_flags.data, 4 * flags.count), 0);
  PodArray_free(AsPod(&flags));
  // Both sides keep their positions and faces untouched.
  EXPECT_EQ(Geometry_point_count(out.get()), Geometry_point_count(passed.get()));
  EXPECT_EQ(Geometry_corner_count(out.get()), Geometry_corner_count(passed.get()));
  ASSERT_EQ(out->attributes.count, passed->attributes.count);
  for (uint64_t i = 0; i < out->attributes.count; ++i) {
    const AttributeEntry& a = out->attributes.entries[i];
    const AttributeEntry& b = passed->attributes.entries[i];
    SCOPED_TRACE(b.name ? b.name : "?");
    EXPECT_EQ(a.name_hash, b.name_hash);
    // The step called alone has to advance the version just as the whole pass does.
    EXPECT_EQ(a.version, b.version);
    ASSERT_EQ(a.count, b.count);
    // Compared bit for bit, without a tolerance: both routes have to do the same arithmetic.
    EXPECT_EQ(std::memcmp(a.data, b.data, a.count * Attribute_element_size(a.type, a.components)), 0);
  }
}

}  // namespace
}  // namespace brim::test
