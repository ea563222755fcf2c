// Per-corner UVs and making or clearing the UV channel.
#include <gtest/gtest.h>

#include "meshops/uv/uv.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// The channel's length decides how it is read: this mesh has 4 points and 6 corners, so 4 entries
// mean per point and 6 per corner.
TEST(CornerUvs, CornerSizedPointSizedAndMissingChannels) {
  Mesh m;
  Mesh_two_triangles(m.get());
  // Per point: each corner takes its point's UV.
  ASSERT_EQ(MeshOps_ensure_uvs(m.get(), 4), 1);
  for (uint64_t i = 0; i < 4; ++i) VectorArray_set(&m->uvs, i, {float(i), 10.0f + i, 0});
  VectorArray uv = MeshOps_corner_uvs(m.get());
  ASSERT_EQ(VectorArray_length(&uv), 6u);
  for (uint64_t c = 0; c < 6; ++c) EXPECT_EQ(VectorArray_get(&uv, c).x, float(m->corner_points.data[c]));
  // The returned array belongs to the caller, so it is freed before uv is assigned again.
  VectorArray_free(&uv);
  // Per corner: copied.
  ASSERT_EQ(MeshOps_ensure_uvs(m.get(), 6), 1);
  for (uint64_t c = 0; c < 6; ++c) VectorArray_set(&m->uvs, c, {0, float(c), 0});
  uv = MeshOps_corner_uvs(m.get());
  EXPECT_EQ(VectorArray_get(&uv, 5).y, 5.0f);
  VectorArray_free(&uv);
  // Flag clear: zeros.
  m->has_uvs = 0;
  // The channel still holds v = 5 at corner 5, so a zero there shows that the flag outranks the
  // stored data.
  uv = MeshOps_corner_uvs(m.get());
  ASSERT_EQ(VectorArray_length(&uv), 6u);
  EXPECT_EQ(VectorArray_get(&uv, 5).y, 0.0f);
  VectorArray_free(&uv);
  MeshOps_clear_uvs(m.get());
  // Clearing turns the flag back on from 0, leaving an enabled but empty channel.
  EXPECT_EQ(m->has_uvs, 1u);
  EXPECT_EQ(VectorArray_length(&m->uvs), 0u);
}

TEST(CornerUvs, GatherGivesZeroForPointsOutOfRange) {
  const float su[] = {1, 2}, sv[] = {3, 4}, sw[] = {5, 6};
  // With 2 points, 7 and -1 are out of range; corner 0 reads point 1, so du[0] is su[1] = 2.
  const int32_t cp[] = {1, 0, 7, -1};
  float du[4], dv[4], dw[4];
  MeshOps_uv_gather_corners(du, dv, dw, su, sv, sw, cp, 4, 2);
  EXPECT_EQ(du[0], 2.0f);
  EXPECT_EQ(dv[1], 3.0f);
  EXPECT_EQ(dw[2], 0.0f);
  EXPECT_EQ(du[3], 0.0f);
}

}  // namespace
}  // namespace brim::test
