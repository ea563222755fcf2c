// The instance set's lifecycle and its object table primitives.
#include <cstring>

#include "instancing/records/instancing_records.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Largest table the 64-bit byte count of the entries can describe.
constexpr uint64_t kMaxObjectEntries = (uint64_t{1} << 59) - 1;
constexpr uint64_t kFirstObjectCapacity = 8;

}  // namespace

// Meant for raw memory or a freed record: the zeroing overwrites pointers without releasing what
// they own.
void Instancing_init(Instancing* inst) {
  if (!inst) return;
  std::memset(inst, 0, sizeof(*inst));
  Points_init(&inst->points);
  PodArray_init(AsPod(&inst->source_index));
  inst->objects_revision = 1;
}

void Instancing_free(Instancing* inst) {
  if (!inst) return;
  Points_free(&inst->points);
  PodArray_free(AsPod(&inst->source_index));
  Heap_free(inst->objects);
  // Zeroing removes the stale pointers, so nothing released here can be reached through the record
  // again.
  std::memset(inst, 0, sizeof(*inst));
}

void Instancing_clear(Instancing* inst) {
  if (!inst) return;
  Instancing_free(inst);
  Instancing_init(inst);
}

void Instancing_touch(Instancing* inst) {
  if (!inst) return;
  Points_touch_positions(&inst->points);
  inst->objects_revision = Revision_next(inst->objects_revision);
}

void Instancing_touch_orientation(Instancing* inst) {
  if (!inst) return;
  inst->points.orientation_revision = Revision_next(inst->points.orientation_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
}

// The copy grows in a temporary set. The final struct assignment hands its storage to dst, which
// is why the temporary is freed only on failure.
int Instancing_copy(const Instancing* src, Instancing* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  Instancing t;
  Instancing_init(&t);
  int ok = 1;
  if (src->points.count != 0)
    ok = Points_copy(&src->points, &t.points) && PodArray_copy(AsPod(&src->source_index), AsPod(&t.source_index));
  if (ok && src->object_count != 0) {
    ok = Instancing_reserve_objects(&t, src->object_count);
    // Entries are copied bytewise, so both tables hold the same ids and refer to the same
    // geometries.
    if (ok) std::memcpy(t.objects, src->objects, src->object_count * sizeof(InstanceObject));
  }
  if (!ok) {
    Instancing_free(&t);
    return 0;
  }
  t.object_count = src->object_count;
  t.objects_revision = src->objects_revision;
  Instancing_free(dst);
  *dst = t;
  return 1;
}

int Instancing_resize(Instancing* inst, uint64_t n) {
  if (!inst || n > kInstancingMaxCount) return 0;
  const PointsRecord& p = inst->points;
  // Looks at every array and not just the count, so that a record left half resized by an earlier
  // failure is not taken as finished when the call is repeated.
  if (n == p.count && p.enabled.bit_count == n && inst->source_index.count == n &&
      VectorArray_length(&p.positions) == n && VectorArray_length(&p.rotations) == n &&
      VectorArray_length(&p.scales) == n && VectorArray_length(&p.normals) == n)
    return 1;
  if (!Points_resize(&inst->points, n)) return 0;
  // Existing instances keep their table entry; added ones get -1, no object.
  if (!IntArray_resize_fill(&inst->source_index, n, -1)) return 0;
  // Points_resize returns early when the points already fit, so the index is dropped here for that
  // case too.
  Points_drop_index(&inst->points);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_compact(Instancing* inst) {
  if (!inst) return 0;
  PointsRecord& p = inst->points;
  const uint64_t a = Points_active_count(&p);
  if (a == p.count) return 1;
  // The surviving source indices are collected before Points_compact, because that call replaces
  // the mask they are chosen by. Mask 1, 0, 1 with indices 4, 5, 6 gives 4, 6.
  IntArray kept;
  PodArray_init(AsPod(&kept));
  if (a != 0 && !IntArray_fill(&kept, a, -1)) return 0;
  uint64_t k = 0;
  for (uint64_t i = 0; i < p.count && k < a; ++i)
    if (i < p.enabled.bit_count && BitArray_get(&p.enabled, i))
      kept.data[k++] = i < inst->source_index.count ? inst->source_index.data[i] : -1;
  // Points_compact changes nothing on failure, so dropping the collected list leaves the set as it
  // was.
  if (!Points_compact(&p)) {
    PodArray_free(AsPod(&kept));
    return 0;
  }
  PodArray_free(AsPod(&inst->source_index));
  // The list's storage now belongs to the set and must not be freed through the local variable.
  inst->source_index = kept;
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

// ---------------------------------------------------------- object table

int Instancing_reserve_objects(Instancing* inst, uint64_t n) {
  if (!inst) return 0;
  if (n == 0) {
    Heap_free(inst->objects);
    inst->objects = nullptr;
    inst->object_count = inst->object_capacity = 0;
    return 1;
  }
  if (n > kMaxObjectEntries) return 0;
  // The result is held apart until it is known to be non-null, so a failed call does not overwrite
  // the record's pointer.
  void* grown = Heap_realloc(inst->objects, n * sizeof(InstanceObject));
  if (!grown) return 0;
  inst->objects = static_cast<InstanceObject*>(grown);
  inst->object_capacity = n;
  // Shrinking cuts off entries but leaves source_index alone; Instancing_object_at returns null
  // for instances that pointed past the new end.
  if (inst->object_count > n) inst->object_count = n;
  return 1;
}

// Searches the table from the front, so the cost of a call grows with the number of objects. A
// match keeps its stored weight, and the weight passed in counts only for a new entry. The
// returned index stays usable while the table is not replaced or cut.
uint32_t Instancing_find_or_add_object(Instancing* inst, void* id, Geometry* geometry, float weight) {
  if (!inst) return kInstancingNoObject;
  for (uint64_t i = 0; i < inst->object_count; ++i) {
    const InstanceObject& o = inst->objects[i];
    if (id ? o.id == id : (!o.id && o.geometry == geometry)) return static_cast<uint32_t>(i);
  }
  // An index equal to kInstancingNoObject could not be told from a failure.
  if (inst->object_count >= kInstancingNoObject) return kInstancingNoObject;
  const uint64_t need = inst->object_count + 1;
  if (need > inst->object_capacity || !inst->objects) {
    // Doubling starts from the present capacity: a full table of 8 grows to 16, but one that
    // Instancing_set_object_table made with 5 entries grows to 10.
    uint64_t cap = inst->object_capacity && inst->objects ? inst->object_capacity : kFirstObjectCapacity;
    while (cap < need) cap *= 2;
    if (!Instancing_reserve_objects(inst, cap)) return kInstancingNoObject;
  }
  // Written as a positive test so that a NaN weight becomes 1 as well.
  inst->objects[inst->object_count] = InstanceObject{id, id, weight > 0.0f ? weight : 1.0f, geometry};
  return static_cast<uint32_t>(inst->object_count++);
}

// Source indices keep their numbers and from now on refer to the new entries, so the order of the
// pairs matters to a set that already has instances.
int Instancing_set_object_table(Instancing* inst, const ObjectPair* pairs, uint64_t n) {
  if (!inst || !pairs || n == 0 || !Instancing_reserve_objects(inst, n)) return 0;
  for (uint64_t i = 0; i < n; ++i) inst->objects[i] = InstanceObject{pairs[i].id, pairs[i].id, 1.0f, pairs[i].geometry};
  inst->object_count = n;
  return 1;
}

int Instancing_clear_objects(Instancing* inst) {
  if (!inst) return 0;
  Instancing_reserve_objects(inst, 0);
  // Detaches the instances as well; an old index would otherwise attach itself to whatever object
  // is added to that slot later.
  for (uint64_t i = 0; i < inst->source_index.count; ++i) inst->source_index.data[i] = -1;
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

void* Instancing_object_at(const Instancing* inst, uint64_t i) {
  if (!inst || i >= inst->source_index.count || !inst->objects) return nullptr;
  const int32_t s = inst->source_index.data[i];
  // Covers both -1 and an index left over from a longer table.
  if (s < 0 || static_cast<uint64_t>(s) >= inst->object_count) return nullptr;
  return inst->objects[s].id;
}

}  // namespace brim
