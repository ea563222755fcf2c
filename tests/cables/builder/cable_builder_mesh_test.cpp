// Tube faces by material slot, against hand-worked fans: a quad becomes
// (c0, c1, c2) and (c0, c2, c3), two-corner faces go, unused points go and
// the rest keep their order; only per-point channels travel. A large
// mesh gives the same bytes at any worker count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
};

void add_faces(Geometry* g, int points, const std::vector<std::vector<int>>& faces) {
  for (int p = 0; p < points; ++p) ASSERT_TRUE(VectorArray_push(&g->positions, Vec3{float(p), float(2 * p), 0}));
  if (g->face_offsets.count == 0) {
    ASSERT_TRUE(IntArray_push(&g->face_offsets, 0));
  }
  int n = 0;
  for (const auto& f : faces) {
    for (int c : f) ASSERT_TRUE(IntArray_push(&g->corner_points, c));
    n += static_cast<int>(f.size());
    ASSERT_TRUE(IntArray_push(&g->face_offsets, n));
  }
}

void set_slots(Geometry* g, const std::vector<int64_t>& slots) {
  AttributeEntry* e =
      AttributeTable_add(&g->attributes, "material_slot", kAttributeInt64, kGeometryDomainFace, slots.size(), 1);
  ASSERT_NE(e, nullptr);
  memcpy(e->data, slots.data(), slots.size() * sizeof(int64_t));
}

std::vector<int> corners(const Geometry& g) {
  return std::vector<int>(g.corner_points.data, g.corner_points.data + g.corner_points.count);
}

TEST(CableBuilderMesh, FansDropsAndRenumbers) {
  Mesh tube;
  // Point 0 unused; face 1 has two corners; face 2 is slot 1.
  add_faces(&tube.g, 7, {{1, 2, 3, 4}, {5, 6}, {4, 5, 6}});
  set_slots(&tube.g, {0, 0, 1});
  Mesh out;
  ASSERT_EQ(CableBuilder_mesh_by_slot(&tube.g, 0, &out.g), 1);
  EXPECT_EQ(corners(out.g), (std::vector<int>{0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(out.g.positions.count, 4u);
  EXPECT_EQ(out.g.positions.x.data[0], 1.0f);  // old point 1
  EXPECT_EQ(out.g.positions.x.data[3], 4.0f);
  EXPECT_EQ(out.g.face_offsets.count, 3u);
  EXPECT_EQ(out.g.face_offsets.data[2], 6);
  EXPECT_EQ(Geometry_find_attribute(&out.g, "material_slot", kGeometryDomainFace), nullptr);

  Mesh all;
  ASSERT_EQ(CableBuilder_mesh_by_slot(&tube.g, -1, &all.g), 1);
  EXPECT_EQ(corners(all.g), (std::vector<int>{0, 1, 2, 0, 2, 3, 3, 4, 5}));
  Mesh none;
  EXPECT_EQ(CableBuilder_mesh_by_slot(&tube.g, 5, &none.g), 0);
}

TEST(CableBuilderMesh, WithoutSlotsEveryFaceIsSlotZero) {
  Mesh tube;
  add_faces(&tube.g, 3, {{0, 1, 2}});
  Mesh out;
  EXPECT_EQ(CableBuilder_mesh_by_slot(&tube.g, 5, &out.g), 0);
  EXPECT_EQ(CableBuilder_mesh_by_slot(&tube.g, 0, &out.g), 1);
  EXPECT_EQ(out.g.corner_points.count, 3u);
  // A slot attribute of the wrong length is ignored as well.
  set_slots(&tube.g, {4, 4});
  EXPECT_EQ(CableBuilder_mesh_by_slot(&tube.g, 0, &out.g), 1);
}

TEST(CableBuilderMesh, OnlyPerPointChannelsTravel) {
  Mesh tube;
  add_faces(&tube.g, 4, {{0, 1, 2, 3}});
  // Normals per point, UVs per corner (4 corners but a 5th value marks them
  // as not per point), colours per point.
  for (int p = 0; p < 4; ++p) {
    ASSERT_TRUE(VectorArray_push(&tube.g.normals, Vec3{0, 0, float(p)}));
    ASSERT_TRUE(VectorArray_push(&tube.g.colors, Vec3{0.5f, float(p), 0}));
  }
  for (int c = 0; c < 5; ++c) ASSERT_TRUE(VectorArray_push(&tube.g.uvs, Vec3{1, 1, 0}));
  tube.g.has_normals = tube.g.has_uvs = tube.g.has_colors = 1;
  Mesh out;
  ASSERT_EQ(CableBuilder_mesh_by_slot(&tube.g, 0, &out.g), 1);
  EXPECT_EQ(out.g.has_normals, 1u);
  EXPECT_EQ(out.g.has_uvs, 0u);
  EXPECT_EQ(out.g.has_colors, 1u);
  EXPECT_EQ(out.g.normals.z.data[3], 3.0f);
  EXPECT_EQ(out.g.colors.y.data[2], 2.0f);
}

TEST(CableBuilderMesh, WorkerCountLeavesTheBytesAlone) {
  // Ten thousand faces over several chunks, every third face slot 2 and
  // some faces of five corners.
  Mesh tube;
  std::vector<std::vector<int>> faces;
  std::vector<int64_t> slots;
  const int n = 10000;
  for (int f = 0; f < n; ++f) {
    int a = f;
    if (f % 7 == 0)
      faces.push_back({a, a + 1, a + 2, a + 3, a + 4});
    else
      faces.push_back({a, a + 1, a + 2});
    slots.push_back(f % 3 == 0 ? 2 : 0);
  }
  add_faces(&tube.g, n + 5, faces);
  set_slots(&tube.g, slots);
  Mesh serial;
  int32_t before = Parallel_set_serial(1);
  ASSERT_EQ(CableBuilder_mesh_by_slot(&tube.g, 2, &serial.g), 1);
  Parallel_set_serial(0);
  Mesh wide;
  ASSERT_EQ(CableBuilder_mesh_by_slot(&tube.g, 2, &wide.g), 1);
  Parallel_set_serial(before);
  EXPECT_EQ(corners(serial.g), corners(wide.g));
  ASSERT_EQ(serial.g.positions.count, wide.g.positions.count);
  EXPECT_EQ(0, memcmp(serial.g.positions.x.data, wide.g.positions.x.data, serial.g.positions.count * 4));
  // Brute-force count: slot-2 faces are every third; five-corner faces give 3.
  uint64_t expect = 0;
  for (int f = 0; f < n; f += 3) expect += (f % 7 == 0) ? 3 : 1;
  EXPECT_EQ(serial.g.corner_points.count, 3 * expect);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// The run's slot mask: bits 0 .. 31 of the face slots, other values left
// out; a mesh without slots counts as slot 0 when it has faces.
TEST(CableBuilderMesh, SlotMaskOfTheTubeMesh) {
  struct Case {
    std::vector<int64_t> slots;
    uint32_t mask;
  };
  for (const Case& c : {Case{{0, 1, 40}, 3u}, Case{{31, -1, 32}, 0x80000000u}, Case{{5, 5, 5}, 32u}}) {
    Mesh tube;
    add_faces(&tube.g, 4, {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}});
    set_slots(&tube.g, c.slots);
    EXPECT_EQ(CableRun_slot_mask(&tube.g), c.mask) << c.slots[0];
  }
  Mesh bare;
  add_faces(&bare.g, 3, {{0, 1, 2}});
  EXPECT_EQ(CableRun_slot_mask(&bare.g), 1u);
  Mesh empty;
  EXPECT_EQ(CableRun_slot_mask(&empty.g), 0u);
}


// Slots that appear once among a million faces still set their bit, at 1
// and 15 workers alike.
TEST(CableBuilderMesh, WorkerCountLeavesTheSlotMaskAlone) {
  std::vector<int64_t> slots(1000000, 3);
  slots[700001] = 17;
  slots.back() = 31;
  for (size_t f = 5; f < slots.size(); f += 99991) slots[f] = f % 2 ? -5 : 40;  // outside 0 .. 31: no bit
  uint32_t expect = 0;
  for (int64_t v : slots)
    if (v >= 0 && v < 32) expect |= 1u << v;
  ASSERT_EQ(expect, (1u << 3) | (1u << 17) | (1u << 31));
  Mesh tube;
  set_slots(&tube.g, slots);
  const int32_t was = Parallel_set_serial(1);
  const uint32_t serial = CableRun_slot_mask(&tube.g);
  Parallel_set_serial(0);
  const uint32_t pooled = CableRun_slot_mask(&tube.g);
  Parallel_set_serial(was);
  EXPECT_EQ(serial, expect);
  EXPECT_EQ(pooled, expect);
}

}  // namespace
}  // namespace brim
