// The mesh scene: caching by key, the run region, running areas (Heron's
// formula in double as the oracle), the height grid's size rules and its
// rebuild on a turned up vector, the base-mesh append and the way back to
// caller space (points by M^-1, normals by the transpose, in double).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/run/cable_run.h"
#include "cables/scene/cable_scene.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
  // Triangles given as point triples.
  void triangles(const std::vector<std::array<float, 9>>& tris) {
    for (const auto& t : tris) {
      if (g.face_offsets.count == 0) {
        EXPECT_TRUE(IntArray_push(&g.face_offsets, 0));
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(IntArray_push(&g.corner_points, int32_t(g.positions.count)));
        EXPECT_TRUE(VectorArray_push(&g.positions, Vec3{t[3 * k], t[3 * k + 1], t[3 * k + 2]}));
      }
      EXPECT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
    }
  }
};

struct Core {
  CableBuilderCore* c = CableBuilderCore_create();
  ~Core() { CableBuilderCore_destroy(c); }
};

std::vector<std::array<float, 9>> Strip(int n, float y = 0) {
  std::vector<std::array<float, 9>> t;
  for (int i = 0; i < n; ++i) t.push_back({float(i), y, 0, float(i + 1), y, 0, float(i), y, 1});
  return t;
}

TEST(CableScene, RebuildsOnlyWhenTheKeyChanges) {
  Core core;
  Mesh run;
  run.triangles(Strip(10));
  Mesh faceless;
  const Geometry* runs[3] = {&run.g, nullptr, &faceless.g};
  ASSERT_EQ(CableBuilder_set_meshes(core.c, runs, 3, nullptr, 0), 1);
  EXPECT_EQ(core.c->run_triangles, 10u);  // NULL and faceless meshes skipped
  ASSERT_EQ(CableBuilder_prepare_meshes(core.c, 0, 6.0f), 1);
  ASSERT_EQ(core.c->scene.triangle_count, 10u);
  core.c->area_sums.data[0] = -5.0f;  // a mark a rebuild would wipe
  ASSERT_EQ(CableBuilder_prepare_meshes(core.c, 0, 6.0f), 1);
  EXPECT_EQ(core.c->area_sums.data[0], -5.0f);
  // The base length counts only with a base shape.
  ASSERT_EQ(CableBuilder_prepare_meshes(core.c, 0, 7.0f), 1);
  EXPECT_EQ(core.c->area_sums.data[0], -5.0f);
  ASSERT_EQ(CableBuilder_set_meshes(core.c, runs, 1, nullptr, 0), 1);  // the same meshes again
  ASSERT_EQ(CableBuilder_prepare_meshes(core.c, 0, 6.0f), 1);
  EXPECT_NEAR(core.c->area_sums.data[0], 0.5, 1e-7);
  EXPECT_NE(CableBuilder_scene_key(1, 12, 6.0f), CableBuilder_scene_key(1, 12, 6.5f));
  EXPECT_NE(CableBuilder_scene_key(1, 0, 6.0f), 0u);
}

TEST(CableScene, RunRegionLeadsAndTheBaseMeshJoinsIt) {
  Core core;
  Mesh run, other;
  run.triangles(Strip(10));
  other.triangles(Strip(3, 5.0f));
  const Geometry* r[1] = {&run.g};
  const Geometry* o[1] = {&other.g};
  ASSERT_EQ(CableBuilder_set_meshes(core.c, r, 1, o, 1), 1);
  ASSERT_EQ(CableBuilder_prepare_meshes(core.c, 12, 6.0f), 1);
  const CableMeshScene& s = core.c->scene;
  EXPECT_EQ(s.run_triangles, 14u);             // 10 + 2 x 2
  EXPECT_EQ(s.triangle_count, 10u + 24u + 3u);  // run, base mesh, other
  EXPECT_EQ(s.point_count, 30u + 9u + 48u);  // the caller's points, then the base mesh's
  EXPECT_EQ(s.has_area, 1);
  EXPECT_FLOAT_EQ(s.run_area, s.area_sums[13]);
  // The second group's triangles come last; its points follow the first's.
  EXPECT_EQ(s.corners[3 * 34], 30);
  EXPECT_EQ(s.corners[3 * 10], 39);  // the base mesh's first triangle
  EXPECT_EQ(s.corners[3 * 14], 39 + 8);  // its third quad
}

TEST(CableScene, RunningAreasBoundsAndNonFiniteTriangles) {
  VectorArray p;
  VectorArray_init(&p);
  const float pts[][3] = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {1, 1, 1}, {2, 5, -1}, {NAN, 0, 0}};
  for (auto& q : pts) ASSERT_TRUE(VectorArray_push(&p, Vec3{q[0], q[1], q[2]}));
  IntArray c{};
  for (int i : {0, 1, 2, 1, 3, 4, 0, 5, 1, 0, 1, 9, 2, 3, 4}) ASSERT_TRUE(IntArray_push(&c, i));
  FloatArray sums{};
  float lo[3], hi[3];
  ASSERT_EQ(CableBuilder_mesh_bounds_areas(&p, &c, &sums, lo, hi), 1);
  auto heron = [&](int a, int b, int d) {
    auto len = [&](int i, int j) {
      return std::sqrt(std::pow(double(pts[i][0]) - pts[j][0], 2) + std::pow(double(pts[i][1]) - pts[j][1], 2) +
                       std::pow(double(pts[i][2]) - pts[j][2], 2));
    };
    const double x = len(a, b), y = len(b, d), z = len(d, a), s = 0.5 * (x + y + z);
    return std::sqrt(std::max(0.0, s * (s - x) * (s - y) * (s - z)));
  };
  // The NaN triangle and the one with index 9 add nothing.
  const double expect[5] = {heron(0, 1, 2), heron(0, 1, 2) + heron(1, 3, 4), 0, 0, 0};
  const double third = expect[1], last = third + heron(2, 3, 4);
  ASSERT_EQ(sums.count, 5u);
  EXPECT_NEAR(sums.data[0], expect[0], 1e-6);
  EXPECT_NEAR(sums.data[1], expect[1], 1e-5);
  EXPECT_NEAR(sums.data[2], third, 1e-5);
  EXPECT_NEAR(sums.data[3], third, 1e-5);
  EXPECT_NEAR(sums.data[4], last, 1e-5);
  PodArray_free(AsPod(&sums));
  PodArray_free(AsPod(&c));
  VectorArray_free(&p);
}

TEST(CableScene, HeightGridSizes) {
  struct Case {
    std::vector<std::array<float, 9>> tris;
    uint32_t columns, rows;
    float cell;
  };
  const Case cases[] = {
      // Seen along y, u runs along -z and v along -x: the larger extent sets the cell.
      {{{0, 0, 0, 1000, 0, 0, 0, 2, 500}}, 129, 257, 1000.0f / 256},
      {{{2, 3, 4, 2, 3, 4, 2, 3, 4}}, 1, 1, 0.02f},                    // one spot
      {{{0, 0, 0, 1, 0, 0, 0, 0, 1}}, 51, 51, 0.02f},                  // small scenes keep the 0.02 floor
  };
  for (const Case& k : cases) {
    Mesh m;
    m.triangles(k.tris);
    FloatArray cells{};
    CableMeshScene scene{};
    const float up[3] = {0, 1, 0};
    ASSERT_EQ(CableBuilder_build_height_grid(&m.g.positions, &m.g.corner_points, up, &cells, &scene), 1);
    EXPECT_EQ(scene.columns, k.columns);
    EXPECT_EQ(scene.rows, k.rows);
    EXPECT_FLOAT_EQ(scene.cell, k.cell);
    ASSERT_NE(scene.grid, nullptr);
    EXPECT_EQ(cells.count, uint64_t(k.columns) * k.rows);
    PodArray_free(AsPod(&cells));
  }
  // A NaN point: no grid, and no failure.
  Mesh bad;
  bad.triangles({{0, 0, 0, 1, 0, 0, NAN, 0, 1}});
  FloatArray cells{};
  CableMeshScene scene{};
  const float up[3] = {0, 1, 0};
  EXPECT_EQ(CableBuilder_build_height_grid(&bad.g.positions, &bad.g.corner_points, up, &cells, &scene), 1);
  EXPECT_EQ(scene.grid, nullptr);
  EXPECT_EQ(scene.columns, 0u);
  PodArray_free(AsPod(&cells));
}

// Cells hold the highest top of the triangles over them, lowest float
// elsewhere: two separate triangles at heights 1 and 3 along z-up.
TEST(CableScene, HeightGridHoldsTheHighestTop) {
  Mesh m;
  m.triangles({{0, 0, 1, 0.01f, 0, 1, 0, 0.01f, 1}, {1, 1, 3, 1.01f, 1, 3, 1, 1.01f, 3}});
  FloatArray cells{};
  CableMeshScene scene{};
  const float up[3] = {0, 0, 2};
  ASSERT_EQ(CableBuilder_build_height_grid(&m.g.positions, &m.g.corner_points, up, &cells, &scene), 1);
  float top = -INFINITY;
  uint64_t lowest = 0, ones = 0;
  for (uint64_t i = 0; i < cells.count; ++i) {
    top = std::max(top, cells.data[i]);
    lowest += cells.data[i] == -3.4028235e38f;
    ones += cells.data[i] == 1.0f;
  }
  EXPECT_EQ(top, 3.0f);
  EXPECT_GE(ones, 1u);
  EXPECT_GT(lowest, cells.count / 2);
  EXPECT_EQ(scene.grid_up[2], 1.0f);
  PodArray_free(AsPod(&cells));
}

TEST(CableScene, GridFollowsTheUpVectorInRuns) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  Mesh run;
  run.triangles(Strip(4));
  const Geometry* r[1] = {&run.g};
  ASSERT_EQ(CableBuilder_set_meshes(b->core, r, 1, nullptr, 0), 1);
  CableRunArgs args{0, 0, 0, 1};
  ASSERT_EQ(CableBuilder_run(b->core, "", &args, &b->output), 1);
  EXPECT_EQ(b->output.base_generated, 0);  // meshes make the base shape idle
  ASSERT_NE(b->core->scene.grid, nullptr);
  b->core->grid_cells.data[0] = 42.0f;
  ASSERT_EQ(CableBuilder_run(b->core, "", &args, &b->output), 1);
  EXPECT_EQ(b->core->grid_cells.data[0], 42.0f);
  const float tilt_small[3] = {0.0001f, 1, 0}, tilt_large[3] = {0.2f, 1, 0};
  CableBuilder_set_space(b->core, nullptr, tilt_small);
  ASSERT_EQ(CableBuilder_run(b->core, "", &args, &b->output), 1);
  EXPECT_EQ(b->core->grid_cells.data[0], 42.0f);
  CableBuilder_set_space(b->core, nullptr, tilt_large);
  ASSERT_EQ(CableBuilder_run(b->core, "", &args, &b->output), 1);
  EXPECT_NE(b->core->grid_cells.data[0], 42.0f);
  CableBuilder_release(b);
}

TEST(CableScene, BaseShapeNineRunsThePostAlone) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  CableRunArgs args{0, 0, 0, 1};
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=9", &args, &b->output), 1);
  EXPECT_EQ(b->output.strands.positions.count, 0u);
  EXPECT_EQ(b->output.mesh_faces, 6u);
  EXPECT_EQ(b->output.mesh_points, 24u);
  EXPECT_EQ(b->output.slot_mask, 8u);  // slot 3
  EXPECT_FALSE(b->output.tube.has_colors);
  EXPECT_EQ(b->core->scene.run_triangles, 12u);
  CableBuilder_release(b);
}

TEST(CableScene, AppendingTheBaseMesh) {
  Mesh base;
  uint32_t runs = 0;
  ASSERT_EQ(CableBuilder_base_mesh(10, 2.0f, &base.g, &runs), 1);
  const float colour[3] = {0.25f, 0.5f, 0.75f};
  // Onto an empty tube mesh: a copy, no colour.
  Mesh empty;
  ASSERT_EQ(CableBuilder_append_base_mesh(&empty.g, &base.g, colour), 1);
  EXPECT_EQ(empty.g.positions.count, 24u);
  EXPECT_FALSE(empty.g.has_colors);
  // Onto a coloured tube mesh of one triangle with slot 7.
  Mesh tube;
  tube.triangles({{0, 0, 0, 1, 0, 0, 0, 1, 0}});
  ASSERT_TRUE(VectorArray_resize_fill(&tube.g.normals, 3, Vec3{0, 0, 1}));
  ASSERT_TRUE(VectorArray_resize_fill(&tube.g.uvs, 3, Vec3{0, 0, 0}));
  ASSERT_TRUE(VectorArray_resize_fill(&tube.g.colors, 3, Vec3{1, 0, 0}));
  tube.g.has_normals = tube.g.has_uvs = tube.g.has_colors = 1;
  AttributeEntry* e = AttributeTable_add(&tube.g.attributes, "material_slot", kAttributeInt64, kGeometryDomainFace, 1, 1);
  ASSERT_NE(e, nullptr);
  static_cast<int64_t*>(e->data)[0] = 7;
  ASSERT_EQ(CableBuilder_append_base_mesh(&tube.g, &base.g, colour), 1);
  ASSERT_EQ(tube.g.positions.count, 27u);
  ASSERT_EQ(tube.g.face_offsets.count, 8u);
  EXPECT_EQ(tube.g.face_offsets.data[7], 3 + 24);
  EXPECT_EQ(tube.g.corner_points.data[3], 3);
  EXPECT_EQ(tube.g.colors.x.data[2], 1.0f);
  EXPECT_EQ(tube.g.colors.y.data[26], 0.5f);
  EXPECT_EQ(tube.g.positions.x.data[3], base.g.positions.x.data[0]);
  const AttributeEntry* s = Geometry_find_attribute(&tube.g, "material_slot", kGeometryDomainFace);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->count, 7u);
  EXPECT_EQ(static_cast<const int64_t*>(s->data)[0], 7);
  for (int f = 1; f < 7; ++f) EXPECT_EQ(static_cast<const int64_t*>(s->data)[f], 3);
}

TEST(CableScene, TubeMeshBackThroughAScaledTurnedMovedSpace) {
  Core core;
  // Column-major: turn about y by 30 degrees, scale (2, 3, 0.5), move (1, -2, 4).
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  const double R[3][3] = {{c * 2, 0, s * 0.5}, {0, 3, 0}, {-s * 2, 0, c * 0.5}};  // row r, column k
  float m[16] = {};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m[4 * k + r] = float(R[r][k]);
  m[12] = 1, m[13] = -2, m[14] = 4, m[15] = 1;
  const float up[3] = {0, 1, 0};
  CableBuilder_set_space(core.c, m, up);
  Mesh tube;
  tube.triangles({{1, 2, 3, -4, 5, 0.5f, 7, -1, 2}});
  ASSERT_TRUE(VectorArray_resize(&tube.g.normals, 3));
  const float n[3][3] = {{0, 0, 1}, {0.6f, 0.8f, 0}, {1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    tube.g.normals.x.data[i] = n[i][0], tube.g.normals.y.data[i] = n[i][1], tube.g.normals.z.data[i] = n[i][2];
  tube.g.has_normals = 1;
  std::vector<std::array<double, 3>> before;
  for (int i = 0; i < 3; ++i)
    before.push_back({tube.g.positions.x.data[i], tube.g.positions.y.data[i], tube.g.positions.z.data[i]});
  CableBuilder_output_to_caller_space(core.c, &tube.g);
  for (int i = 0; i < 3; ++i) {
    // Mapping the result forward again gives the builder-space point.
    const double q[3] = {tube.g.positions.x.data[i], tube.g.positions.y.data[i], tube.g.positions.z.data[i]};
    for (int r = 0; r < 3; ++r) {
      const double f = R[r][0] * q[0] + R[r][1] * q[1] + R[r][2] * q[2] + m[12 + r];
      EXPECT_NEAR(f, before[i][r], 1e-4) << i << " " << r;
    }
    // Normals by the transpose of the upper 3x3, renormalised.
    double t[3], len = 0;
    for (int r = 0; r < 3; ++r) {
      t[r] = R[0][r] * n[i][0] + R[1][r] * n[i][1] + R[2][r] * n[i][2];
      len += t[r] * t[r];
    }
    len = std::sqrt(len);
    EXPECT_NEAR(tube.g.normals.x.data[i], t[0] / len, 1e-6) << i;
    EXPECT_NEAR(tube.g.normals.y.data[i], t[1] / len, 1e-6) << i;
    EXPECT_NEAR(tube.g.normals.z.data[i], t[2] / len, 1e-6) << i;
  }
}

}  // namespace
}  // namespace brim

#include "curves/handle/curves_handle.h"
#include "geometry/hash/geometry_hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// A run over a caller mesh and over the shape-12 walls: strands and tube
// mesh come out byte for byte the same on one worker and on the pool.
TEST(CableScene, WorkerCountLeavesRunsAlone) {
  uint64_t strands[2], tubes[2];
  for (int serial = 0; serial < 2; ++serial) {
    const int32_t was = Parallel_set_serial(serial);
    CableBuilder* b = CableBuilder_create();
    ASSERT_NE(b, nullptr);
    CableRunArgs args{0, 0, 0.25f, 3};
    ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=12; base_length=4; sides=6 12", &args, &b->output), 1);
    strands[serial] = Curves_hash(&b->output.strands);
    tubes[serial] = Geometry_hash(&b->output.tube);
    EXPECT_GT(b->output.mesh_faces, 12u);  // the run's tube and the walls
    CableBuilder_release(b);
    Parallel_set_serial(was);
  }
  EXPECT_EQ(strands[0], strands[1]);
  EXPECT_EQ(tubes[0], tubes[1]);
}

}  // namespace
}  // namespace brim

#include "support/alloc_failure.h"

namespace brim {
namespace {

// Setting meshes fails as a whole: a refused allocation leaves no mesh at
// all, never half a set; prepare after it builds an empty scene.
TEST(CableScene, SetMeshesFailsAsAWhole) {
  Mesh a, b;
  a.triangles(Strip(6));
  b.triangles(Strip(4, 2.0f));
  const Geometry* run[1] = {&a.g};
  const Geometry* other[1] = {&b.g};
  uint64_t refusals = 0;
  for (uint64_t n = 1; n < 200; ++n) {
    Core core;
    int ok = 0;
    bool refused = false;
    {
      test::HeapFailScope scope(n);
      ok = CableBuilder_set_meshes(core.c, run, 1, other, 1);
      refused = scope.refused();
    }
    if (!refused) {
      EXPECT_EQ(ok, 1);
      break;
    }
    ++refusals;
    if (ok) {
      EXPECT_EQ(core.c->mesh_corners.count, 30u) << n;
    } else {
      EXPECT_EQ(core.c->mesh_points.count, 0u) << n;
      EXPECT_EQ(core.c->mesh_corners.count, 0u) << n;
      EXPECT_EQ(core.c->run_triangles, 0u) << n;
      EXPECT_EQ(CableBuilder_prepare_meshes(core.c, 0, 1.0f), 1);
      EXPECT_EQ(core.c->scene.has_area, 0);
    }
  }
  EXPECT_GT(refusals, 0u);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A base mesh that cannot be built is left out: the scene still holds the
// caller's triangles and prepare succeeds. Other refusals fail prepare with
// the scene cleared.
TEST(CableScene, AFailedBaseMeshIsLeftOut) {
  Mesh run;
  run.triangles(Strip(10));
  const Geometry* r[1] = {&run.g};
  uint64_t left_out = 0;
  for (uint64_t n = 1; n < 400; ++n) {
    Core core;
    ASSERT_EQ(CableBuilder_set_meshes(core.c, r, 1, nullptr, 0), 1);
    int ok = 0;
    bool refused = false;
    {
      test::HeapFailScope scope(n);
      ok = CableBuilder_prepare_meshes(core.c, 12, 6.0f);
      refused = scope.refused();
    }
    if (!refused) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(core.c->scene.run_triangles, 14u);
      break;
    }
    if (!ok) {
      EXPECT_EQ(core.c->scene_key, 0u) << n;
      EXPECT_EQ(core.c->scene.triangle_count, 0u) << n;
    } else if (core.c->base_mesh.positions.count == 0) {
      ++left_out;
      EXPECT_EQ(core.c->scene.triangle_count, 10u) << n;
      EXPECT_EQ(core.c->scene.run_triangles, 10u) << n;
    }
  }
  EXPECT_GT(left_out, 0u);
}

}  // namespace
}  // namespace brim
