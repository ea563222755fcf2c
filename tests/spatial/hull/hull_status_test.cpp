// Why a hull build gave no hull: the input has none, or memory ran out.
// Callers that fall back to something else for the first must not do so
// for the second, so a refused allocation never reads as "no hull".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "geometry/record/geometry.h"
#include "spatial/hull/hull_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace hulltest {
namespace {

struct Built {
  int ok = 0;
  HullStatus status = kHullBuilt;
  std::vector<P3> vertices;
  std::vector<int32_t> triangles;
  bool operator==(const Built&) const = default;
};

// The points are made by the caller, outside any refusing scope.
Built Build(const Points& p, uint32_t cap, uint32_t flags) {
  VectorArray v;
  IntArray t;
  Built out;
  out.status = kHullBuilt;
  out.ok = ConvexHull_build(&p.v, cap, flags, nullptr, &v, &t, &out.status);
  for (uint64_t i = 0; i < v.x.count; ++i) out.vertices.push_back({v.x.data[i], v.y.data[i], v.z.data[i]});
  out.triangles.assign(t.data, t.data + t.count);
  VectorArray_free(&v);
  PodArray_free(AsPod(&t));
  return out;
}

Built Build_geometry(const Points& p, uint32_t cap) {
  Geometry g;
  Built out;
  out.ok = ConvexHull_to_geometry(&p.v, cap, &g, &out.status);
  for (uint64_t i = 0; i < g.positions.x.count; ++i)
    out.vertices.push_back({g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]});
  out.triangles.assign(g.corner_points.data, g.corner_points.data + g.corner_points.count);
  Geometry_free(&g);
  return out;
}

TEST(HullStatus, InputsWithoutAHullSaySoAndHullsSayBuilt) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<P3> pts;
    HullStatus want;
  };
  const std::vector<Case> cases = {
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, kHullNoHull},
      {"coplanar", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5f, 0.2f, 1}}, kHullNoHull},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, kHullNoHull},
      {"NaN coordinate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, 0, 0}}, kHullNoHull},
      {"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, kHullBuilt},
      {"ball", Ball(500, 3), kHullBuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points p(c.pts);
    const Built b = Build(p, 0, HULL_SEED_EXTREMES);
    EXPECT_EQ(b.ok, c.want == kHullBuilt);
    EXPECT_EQ(b.status, c.want);
    const Built g = Build_geometry(p, 0);
    EXPECT_EQ(g.ok, c.want == kHullBuilt);
    EXPECT_EQ(g.status, c.want);
  }
  HullStatus status = kHullBuilt;
  VectorArray v;
  IntArray t;
  EXPECT_EQ(ConvexHull_build(nullptr, 0, 0, nullptr, &v, &t, &status), 0);
  EXPECT_EQ(status, kHullNoHull);
}

// Every path of the build (plain, seeded and filtered, capped with its fit,
// direction-sampled), each allocation refused in turn: the round says that
// memory ran out or gives a hull, the unhindered one where no cap is fitted
// (the capped fit stops early, with a hull that still encloses, when it
// is refused memory).
TEST(HullStatus, RefusedAllocationsSayOutOfMemory) {
  struct Case {
    const char* name;
    std::vector<P3> pts;
    uint32_t cap, flags;
    bool geometry;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"plain", Ball(300, 5), 0, 0, false, true},
      {"seeded and filtered", Ball(6000, 6), 0, HULL_SEED_EXTREMES, false, true},
      {"capped and fitted", Sphere(2000, 7), 12, 0, false, false},
      {"sampled", Ball(40000, 8), 16, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE, false, false},
      {"as a mesh", Ball(300, 9), 0, 0, true, true},
      {"as a capped mesh", Ball(300, 10), 20, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Points p(c.pts);
    auto run = [&] { return c.geometry ? Build_geometry(p, c.cap) : Build(p, c.cap, c.flags); };
    Built want;
    {
      test::HeapFailScope none(0);
      want = run();
    }
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(want.status, kHullBuilt);
    bool refused = true;
    for (uint64_t n = 1; refused; ++n) {
      Built got;
      {
        test::HeapFailScope scope(n);
        got = run();
        refused = scope.refused();
      }
      if (got.ok) {
        ASSERT_EQ(got.status, kHullBuilt) << "allocation " << n << " refused";
        if (c.exact) ASSERT_TRUE(got == want) << "allocation " << n << " refused";
      } else {
        ASSERT_EQ(got.status, kHullOutOfMemory) << "allocation " << n << " refused";
        ASSERT_TRUE(refused) << "allocation " << n;
      }
    }
  }
}

}  // namespace
}  // namespace hulltest
}  // namespace brim
