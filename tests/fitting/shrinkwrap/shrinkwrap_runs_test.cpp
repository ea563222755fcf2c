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
