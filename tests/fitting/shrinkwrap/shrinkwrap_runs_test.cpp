// Whole driver runs: the same bits on one worker and on the pool, and every
// heap allocation of a run refused in turn.
#include <gtest/gtest.h>

#include "fitting/fitting_fixtures.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// The moving mesh of each mode: a strap for mode 3 is a band; mode 4 here
// stands for mode 3 on a sphere (the hull wrap).
void Build_mesh(Geometry* g, int which) {
  if (which == 3) {
    test::Mesh_set(g, test::Strap(
                          40,
                          [](uint32_t k) {
                            const float a = 6.2831853f * k / 40;
                            return Vec3{3.0f * std::cos(a), 2.5f * std::sin(a), 0.1f};
                          },
                          Vec3{0, 0, 0.2f}));
    return;
  }
  test::Mesh_uv_sphere(g, 30, 40, 2.2f);
}

// The sweep's hull case takes a target of fewer than 256 points: the hull
// builder's capped fit skips steps whose scratch it cannot get, so a
// refused allocation there gives another hull, not a failure.
void Build_target(Geometry* g, bool small = false) {
  test::Mesh_set(g, small ? test::Torus(16, 10, 1.6, 0.5) : test::Torus(48, 24, 1.6, 0.5));
}

int32_t Wrap(Geometry* mesh, Geometry* target, int which) {
  const int mode = which == 4 ? 3 : which;
  return Shrinkwrap_apply(mesh, target, mode, 0.05f, 0.3f, -0.2f, 1.0f, 0);
}

TEST(ShrinkwrapWorkerCount, EveryModeGivesTheSameBits) {
  for (int which = 0; which <= 4; ++which) {
    std::vector<uint32_t> bits[2], normals[2];
    for (int serial = 0; serial < 2; ++serial) {
      const int32_t was = Parallel_set_serial(serial);
      test::Mesh mesh, target;
      Build_mesh(mesh.get(), which);
      Build_target(target.get());
      ASSERT_EQ(Wrap(mesh.get(), target.get(), which), kShrinkwrapDone);
      bits[serial] = test::Bits(&mesh->positions);
      normals[serial] = test::Bits(&mesh->normals);
      Parallel_set_serial(was);
    }
    EXPECT_EQ(bits[0], bits[1]) << "case " << which;
    EXPECT_EQ(normals[0], normals[1]) << "case " << which;
  }
}

// Points beyond the unit cube's edges and corners, on the diagonals there:
// the closest point is the edge or corner itself, at one distance from the
// triangles of two or three faces. Each tie comes after a lead point that
// lies strictly nearest one of those faces, for every one of them in turn,
// and the whole list repeats over several chunks.
std::vector<Vec3> Tied_points() {
  std::vector<Vec3> out;
  const float inner[3] = {0.25f, 0.5f, 0.75f};
  for (int round = 0; round < 3; ++round)
    for (int sx = -1; sx <= 1; ++sx)
      for (int sy = -1; sy <= 1; ++sy)
        for (int sz = -1; sz <= 1; ++sz) {
          const int s[3] = {sx, sy, sz};
          const int outside = (sx != 0) + (sy != 0) + (sz != 0);
          if (outside < 2) continue;
          for (int i = 0; i < (outside == 2 ? 3 : 1); ++i) {
            float tie[3];
            for (int a = 0; a < 3; ++a) tie[a] = s[a] > 0 ? 1.25f : s[a] < 0 ? -0.25f : inner[i];
            for (int lead_axis = 0; lead_axis < 3; ++lead_axis) {
              if (s[lead_axis] == 0) continue;
              float lead[3];
              for (int a = 0; a < 3; ++a)
                lead[a] = a == lead_axis || s[a] == 0 ? tie[a] : s[a] > 0 ? 0.875f : 0.125f;
              out.push_back({lead[0], lead[1], lead[2]});
              out.push_back({tie[0], tie[1], tie[2]});
            }
          }
        }
  return out;
}

// Every point's placement must be what it gets when placed alone, whatever
// precedes it and however the points are spread over the workers.
TEST(ShrinkwrapWorkerCount, ClosestPointTiesGiveEachPointItsOwnAnswer) {
  const std::vector<Vec3> points = Tied_points();
  ASSERT_GT(points.size(), 512u);
  test::Mesh target;
  test::Mesh_set(target.get(), test::TriMesh_cube(0, 1));
  std::vector<uint32_t> alone_bits, alone_normals;
  for (const Vec3& p : points) {
    test::Mesh one;
    test::PolyMesh m;
    m.points = {p};
    test::Mesh_set(one.get(), m);
    ASSERT_EQ(Shrinkwrap_apply(one.get(), target.get(), 0, 0.125f, 0, 0, 0, 0), kShrinkwrapDone);
    for (const auto& b : test::Bits(&one->positions)) alone_bits.push_back(b);
    for (const auto& b : test::Bits(&one->normals)) alone_normals.push_back(b);
  }
  // Bits lists x, then y, then z of all points; the single runs give one
  // point's x, y, z in turn.
  const size_t n = points.size();
  std::vector<uint32_t> want(3 * n), want_normals(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t a = 0; a < 3; ++a) {
      want[a * n + i] = alone_bits[3 * i + a];
      want_normals[a * n + i] = alone_normals[3 * i + a];
    }
  for (int serial = 0; serial < 2; ++serial) {
    const int32_t was = Parallel_set_serial(serial);
    test::Mesh mesh;
    test::PolyMesh m;
    m.points = points;
    test::Mesh_set(mesh.get(), m);
    const int32_t status = Shrinkwrap_apply(mesh.get(), target.get(), 0, 0.125f, 0, 0, 0, 0);
    Parallel_set_serial(was);
    ASSERT_EQ(status, kShrinkwrapDone);
    const std::vector<uint32_t> got = test::Bits(&mesh->positions), got_normals = test::Bits(&mesh->normals);
    size_t differ = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t a = 0; a < 3; ++a)
        if (got[a * n + i] != want[a * n + i] || got_normals[a * n + i] != want_normals[a * n + i]) {
          ++differ;
          break;
        }
    EXPECT_EQ(differ, 0u) << "of " << n << " points, serial " << serial;
  }
}

// Round n refuses the n-th allocation: the run reports it (0) or, when the
// refused block was not needed for the result, returns 1 with the result
// of an unhindered run. Leaks show under the sanitizer build.
TEST(ShrinkwrapAllocFailure, AllocFailure_sweep) {
  for (int which = 0; which <= 4; ++which) {
    test::Mesh want, target0;
    Build_mesh(want.get(), which);
    Build_target(target0.get(), which == 4);
    ASSERT_EQ(Wrap(want.get(), target0.get(), which), kShrinkwrapDone);
    const test::MeshState full = test::MeshState_of(want.get());
    int refused = 0;
    for (uint64_t n = 1;; ++n) {
      test::Mesh mesh, target;
      Build_mesh(mesh.get(), which);
      Build_target(target.get(), which == 4);
      int32_t status;
      bool hit;
      {
        test::HeapFailScope scope(n);
        status = Wrap(mesh.get(), target.get(), which);
        hit = scope.refused();
      }
      if (!hit) {
        EXPECT_EQ(status, kShrinkwrapDone);
        break;
      }
      ++refused;
      if (status == kShrinkwrapDone) {
        EXPECT_EQ(test::MeshState_of(mesh.get()), full)
            << "case " << which << " round " << n << ": "
            << test::MeshState_difference(test::MeshState_of(mesh.get()), full);
      } else {
        EXPECT_EQ(status, kShrinkwrapNoMemory);
      }
      EXPECT_TRUE(test::Mesh_caches_valid(mesh.get()));
    }
    EXPECT_GT(refused, 3) << "case " << which;
  }
}

}  // namespace
}  // namespace brim
