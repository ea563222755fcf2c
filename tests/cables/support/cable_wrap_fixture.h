// Small strand sets for the wrap tests: curves with their radii, then the
// cable attributes set per curve.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "geometry/curves/curves.h"
#include "runtime/arrays/arrays.h"

namespace brim::test {

struct WrapSet {
  Curves c;
  WrapSet() { Curves_init(&c); }
  ~WrapSet() { Curves_free(&c); }
  WrapSet(const WrapSet&) = delete;
  WrapSet& operator=(const WrapSet&) = delete;
  // A straight open cable from `from` along x, `n` points `step` apart.
  void line(Vec3 from, int n, float step, float radius, int closed = 0) {
    std::vector<Vec3> p;
    for (int i = 0; i < n; ++i) p.push_back(Vec3{from.x + step * float(i), from.y, from.z});
    add(p, radius, closed);
  }
  void add(const std::vector<Vec3>& points, float radius, int closed = 0) {
    for (Vec3 p : points) {
      EXPECT_TRUE(VectorArray_push(&c.positions, p));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, closed));
  }
  // Ensures the attributes and returns their view.
  CableAttrView attrs() {
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    CableAttrView v{};
    EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    return v;
  }
};

}  // namespace brim::test
