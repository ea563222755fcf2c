// An instance set merged into one mesh through the copies-to-points step.
#include "instancing/arrays/instancing_arrays.h"
#include "meshops/copies/copies.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Merges the instances that pass one shared test into a single mesh. The first pass counts them
// and notes whether any has faces, the inputs are allocated to that count, and a second pass fills
// them in instance order. Both passes must use the same test, or the slots would not match the
// allocation. The merge step then receives the whole object table, so source indices carry over
// unchanged.
const Geometry* QualifyingGeometry(const Instancing* inst, uint64_t i) {
  const PointsRecord& p = inst->points;
  // A mask of no bits means every instance is enabled; a mask shorter than the set disables those
  // past its end.
  if (p.enabled.bit_count != 0 && (i >= p.enabled.bit_count || !BitArray_get(&p.enabled, i))) return nullptr;
  if (i >= inst->source_index.count) return nullptr;
  const int32_t s = inst->source_index.data[i];
  if (s < 0 || static_cast<uint64_t>(s) >= inst->object_count) return nullptr;
  return inst->objects[s].geometry;
}

// Scoped temporaries of the merge.
struct MergeInputs {
  VectorArray positions, rotations, scales;
  IntArray indices;
  // All four arrays are initialised up front, because the destructor frees them on every return,
  // including one after a partly failed resize.
  MergeInputs() {
    VectorArray_init(&positions);
    VectorArray_init(&rotations);
    VectorArray_init(&scales);
    PodArray_init(AsPod(&indices));
  }
  ~MergeInputs() {
    VectorArray_free(&positions);
    VectorArray_free(&rotations);
    VectorArray_free(&scales);
    PodArray_free(AsPod(&indices));
  }
};

}  // namespace

int Instancing_to_geometry(const Instancing* instancing, Geometry* out) {
  if (!out) return 0;
  // out is emptied before the instances are read, so it must not be a geometry that the set refers
  // to.
  Geometry_free(out);
  Geometry_init(out);
  if (!instancing) return 0;
  const uint64_t n = instancing->points.count;
  if (n == 0 || instancing->object_count == 0) return 1;
  uint64_t q = 0;
  bool any_faces = false;
  for (uint64_t i = 0; i < n; ++i) {
    const Geometry* g = QualifyingGeometry(instancing, i);
    if (!g) continue;
    ++q;
    // Objects without faces can rightly merge into a mesh without faces; this flag keeps that case
    // from being reported as a failure below.
    any_faces = any_faces || Geometry_face_count(g) > 0;
  }
  if (q == 0) return 1;

  HeapScope scope;
  auto* table = scope.alloc_array<const Geometry*>(instancing->object_count);
  if (!table) return 0;
  // Null geometries are copied too, which keeps the table aligned with the source indices; no
  // qualifying instance points at one.
  for (uint64_t k = 0; k < instancing->object_count; ++k) table[k] = instancing->objects[k].geometry;
  MergeInputs in;
  if (!VectorArray_resize_fill(&in.positions, q, Vec3{0, 0, 0}) ||
      !VectorArray_resize_fill(&in.rotations, q, Vec3{0, 0, 0}) ||
      !VectorArray_resize_fill(&in.scales, q, Vec3{1, 1, 1}) || !IntArray_resize_fill(&in.indices, q, 0))
    return 0;
  const PointsRecord& p = instancing->points;
  uint64_t slot = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!QualifyingGeometry(instancing, i)) continue;
    VectorArray_set(&in.positions, slot, VectorArray_get(&p.positions, i));
    VectorArray_set(&in.rotations, slot, VectorArray_get(&p.rotations, i));
    VectorArray_set(&in.scales, slot, VectorArray_get(&p.scales, i));
    in.indices.data[slot] = instancing->source_index.data[i];
    ++slot;
  }
  // The merge initialises out itself.
  Geometry_free(out);
  MeshOps_copy_to_points(out, table, instancing->object_count, &in.positions, &in.rotations, &in.scales,
                         &in.indices);
  // The merge comes back empty on a failed allocation; with copies that
  // have faces that can only be a failure.
  if (any_faces && Geometry_face_count(out) == 0) return 0;
  return 1;
}

}  // namespace brim
