// EdgeTopology record: initialise, free, copy, validity against a mesh.
#include <cstring>

#include "geometry/record/geometry.h"

namespace brim {

namespace {

// The 14 arrays in field order; the neighbour lists are the last two.
constexpr int kArrays = 14;
constexpr int kNeighborArrays = 2;

// The pointers aim at fields inside *t, so they hold only while the record stays where it is.
// Copying relies on this order: it leaves out the neighbour pair by stopping its loop two entries
// early, so a new array must go before that pair.
void List_arrays(EdgeTopology* t, IntArray* (&out)[kArrays]) {
  IntArray* a[kArrays] = {&t->edges,
                          &t->face_corner_offsets,
                          &t->corner_edges,
                          &t->edge_face_offsets,
                          &t->edge_faces,
                          &t->point_face_offsets,
                          &t->point_faces,
                          &t->point_edge_offsets,
                          &t->point_edges,
                          &t->lookup_keys_a,
                          &t->lookup_keys_b,
                          &t->lookup_values,
                          &t->point_neighbor_offsets,
                          &t->point_neighbors};
  std::memcpy(out, a, sizeof(a));
}

// Neighbour lists are installed by readers while others read the record:
// they count only once their offsets' count has been published whole.
bool Neighbors_complete(const EdgeTopology* t) {
  const uint64_t n = __atomic_load_n(&t->point_neighbor_offsets.count, __ATOMIC_ACQUIRE);
  // The sum is widened to 64 bits so that a point count of 0xFFFFFFFF cannot wrap to 0.
  if (n == 0 || n != uint64_t{t->point_count} + 1 || !t->point_neighbor_offsets.data) return false;
  // The last offset must equal the list's length: a lone triangle has offsets 0, 2, 4, 6, so n is
  // 4 and the list needs 6 entries.
  return uint64_t(static_cast<uint32_t>(t->point_neighbor_offsets.data[n - 1])) == t->point_neighbors.count;
}

}  // namespace

void EdgeTopology_init(EdgeTopology* t) {
  if (!t) return;
  // Existing buffers are overwritten, not freed, so a record that owns arrays would leak them
  // here.
  std::memset(static_cast<void*>(t), 0, sizeof(EdgeTopology));
}

void EdgeTopology_free(EdgeTopology* t) {
  if (!t) return;
  IntArray* arrays[kArrays];
  List_arrays(t, arrays);
  for (IntArray* a : arrays) PodArray_free(AsPod(a));
  t->point_count = 0;
  t->face_count = 0;
  t->corner_count = 0;
  t->edge_count = 0;
  t->lookup_mask = 0;
}

int EdgeTopology_copy(const EdgeTopology* src, EdgeTopology* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  EdgeTopology tmp;
  EdgeTopology_init(&tmp);
  IntArray* from[kArrays];
  IntArray* to[kArrays];
  List_arrays(const_cast<EdgeTopology*>(src), from);
  List_arrays(&tmp, to);
  // When 12 are copied, the pair in tmp stays zeroed, and dst ends up without neighbour lists even
  // if it had them.
  const int copied = Neighbors_complete(src) ? kArrays : kArrays - kNeighborArrays;
  for (int i = 0; i < copied; ++i) {
    if (!PodArray_copy(AsPod(from[i]), AsPod(to[i]))) {
      // Arrays not reached yet are still zeroed from init, so the whole of tmp can be freed after
      // a partial copy.
      EdgeTopology_free(&tmp);
      return 0;
    }
  }
  tmp.point_count = src->point_count;
  tmp.face_count = src->face_count;
  tmp.corner_count = src->corner_count;
  tmp.edge_count = src->edge_count;
  tmp.lookup_mask = src->lookup_mask;
  // The assignment then hands tmp's buffers to dst, so tmp must not be freed afterwards.
  EdgeTopology_free(dst);
  *dst = tmp;
  return 1;
}

// Only sizes are compared: a corner re-pointed to another point still matches, as does a zeroed
// record against an empty mesh.
int EdgeTopology_matches(const EdgeTopology* t, const Geometry* g) {
  if (!t || !g) return 0;
  // Acquire: an installer publishes the counts after the arrays.
  return __atomic_load_n(&t->point_count, __ATOMIC_ACQUIRE) == static_cast<uint32_t>(Geometry_point_count(g)) &&
         __atomic_load_n(&t->face_count, __ATOMIC_ACQUIRE) == static_cast<uint32_t>(Geometry_face_count(g)) &&
         __atomic_load_n(&t->corner_count, __ATOMIC_ACQUIRE) == static_cast<uint32_t>(Geometry_corner_count(g));
}

}  // namespace brim
