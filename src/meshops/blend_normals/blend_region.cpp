// The contact points as a compact graph: region ids in point order, rings
// restricted to contact points (others marked as outside), and the edge
// lengths the walk and the smoothing run on.
#include <cmath>
#include <cstring>

#include "meshops/blend_normals/blend_normals_internal.h"
#include "meshops/vertex_rings/vertex_rings.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

void BlendRegion_free(BlendRegion* r) {
  if (!r) return;
  Heap_free(r->region_to_point);
  Heap_free(r->point_to_region);
  Heap_free(r->ring_offsets);
  Heap_free(r->ring_items);
  Heap_free(r->ring_lengths);
  MeshOps_vertex_corners_free(r->corners);
  // Zeroed so that freeing the same region again finds no old pointers.
  std::memset(r, 0, sizeof(*r));
}

int BlendNormals_region(Geometry* a, const BlendContacts* contacts, BlendRegion* out) {
  // Cleared before the first return, so a caller may free the region whatever the outcome. It is
  // filled only at the end.
  std::memset(out, 0, sizeof(*out));
  const uint64_t n = Geometry_point_count(a);
  if (n == 0 || contacts->count != n) return 0;
  uint64_t count = 0;
  // The comparison adds 1 for any non-zero mark, whatever its value.
  for (uint64_t p = 0; p < n; ++p) count += contacts->found[p] != 0;
  if (count == 0) return 0;

  BlendRegion r{};
  r.count = count;
  uint32_t* point_offsets = nullptr;
  uint32_t* point_items = nullptr;
  // The found marks limit the rings to contact points, so the arrays grow with the region rather
  // than with the whole mesh.
  if (!MeshOps_vertex_rings(a, contacts->found, &point_offsets, &point_items, &r.corners)) return 0;
  // These rings hold point ids and are needed only until the remapping below is done.
  struct Rings {
    uint32_t* offsets;
    uint32_t* items;
    ~Rings() {
      Heap_free(offsets);
      Heap_free(items);
    }
  } rings{point_offsets, point_items};

  r.region_to_point = static_cast<uint32_t*>(Heap_alloc_array(count, sizeof(uint32_t)));
  r.point_to_region = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  r.ring_offsets = static_cast<uint32_t*>(Heap_alloc_array(count + 1, sizeof(uint32_t)));
  const uint64_t total = point_offsets[n];
  // At least one element is requested, so that a region without any edges is not mistaken for a
  // failed allocation.
  r.ring_items = static_cast<uint32_t*>(Heap_alloc_array(total ? total : 1, sizeof(uint32_t)));
  r.ring_lengths = static_cast<float*>(Heap_alloc_array(total ? total : 1, sizeof(float)));
  if (!r.region_to_point || !r.point_to_region || !r.ring_offsets || !r.ring_items || !r.ring_lengths) {
    BlendRegion_free(&r);
    return 0;
  }
  uint64_t id = 0;
  // Ids rise with the point index: contacts at points 2, 5 and 6 become regions 0, 1 and 2. The
  // loop must finish before rings are translated, since a neighbour may have a higher index than
  // the point itself.
  for (uint64_t p = 0; p < n; ++p) {
    if (contacts->found[p]) {
      r.region_to_point[id] = static_cast<uint32_t>(p);
      r.point_to_region[p] = static_cast<uint32_t>(id);
      // Unmarked points have empty rings, so the marked ones' runs are
      // back to back.
      r.ring_offsets[id] = point_offsets[p];
      ++id;
    } else {
      r.point_to_region[p] = kBlendNone;
    }
  }
  // Closes the last run, so every id can read its end from the next entry.
  r.ring_offsets[count] = static_cast<uint32_t>(total);

  // Runs do not overlap, so each id writes its own part of the items and lengths without locking.
  Parallel_for_from(kBlendParallelFrom, 0, count, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t v = r.region_to_point[i];
      const Vec3 pv = VectorArray_get(&a->positions, v);
      for (uint32_t k = r.ring_offsets[i]; k < r.ring_offsets[i + 1]; ++k) {
        const uint32_t u = point_items[k];
        // An id beyond the point count marks a neighbour outside the region; it is kept as a ring
        // entry because the weight smoothing counts it as a zero.
        if (u >= n) {
          r.ring_items[k] = kBlendNone;
          r.ring_lengths[k] = 0.0f;
          continue;
        }
        const Vec3 pu = VectorArray_get(&a->positions, u);
        const float dx = pu.x - pv.x, dy = pu.y - pv.y, dz = pu.z - pv.z;
        r.ring_items[k] = r.point_to_region[u];
        r.ring_lengths[k] = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
  });
  *out = r;
  return 1;
}

}  // namespace brim
