// Readers the curve network and replication tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/curves/curves.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {

// Point k of a set.
inline Vec3 P(const Curves* c, uint64_t k) { return VectorArray_get(&c->positions, k); }

// The points of curve i.
inline std::vector<Vec3> CurvePoints(const Curves* c, uint64_t i) {
  uint64_t first = 0, end = 0;
  Curves_point_range(c, i, &first, &end);
  std::vector<Vec3> out;
  for (uint64_t k = first; k < end; ++k) out.push_back(VectorArray_get(&c->positions, k));
  return out;
}

inline void ExpectNear(Vec3 a, Vec3 b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Runs op(Curves*) into two sets, one under the serial switch and one on
// the pool, and expects the same curves to the bit.
template <class Op>
void ExpectSameOnOneThreadAndPool(Op op) {
  Curves serial, pooled;
  Curves_init(&serial);
  Curves_init(&pooled);
  const int32_t old = Parallel_set_serial(1);
  op(&serial);
  Parallel_set_serial(0);
  op(&pooled);
  Parallel_set_serial(old);
  const uint64_t n = Curves_point_count(&serial);
  EXPECT_GT(n, 0u);
  ASSERT_EQ(n, Curves_point_count(&pooled));
  EXPECT_EQ(0, std::memcmp(serial.positions.x.data, pooled.positions.x.data, n * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(serial.positions.y.data, pooled.positions.y.data, n * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(serial.positions.z.data, pooled.positions.z.data, n * sizeof(float)));
  EXPECT_EQ(std::vector<int32_t>(serial.offsets.data, serial.offsets.data + serial.offsets.count),
            std::vector<int32_t>(pooled.offsets.data, pooled.offsets.data + pooled.offsets.count));
  Curves_free(&serial);
  Curves_free(&pooled);
}

}  // namespace brim::test
