// The unfold operation: charts from "uv_seam", the analytic switch on a
// cylinder (its closed-form rectangle) and off (the solve), a chart that no
// layout flattens keeping every old UV, the empty mesh, and the same UVs
// whatever the worker count.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "uv/ops/uv_ops.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

using test::kPi;

// "uv_seam" on both corners of every edge between points of column `col`
// of a wrapped tube of `cols` columns.
void Seam_column(Geometry* g, uint32_t cols, uint32_t col) {
  AttributeEntry* e = Geometry_ensure_attribute(g, "uv_seam", int(kAttributeInt64), int(kGeometryDomainCorner));
  ASSERT_NE(e, nullptr);
  int64_t* s = static_cast<int64_t*>(e->data);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      const int32_t n = c + 1 < off[f + 1] ? c + 1 : off[f];
      s[c] = (uint32_t(cp[c]) % cols == col && uint32_t(cp[n]) % cols == col) ? 1 : 0;
    }
  }
}

struct Box {
  double u0 = DBL_MAX, u1 = -DBL_MAX, v0 = DBL_MAX, v1 = -DBL_MAX;
};
Box Uv_box(const Geometry* g) {
  Box b;
  for (uint64_t i = 0; i < g->uvs.x.count; ++i) {
    b.u0 = std::fmin(b.u0, g->uvs.x.data[i]), b.u1 = std::fmax(b.u1, g->uvs.x.data[i]);
    b.v0 = std::fmin(b.v0, g->uvs.y.data[i]), b.v1 = std::fmax(b.v1, g->uvs.y.data[i]);
  }
  return b;
}

double Corner_uv_area2(const Geometry* g, uint64_t f) {
  const int32_t* off = g->face_offsets.data;
  double s = 0;
  for (int32_t c = off[f]; c < off[f + 1]; ++c) {
    const int32_t n = c + 1 < off[f + 1] ? c + 1 : off[f];
    s += double(g->uvs.x.data[c]) * g->uvs.y.data[n] - double(g->uvs.x.data[n]) * g->uvs.y.data[c];
  }
  return s;
}

TEST(UvUnfold, CylinderWithAnalyticOnAndOff) {
  const double r = 1.25, h = 3.0;
  for (const int analytic : {1, 0}) {
    test::Mesh g;
    test::Tube(g.get(), 32, 8, 2 * kPi, true, r, r, h);
    Seam_column(g.get(), 32, 7);
    ASSERT_EQ(Uv_unfold(g.get(), 0, analytic), 1) << analytic;
    ASSERT_EQ(g->uvs.x.count, g->corner_points.count);
    EXPECT_EQ(g->has_uvs, 1);
    for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) EXPECT_GT(Corner_uv_area2(g.get(), f), 0) << f;
    const Box b = Uv_box(g.get());
    if (analytic) {
      // Unrolled exactly: circumference by height.
      EXPECT_NEAR(b.u1 - b.u0, 2 * kPi * r, 1e-5);
      EXPECT_NEAR(b.v1 - b.v0, h, 1e-5);
    } else {
      // The conformal solve of a cut cylinder is a rectangle of the same
      // proportions, at some scale and turn: the longer side over the
      // shorter one matches.
      const double w = b.u1 - b.u0, t = b.v1 - b.v0;
      EXPECT_NEAR(std::fmax(w, t) / std::fmin(w, t), 2 * kPi * r / h, 0.02 * 2 * kPi * r / h);
    }
  }
}

// Two parts: a grid that solves and a closed sphere that nothing flattens
// without seams (analytic off). The unfold fails and keeps the old UVs.
TEST(UvUnfold, OneFailedChartKeepsEveryOldUv) {
  test::Mesh g;
  {
    test::Mesh grid, sphere;
    test::Mesh_grid(grid.get(), 4, 4, false);
    test::Mesh_uv_sphere(sphere.get(), 6, 8, 1.0f);
    std::vector<Vec3> p;
    test::FaceList f;
    for (Geometry* part : {grid.get(), sphere.get()}) {
      const uint32_t base = uint32_t(p.size());
      for (uint64_t i = 0; i < part->positions.x.count; ++i) {
        Vec3 q = VectorArray_get(&part->positions, i);
        q.x += base ? 10.0f : 0.0f;
        p.push_back(q);
      }
      for (auto face : test::Mesh_faces(part)) {
        for (auto& k : face) k += base;
        f.push_back(face);
      }
    }
    test::Mesh_set(g.get(), p, f);
  }
  // Old UVs: one continuous value per point, so no seams come from them.
  std::vector<std::pair<float, float>> uv;
  for (uint64_t c = 0; c < g->corner_points.count; ++c)
    uv.push_back({0.01f * float(g->corner_points.data[c]), 0.5f});
  VectorArray a;
  VectorArray_init(&a);
  ASSERT_TRUE(VectorArray_resize_fill(&a, uv.size(), Vec3{0, 0, 0}));
  for (size_t i = 0; i < uv.size(); ++i) a.x.data[i] = uv[i].first, a.y.data[i] = uv[i].second;
  VectorArray_free(&g->uvs);
  g->uvs = a;
  g->has_uvs = 1;
  EXPECT_EQ(Uv_unfold(g.get(), 0, 0), 0);
  for (size_t i = 0; i < uv.size(); ++i) {
    ASSERT_EQ(g->uvs.x.data[i], uv[i].first);
    ASSERT_EQ(g->uvs.y.data[i], uv[i].second);
  }
  // With the analytic switch the sphere is laid out exactly and all is done.
  EXPECT_EQ(Uv_unfold(g.get(), 0, 1), 1);
}

TEST(UvUnfold, EmptyMeshFails) {
  test::Mesh g;
  EXPECT_EQ(Uv_unfold(g.get(), 0, 1), 0);
}

// Many charts over 4096 faces: the parallel chart loop gives the serial UVs.
TEST(UvUnfold, WorkerCountSameUvs) {
  const auto run = [](int serial) {
    test::Mesh g;
    test::Height_grid_strips(g.get());
    Parallel_set_serial(serial);
    EXPECT_EQ(Uv_unfold(g.get(), 0, 0), 1);
    Parallel_set_serial(0);
    std::vector<float> out(g->uvs.x.data, g->uvs.x.data + g->uvs.x.count);
    out.insert(out.end(), g->uvs.y.data, g->uvs.y.data + g->uvs.y.count);
    return out;
  };
  const std::vector<float> a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
