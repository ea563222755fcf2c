// The handle's lifecycle, its statistics reader and the caller's meshes
// as a mapped triangle soup.
#include <gtest/gtest.h>

#include <vector>

#include "cables/builder/cable_builder.h"

namespace brim {
namespace {

// A fresh handle already holds usable defaults: no result, a y-up vector and a log that reads as
// an empty string rather than null. Releasing null must be harmless.
TEST(CableBuilderHandle, CreateAndReleaseLeaveNothingBehind) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->core, nullptr);
  EXPECT_EQ(b->has_result, 0);
  EXPECT_EQ(b->matrix[15], 1.0f);
  EXPECT_EQ(b->up[1], 1.0f);
  EXPECT_STREQ(b->output.log, "");
  CableBuilder_release(b);
  CableBuilder_release(nullptr);
}

TEST(CableBuilderHandle, StatsWriteUpToElevenValues) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  b->output.total_ms = 1.5;
  b->output.curve_count = 7;
  b->output.slot_mask = 0x80000001u;  // unsigned, not negative
  b->output.base_generated = -1;
  struct Case {
    int count, result, written;
  };
  // The return value and the number of values written differ only for a negative count: -2 comes
  // back unchanged and nothing is written. A count of 20 is cut to 11.
  for (Case c : {Case{20, 11, 11}, Case{3, 3, 3}, Case{-2, -2, 0}, Case{0, 0, 0}}) {
    std::vector<double> out(20, -7.0);
    EXPECT_EQ(CableBuilder_stats(b, out.data(), c.count), c.result) << c.count;
    // -7.0 marks an untouched slot, so each comparison checks both ways: for count 3, slots 0 to 2
    // must have changed and 3 to 19 must not.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i] == -7.0, i >= c.written) << c.count << " " << i;
    if (c.written == 11) {
      EXPECT_EQ(out[0], 1.5);
      EXPECT_EQ(out[4], 7.0);
      EXPECT_EQ(out[9], 2147483649.0);
      EXPECT_EQ(out[10], -1.0);
    }
  }
  double one;
  EXPECT_EQ(CableBuilder_stats(nullptr, &one, 3), 0);
  EXPECT_EQ(CableBuilder_stats(b, nullptr, 3), 0);
  CableBuilder_release(b);
}

struct Mesh {
  Geometry g;
  // Tying init and free to scope frees the geometry even when a failed ASSERT returns early from
  // the test.
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
};

// A unit quad in the z = 0 plane as one four-corner face.
void quad(Geometry* g, float shift) {
  const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (auto& p : xy) ASSERT_TRUE(VectorArray_push(&g->positions, Vec3{p[0] + shift, p[1], 0}));
  for (int c = 0; c < 4; ++c) ASSERT_TRUE(IntArray_push(&g->corner_points, c));
  // Only the end offset is pushed; the leading 0 must already be there from Geometry_init for this
  // to read as one face.
  ASSERT_TRUE(IntArray_push(&g->face_offsets, 4));
}

TEST(CableBuilderHandle, MeshesJoinRunGroupFirstInBuilderSpace) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 5, 1};  // scale 2, move z by 5
  const float up[3] = {0, 1, 0};
  CableBuilder_set_space(b->core, m, up);
  Mesh a, c, empty;
  quad(&a.g, 0);
  quad(&c.g, 10);
  // The null entry here and the empty mesh below add nothing, which leaves two quads: 4 triangles,
  // 12 corners, 8 points.
  const Geometry* run[] = {&a.g, nullptr};
  const Geometry* other[] = {&empty.g, &c.g};
  ASSERT_EQ(CableBuilder_set_meshes(b->core, run, 2, other, 2), 1);
  EXPECT_EQ(b->core->run_triangles, 2u);
  ASSERT_EQ(b->core->mesh_corners.count, 12u);
  ASSERT_EQ(b->core->mesh_points.count, 8u);
  // Point 5 is the second corner of the shifted quad, because the run quad takes points 0 to 3.
  EXPECT_EQ(b->core->mesh_points.x.data[5], 22.0f);  // (11, 0, 0) scaled
  EXPECT_EQ(b->core->mesh_points.z.data[5], 5.0f);
  // The second quad's corners must be moved up by the first quad's 4 points.
  for (int k = 6; k < 12; ++k) EXPECT_GE(b->core->mesh_corners.data[k], 4) << k;
  EXPECT_EQ(b->core->mesh_version, 1u);
  // A negative count is refused with 0.
  EXPECT_EQ(CableBuilder_set_meshes(b->core, run, -1, other, 2), 0);
  ASSERT_EQ(CableBuilder_set_meshes(b->core, nullptr, 3, nullptr, 0), 1);  // a null list gives null entries
  EXPECT_EQ(b->core->mesh_points.count, 0u);
  EXPECT_EQ(b->core->run_triangles, 0u);
  EXPECT_EQ(b->core->scene_key, 0u);
  CableBuilder_release(b);
}

}  // namespace
}  // namespace brim
