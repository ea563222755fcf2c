// Loop grains and the implicit face layouts of the mesh operations.
#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

uint64_t MeshOps_adaptive_grain(uint64_t n, uint64_t lo, uint64_t hi) {
  uint64_t grain = n / (8ull * Parallel_thread_count());
  grain = (grain + 63) & ~uint64_t{63};
  if (grain < lo) grain = lo;
  if (grain > hi) grain = hi;
  return grain;
}

uint32_t MeshOps_implicit_face_size(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint64_t corners = g->corner_points.count;
  if (off[0] != 0 || off[faces] != corners) return 0;
  // Face kind 1 means every face has exactly three corners; kind 2 with four
  // corners per face on average means every face is a quad.
  const int kind = Geometry_face_kind(const_cast<Geometry*>(g));
  if (kind == 1 && corners == 3 * faces) return 3;
  if (kind == 2 && corners == 4 * faces) return 4;
  return 0;
}

}  // namespace brim
