// Deep copy of a Geometry, all or nothing.
#include <cstring>

#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Channel elements from which the independent steps run as pool tasks.
constexpr uint64_t kParallelCopyElements = uint64_t{1} << 21;
constexpr int kPooledSteps = 6;

// Copies made while a cache lock is held stay on this thread: a parallel
// memcpy could leave the holder waiting on pool work that needs the slot.
int Serial_copy(const PodArray* src, PodArray* dst) {
  return PodArray_from_buffer(dst, src->data, src->data ? src->count : 0);
}

int Serial_copy_lists(const IndexLists* src, IndexLists* dst) {
  IndexLists_init(dst);
  if (!src->items || src->count == 0) return 1;
  auto* items = static_cast<IntArray*>(Heap_calloc(src->count, sizeof(IntArray)));
  if (!items) return 0;
  dst->items = items;
  for (uint64_t i = 0; i < src->count; ++i) {
    if (!Serial_copy(AsPod(&src->items[i]), AsPod(&items[i]))) {
      dst->count = i + 1;
      IndexLists_free(dst);
      return 0;
    }
  }
  dst->count = src->count;
  return 1;
}

// The arrays of the cache block a copy takes over; hierarchy, k-d tree and
// hull are rebuilt by the copy on first use.
struct CacheArrays {
  FloatArray face_areas;
  IndexLists shell_faces;
  IntArray face_shell;
  FloatArray shell_values;
  IntArray tri_points;
  IntArray tri_corners;
  IntArray tri_adjacency;
  FloatArray tri_records;
};

void Free_cache_arrays(CacheArrays* a) {
  PodArray_free(AsPod(&a->face_areas));
  IndexLists_free(&a->shell_faces);
  PodArray_free(AsPod(&a->face_shell));
  PodArray_free(AsPod(&a->shell_values));
  PodArray_free(AsPod(&a->tri_points));
  PodArray_free(AsPod(&a->tri_corners));
  PodArray_free(AsPod(&a->tri_adjacency));
  PodArray_free(AsPod(&a->tri_records));
}

// Caller holds the source's cache lock.
int Copy_cache_block(const Geometry* src, Geometry* dst) {
  CacheArrays a;
  std::memset(static_cast<void*>(&a), 0, sizeof(a));
  const bool ok = Serial_copy(AsPod(&src->face_areas), AsPod(&a.face_areas)) &&
                  Serial_copy_lists(&src->shell_faces, &a.shell_faces) &&
                  a.shell_faces.count == (src->shell_faces.items ? src->shell_faces.count : 0) &&
                  Serial_copy(AsPod(&src->face_shell), AsPod(&a.face_shell)) &&
                  Serial_copy(AsPod(&src->shell_values), AsPod(&a.shell_values)) &&
                  Serial_copy(AsPod(&src->tri_points), AsPod(&a.tri_points)) &&
                  Serial_copy(AsPod(&src->tri_corners), AsPod(&a.tri_corners)) &&
                  Serial_copy(AsPod(&src->tri_adjacency), AsPod(&a.tri_adjacency)) &&
                  Serial_copy(AsPod(&src->tri_records), AsPod(&a.tri_records));
  if (!ok) {
    Free_cache_arrays(&a);
    return 0;
  }
  Geometry_release_caches(dst);
  dst->face_areas = a.face_areas;
  dst->shell_faces = a.shell_faces;
  dst->face_shell = a.face_shell;
  dst->shell_values = a.shell_values;
  dst->tri_points = a.tri_points;
  dst->tri_corners = a.tri_corners;
  dst->tri_adjacency = a.tri_adjacency;
  dst->tri_records = a.tri_records;
  dst->shell_face_count = src->shell_face_count;
  dst->shell_topology_key = src->shell_topology_key;
  dst->shell_position_key = src->shell_position_key;
  dst->shells_valid = src->shells_valid;
  dst->tri_face_count = src->tri_face_count;
  dst->tri_corner_count = src->tri_corner_count;
  dst->tri_point_count = src->tri_point_count;
  dst->tri_topology_key = src->tri_topology_key;
  dst->tri_position_key = src->tri_position_key;
  // The summaries are computed by readers without this lock.
  const uint32_t kind = Geometry_flag_load(&src->face_kind);
  dst->face_kind = kind;
  dst->fan_corner_total = kind ? __atomic_load_n(&src->fan_corner_total, __ATOMIC_RELAXED) : 0;
  dst->corner_flag_summary = __atomic_load_n(&src->corner_flag_summary, __ATOMIC_RELAXED);
  return 1;
}

// Topology and cache block, copied here on the caller's own thread: the
// caller may be holding the source's (recursive) cache lock, and a pool
// worker asking for the same slot would wait forever.
int Copy_derived(const Geometry* src, Geometry* tmp) {
  // Only a topology that matches the mesh is taken: a stale one may be
  // replaced (and its arrays freed) by another reader while it is read, and
  // the copy would rebuild it anyway.
  bool have_topology = false;
  if (Geometry_flag_load(&src->topology_valid) && EdgeTopology_matches(&src->topology, src)) {
    if (!EdgeTopology_copy(&src->topology, &tmp->topology)) return 0;
    have_topology = true;
  }
  GeometryCacheLockSlot* slot = Geometry_lock_caches(src);
  tmp->topology_valid = have_topology ? 1 : 0;
  const int ok = Copy_cache_block(src, tmp);
  Geometry_unlock_caches(slot);
  return ok;
}

int Copy_step(const Geometry* src, Geometry* tmp, uint64_t step) {
  switch (step) {
    case 0:
      return VectorArray_copy(&src->positions, &tmp->positions);
    case 1:
      return VectorArray_copy(&src->normals, &tmp->normals);
    case 2:
      return VectorArray_copy(&src->uvs, &tmp->uvs);
    case 3:
      return VectorArray_copy(&src->colors, &tmp->colors);
    case 4:
      return PodArray_copy(AsPod(&src->face_offsets), AsPod(&tmp->face_offsets)) &&
             PodArray_copy(AsPod(&src->corner_points), AsPod(&tmp->corner_points)) &&
             PodArray_copy(AsPod(&src->corner_flags), AsPod(&tmp->corner_flags));
    case 5:
      return AttributeTable_copy(&src->attributes, &tmp->attributes);
    default:
      return 0;
  }
}

}  // namespace

int Geometry_copy(const Geometry* src, Geometry* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;

  Geometry tmp;
  Geometry_init(&tmp);
  PodArray_free(AsPod(&tmp.face_offsets));

  uint8_t status[kPooledSteps + 1] = {};
  auto copy_steps = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) status[p] = Copy_step(src, &tmp, p) ? 1 : 0;
  };
  const uint64_t elements = VectorArray_length(&src->positions) + VectorArray_length(&src->normals) +
                            VectorArray_length(&src->uvs) + VectorArray_length(&src->colors);
  if (elements < kParallelCopyElements) {
    copy_steps(0, 0, kPooledSteps);
  } else {
    Parallel_tasks(kPooledSteps, copy_steps);
  }
  status[kPooledSteps] = Copy_derived(src, &tmp) ? 1 : 0;

  for (uint8_t s : status) {
    if (!s) {
      Geometry_free(&tmp);
      return 0;
    }
  }
  tmp.has_normals = src->has_normals;
  tmp.has_uvs = src->has_uvs;
  tmp.has_colors = src->has_colors;
  // tmp holds no hierarchy or k-d tree, so nothing borrows its address and
  // a plain bit copy hands it over.
  Geometry_free(dst);
  std::memcpy(static_cast<void*>(dst), &tmp, sizeof(Geometry));
  return 1;
}

}  // namespace brim
