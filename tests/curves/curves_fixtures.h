// Small curve sets built in code for the curve tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "geometry/curves/curves.h"

namespace brim::test {

struct CurveSpec {
  std::vector<Vec3> points;
  int closed = 0;
};

// Replaces the contents of an initialised (or freed) set with the given
// curves, channels at their defaults, no ids. Freeing first keeps a reused
// set from leaking what it held.
inline void BuildCurves(Curves* c, std::initializer_list<CurveSpec> curves) {
  Curves_free(c);
  Curves_init(c);
  for (const CurveSpec& s : curves) {
    VectorArray p;
    VectorArray_init(&p);
    for (const Vec3& v : s.points) VectorArray_push(&p, v);
    if (s.points.empty()) {
      IntArray_push(&c->offsets, c->offsets.data[c->offsets.count - 1]);
      IntArray_push(&c->closed, s.closed);
    } else {
      Curves_add_curve(c, &p, s.closed);
    }
    VectorArray_free(&p);
  }
}

// Owns a set for the length of a test.
struct OwnedCurves {
  Curves c;
  OwnedCurves() { Curves_init(&c); }
  explicit OwnedCurves(std::initializer_list<CurveSpec> curves) {
    Curves_init(&c);
    BuildCurves(&c, curves);
  }
  ~OwnedCurves() { Curves_free(&c); }
  OwnedCurves(const OwnedCurves&) = delete;
  OwnedCurves& operator=(const OwnedCurves&) = delete;
  Curves* operator->() { return &c; }
  Curves* get() { return &c; }
};

inline std::vector<int32_t> Ints(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

}  // namespace brim::test
