// Small curve sets built in code for the instancing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "geometry/curves/curves.h"

namespace brim::test {

// RAII curve set; Add appends one open curve through the points.
struct CurveSet {
  Curves c;
  CurveSet() { Curves_init(&c); }
  ~CurveSet() { Curves_free(&c); }
  CurveSet(const CurveSet&) = delete;
  CurveSet& operator=(const CurveSet&) = delete;
  void Add(std::vector<Vec3> pts) {
    VectorArray v;
    VectorArray_init(&v);
    ASSERT_TRUE(VectorArray_resize(&v, pts.size()));
    for (uint64_t i = 0; i < pts.size(); ++i) VectorArray_set(&v, i, pts[i]);
    ASSERT_TRUE(Curves_add_curve(&c, &v, 0));
    VectorArray_free(&v);
  }
};

}  // namespace brim::test
