// Reading and writing the channels of test meshes as plain vectors.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"

namespace brim::test {

using V3 = std::array<float, 3>;

// Copies mesh channels between the record's arrays and plain vectors, so that a test can compare a
// whole channel in one check. The setters resize the target to the given length and overwrite it,
// but leave the mesh's has_ flags to the caller.
inline std::vector<V3> Vectors(const VectorArray& v) {
  std::vector<V3> out;
  for (uint64_t i = 0; i < VectorArray_length(&v); ++i) out.push_back({v.x.data[i], v.y.data[i], v.z.data[i]});
  return out;
}

inline void Set_vectors(VectorArray* v, const std::vector<V3>& values) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_TRUE(VectorArray_resize(v, values.size()));
  for (size_t i = 0; i < values.size(); ++i) VectorArray_set(v, i, Vec3{values[i][0], values[i][1], values[i][2]});
}

inline std::vector<int32_t> Ints(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

inline void Set_ints(IntArray* a, const std::vector<int32_t>& values) {
  ASSERT_TRUE(PodArray_resize(AsPod(a), values.size()));
  for (size_t i = 0; i < values.size(); ++i) a->data[i] = values[i];
}

// n copies of v.
inline std::vector<V3> Repeat(V3 v, size_t n) { return std::vector<V3>(n, v); }

// The first list is taken by value, so the caller's own vector is not extended.
inline std::vector<V3> Concat(std::vector<V3> a, const std::vector<V3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace brim::test
