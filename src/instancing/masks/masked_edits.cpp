// Value edits of selected instances, and appending one set to another.
#include "instancing/masks/instancing_masks.h"

namespace brim {

namespace {

// Checks the whole selection before an edit writes its first element. Indices are compared as u32,
// so a stored -1 reads as 4294967295 and fails for a set smaller than that; an empty selection
// passes.
int AllBelow(const IntArray* selection, uint64_t n) {
  for (uint64_t j = 0; j < selection->count; ++j)
    if (static_cast<uint32_t>(selection->data[j]) >= n) return 0;
  return 1;
}

// Core of the vector setters; it writes the field but advances no revision, which is left to the
// callers.
int SetMasked(Instancing* inst, VectorArray* field, const VectorArray* values, const IntArray* selection) {
  if (!inst || !values || !Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  const uint64_t have = VectorArray_length(values);
  if (!selection) {
    if (have != n) return 0;
    // Passing the record's own array as values is accepted and needs no copy.
    if (values != field && !VectorArray_copy(values, field)) return 0;
    return 1;
  }
  if (!AllBelow(selection, n)) return 0;
  const uint64_t picked = selection->count;
  // With n = 5 and selection [4, 1], two values go to instances 4 and 1 in that order, while five
  // values are read at positions 4 and 1.
  if (have != picked && have != n) return 0;
  for (uint64_t j = 0; j < picked; ++j) {
    const uint32_t a = static_cast<uint32_t>(selection->data[j]);
    // When both lengths fit, selection order wins: three values with selection [2, 0, 1] on three
    // instances put value 0 into instance 2. With one value per selected index, a repeated index
    // keeps its last value.
    VectorArray_set(field, a, VectorArray_get(values, have == picked ? j : a));
  }
  return 1;
}

}  // namespace

int Instancing_set_positions_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) {
  // The null test must come first, because the address of a field inside inst is formed before
  // SetMasked can check it.
  if (!inst || !SetMasked(inst, &inst->points.positions, values, selection)) return 0;
  Instancing_touch(inst);
  return 1;
}

// These three setters advance objects_revision directly, whereas the position setter goes through
// Instancing_touch.
#define BRIM_ORIENTATION_MASKED(name, field)                                                      \
  int Instancing_set_##name##_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) { \
    if (!inst || !SetMasked(inst, &inst->points.field, values, selection)) return 0;              \
    inst->objects_revision = Revision_next(inst->objects_revision);                               \
    return 1;                                                                                     \
  }
BRIM_ORIENTATION_MASKED(rotations, rotations)
BRIM_ORIENTATION_MASKED(scales, scales)
BRIM_ORIENTATION_MASKED(normals, normals)
#undef BRIM_ORIENTATION_MASKED

int Instancing_set_source_index_masked(Instancing* inst, int32_t source, const IntArray* selection) {
  if (!inst || !Instancing_is_valid(inst)) return 0;
  // The sign is tested before the cast, since a negative source would turn into a huge unsigned
  // number.
  if (source != -1 && (source < 0 || static_cast<uint64_t>(source) >= inst->object_count)) return 0;
  const uint64_t n = inst->points.count;
  if (selection) {
    if (!AllBelow(selection, n)) return 0;
    for (uint64_t j = 0; j < selection->count; ++j) inst->source_index.data[static_cast<uint32_t>(selection->data[j])] = source;
  } else {
    for (uint64_t i = 0; i < n; ++i) inst->source_index.data[i] = source;
  }
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_append(Instancing* dst, const Instancing* src) {
  if (!dst || !src) return 0;
  const uint64_t n = src->points.count;
  if (n == 0) return 1;
  if (dst == src) {
    // Appending a set to itself reads from a temporary copy, because growing dst would change the
    // arrays being read. The inner call sees two different records, so it recurses only once.
    Instancing copy;
    Instancing_init(&copy);
    const int ok = Instancing_copy(src, &copy) && Instancing_append(dst, &copy);
    Instancing_free(&copy);
    return ok;
  }
  if (dst->points.count == 0) return Instancing_copy(src, dst);
  const uint64_t a = dst->points.count;
  // Both flags are taken before the resize, while dst's count is still a.
  const bool src_ids = src->points.placement_ids.data && src->points.placement_ids.count == n;
  const bool dst_ids = dst->points.placement_ids.data && dst->points.placement_ids.count == a;
  // src's table entries mapped to dst's, in table order.
  IntArray map;
  PodArray_init(AsPod(&map));
  if (src->object_count && !IntArray_fill(&map, src->object_count, -1)) return 0;
  for (uint64_t o = 0; o < src->object_count; ++o) {
    const InstanceObject& e = src->objects[o];
    // If B already sits at 1 in dst and A is added at 2, a src table [A, B] gives the map [2, 1],
    // and an appended instance with source 0 gets 2.
    const uint32_t k = Instancing_find_or_add_object(dst, e.id, e.geometry, e.weight);
    if (k == kInstancingNoObject) {
      PodArray_free(AsPod(&map));
      return 0;
    }
    if (e.id_copy) dst->objects[k].id_copy = e.id_copy;
    map.data[o] = static_cast<int32_t>(k);
  }
  int ok = Instancing_resize(dst, a + n);
  if (ok) {
    const PointsRecord& sp = src->points;
    PointsRecord& dp = dst->points;
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&dp.positions, a + i, VectorArray_get(&sp.positions, i));
      VectorArray_set(&dp.rotations, a + i, VectorArray_get(&sp.rotations, i));
      VectorArray_set(&dp.scales, a + i, VectorArray_get(&sp.scales, i));
      VectorArray_set(&dp.normals, a + i, VectorArray_get(&sp.normals, i));
      // An instance beyond the end of src's mask arrives disabled.
      BitArray_set(&dp.enabled, a + i, i < sp.enabled.bit_count && BitArray_get(&sp.enabled, i));
      int32_t s = -1;
      if (i < src->source_index.count) {
        const int32_t t = src->source_index.data[i];
        // A source outside src's table becomes -1, so map is never read past its end.
        if (t != -1 && t >= 0 && static_cast<uint64_t>(t) < src->object_count) s = map.data[t];
      }
      dst->source_index.data[a + i] = s;
    }
    // Ids on either side are enough to give the joined set an id array. Ids from src are carried
    // over unchanged.
    if (dst_ids || src_ids) {
      ok = Points_ensure_placement_ids(&dp);
      if (ok && src_ids)
        for (uint64_t i = 0; i < n; ++i) dp.placement_ids.data[a + i] = sp.placement_ids.data[i];
    }
  }
  PodArray_free(AsPod(&map));
  if (!ok) return 0;
  Instancing_touch(dst);
  return 1;
}

}  // namespace brim
