// The point record's lifecycle: init, free, copy, resize, compaction, ids
// and the whole-array setters.
#include <cstring>

#include "instancing/records/instancing_records.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Keeps the vector arrays, enable mask, ids and attributes of a point record in step while points
// are added, removed, copied or reordered. Copy and gather build a temporary record and move it
// over the target only once it is complete, whereas a resize works in place. Compaction is a
// gather over the enabled indices, and the whole-array setters resize before they copy. Changes to
// positions or count also drop the spatial index.
constexpr Vec3 kDefaultPosition{0.0f, 0.0f, 0.0f};
constexpr Vec3 kDefaultRotation{0.0f, 0.0f, 0.0f};
constexpr Vec3 kDefaultScale{1.0f, 1.0f, 1.0f};
constexpr Vec3 kDefaultNormal{0.0f, 1.0f, 0.0f};

// Numbers the four vector arrays so that loops can treat them alike. k must be 0 to 3, unchecked,
// and the order has to match the fills in Points_resize.
VectorArray* Field(PointsRecord* rec, int k) {
  VectorArray* const f[] = {&rec->positions, &rec->rotations, &rec->scales, &rec->normals};
  return f[k];
}
// The cast only reuses the lookup above; the result is const again, so the record is not written
// through it.
const VectorArray* Field(const PointsRecord* rec, int k) { return Field(const_cast<PointsRecord*>(rec), k); }

// Capacity for n ids, doubling from the current capacity (16 when none).
int GrowIds(U64Array* ids, uint64_t n) {
  if (ids->data && ids->capacity >= n) return 1;
  // A capacity without a buffer means nothing and would mislead the doubling.
  if (!ids->data) ids->capacity = 0;
  void* grown = PodArray_grow(ids->data, &ids->capacity, n, sizeof(uint64_t));
  if (!grown) return 0;
  ids->data = static_cast<uint64_t*>(grown);
  return 1;
}

int IsPointAttribute(const AttributeEntry& e) { return e.name_hash != 0 && e.domain == kPointsDomain; }

}  // namespace

void Points_init(PointsRecord* rec) {
  if (!rec) return;
  // Comes first, since it would wipe what the initialisers below set up.
  std::memset(rec, 0, sizeof(*rec));
  for (int k = 0; k < 4; ++k) VectorArray_init(Field(rec, k));
  AttributeTable_init(&rec->attributes);
  KdTree_init(&rec->spatial_index);
  rec->positions_revision = rec->mask_revision = rec->orientation_revision = 1;
}

void Points_free(PointsRecord* rec) {
  if (!rec) return;
  Points_drop_index(rec);
  for (int k = 0; k < 4; ++k) VectorArray_free(Field(rec, k));
  BitArray_free(&rec->enabled);
  U64Array_free(&rec->placement_ids);
  AttributeTable_free(&rec->attributes);
  // Leaves the revisions at 0, while Points_init starts them at 1; a record to be used again goes
  // through Points_init.
  std::memset(rec, 0, sizeof(*rec));
}

void Points_clear(PointsRecord* rec) {
  if (!rec) return;
  Points_free(rec);
  Points_init(rec);
}

void Points_drop_index(PointsRecord* rec) {
  if (!rec) return;
  // Tests the tree as well as the flag, so a tree that holds data is released even when it is not
  // marked valid.
  if (rec->spatial_index_valid || !KdTree_is_empty(&rec->spatial_index)) {
    KdTree_free(&rec->spatial_index);
    KdTree_init(&rec->spatial_index);
  }
  rec->spatial_index_valid = 0;
  rec->spatial_index_revision = 0;
}

// Advances the revision and drops the index together, because a tree built on the old positions
// would answer searches wrongly.
void Points_touch_positions(PointsRecord* rec) {
  if (!rec) return;
  rec->positions_revision = Revision_next(rec->positions_revision);
  Points_drop_index(rec);
}

int Points_sync_attributes(PointsRecord* rec) {
  if (!rec) return 0;
  for (uint64_t i = 0; i < rec->attributes.count; ++i) {
    AttributeEntry& e = rec->attributes.entries[i];
    // Entries of other domains keep their length. A failure stops the loop with the earlier
    // entries already resized.
    if (IsPointAttribute(e) && e.count != rec->count && !Attribute_resize(&e, rec->count)) return 0;
  }
  return 1;
}

int Points_ensure_placement_ids(PointsRecord* rec) {
  if (!rec) return 0;
  U64Array& ids = rec->placement_ids;
  if (ids.data && ids.capacity >= rec->count) return 1;
  if (rec->count == 0) return 1;
  if (!GrowIds(&ids, rec->count)) return 0;
  ids.count = rec->count;
  // Numbers every point afresh, so ids held in a list that was too small are replaced too.
  for (uint64_t i = 0; i < rec->count; ++i) ids.data[i] = i;
  return 1;
}

// A result of 0 is ambiguous: it is also the identity id of the first point.
uint64_t Points_placement_id_at(const PointsRecord* rec, uint64_t i) {
  if (!rec || i >= rec->count || !rec->placement_ids.data || i >= rec->placement_ids.count) return 0;
  return rec->placement_ids.data[i];
}

// Works in place, array by array, and writes the count and the revisions only towards the end.
// After a failure the arrays may differ in length.
int Points_resize(PointsRecord* rec, uint64_t n) {
  if (!rec) return 0;
  U64Array& ids = rec->placement_ids;
  if (n == rec->count && rec->enabled.bit_count == n && (!ids.data || ids.capacity >= n)) {
    int shaped = 1;
    for (int k = 0; k < 4; ++k) shaped &= VectorArray_length(Field(rec, k)) == n;
    if (shaped) return 1;
  }
  const Vec3 fills[4] = {kDefaultPosition, kDefaultRotation, kDefaultScale, kDefaultNormal};
  for (int k = 0; k < 4; ++k)
    if (!VectorArray_resize_fill(Field(rec, k), n, fills[k])) return 0;
  if (!BitArray_resize_fill(&rec->enabled, n, 1)) return 0;
  if (ids.data) {
    if (n == 0) {
      // Ids become absent at zero points, so growing the record again does not bring them back by
      // itself.
      U64Array_free(&ids);
    } else {
      if (!GrowIds(&ids, n)) return 0;
      // Ids in use are kept and only the added points are numbered by index: {7, 8, 9} resized to
      // 5 becomes {7, 8, 9, 3, 4}.
      const uint64_t from = ids.count < rec->count ? ids.count : rec->count;
      for (uint64_t i = from; i < n; ++i) ids.data[i] = i;
      ids.count = n;
    }
  }
  // Must precede the sync, which takes its target length from the record's count.
  rec->count = n;
  if (!Points_sync_attributes(rec)) return 0;
  Points_touch_positions(rec);
  rec->mask_revision = Revision_next(rec->mask_revision);
  return 1;
}

int Points_copy(const PointsRecord* src, PointsRecord* dst) {
  if (!src || !dst) return 0;
  if (src == dst) return 1;
  PointsRecord t;
  Points_init(&t);
  // Set before the sync further down, which reads it from the temporary record.
  t.count = src->count;
  int ok = 1;
  if (src->count != 0) {
    for (int k = 0; k < 4 && ok; ++k) ok = VectorArray_copy(Field(src, k), Field(&t, k));
    ok = ok && BitArray_copy(&src->enabled, &t.enabled);
    if (ok && src->placement_ids.data) {
      ok = U64Array_resize(&t.placement_ids, src->count);
      // A list shorter than the point count is copied as far as it goes, and the remaining ids are
      // filled with their index.
      const uint64_t have = src->placement_ids.count < src->count ? src->placement_ids.count : src->count;
      if (ok) {
        std::memcpy(t.placement_ids.data, src->placement_ids.data, have * sizeof(uint64_t));
        for (uint64_t i = have; i < src->count; ++i) t.placement_ids.data[i] = i;
      }
    }
    ok = ok && AttributeTable_copy(&src->attributes, &t.attributes) && Points_sync_attributes(&t);
  }
  if (!ok) {
    Points_free(&t);
    return 0;
  }
  t.positions_revision = src->positions_revision;
  t.mask_revision = src->mask_revision;
  t.orientation_revision = src->orientation_revision;
  // The target is released only now that the copy is complete; its struct then takes over the
  // temporary's storage.
  Points_free(dst);
  *dst = t;
  return 1;
}

// Entry k of from names the old point that becomes new point k: {2, 0, 0} yields old point 2
// followed by old point 0 twice. The caller must keep the entries below the old count.
int Points_gather(PointsRecord* rec, const uint64_t* from, uint64_t n) {
  if (!rec || (n && !from)) return 0;
  PointsRecord t;
  Points_init(&t);
  int ok = Points_resize(&t, n);
  // Ids are created only if the old record had them, so absent ids stay absent.
  if (ok && rec->placement_ids.data) ok = Points_ensure_placement_ids(&t);
  for (uint64_t k = 0; ok && k < n; ++k) {
    const uint64_t j = from[k];
    for (int f = 0; f < 4; ++f) VectorArray_set(Field(&t, f), k, VectorArray_get(Field(rec, f), j));
    // A point beyond the end of the mask comes out disabled.
    BitArray_set(&t.enabled, k, j < rec->enabled.bit_count && BitArray_get(&rec->enabled, j));
    if (t.placement_ids.data) t.placement_ids.data[k] = Points_placement_id_at(rec, j);
  }
  // The table comes over whole; its point entries are then gathered
  // element by element.
  ok = ok && AttributeTable_copy(&rec->attributes, &t.attributes);
  for (uint64_t i = 0; ok && i < t.attributes.count; ++i) {
    AttributeEntry& e = t.attributes.entries[i];
    if (!IsPointAttribute(e) || !e.owned || !e.data) continue;
    const uint64_t size = Attribute_element_size(e.type, e.components);
    // The entries of from are bounded by the old point count alone, so an attribute of another
    // length could be read past its end.
    if (e.count != rec->count || size == 0) {
      ok = 0;
      break;
    }
    // Asks for at least one element, so that an empty result does not depend on how a zero-size
    // request is answered.
    auto* data = static_cast<unsigned char*>(Heap_alloc_array(n ? n : 1, size));
    if (!data) {
      ok = 0;
      break;
    }
    const auto* src = static_cast<const unsigned char*>(e.data);
    for (uint64_t k = 0; k < n; ++k) std::memcpy(data + size * k, src + size * from[k], size);
    Heap_free(e.data);
    e.data = data;
    e.count = n;
    e.version = Attribute_version_next(e.version);
  }
  if (!ok) {
    Points_free(&t);
    return 0;
  }
  t.mask_revision = Revision_next(t.mask_revision);
  Points_touch_positions(&t);
  t.orientation_revision = Revision_next(t.orientation_revision);
  Points_free(rec);
  *rec = t;
  return 1;
}

int Points_compact(PointsRecord* rec) {
  if (!rec) return 0;
  const uint64_t a = Points_active_count(rec);
  if (a == rec->count) return 1;
  HeapScope scope;
  // One slot is reserved even when no point is enabled, so that null can only mean a failed
  // allocation.
  uint64_t* kept = scope.alloc_array<uint64_t>(a ? a : 1);
  if (!kept) return 0;
  uint64_t k = 0;
  for (uint64_t i = 0; i < rec->count; ++i)
    if (i < rec->enabled.bit_count && BitArray_get(&rec->enabled, i)) kept[k++] = i;
  return Points_gather(rec, kept, a);
}

namespace {

int SetField(PointsRecord* rec, VectorArray* field, const VectorArray* values) {
  if (!rec || !values) return 0;
  const uint64_t n = VectorArray_length(values);
  // Resizing the whole record first brings the other arrays to the new length; their added points
  // get the defaults.
  if (n != rec->count && !Points_resize(rec, n)) return 0;
  // With zero values the resize has already emptied the field, so there is nothing to copy.
  if (n != 0 && !VectorArray_copy(values, field)) return 0;
  return 1;
}

int SetOrientation(PointsRecord* rec, VectorArray* field, const VectorArray* values) {
  if (!SetField(rec, field, values)) return 0;
  rec->orientation_revision = Revision_next(rec->orientation_revision);
  return 1;
}

}  // namespace

int Points_set_positions(PointsRecord* rec, const VectorArray* values) {
  // The record is tested here because the argument already forms the address of one of its
  // members.
  if (!rec || !SetField(rec, &rec->positions, values)) return 0;
  Points_touch_positions(rec);
  return 1;
}
int Points_set_rotations(PointsRecord* rec, const VectorArray* values) {
  return rec ? SetOrientation(rec, &rec->rotations, values) : 0;
}
int Points_set_scales(PointsRecord* rec, const VectorArray* values) {
  return rec ? SetOrientation(rec, &rec->scales, values) : 0;
}
int Points_set_normals(PointsRecord* rec, const VectorArray* values) {
  return rec ? SetOrientation(rec, &rec->normals, values) : 0;
}

void Instancing_enable_all(PointsRecord* rec, int value) {
  if (!rec) return;
  const uint64_t words = BitArray_word_count(&rec->enabled);
  if (rec->enabled.words && words) {
    // Whole 16-bit words are filled, which also sets the bits past the last point. With 20 points,
    // two words hold 12 such bits, and the tail call clears them.
    std::memset(rec->enabled.words, value ? 0xFF : 0x00, words * sizeof(uint16_t));
    BitArray_mask_tail(&rec->enabled);
  }
  // Advances even if every bit already had the requested value.
  rec->mask_revision = Revision_next(rec->mask_revision);
}

uint64_t Points_active_count(const PointsRecord* rec) {
  if (!rec) return 0;
  // Points without a bit count as disabled. Only a mask longer than the record needs the slow
  // loop, which leaves out the bits past the count.
  if (rec->enabled.bit_count <= rec->count) return BitArray_count(&rec->enabled);
  uint64_t n = 0;
  for (uint64_t i = 0; i < rec->count; ++i) n += BitArray_get(&rec->enabled, i);
  return n;
}

// ------------------------------------------------------------- U64Array

int U64Array_reserve(U64Array* a, uint64_t n) { return a ? GrowIds(a, n) : 0; }

int U64Array_resize(U64Array* a, uint64_t n) {
  if (!a) return 0;
  if (!a->data) a->count = a->capacity = 0;
  if (n == 0) {
    // The buffer and its capacity stay for reuse; U64Array_free is what releases them.
    a->count = 0;
    return 1;
  }
  if (!GrowIds(a, n)) return 0;
  a->count = n;
  return 1;
}

int U64Array_grow_to(U64Array* a, uint64_t n) {
  if (!a) return 0;
  if ((!a->data || a->capacity < n) && !GrowIds(a, n)) return 0;
  a->count = n;
  return 1;
}

void U64Array_free(U64Array* a) {
  if (!a) return;
  Heap_free(a->data);
  *a = U64Array{nullptr, 0, 0};
}

uint64_t U64Array_hash(const U64Array* a) {
  // A null buffer counts as empty whatever its count field says, so absent and empty lists hash
  // alike.
  const uint64_t count = a && a->data ? a->count : 0;
  const uint64_t h = Hash_bytes(count ? a->data : nullptr, 8 * count, kHashArraySeed);
  return Hash_fold(count ^ h, kHashK1);
}

}  // namespace brim
