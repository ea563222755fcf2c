// The engine's array records filled from plain vectors and meshes: point
// lists for the k-d tree and hull, points and corner indices for the
// hierarchy, and the arrays the surface sampler loads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "support/shapes.h"

namespace brim::test {

// out (uninitialised) becomes a copy of src.
void ToVectorArray(const std::vector<Vec3>& src, VectorArray* out);
void ToIntArray(const std::vector<uint32_t>& src, IntArray* out);
void ToFloatArray(const std::vector<float>& src, FloatArray* out);

// A VectorArray owning a copy of points, freed on scope exit.
struct PointArray {
  VectorArray v;
  explicit PointArray(const std::vector<std::array<float, 3>>& p = {});
  // n points, point i being at(i) (anything with [0], [1], [2]).
  template <class F>
  PointArray(size_t n, F at) {
    VectorArray_init(&v);
    EXPECT_TRUE(VectorArray_resize(&v, n) || n == 0);
    for (size_t i = 0; i < n; ++i) {
      const auto p = at(i);
      v.x.data[i] = p[0];
      v.y.data[i] = p[1];
      v.z.data[i] = p[2];
    }
  }
  ~PointArray() { VectorArray_free(&v); }
  PointArray(const PointArray&) = delete;
  PointArray& operator=(const PointArray&) = delete;
  size_t size() const { return v.x.count; }
  std::array<float, 3> at(size_t i) const { return {v.x.data[i], v.y.data[i], v.z.data[i]}; }
};

// A triangle mesh as the hierarchy reads it: points and three corner
// indices per triangle, owned and freed on scope exit.
struct MeshArrays {
  VectorArray points{};
  IntArray indices{};
  MeshArrays() = default;
  explicit MeshArrays(const TriMesh& m) { append(m); }
  MeshArrays(const MeshArrays&) = delete;
  MeshArrays& operator=(const MeshArrays&) = delete;
  ~MeshArrays() {
    VectorArray_free(&points);
    PodArray_free(AsPod(&indices));
  }
  uint32_t add_point(float x, float y, float z);
  void add_triangle(uint32_t a, uint32_t b, uint32_t c);
  // Adds m's points and triangles, its corners moved past the points here.
  void append(const TriMesh& m);
  uint32_t triangles() const { return static_cast<uint32_t>(indices.count / 3); }
};

}  // namespace brim::test
