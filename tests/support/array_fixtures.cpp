/*
 * Moves test data from standard vectors and meshes into the engine's array records. The converters
 * initialise the target themselves, size it once, then write the elements in place. MeshArrays
 * instead grows its two arrays as points and triangles arrive, and append keeps them consistent by
 * shifting the incoming corners.
 */
#include "support/array_fixtures.h"

namespace brim::test {

void ToVectorArray(const std::vector<Vec3>& src, VectorArray* out) {
  VectorArray_init(out);
  ASSERT_EQ(VectorArray_resize(out, src.size()), 1);
  for (size_t i = 0; i < src.size(); ++i) VectorArray_set(out, i, src[i]);
}

void ToIntArray(const std::vector<uint32_t>& src, IntArray* out) {
  PodArray_init(AsPod(out));
  ASSERT_EQ(PodArray_resize(AsPod(out), src.size()), 1);
  for (size_t i = 0; i < src.size(); ++i) out->data[i] = static_cast<int32_t>(src[i]);
}

void ToFloatArray(const std::vector<float>& src, FloatArray* out) {
  PodArray_init(AsPod(out));
  ASSERT_EQ(PodArray_resize(AsPod(out), src.size()), 1);
  for (size_t i = 0; i < src.size(); ++i) out->data[i] = src[i];
}

PointArray::PointArray(const std::vector<std::array<float, 3>>& p)
    : PointArray(p.size(), [&](size_t i) { return p[i]; }) {}

uint32_t MeshArrays::add_point(float x, float y, float z) {
  // The count before growing is the new point's index, so the third point added returns 2.
  const uint64_t i = points.count;
  EXPECT_EQ(VectorArray_resize(&points, i + 1), 1);
  points.x.data[i] = x;
  points.y.data[i] = y;
  points.z.data[i] = z;
  return static_cast<uint32_t>(i);
}

void MeshArrays::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
  for (uint32_t k : {a, b, c}) EXPECT_EQ(IntArray_push(&indices, static_cast<int32_t>(k)), 1);
}

void MeshArrays::append(const TriMesh& m) {
  // Both counts are read before the resizes change them. With 4 points and 6 indices already here,
  // m's corner 2 is stored as 6, and writing starts at indices.data[6].
  const uint64_t base = points.count, first = indices.count;
  ASSERT_TRUE(VectorArray_resize(&points, base + m.points.size()) || m.points.empty());
  for (size_t i = 0; i < m.points.size(); ++i) VectorArray_set(&points, base + i, m.points[i]);
  ASSERT_TRUE(PodArray_resize(AsPod(&indices), first + m.corners.size()) || m.corners.empty());
  for (size_t i = 0; i < m.corners.size(); ++i) indices.data[first + i] = static_cast<int32_t>(base + m.corners[i]);
}

}  // namespace brim::test
