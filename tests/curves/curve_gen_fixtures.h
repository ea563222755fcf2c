// Reading back curve sets made by the generators and the mesh-to-curve
// operations: handles released on scope exit, curves as point lists, and
// loops compared as cyclic sequences.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/curves/curves.h"
#include "geometry/handle/geometry_handle.h"

namespace brim::test {

// An exported Curves handle, released on scope exit.
struct CurvesHandle {
  ::Curves* h;
  explicit CurvesHandle(::Curves* handle) : h(handle) {}
  ~CurvesHandle() { Vevuvez_release_curves(h); }
  CurvesHandle(const CurvesHandle&) = delete;
  CurvesHandle& operator=(const CurvesHandle&) = delete;
  const Curves* operator->() const { return reinterpret_cast<const Curves*>(h); }
  const Curves* get() const { return reinterpret_cast<const Curves*>(h); }
};

// An exported Geometry handle around an empty mesh, released on scope exit.
struct MeshHandle {
  GeometryHandle* h = GeometryHandle_create();
  MeshHandle() = default;
  ~MeshHandle() { GeometryHandle_release(h); }
  MeshHandle(const MeshHandle&) = delete;
  MeshHandle& operator=(const MeshHandle&) = delete;
  Geometry* mesh() { return &h->geometry; }
  ::Geometry* handle() { return reinterpret_cast<::Geometry*>(h); }
};

inline std::vector<Vec3> CurvePoints(const Curves* c, uint64_t i) {
  uint64_t first = 0, end = 0;
  std::vector<Vec3> out;
  if (!Curves_point_range(c, i, &first, &end)) return out;
  for (uint64_t k = first; k < end; ++k) out.push_back(VectorArray_get(&c->positions, k));
  return out;
}

inline double Distance(Vec3 a, Vec3 b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether b is a, read from some start and in either direction, point by
// point within tol.
inline bool SameLoop(const std::vector<Vec3>& a, const std::vector<Vec3>& b, double tol) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  if (n == 0) return true;
  for (size_t s = 0; s < n; ++s)
    for (int dir : {1, -1}) {
      bool ok = true;
      for (size_t i = 0; ok && i < n; ++i) {
        const size_t j = dir > 0 ? (s + i) % n : (s + n - i % n) % n;
        ok = Distance(a[i], b[j]) <= tol;
      }
      if (ok) return true;
    }
  return false;
}

}  // namespace brim::test
