// The three passes behind the triangle records and neighbours on a mesh of
// about 70,000 corners with degenerate triangles mixed in: the pool and the
// inline run agree bit for bit, and a degenerate triangle keeps its corner
// and edges but is not marked valid.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

struct Records {
  IntArray adjacency{};
  FloatArray records{};
  ~Records() {
    PodArray_free(AsPod(&adjacency));
    PodArray_free(AsPod(&records));
  }
};

TEST(TriangleRecordPasses, SeventyThousandCornersWithDegenerateTrianglesWorkerCount) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 80, 148, 1.0f);
  // Quads split in two; every 97th triangle repeats a corner, every 89th
  // gets a third corner of its own that sits exactly on its second one, so
  // its edges are equal and it has no area.
  std::vector<int32_t> tri;
  const uint64_t faces = Geometry_face_count(m.get());
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t* c = m->corner_points.data + m->face_offsets.data[f];
    const int32_t n = m->face_offsets.data[f + 1] - m->face_offsets.data[f];
    for (int32_t k = 1; k + 1 < n; ++k) tri.insert(tri.end(), {c[0], c[k], c[k + 1]});
  }
  const uint64_t n = tri.size() / 3;
  ASSERT_GE(tri.size(), 70000u);
  ASSERT_LT(tri.size(), 72000u);
  std::vector<uint64_t> repeated, flat;
  for (uint64_t t = 5; t < n; t += 97) {
    tri[3 * t + 2] = tri[3 * t + 1];
    repeated.push_back(t);
  }
  for (uint64_t t = 11; t < n; t += 89) {
    const Vec3 b = VectorArray_get(&m->positions, uint32_t(tri[3 * t + 1]));
    const uint32_t extra = uint32_t(m->positions.x.count);
    ASSERT_TRUE(VectorArray_push(&m->positions, b));
    tri[3 * t + 2] = int32_t(extra);
    flat.push_back(t);
  }
  IntArray t{};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&t), tri.data(), tri.size()));
  Records pooled, inline_run;
  ASSERT_EQ(TriangleAdjacency_build(&t, &m->positions, &pooled.adjacency, &pooled.records), 1);
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(TriangleAdjacency_build(&t, &m->positions, &inline_run.adjacency, &inline_run.records), 1);
  Parallel_set_serial(was);
  PodArray_free(AsPod(&t));

  ASSERT_EQ(pooled.adjacency.count, 3 * n);
  ASSERT_EQ(pooled.records.count, 16 * n);
  EXPECT_EQ(0, std::memcmp(pooled.adjacency.data, inline_run.adjacency.data, 4 * pooled.adjacency.count));
  EXPECT_EQ(0, std::memcmp(pooled.records.data, inline_run.records.data, 4 * pooled.records.count));
  for (const auto* list : {&repeated, &flat}) {
    for (uint64_t tr : *list) {
      const float* r = pooled.records.data + 16 * tr;
      const Vec3 p0 = VectorArray_get(&m->positions, uint32_t(tri[3 * tr]));
      const Vec3 p1 = VectorArray_get(&m->positions, uint32_t(tri[3 * tr + 1]));
      EXPECT_TRUE(r[0] == p0.x && r[1] == p0.y && r[2] == p0.z) << tr;
      EXPECT_EQ(r[3], p1.x - p0.x) << tr;
      EXPECT_EQ(r[15], 0.0f) << tr;
    }
  }
  // A repeated corner leaves its degenerate side without a neighbour.
  for (uint64_t tr : repeated) EXPECT_EQ(pooled.adjacency.data[3 * tr], -1) << tr;
}

}  // namespace
}  // namespace brim::test
