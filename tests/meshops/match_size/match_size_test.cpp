// Matching a size: the fit modes against hand-worked boxes, the axis mask,
// the option checks, all-or-nothing application and the normal transform.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/match_size/match_size.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Runs size matching on small meshes and compares the moved points with extents worked out by
// hand. A typical test fills a mesh with the corners of Box124, starts from the options built here
// (a cube of the given size centred at the origin), edits a few fields, runs the match in place
// and measures the result with BoxOf. Rejected runs are judged by a return value of 0 and by
// points that must still hold their starting coordinates. Point and normal arrays are also passed
// directly to the matching routines, with a scale and an offset or with a scale alone.
MatchSizeOptions Centred(float size) {
  // The empty braces matter: they zero the centre, anchors, margins and offset, and leave fit mode
  // 0 and axis mask 0, which counts as all three axes.
  MatchSizeOptions o{};
  for (int i = 0; i < 3; ++i) o.target_size[i] = size;
  return o;
}

// The box [0, 1] x [0, 2] x [0, 4] as its eight corners.
void Box124(Geometry* g) {
  std::vector<Vec3> pts;
  // Bits 0, 1 and 2 of k pick the x, y and z side, so point 2 is (0, 2, 0) and point 7 is the far
  // corner (1, 2, 4). Later tests rely on these indices.
  for (int k = 0; k < 8; ++k) pts.push_back({float(k & 1), 2.0f * float(k >> 1 & 1), 4.0f * float(k >> 2 & 1)});
  Mesh_set(g, pts, {});
}

// Starts from an inverted infinite box, which is also what a mesh without points returns. fmin and
// fmax pass over a NaN operand, so a NaN coordinate would not show up in the result.
Bounds BoxOf(const Geometry* g) {
  Bounds b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    b.min = Vec3{std::fmin(b.min.x, p.x), std::fmin(b.min.y, p.y), std::fmin(b.min.z, p.z)};
    b.max = Vec3{std::fmax(b.max.x, p.x), std::fmax(b.max.y, p.y), std::fmax(b.max.z, p.z)};
  }
  return b;
}

TEST(deform_MatchSize, ModesOnABoxIntoACube) {
  struct Case {
    uint32_t mode;
    Vec3 size;  // the result's extent
  };
  // 1 x 2 x 4 into 4 x 4 x 4 centred at the origin.
  const Case cases[] = {
      {0, {1, 2, 4}},    // uniform inside: the smallest ratio, 1
      {1, {4, 8, 16}},   // uniform fill: the largest ratio, 4
      {2, {4, 4, 4}},    // per axis
      {3, {1, 2, 4}},    // move only
  };
  // The ratios of target to source are 4, 2 and 1. Mode 0 takes 1 for all axes, mode 1 takes 4,
  // mode 2 uses each axis's own ratio and mode 3 leaves the scale at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Mesh m;
    Box124(m.get());
    MatchSizeOptions o = Centred(4.0f);
    o.fit_mode = c.mode;
    ASSERT_EQ(MeshOps_match_size(m.get(), &o), 1);
    const Bounds b = BoxOf(m.get());
    EXPECT_FLOAT_EQ(b.max.x - b.min.x, c.size.x);
    EXPECT_FLOAT_EQ(b.max.y - b.min.y, c.size.y);
    EXPECT_FLOAT_EQ(b.max.z - b.min.z, c.size.z);
    // Centred on the target centre.
    EXPECT_NEAR(b.max.x + b.min.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b.max.z + b.min.z, 0.0f, 1e-6f);
  }
}

TEST(deform_MatchSize, AnchorsMarginAndOffset) {
  // The source's minimum corner lands on the inset target's maximum side.
  Mesh m;
  Box124(m.get());
  MatchSizeOptions o = Centred(10.0f);
  // A margin of 1 on both sides leaves a room of 10 - 2 = 8 around centre 1, so the room's maximum
  // side is at 1 + 4 = 5 before the offset.
  for (int i = 0; i < 3; ++i) {
    o.target_center[i] = 1.0f;
    o.source_anchor[i] = -1.0f;
    o.target_anchor[i] = 1.0f;
    o.margin[i] = 1.0f;
    o.extra_offset[i] = 0.5f;
  }
  o.fit_mode = 3;
  ASSERT_EQ(MeshOps_match_size(m.get(), &o), 1);
  const Bounds b = BoxOf(m.get());
  // centre 1 + room 8 / 2 + offset 0.5.
  EXPECT_FLOAT_EQ(b.min.x, 5.5f);
  EXPECT_FLOAT_EQ(b.min.y, 5.5f);
  EXPECT_FLOAT_EQ(b.min.z, 5.5f);
  // Room 0 on every axis collapses every point onto the anchor point.
  Mesh c;
  Box124(c.get());
  MatchSizeOptions z = Centred(2.0f);
  // The margins use up the whole size, 2 - 2 * 1 = 0. That is the largest margin still accepted,
  // and the scale becomes 0 rather than the call failing.
  for (int i = 0; i < 3; ++i) z.margin[i] = 1.0f;
  ASSERT_EQ(MeshOps_match_size(c.get(), &z), 1);
  const Bounds cb = BoxOf(c.get());
  // Exact equality holds because a zero scale leaves only the same offset for all points.
  EXPECT_EQ(cb.min.x, cb.max.x);
  EXPECT_EQ(cb.min.z, cb.max.z);
}

TEST(deform_MatchSize, AxisMaskZeroIsAllAndUnmaskedAxesOnlyShift) {
  Mesh a, b;
  Box124(a.get());
  Box124(b.get());
  MatchSizeOptions o = Centred(3.0f);
  o.fit_mode = 2;
  o.axis_mask = 0;
  ASSERT_EQ(MeshOps_match_size(a.get(), &o), 1);
  o.axis_mask = 7;
  ASSERT_EQ(MeshOps_match_size(b.get(), &o), 1);
  for (uint64_t i = 0; i < 8; ++i) {
    EXPECT_EQ(a->positions.x.data[i], b->positions.x.data[i]);
    EXPECT_EQ(a->positions.y.data[i], b->positions.y.data[i]);
    EXPECT_EQ(a->positions.z.data[i], b->positions.z.data[i]);
  }
  // Only y fitted: x and z just take the extra offset.
  Mesh y;
  Box124(y.get());
  // Bit 1 selects y, which is stretched from 2 to 3. The masked-out x keeps its range [0, 1] and
  // is shifted by 2 to [2, 3]; z is not even centred and stays [0, 4].
  o.axis_mask = 2;
  o.extra_offset[0] = 2.0f;
  ASSERT_EQ(MeshOps_match_size(y.get(), &o), 1);
  const Bounds yb = BoxOf(y.get());
  EXPECT_FLOAT_EQ(yb.min.x, 2.0f);
  EXPECT_FLOAT_EQ(yb.max.x, 3.0f);
  EXPECT_FLOAT_EQ(yb.max.z, 4.0f);
  EXPECT_FLOAT_EQ(yb.max.y - yb.min.y, 3.0f);
}

TEST(deform_MatchSize, FlatAxisTakesTheUniformFactor) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);  // 2 x 1 on z = 0
  // Mode 0 takes the smaller of 4 / 2 and 4 / 1, so the grid becomes 4 x 2. The zero extent in z
  // has no usable ratio and must not influence that choice, yet z is still moved to its target
  // centre.
  MatchSizeOptions o = Centred(4.0f);
  o.target_center[2] = 3.0f;
  ASSERT_EQ(MeshOps_match_size(m.get(), &o), 1);
  const Bounds b = BoxOf(m.get());
  EXPECT_FLOAT_EQ(b.max.x - b.min.x, 4.0f);
  EXPECT_FLOAT_EQ(b.max.y - b.min.y, 2.0f);
  EXPECT_FLOAT_EQ(b.min.z, 3.0f);
}

TEST(deform_MatchSize, InvalidOptionsFailWithNothingMoved) {
  struct Case {
    const char* name;
    void (*edit)(MatchSizeOptions*);
  };
  // Each edit spoils one field of otherwise valid options, so a failure points at that field's
  // check.
  const Case cases[] = {
      {"mask 8", [](MatchSizeOptions* o) { o->axis_mask = 8; }},
      {"mode 4", [](MatchSizeOptions* o) { o->fit_mode = 4; }},
      {"margin above half the size, unmasked axis",
       [](MatchSizeOptions* o) {
         // Only x is fitted, but a z margin of 2.5 exceeds half of 4, so the checks have to cover
         // unmasked axes too.
         o->axis_mask = 1;
         o->margin[2] = 2.5f;
       }},
      {"negative size", [](MatchSizeOptions* o) { o->target_size[1] = -1.0f; }},
      {"anchor beyond 1", [](MatchSizeOptions* o) { o->source_anchor[0] = 1.5f; }},
      {"NaN offset", [](MatchSizeOptions* o) { o->extra_offset[1] = std::numeric_limits<float>::quiet_NaN(); }},
      {"infinite centre", [](MatchSizeOptions* o) { o->target_center[0] = INFINITY; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    Box124(m.get());
    MatchSizeOptions o = Centred(4.0f);
    c.edit(&o);
    EXPECT_EQ(MeshOps_match_size(m.get(), &o), 0);
    // With valid options corner 7 would go from (1, 2, 4) to (0.5, 1, 2), so unchanged values show
    // that nothing was written.
    EXPECT_EQ(m->positions.z.data[7], 4.0f);
    EXPECT_EQ(m->positions.x.data[7], 1.0f);
  }
  Mesh m;
  Box124(m.get());
  EXPECT_EQ(MeshOps_match_size(m.get(), nullptr), 0);
  EXPECT_EQ(MeshOps_match_size(nullptr, nullptr), 0);
  // An empty mesh: valid options succeed, invalid ones still fail.
  Mesh empty;
  MatchSizeOptions o = Centred(1.0f);
  EXPECT_EQ(MeshOps_match_size(empty.get(), &o), 1);
  o.fit_mode = 4;
  EXPECT_EQ(MeshOps_match_size(empty.get(), &o), 0);
}

TEST(deform_MatchSize, ANaNPointFailsWithNothingMoved) {
  // Big enough for the parallel passes.
  constexpr uint64_t kPoints = 200000;
  std::vector<float> x(kPoints), y(kPoints), z(kPoints);
  VectorArray p;
  VectorArray_init(&p);
  ASSERT_TRUE(VectorArray_resize(&p, kPoints));
  for (uint64_t i = 0; i < kPoints; ++i) {
    p.x.data[i] = static_cast<float>(i);
    p.y.data[i] = 1.0f;
    p.z.data[i] = -1.0f;
  }
  // Placing the NaN near the end catches an implementation that writes points while it is still
  // checking: the x values before it would already have changed.
  p.y.data[kPoints - 3] = std::numeric_limits<float>::quiet_NaN();
  const float s[3] = {2, 2, 2}, t[3] = {1, 1, 1};
  EXPECT_EQ(MatchSize_apply(&p, s, t), 0);
  for (uint64_t i = 0; i < kPoints; ++i) ASSERT_EQ(p.x.data[i], static_cast<float>(i));
  // A result that overflows fails the same way.
  p.y.data[kPoints - 3] = 3e38f;
  // 3e38 is finite, but 3e38 * 2 + 1 exceeds the float range, so checking the input alone is not
  // enough.
  EXPECT_EQ(MatchSize_apply(&p, s, t), 0);
  EXPECT_EQ(p.x.data[5], 5.0f);
  // With the bad value replaced the same call succeeds, and point 5 moves to 5 * 2 + 1 = 11.
  p.y.data[kPoints - 3] = 1.0f;
  EXPECT_EQ(MatchSize_apply(&p, s, t), 1);
  EXPECT_EQ(p.x.data[5], 11.0f);
  VectorArray_free(&p);
  // Through the mesh as well.
  Mesh m;
  Box124(m.get());
  m->positions.y.data[2] = std::numeric_limits<float>::quiet_NaN();
  MatchSizeOptions o = Centred(4.0f);
  EXPECT_EQ(MeshOps_match_size(m.get(), &o), 0);
  EXPECT_EQ(m->positions.z.data[7], 4.0f);
}

TEST(deform_MatchSize, NormalsFollowTheCofactor) {
  VectorArray n;
  VectorArray_init(&n);
  ASSERT_TRUE(VectorArray_resize(&n, 3));
  VectorArray_set(&n, 0, Vec3{0, 0.6f, 0.8f});
  VectorArray_set(&n, 1, Vec3{1, 0, 0});
  VectorArray_set(&n, 2, Vec3{0, 1, 0});
  // A uniform scale keeps directions, and the exact comparison below means the stored value must
  // not pick up rounding from a renormalisation.
  const float uniform[3] = {2, 2, 2};
  ASSERT_EQ(MatchSize_transform_normals(&n, uniform), 1);
  EXPECT_EQ(n.y.data[0], 0.6f);
  // The cofactors of scale (1, 1, 2) are (2, 2, 1), so (0, 0.6, 0.8) becomes (0, 1.2, 0.8) before
  // it is normalised.
  const float stretch[3] = {1, 1, 2};
  ASSERT_EQ(MatchSize_transform_normals(&n, stretch), 1);
  const float l = std::sqrt(1.2f * 1.2f + 0.8f * 0.8f);
  EXPECT_NEAR(n.y.data[0], 1.2f / l, 1e-6f);
  EXPECT_NEAR(n.z.data[0], 0.8f / l, 1e-6f);
  // Here the cofactors are (1, 0, 0): the x normal survives, while the y normal becomes a zero
  // vector that cannot be normalised.
  const float flat[3] = {0, 1, 1};
  ASSERT_EQ(MatchSize_transform_normals(&n, flat), 1);
  EXPECT_EQ(n.x.data[1], 1.0f);
  // y's transform vanishes: it keeps its value.
  EXPECT_EQ(n.y.data[2], 1.0f);
  EXPECT_EQ(n.x.data[2], 0.0f);
  VectorArray_free(&n);
}

TEST(deform_MatchSize, WorkerCountDoesNotChangeTheResult) {
  Mesh a, b;
  Rng rng(3);
  std::vector<Vec3> pts(150000);
  for (auto& p : pts) p = Vec3{rng.uniform(-3, 3), rng.uniform(0, 1), rng.uniform(5, 6)};
  Mesh_set(a.get(), pts, {});
  Mesh_set(b.get(), pts, {});
  MatchSizeOptions o = Centred(2.0f);
  o.fit_mode = 1;
  ASSERT_EQ(MeshOps_match_size(a.get(), &o), 1);
  // The previous setting is kept and put back after the second run, so later tests run with the
  // mode they expect.
  const int32_t old = Parallel_set_serial(1);
  ASSERT_EQ(MeshOps_match_size(b.get(), &o), 1);
  Parallel_set_serial(old);
  for (uint64_t i = 0; i < pts.size(); ++i) ASSERT_EQ(a->positions.x.data[i], b->positions.x.data[i]);
}

}  // namespace
}  // namespace brim::test
