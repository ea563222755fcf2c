// Binning and block processing: every block a triangle reaches is binned,
// darts per unit of true area do not depend on the tilt, and the growable
// buffers keep their contents.
#include <gtest/gtest.h>

#include <set>

#include "mps_fixture.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using namespace mpstest;

// Random points on every triangle fall in blocks the triangle was binned to.
TEST(MpsBlock, TrianglesAreBinnedToEveryBlockTheyReach) {
  Mesh tilted;
  tilted.name = "tilted triangles";
  tilted.Tri(tilted.Add(0, 0, 0), tilted.Add(9, 1, 4), tilted.Add(2, 8, 7));
  tilted.Tri(tilted.Add(1, 1, 1), tilted.Add(1.2, 7, 1.1), tilted.Add(1.1, 1.3, 8));  // nearly x = const
  tilted.Tri(tilted.Add(0, 5, 0), tilted.Add(8, 5.5, 0.2), tilted.Add(4, 5.2, 0.1));  // sliver
  for (const Mesh& m : {tilted, Sphere(12, 24, 3.0), Box(2, 2.0)}) {
    SCOPED_TRACE(m.name);
    State st;
    const MpsInput in = m.Input(0.05f);
    uint64_t count = 0;
    ASSERT_EQ(Mps_run(st.s, &in, &count), 1);
    const MpsState* s = st.s;
    test::Rng rng(99);
    for (uint32_t t = 0; t < m.triangles(); ++t) {
      const uint64_t n = Mps_triangle_blocks(s, t, nullptr, nullptr);
      std::vector<uint64_t> keys(n);
      std::vector<uint32_t> tris(n);
      ASSERT_EQ(Mps_triangle_blocks(s, t, keys.data(), tris.data()), n);
      const std::set<uint64_t> binned(keys.begin(), keys.end());
      ASSERT_EQ(binned.size(), n) << "each block once";
      for (uint32_t v : tris) ASSERT_EQ(v, t);
      const uint32_t* c = &m.idx[3 * t];
      for (int probe = 0; probe < 400; ++probe) {
        double a = rng.uniform_double(), b = rng.uniform_double();
        if (a + b > 1) {
          a = 1 - a;
          b = 1 - b;
        }
        const double w = 1 - a - b;
        const float p[3] = {static_cast<float>(w * m.x[c[0]] + a * m.x[c[1]] + b * m.x[c[2]]),
                            static_cast<float>(w * m.y[c[0]] + a * m.y[c[1]] + b * m.y[c[2]]),
                            static_cast<float>(w * m.z[c[0]] + a * m.z[c[1]] + b * m.z[c[2]])};
        uint64_t k[3];
        for (uint32_t ax = 0; ax < 3; ++ax) k[ax] = static_cast<uint64_t>(Mps_cell_of(s, p[ax], ax)) / s->block_side;
        ASSERT_TRUE(binned.count(Mps_key(k[0], k[1], k[2]))) << "triangle " << t << " probe " << probe;
      }
    }
  }
}

// Strata shrink by the tilt and darts are thinned by it, so a tilted square
// receives as many darts and samples per unit of true area as a flat one.
TEST(MpsBlock, DartDensityPerTrueAreaIgnoresTheTilt) {
  const Result flat = Sample_mesh(Plane(8, 6.0), 0.03f, 17);
  const double flat_darts = static_cast<double>(flat.stats.darts[0]) / 36.0;
  const double flat_samples = static_cast<double>(flat.count) / 36.0;
  for (double tilt : {0.5, 1.0471975512, 1.3}) {  // rho 1.14, 2, 3.7
    SCOPED_TRACE(tilt);
    const Result r = Sample_mesh(Plane(8, 6.0, tilt), 0.03f, 17);
    ASSERT_EQ(r.ok, 1);
    EXPECT_NEAR(static_cast<double>(r.stats.darts[0]) / 36.0 / flat_darts, 1.0, 0.02);
    EXPECT_NEAR(static_cast<double>(r.count) / 36.0 / flat_samples, 1.0, 0.02);
    EXPECT_GT(r.stats.strata[0], flat.stats.strata[0]) << "smaller strata on the tilted square";
  }
}

TEST(MpsBlock, GrowKeepsContentsAndGrowsByHalf) {
  void* buffer = nullptr;
  uint64_t capacity = 0;
  ASSERT_EQ(Mps_grow(&buffer, &capacity, 10, sizeof(uint32_t)), 1);
  EXPECT_EQ(capacity, 64u);
  uint32_t* v = static_cast<uint32_t*>(buffer);
  for (uint32_t i = 0; i < 64; ++i) v[i] = i * 7;
  ASSERT_EQ(Mps_grow(&buffer, &capacity, 65, sizeof(uint32_t)), 1);
  EXPECT_EQ(capacity, 96u);
  ASSERT_EQ(Mps_grow(&buffer, &capacity, 1000, sizeof(uint32_t)), 1);
  EXPECT_EQ(capacity, 1093u);  // 96, 144, 216, 324, 486, 729, 1093
  v = static_cast<uint32_t*>(buffer);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(v[i], i * 7);
  ASSERT_EQ(Mps_grow(&buffer, &capacity, 500, sizeof(uint32_t)), 1);
  EXPECT_EQ(capacity, 1093u) << "never shrinks";
  EXPECT_EQ(Mps_grow(&buffer, &capacity, ~uint64_t{0} / 2, sizeof(uint64_t)), 0);
  EXPECT_EQ(capacity, 1093u);
  Heap_free(buffer);
}

}  // namespace
}  // namespace brim
