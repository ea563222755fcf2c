// The relaxation: the closed-form pair and listed cases, damping and the
// half-radius cap, coincident instances, no-op arguments, the surface form,
// a numpy Jacobi oracle, worker counts and the revisions of failed runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/relax/instancing_relax.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using test::TestSet;

// Owns an index list for the length of a test; the relax calls receive a pointer to the array
// inside, so it must outlive them.
struct IntList {
  IntArray a{};
  explicit IntList(std::vector<int32_t> v = {}) {
    for (int32_t x : v) (void)IntArray_push(&a, x);
  }
  ~IntList() { PodArray_free(AsPod(&a)); }
};

// Resizes the set and overwrites the positions, leaving the other arrays at their defaults. Tests
// read the starting revisions after this call, not before.
void Place(TestSet& set, const std::vector<Vec3>& pts) {
  Instancing_resize(set.get(), pts.size());
  for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_set(&set->points.positions, i, pts[i]);
}

Vec3 At(TestSet& set, uint64_t i) { return VectorArray_get(&set->points.positions, i); }

// A tolerance of 0 demands exact equality.
void Expect_near(Vec3 a, Vec3 b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Relax, PairHalfApartEndsOneApart) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
  ASSERT_EQ(Instancing_relax(set.get(), 1.0f, 1, 1.0f, nullptr), 1);
  // The gap is 0.5 and the radius 1, so the pair is 0.5 short. Both may move, and each takes half:
  // 0 - 0.25 and 0.5 + 0.25.
  Expect_near(At(set, 0), {-0.25f, 0, 0});
  Expect_near(At(set, 1), {0.75f, 0, 0});
}

TEST(Relax, OnlyTheListedInstanceMoves) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
  // Listing an index twice must not push it twice.
  IntList list({0, 0});
  ASSERT_EQ(Instancing_relax(set.get(), 1.0f, 1, 1.0f, &list.a), 1);
  // The unlisted neighbour stays fixed, so instance 0 makes up the whole shortfall of 0.5 alone.
  Expect_near(At(set, 0), {-0.5f, 0, 0});
  Expect_near(At(set, 1), {0.5f, 0, 0});
}

TEST(Relax, HalfStrengthDampsBySharedNeighbours) {
  // One neighbour: the full push.
  TestSet one;
  Place(one, {{0, 0, 0}, {0.6f, 0, 0}});
  IntList first({0});
  ASSERT_EQ(Instancing_relax(one.get(), 1.0f, 1, 0.5f, &first.a), 1);
  // The gap of 0.6 is 0.4 short, and with a single neighbour the strength of 0.5 does not reduce
  // the push.
  Expect_near(At(one, 0), {-0.4f, 0, 0});
  // Two fixed neighbours: 0.375 of the summed push (-0.5, -0.2, 0).
  TestSet two;
  Place(two, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.8f, 0}});
  ASSERT_EQ(Instancing_relax(two.get(), 1.0f, 1, 0.5f, &first.a), 1);
  Expect_near(At(two, 0), {-0.1875f, -0.075f, 0});
}

TEST(Relax, StepsAreCappedAtHalfTheRadius) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.05f, 0, 0}});
  IntList first({0});
  ASSERT_EQ(Instancing_relax(set.get(), 1.0f, 1, 1.0f, &first.a), 1);
  // The shortfall is 0.95, but one step may be at most 0.5 at radius 1, so the instance stops at
  // -0.5.
  Expect_near(At(set, 0), {-0.5f, 0, 0});
}

TEST(Relax, SpreadSetsDoNotMoveButReadAsChanged) {
  TestSet set;
  // The closest pair is exactly one radius apart, which leaves no shortfall to push out.
  Place(set, {{0, 0, 0}, {1, 0, 0}, {0, 1.5f, 0}});
  const uint64_t pos = set->points.positions_revision, obj = set->objects_revision;
  const uint64_t orient = set->points.orientation_revision;
  ASSERT_EQ(Instancing_relax(set.get(), 1.0f, 5, 1.0f, nullptr), 1);
  Expect_near(At(set, 1), {1, 0, 0}, 0);
  EXPECT_NE(set->points.positions_revision, pos);
  EXPECT_NE(set->objects_revision, obj);
  // Without a surface no normals are written, so the orientation revision stays.
  EXPECT_EQ(set->points.orientation_revision, orient);
}

TEST(Relax, NothingToDoLeavesRevisionsAlone) {
  struct Case {
    float radius;
    int32_t passes;
    float strength;
  };
  // A radius, pass count or strength that is zero or negative, or a radius that is not a number,
  // counts as success with nothing to do: the result is 1, not 0.
  for (Case c : {Case{0, 1, 1}, Case{-1, 1, 1}, Case{1, 0, 1}, Case{1, 1, 0}, Case{1, 1, -2}, Case{NAN, 1, 1}}) {
    TestSet set;
    Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
    const uint64_t pos = set->points.positions_revision;
    EXPECT_EQ(Instancing_relax(set.get(), c.radius, c.passes, c.strength, nullptr), 1);
    EXPECT_EQ(set->points.positions_revision, pos);
    EXPECT_EQ(At(set, 1).x, 0.5f);
  }
}

TEST(Relax, BadArgumentsFailUnchanged) {
  TestSet set;
  Place(set, {{0, 0, 0}, {0.5f, 0, 0}});
  const uint64_t pos = set->points.positions_revision;
  // The index equals the count, the first value out of range.
  IntList at_count({2});
  EXPECT_EQ(Instancing_relax(set.get(), 1.0f, 1, 1.0f, &at_count.a), 0);
  EXPECT_EQ(Instancing_relax(nullptr, 1.0f, 1, 1.0f, nullptr), 0);
  // A mesh without faces offers no surface to put the points on.
  test::Mesh empty;
  EXPECT_EQ(Instancing_relax_on_surface(set.get(), 1.0f, 1, 1.0f, empty.get(), nullptr), 0);
  // Checked once after all the calls, so none of them may have left a trace.
  EXPECT_EQ(set->points.positions_revision, pos);
  EXPECT_EQ(At(set, 1).x, 0.5f);
}

// Flattens the positions to x, y, z per instance, so two sets can be compared bit for bit with one
// expression.
std::vector<float> Coords(TestSet& set) {
  std::vector<float> out;
  for (uint64_t i = 0; i < set->points.count; ++i) {
    const Vec3 p = At(set, i);
    out.insert(out.end(), {p.x, p.y, p.z});
  }
  return out;
}

TEST(Relax, CoincidentInstancesSeparateAlikeEveryRun) {
  std::vector<float> first;
  for (int run = 0; run < 3; ++run) {
    TestSet set;
    // Points in the same place have no direction between them, so one has to be made up. It must
    // differ enough to part all six pairs and still be the same in each run.
    Place(set, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    ASSERT_EQ(Instancing_relax(set.get(), 1.0f, 1, 1.0f, nullptr), 1);
    const std::vector<float> got = Coords(set);
    if (run == 0) {
      first = got;
      for (uint64_t i = 0; i < 4; ++i)
        for (uint64_t j = i + 1; j < 4; ++j) {
          const Vec3 a = At(set, i), b = At(set, j);
          EXPECT_GT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 1e-3f) << i << " " << j;
        }
    }
    EXPECT_EQ(got, first);
  }
  // The hashed directions are of unit length.
  for (uint64_t i = 0; i < 5; ++i)
    for (uint64_t k = 0; k < 5; ++k) {
      float a[3];
      // The direction depends on the two indices alone; equal indices are tried as well.
      Relax_coincident_direction(i, k, a);
      EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0f, 1e-6f);
    }
}

// Random points in a cube with the given side. The seed makes them repeatable with one standard
// library, but the distribution's output may differ between libraries, so tests should compare
// results with each other and not with fixed numbers. The braces guarantee that x, y and z are
// drawn in that order.
std::vector<Vec3> Crowd(size_t n, float side, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, side);
  std::vector<Vec3> pts;
  for (size_t i = 0; i < n; ++i) pts.push_back({u(rng), u(rng), u(rng)});
  return pts;
}

TEST(Relax, WorkerCountDoesNotChangeTheResult) {
  // About 11.6 points per unit of volume, so a ball of radius 0.5 holds about six neighbours and
  // many pushes interact.
  const std::vector<Vec3> pts = Crowd(20000, 12, 5);
  TestSet a, b;
  Place(a, pts);
  Place(b, pts);
  ASSERT_EQ(Instancing_relax(a.get(), 0.5f, 6, 0.8f, nullptr), 1);
  const int32_t old = Parallel_set_serial(1);
  ASSERT_EQ(Instancing_relax(b.get(), 0.5f, 6, 0.8f, nullptr), 1);
  Parallel_set_serial(old);
  // Exact equality: even the order in which pushes are summed must not depend on the number of
  // workers.
  EXPECT_EQ(Coords(a), Coords(b));
}

TEST(Relax, TinyRadiusOverAWideSpreadGrowsItsCells) {
  TestSet set;
  // The spread is 2e6 and the radius 1e-6, so cells as small as the radius would need 2e12 steps
  // along one axis. With larger cells the last two points, 1e-7 apart, must still find each other;
  // each should move by about 4.5e-7.
  Place(set, {{-1e6f, 0, 0}, {1e6f, 1e6f, 1e6f}, {0, 0, 0}, {1e-7f, 0, 0}});
  ASSERT_EQ(Instancing_relax(set.get(), 1e-6f, 1, 1.0f, nullptr), 1);
  EXPECT_LT(At(set, 2).x, 0.0f);
  EXPECT_GT(At(set, 3).x, 1e-7f);
}

// A square of side 20 in the plane y = 0, facing +y.
void Floor(test::Mesh& m) {
  // The corners run counter-clockwise seen from above, which makes the normal point to +y.
  test::Mesh_set(m.get(), {{-10, 0, 10}, {10, 0, 10}, {10, 0, -10}, {-10, 0, -10}}, {{0, 1, 2, 3}});
}

TEST(Relax, SurfaceFormStaysOnTheSurface) {
  test::Mesh floor;
  Floor(floor);
  TestSet set;
  std::vector<Vec3> pts = Crowd(200, 3, 8);
  // Heights from 0.7 to 1.0, so a listed point has to be brought down to the floor at y = 0.
  for (Vec3& p : pts) p.y = 0.7f + p.y * 0.1f;
  Place(set, pts);
  IntList listed;
  // The even indices are listed; the odd ones must keep their place.
  for (int32_t i = 0; i < 200; i += 2) (void)IntArray_push(&listed.a, i);
  ASSERT_EQ(Instancing_relax_on_surface(set.get(), 0.5f, 8, 1.0f, floor.get(), &listed.a), 1);
  float spread = 0;
  for (uint64_t i = 0; i < 200; ++i) {
    const Vec3 p = At(set, i);
    if (i % 2) {
      EXPECT_EQ(p.x, pts[i].x);  // not listed: untouched, off the surface
      EXPECT_EQ(p.y, pts[i].y);
      continue;
    }
    EXPECT_NEAR(p.y, 0.0f, 1e-6f) << i;
    const Vec3 nrm = VectorArray_get(&set->points.normals, i);
    // The normal is taken from the surface; either sign passes.
    EXPECT_NEAR(std::fabs(nrm.y), 1.0f, 1e-6f) << i;
    spread += std::fabs(p.x - pts[i].x) + std::fabs(p.z - pts[i].z);
  }
  // The points did not merely drop: they also slid sideways to make room.
  EXPECT_GT(spread, 1.0f);
}

// Every failure after the first write must still advance the revisions:
// each allocation of a surface run is made to fail in turn.
TEST(Relax, FailuresAfterWritingAdvanceTheRevisions) {
  test::Mesh floor;
  Floor(floor);
  const std::vector<Vec3> pts = {{0, 1, 0}, {0.2f, 1, 0}, {3, 2, 0}};
  // With a single worker the allocations come in the same order on each run, so the nth one is
  // well defined.
  const int32_t old = Parallel_set_serial(1);
  int failed_after_write = 0;
  // The bound of 400 is a backstop; the loop normally ends at the break below.
  for (uint64_t nth = 1; nth < 400; ++nth) {
    TestSet set;
    Place(set, pts);
    const uint64_t pos = set->points.positions_revision;
    // Warm the surface's cache so its own allocations do not count.
    ClosestHit h;
    ASSERT_EQ(Geometry_closest_point(floor.get(), &pts[0].x, -1, -1, &h), 1);
    Heap_fail_nth(nth);
    const int ok = Instancing_relax_on_surface(set.get(), 0.5f, 3, 1.0f, floor.get(), nullptr);
    // Must be read before the next line disarms the failure. Still pending means the run made
    // fewer than nth allocations, so it has to succeed and there is nothing further to try.
    const bool pending = Heap_fail_pending() != 0;
    Heap_fail_nth(0);
    if (pending) {
      ASSERT_EQ(ok, 1);
      break;
    }
    // All three points start above the floor, so any point written back to the surface differs
    // from this list.
    const bool moved = Coords(set) != std::vector<float>{0, 1, 0, 0.2f, 1, 0, 3, 2, 0};
    if (!ok && moved) {
      ++failed_after_write;
      EXPECT_NE(set->points.positions_revision, pos) << nth;
    }
    // The other half of the rule: a run that moved nothing leaves the revision alone.
    if (!moved) {
      EXPECT_EQ(set->points.positions_revision, pos) << nth;
    }
  }
  Parallel_set_serial(old);
  // Makes sure the case was really met, as otherwise the loop could pass without testing it.
  EXPECT_GT(failed_after_write, 0);
}

#ifdef BRIM_PYTHON
// numpy's all-pairs push from the same float32 positions, one pass.
std::vector<Vec3> Numpy_pass(const std::vector<Vec3>& pts, const std::vector<uint8_t>& movable, float radius,
                             float strength) {
  const size_t n = pts.size();
  const std::string in = ::brim::test::Temp_path("relax_jacobi_in.bin"), out = ::brim::test::Temp_path("relax_jacobi_out.bin");
  {
    std::ofstream f(in, std::ios::binary);
    // The input is n positions of three floats followed by n bytes, 1 for an instance that may
    // move; the script has to read the same layout.
    f.write(reinterpret_cast<const char*>(pts.data()), static_cast<std::streamsize>(n * sizeof(Vec3)));
    f.write(reinterpret_cast<const char*>(movable.data()), static_cast<std::streamsize>(n));
  }
  char args[64];
  // Nine significant digits are enough to carry a float through text unchanged.
  std::snprintf(args, sizeof args, " %.9g 1 %.9g", radius, strength);
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/relax/relax_jacobi.py " + in + " " + out + args;
  std::vector<Vec3> want(n);
  // An empty result makes the caller's size check fail, so a script that did not run cannot pass
  // for a match.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(n * sizeof(Vec3)));
  std::remove(in.c_str());
  std::remove(out.c_str());
  // A file that is too short sets the stream's error state and also gives an empty result.
  return f.good() ? want : std::vector<Vec3>{};
}

// Pairs pushed apart land at the radius itself, where one rounding decides
// whether they still count as neighbours; so every pass is compared from
// the same positions, and the ten-pass call must equal ten single passes.
TEST(Relax, TenPassesMatchANumpyJacobiPush) {
  const size_t n = 2000;
  const float radius = 0.7f, strength = 0.9f;
  std::vector<Vec3> pts = Crowd(n, 9, 13);
  std::vector<uint8_t> movable(n);
  IntList listed;
  for (size_t i = 0; i < n; ++i) {
    // Every third instance is fixed. The bytes for the script and the list for the call must
    // describe the same choice.
    movable[i] = i % 3 != 0;
    if (movable[i]) (void)IntArray_push(&listed.a, static_cast<int32_t>(i));
  }
  TestSet whole;
  Place(whole, pts);
  ASSERT_EQ(Instancing_relax(whole.get(), radius, 10, strength, &listed.a), 1);
  float moved = 0;
  for (int pass = 0; pass < 10; ++pass) {
    SCOPED_TRACE(pass);
    const std::vector<Vec3> want = Numpy_pass(pts, movable, radius, strength);
    ASSERT_EQ(want.size(), n);
    TestSet set;
    Place(set, pts);
    ASSERT_EQ(Instancing_relax(set.get(), radius, 1, strength, &listed.a), 1);
    float worst = 0;
    for (size_t i = 0; i < n; ++i) {
      const Vec3 p = At(set, i);
      // The largest error in any coordinate during this pass.
      worst = std::max({worst, std::fabs(p.x - want[i].x), std::fabs(p.y - want[i].y), std::fabs(p.z - want[i].z)});
      moved = std::max(moved, std::fabs(p.x - pts[i].x));
      // The next pass starts from this result and not from numpy's, so rounding differences do not
      // build up between the two.
      pts[i] = p;
    }
    EXPECT_LT(worst, 1e-5f);
  }
  // Guards against a match in which neither side moved anything.
  EXPECT_GT(moved, 0.01f);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 p = At(whole, i);
    // Exact equality shows that a pass depends on the positions alone and that nothing else is
    // carried from one to the next.
    ASSERT_EQ(p.x, pts[i].x) << i;
    ASSERT_EQ(p.y, pts[i].y) << i;
    ASSERT_EQ(p.z, pts[i].z) << i;
  }
}
#endif

}  // namespace
}  // namespace brim
