// The boolean export's fixture table on the solid kernel, in a process of
// its own that chose it (ctest foundation.solid_adapter_export): closed
// results whose volumes match the exact kernel's, and equal results on one
// worker and on the pool. Without BRIM_TEST_BOOLEAN=solid_export the tests
// skip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "foundation/exact/boolean_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "runtime/parallel/parallel.h"

namespace gbx::test {
namespace {

bool Started() {
  const char* v = std::getenv("BRIM_TEST_BOOLEAN");
  return v && std::string(v) == "solid_export";
}

struct SolidCase {
  const char* name;
  std::function<PolyMesh()> a, b;
};

// Operands in general position: no two faces of A and B share a plane.
const SolidCase kCases[] = {
    {"CubesOverlapping", [] { return Box({0, 0, 0}, {2, 2, 2}); }, [] { return Box({1, 1, 1}, {3, 3, 3}); }},
    {"CubesNested", [] { return Box({0, 0, 0}, {3, 3, 3}); }, [] { return Box({1, 1, 1}, {2, 2, 2}); }},
    {"CubesDisjoint", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({2, 2, 2}, {3, 3, 3}); }},
    {"SpheresOverlapping", [] { return TriBall({0, 0, 0}, 1.0); }, [] { return TriBall({0.7f, 0.3f, 0.2f}, 0.8); }},
    {"SphereInsideCube", [] { return Box({-2, -2, -2}, {2, 2, 2}); }, [] { return TriBall({0.1f, 0, 0}, 1.0); }},
    {"TorusThroughCube", [] { return Torus({0, 0, 0}, 1.0, 0.3); }, [] { return Box({0.5f, -0.5f, -1}, {2, 0.5f, 1}); }},
    {"CylinderThroughSphere", [] { return Cylinder({0, 0, -2}, 0.4, 4.0); }, [] { return TriBall({0, 0, 0}, 1.0); }},
};

class SolidAdapterExport : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SolidAdapterExport, ClosedResultsWithTheExactKernelsVolumes) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  ASSERT_EQ(brim::Boolean_kernel_from_env(), 1);
  const SolidCase& c = GetParam();
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), c.a());
  brim::test::Mesh_set(b.get(), c.b());
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  const brim::Geometry* two[2] = {a.get(), b.get()};
  const int32_t ops[2] = {0, 0};
  brim::BooleanResult exact[3];
  for (auto& r : exact) brim::Boolean_result_init(&r);
  ASSERT_EQ(exact_boolean(two, ops, 2, 1, &o, exact), 1);
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(::testing::Message() << "operation " << op);
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0) << (e.r.message ? e.r.message : "");
    const EdgeCounts edges = CountEdges(e.g());
    EXPECT_EQ(edges.open, 0);
    EXPECT_EQ(edges.unmatched_direction, 0);
    EXPECT_EQ(edges.nonmanifold, 0);
    const double want = MeshVolume(&exact[op].geometry);
    EXPECT_NEAR(MeshVolume(e.g()), want, 1e-6 * std::max(1.0, std::fabs(want)));
  }
  for (auto& r : exact) brim::Boolean_result_free(&r);
}

TEST_P(SolidAdapterExport, OneWorkerAndThePoolAgreeWorkerCount) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  const SolidCase& c = GetParam();
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), c.a());
  brim::test::Mesh_set(b.get(), c.b());
  for (int op = 0; op < 3; ++op) {
    Evaluated pooled(a.get(), b.get(), op);
    const int32_t old = brim::Parallel_set_serial(1);
    Evaluated serial(a.get(), b.get(), op);
    brim::Parallel_set_serial(old);
    const brim::Geometry *x = pooled.g(), *y = serial.g();
    ASSERT_EQ(brim::Geometry_point_count(x), brim::Geometry_point_count(y));
    ASSERT_EQ(brim::Geometry_corner_count(x), brim::Geometry_corner_count(y));
    for (uint64_t i = 0; i < brim::Geometry_point_count(x); ++i) {
      ASSERT_EQ(x->positions.x.data[i], y->positions.x.data[i]);
      ASSERT_EQ(x->positions.y.data[i], y->positions.y.data[i]);
      ASSERT_EQ(x->positions.z.data[i], y->positions.z.data[i]);
    }
    for (uint64_t k = 0; k < brim::Geometry_corner_count(x); ++k)
      ASSERT_EQ(x->corner_points.data[k], y->corner_points.data[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(Solids, SolidAdapterExport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gbx::test
