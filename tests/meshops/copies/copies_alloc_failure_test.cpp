// Copies under refused allocations: whichever allocation fails, the result
// is either the whole merged mesh or empty, never one with an attribute
// shorter than its domain.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/copies/copies.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Copies two dressed meshes onto five points once with no allocation refused, then repeats the
// copy with the first allocation refused, then the second and so on, until a run ends with the
// refusal still unused. Dress gives both sources per-corner uvs and the point attribute "heat",
// plus one edge attribute under a name the other source lacks, so the merge meets both shared and
// one-sided names. Same judges a non-empty result against the unrefused copy.
void Dress(Geometry* g, int salt) {
  const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, K));
  for (uint64_t k = 0; k < K; ++k) VectorArray_set(&g->uvs, k, Vec3{0.5f * k, float(salt), 0});
  g->has_uvs = 1;
  AttributeEntry* heat = Geometry_ensure_attribute(g, "heat", int(kAttributeFloat), kGeometryDomainPoint);
  ASSERT_NE(heat, nullptr);
  for (uint64_t p = 0; p < P; ++p) static_cast<float*>(heat->data)[p] = float(p + salt);
  const char* own = salt ? "only_b" : "only_a";
  AttributeEntry* e = Geometry_ensure_attribute(g, own, int(kAttributeInt64), kGeometryDomainEdge);
  ASSERT_NE(e, nullptr);
  for (uint64_t i = 0; i < e->count; ++i) static_cast<int64_t*>(e->data)[i] = int64_t(i) + 100 * salt;
}

// Attributes are paired by index, so a different order counts as a difference. Name hash and count
// are compared ahead of the bytes.
bool Same(const Geometry* a, const Geometry* b) {
  if (Geometry_point_count(a) != Geometry_point_count(b) || Geometry_corner_count(a) != Geometry_corner_count(b) ||
      a->attributes.count != b->attributes.count || a->has_uvs != b->has_uvs)
    return false;
  for (uint64_t i = 0; i < a->attributes.count; ++i) {
    const AttributeEntry& x = a->attributes.entries[i];
    const AttributeEntry& y = b->attributes.entries[i];
    if (x.name_hash != y.name_hash || x.count != y.count ||
        std::memcmp(x.data, y.data, x.count * Attribute_element_size(x.type, x.components)) != 0)
      return false;
  }
  return true;
}

TEST(copies_AllocFailure, EveryRefusedAllocationGivesAllOrNothing) {
  Mesh a, b;
  Mesh_unit_cube(a.get());
  Mesh_grid(b.get(), 2, 1, false);
  Dress(a.get(), 0);
  Dress(b.get(), 1);
  const Geometry* sources[2] = {a.get(), b.get()};
  VectorArray points;
  VectorArray_init(&points);
  ASSERT_TRUE(VectorArray_resize(&points, 5));
  for (uint64_t i = 0; i < 5; ++i) VectorArray_set(&points, i, Vec3{2.0f * i, 0, 0});
  // One worker keeps the order of allocations repeatable, so n stands for the same allocation in
  // each run.
  const int32_t was = Parallel_set_serial(1);
  Mesh want;
  // The copy initialises its result without freeing it.
  Geometry_free(want.get());
  MeshOps_copy_to_points(want.get(), sources, 2, &points, nullptr, nullptr, nullptr);
  // The shared heat plus only_a and only_b make three.
  ASSERT_EQ(want->attributes.count, 3u);
  uint64_t failed = 0;
  for (uint64_t n = 1; n < 400; ++n) {
    Geometry out;
    Heap_fail_nth(n);
    MeshOps_copy_to_points(&out, sources, 2, &points, nullptr, nullptr, nullptr);
    // Has to be read before the next line disarms the heap. A refusal still pending means this run
    // made fewer than n allocations.
    const bool hit = !Heap_fail_pending();
    Heap_fail_nth(0);
    if (Geometry_point_count(&out) == 0) {
      ++failed;
      EXPECT_EQ(out.attributes.count, 0u) << n;
    } else {
      EXPECT_TRUE(Same(&out, want.get())) << "allocation " << n;
    }
    Geometry_free(&out);
    if (!hit) break;
  }
  Parallel_set_serial(was);
  VectorArray_free(&points);
  // Fails if no refusal ever led to an empty result, in which case the loop would have proved
  // nothing.
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace brim::test
