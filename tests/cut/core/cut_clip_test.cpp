// Clip and weld on small hand-made triangles, area and interval invariants
// on a sphere, and equal output for any number of participants.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "cut/clip/cut_clip.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {
namespace {

constexpr float kM = FLT_MAX;

struct ClipRun {
  Mesh out;
  std::vector<uint64_t> keys;
  uint64_t new_points = 0;
  int ok = 0;
  int over = 0;
};

// Clips every face of g (triangles) along the x axis; with `keys` every
// triangle is its own source face, so a key tells face and interval.
void RunClip(Geometry* g, const std::vector<CutInterval>& iv, ClipRun* run, bool parallel, float eps = 1e-6f,
             bool keys = true) {
  const uint64_t n = Geometry_point_count(g);
  const uint64_t tris = Geometry_face_count(g);
  std::vector<float> proj(n);
  for (uint64_t i = 0; i < n; ++i) proj[i] = g->positions.x.data[i];
  std::vector<int32_t> faces(tris);
  for (uint64_t t = 0; t < tris; ++t) faces[t] = static_cast<int32_t>(t);
  std::atomic<uint64_t> ct{0}, cp{0};
  std::atomic<uint32_t> over{0};
  const uint32_t buffers = parallel ? Parallel_thread_count() : 1;
  std::vector<ClipBuffer> b(buffers);
  for (auto& x : b) ClipBuffer_init(&x);
  ClipContext c{};
  c.triangles = g->corner_points.data;
  c.source_faces = keys ? faces.data() : nullptr;
  c.x = g->positions.x.data;
  c.y = g->positions.y.data;
  c.z = g->positions.z.data;
  c.projection = proj.data();
  c.normals = &g->normals;
  c.normal_mode = kCutNormalsNone;
  c.point_count = n;
  c.intervals = iv.data();
  c.interval_count = iv.size();
  c.epsilon = eps;
  c.base = static_cast<uint32_t>(n);
  c.buffers = b.data();
  c.buffer_count = buffers;
  c.committed_triangles = &ct;
  c.committed_points = &cp;
  c.over_limit = &over;
  c.corner_limit = PlanarCut_corner_limit();
  if (parallel) {
    Parallel_for(0, tris, 1024, &PlanarCut_clip_body, &c);
  } else {
    PlanarCut_clip_body(&c, 0, 0, tris);
  }
  run->over = over.load() != 0;
  ClipBuffer m;
  run->ok = PlanarCut_merge_clips(b.data(), buffers, n, 0, 0, keys, &m);
  if (run->ok) {
    run->new_points = m.new_point_count;
    if (keys) run->keys.assign(m.keys, m.keys + m.triangle_count);
    run->ok = PlanarCut_assemble(run->out.get(), g, m.new_positions, m.new_tags, nullptr, nullptr, nullptr,
                                 kCutNormalsNone, m.new_point_count, m.triangles, m.triangle_count);
  }
  ClipBuffer_free(&m);
  for (auto& x : b) ClipBuffer_free(&x);
}

double TriangleArea(const Geometry* g, uint64_t t) {
  const int32_t* c = g->corner_points.data + g->face_offsets.data[t];
  const Vec3 a = VectorArray_get(&g->positions, c[0]), b = VectorArray_get(&g->positions, c[1]),
             d = VectorArray_get(&g->positions, c[2]);
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
}

uint32_t IntervalOf(uint64_t key) { return static_cast<uint32_t>(key); }

TEST(CutClip, TriangleInAJoinedPlaneGoesToTheLowerInterval) {
  Mesh g;
  Mesh_set(g.get(), {{0.5f, 0, 0}, {0.5f, 1, 0}, {0.5f, 0, 1}}, {{0, 1, 2}});
  ClipRun r;
  RunClip(g.get(), {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}, &r, false);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(IntervalOf(r.keys[0]), 0u);
  EXPECT_EQ(r.new_points, 0u);
}

TEST(CutClip, VertexTouchingAGapBoundIsCopiedWhole) {
  Mesh g;
  Mesh_set(g.get(), {{0.45f, 0, 0}, {0.1f, 1, 0}, {0.1f, 0, 1}}, {{0, 1, 2}});
  ClipRun r;
  RunClip(g.get(), {{-kM, 0.45f, 0, 1, 0}, {0.55f, kM, 1, 0, 0}}, &r, false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.new_points, 0u);
  EXPECT_EQ(Geometry_point_count(r.out.get()), 3u);
  EXPECT_EQ(r.out->positions.x.data[0], 0.45f);
}

TEST(CutClip, PointOnThePlaneIsReused) {
  // Vertex 0 lies on the cut; only the opposite edge gets a new point, and
  // both sides share it.
  Mesh g;
  Mesh_set(g.get(), {{0.5f, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}});
  ClipRun r;
  RunClip(g.get(), {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}, &r, false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Geometry_face_count(r.out.get()), 2u);
  EXPECT_EQ(Geometry_point_count(r.out.get()), 4u);
  EXPECT_EQ(r.new_points, 2u);  // one per side, welded into one
  const Vec3 p = VectorArray_get(&r.out->positions, 3);
  EXPECT_FLOAT_EQ(p.x, 0.5f);
  EXPECT_FLOAT_EQ(p.y, 1.0f);
}

TEST(CutClip, ThreeIntervalsShareTheirCutPoints) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}}, {{0, 1, 2}});
  ClipRun r;
  RunClip(g.get(), {{-kM, 0.25f, 0, 0, 0}, {0.25f, 0.75f, 0, 0, 1}, {0.75f, kM, 0, 0, 1}}, &r, false);
  ASSERT_TRUE(r.ok);
  std::vector<int> per(3, 0);
  for (uint64_t k : r.keys) per[IntervalOf(k)]++;
  EXPECT_GT(per[0], 0);
  EXPECT_GT(per[1], 0);
  EXPECT_GT(per[2], 0);
  // Two crossings on each cut, welded across it: 3 input + 4 cut points.
  EXPECT_EQ(Geometry_point_count(r.out.get()), 7u);
  double area = 0;
  for (uint64_t t = 0; t < Geometry_face_count(r.out.get()); ++t) area += TriangleArea(r.out.get(), t);
  EXPECT_NEAR(area, 0.5, 1e-6);
}

TEST(CutClip, NeighboursWeldTheirSharedEdgeCrossing) {
  // Two triangles share the edge (0, 1), which the cut crosses; crossings
  // of the same edge at two cut values stay two points.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}, {0, 1, 3}});
  ClipRun one, two;
  RunClip(g.get(), {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}, &one, false);
  ASSERT_TRUE(one.ok);
  // Cut points: the shared diagonal once, the edges (0,2) and (1,3) once each.
  EXPECT_EQ(Geometry_point_count(one.out.get()), 4u + 3u);
  RunClip(g.get(), {{-kM, 0.25f, 0, 0, 0}, {0.25f, 0.75f, 0, 0, 1}, {0.75f, kM, 0, 0, 1}}, &two, false);
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(Geometry_point_count(two.out.get()), 4u + 6u);
}

TEST(CutClip, SlabGivesAtMostAPentagonAndGapsDropPoints) {
  // A triangle whose lowest corner lies below the slab and the two others
  // inside it leaves a quad; one whose corners straddle both bounds leaves
  // a pentagon, fanned into three triangles.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0.5f, 0}, {0.5f, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  ClipRun r;
  RunClip(g.get(), {{0.3f, 0.7f, 1, 1, 0}}, &r, false);
  ASSERT_TRUE(r.ok);
  EXPECT_LE(Geometry_face_count(r.out.get()), 3u);
  EXPECT_GE(Geometry_face_count(r.out.get()), 2u);
  // Points outside the slab and the unused point 3 are gone.
  for (uint64_t p = 0; p < Geometry_point_count(r.out.get()); ++p) {
    EXPECT_GE(r.out->positions.x.data[p], 0.3f - 1e-6f);
    EXPECT_LE(r.out->positions.x.data[p], 0.7f + 1e-6f);
  }
  // Brute-force area of the strip 0.3 <= x <= 0.7 of the triangle, by
  // sampling a fine grid.
  double inside = 0;
  const int kN = 2000;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      const double x = (i + 0.5) / kN, y = (j + 0.5) / kN;
      auto side = [&](double ax, double ay, double bx, double by) { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
      const bool in = side(0, 0, 1, 0.5) >= 0 && side(1, 0.5, 0.5, 1) >= 0 && side(0.5, 1, 0, 0) >= 0;
      if (in && x >= 0.3 && x <= 0.7) inside += 1.0 / (double(kN) * kN);
    }
  }
  double area = 0;
  for (uint64_t t = 0; t < Geometry_face_count(r.out.get()); ++t) area += TriangleArea(r.out.get(), t);
  EXPECT_NEAR(area, inside, 2e-3);
}

TEST(CutClip, SphereSplitKeepsAreaAndIntervals) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
  double area = 0;
  for (uint64_t t = 0; t < Geometry_face_count(g.get()); ++t) area += TriangleArea(g.get(), t);
  std::vector<CutInterval> iv = {{-kM, -0.3f, 0, 0, 0}, {-0.3f, 0.1f, 0, 0, 1}, {0.1f, 0.6f, 0, 0, 1},
                                 {0.6f, kM, 0, 0, 1}};
  ClipRun r;
  RunClip(g.get(), iv, &r, false);
  ASSERT_TRUE(r.ok);
  double out = 0;
  for (uint64_t t = 0; t < Geometry_face_count(r.out.get()); ++t) {
    out += TriangleArea(r.out.get(), t);
    const CutInterval& I = iv[IntervalOf(r.keys[t])];
    for (int k = 0; k < 3; ++k) {
      const float x = r.out->positions.x.data[r.out->corner_points.data[3 * t + k]];
      EXPECT_GE(x, I.lo - 1e-5f);
      EXPECT_LE(x, I.hi + 1e-5f);
    }
  }
  EXPECT_NEAR(out, area, 1e-4 * area);
}

TEST(CutClip, OutputIsTheSameForAnyWorkerCount) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(64, 96, 1.0));
  ASSERT_GT(Geometry_face_count(g.get()), 4096u);
  std::vector<CutInterval> iv;
  iv.push_back({-kM, -0.9f, 0, 1, 0});
  for (int k = 0; k < 9; ++k) iv.push_back({-0.85f + 0.2f * k, -0.75f + 0.2f * k, 1, 1, 0});
  ClipRun serial, par;
  const int32_t was = Parallel_set_serial(1);
  RunClip(g.get(), iv, &serial, true);
  Parallel_set_serial(was);
  RunClip(g.get(), iv, &par, true);
  ASSERT_TRUE(serial.ok);
  ASSERT_TRUE(par.ok);
  EXPECT_EQ(MeshState_of(serial.out.get()), MeshState_of(par.out.get()));
  EXPECT_EQ(serial.keys, par.keys);
}

TEST(CutClip, RefusedBufferFailsTheMerge) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}}, {{0, 1, 2}});
  for (uint64_t nth = 1; nth < 12; ++nth) {
    ClipRun r;
    Heap_fail_nth(nth);
    RunClip(g.get(), {{-kM, 0.5f, 0, 0, 0}, {0.5f, kM, 0, 0, 1}}, &r, false);
    const bool pending = Heap_fail_pending();
    Heap_fail_nth(0);
    if (pending) {
      EXPECT_TRUE(r.ok);
      break;
    }
    // A refused allocation either fails the run or leaves the full result.
    if (r.ok) EXPECT_EQ(Geometry_face_count(r.out.get()), 2u);
  }
}

}  // namespace
}  // namespace brim::test
