// Validation and the content hashes of point and instance records.
#include <cmath>
#include <cstring>

#include "instancing/records/instancing_records.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Points per chunk of the finiteness scan in Points_validate.
constexpr uint64_t kValidateChunk = 8192;

// Fixed order 0 positions, 1 rotations, 2 scales, 3 normals. k is not checked and must stay in 0
// to 3. The hashes fold the arrays in this order, so reordering the list changes every record
// hash.
const VectorArray* Field(const PointsRecord* rec, int k) {
  const VectorArray* const f[] = {&rec->positions, &rec->rotations, &rec->scales, &rec->normals};
  return f[k];
}

// One step of the ordered fold every record hash uses.
uint64_t Fold(uint64_t h, uint64_t v) { return Hash_fold(v ^ kHashK1, h ^ kHashK2); }

// Sixteen slots are exactly the largest case: 12 float components, the enabled bits, the placement
// ids, the attribute table and the source indices. Another item needs a larger array.
struct ItemHashes {
  uint64_t v[16];
  int32_t n;
};

// The per-point items in their fixed order, hashed side by side; the
// source indices follow when `source` is given.
ItemHashes HashItems(const PointsRecord* rec, const IntArray* source) {
  ItemHashes items{};
  const FloatArray* comps[12];
  for (int k = 0; k < 4; ++k) {
    comps[3 * k] = &Field(rec, k)->x;
    comps[3 * k + 1] = &Field(rec, k)->y;
    comps[3 * k + 2] = &Field(rec, k)->z;
  }
  // Absent ids take no slot at all, so the attribute hash moves from slot 14 to slot 13.
  const bool ids = rec->placement_ids.data != nullptr;
  items.n = 13 + (ids ? 1 : 0) + 1 + (source ? 1 : 0);
  struct Ctx {
    const PointsRecord* rec;
    const FloatArray* const* comps;
    const IntArray* source;
    bool ids;
  } ctx{rec, comps, source, ids};
  // ctx lives on this stack frame and is passed by address, so the map has to finish before the
  // return. The hashes may complete in any order, since folding happens later, in slot order.
  Parallel_map_u64(
      items.v, items.n,
      [](void* c, int32_t i, uint64_t* out) {
        const Ctx& x = *static_cast<const Ctx*>(c);
        if (i < 12) {
          *out = PodArray_hash(AsPod(x.comps[i]));
          return;
        }
        if (i == 12) {
          *out = BitArray_hash(&x.rec->enabled);
          return;
        }
        // With ids, i = 13 gives k = 0 and selects the ids; i = 14 gives 1, lowered to 0, the
        // attributes; i = 15 ends at 1, the source indices. Without ids nothing is lowered, so 13
        // is the attributes and 14 the source indices.
        int32_t k = i - 13;
        if (x.ids && k-- == 0) {
          *out = U64Array_hash(&x.rec->placement_ids);
          return;
        }
        *out = k == 0 ? AttributeTable_hash(&x.rec->attributes) : PodArray_hash(AsPod(x.source));
      },
      &ctx);
  return items;
}

// The count seeds the chain and each step takes the previous result, so both the values and their
// order matter.
uint64_t FoldItems(uint64_t count, const ItemHashes& items) {
  uint64_t h = Hash_fold(count ^ kHashK1, kRecordHashStart);
  for (int32_t i = 0; i < items.n; ++i) h = Fold(h, items.v[i]);
  return h;
}

}  // namespace

int Points_is_valid(const PointsRecord* rec) {
  if (!rec) return 0;
  const uint64_t n = rec->count;
  for (int k = 0; k < 4; ++k)
    if (VectorArray_length(Field(rec, k)) != n) return 0;
  if (rec->enabled.bit_count != n) return 0;
  const U64Array& ids = rec->placement_ids;
  // Placement ids are optional: a null data pointer skips the size checks.
  if (ids.data && (ids.count != n || ids.capacity < n)) return 0;
  for (uint64_t i = 0; i < rec->attributes.count; ++i) {
    const AttributeEntry& e = rec->attributes.entries[i];
    // Entries with a zero name hash, or of another domain, may have any count.
    if (e.name_hash != 0 && e.domain == kPointsDomain && e.count != n) return 0;
  }
  // The index is examined only while flagged valid. It must then match the current positions
  // revision, and its point count must equal n unless the set is empty.
  if (rec->spatial_index_valid) {
    if (rec->spatial_index_revision != rec->positions_revision) return 0;
    if (KdTree_point_count(&rec->spatial_index) != n) return n == 0;
  }
  return 1;
}

int Points_validate(const PointsRecord* rec) {
  // The shape check comes first because the scan below indexes every component up to rec->count.
  if (!Points_is_valid(rec)) return 0;
  if (rec->count == 0) return 1;
  const uint32_t bad = Parallel_reduce<uint32_t>(
      0, rec->count, kValidateChunk, 0u,
      [rec](uint32_t, uint64_t lo, uint64_t hi, uint32_t& acc) {
        // An accumulator that already holds a bad value skips its further chunks; the final OR
        // keeps a single failure from being lost.
        if (acc) return;
        for (int k = 0; k < 4; ++k) {
          const VectorArray* f = Field(rec, k);
          const float* c[3] = {f->x.data, f->y.data, f->z.data};
          for (int a = 0; a < 3; ++a)
            for (uint64_t i = lo; i < hi; ++i)
              if (!std::isfinite(c[a][i])) {
                acc = 1;
                return;
              }
        }
      },
      [](uint32_t& into, const uint32_t& from) { into |= from; });
  return bad ? 0 : 1;
}

int Instancing_is_valid(const Instancing* inst) {
  if (!inst || inst->points.count > kInstancingMaxCount) return 0;
  if (!Points_is_valid(&inst->points)) return 0;
  const uint64_t n = inst->points.count;
  if (inst->source_index.count != n) return 0;
  if (inst->object_capacity < inst->object_count) return 0;
  if (inst->object_count != 0 && !inst->objects) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t s = inst->source_index.data[i];
    // -1 is accepted as the no-object value. With object_count 3, the values -1, 0, 1 and 2 pass,
    // while -2 and 3 fail.
    if (s != -1 && (s < 0 || static_cast<uint64_t>(s) >= inst->object_count)) return 0;
  }
  return 1;
}

int Instancing_validate(const Instancing* inst) {
  return Instancing_is_valid(inst) && Points_validate(&inst->points) ? 1 : 0;
}

uint64_t Points_hash(const PointsRecord* rec) {
  if (!rec) return kHashArraySeed;
  const uint64_t h = FoldItems(rec->count, HashItems(rec, nullptr));
  return Hash_fold(rec->count ^ h, kHashK1);
}

// Objects enter by pointer value, not by what they point at, so equal content at other addresses
// hashes differently. Weights are left out here; Instancing_content_signature folds them, and
// leaves out geometry instead.
uint64_t Instancing_hash(const Instancing* inst) {
  if (!inst) return kHashArraySeed;
  const uint64_t count = inst->points.count;
  uint64_t h = FoldItems(count, HashItems(&inst->points, &inst->source_index));
  for (uint64_t i = 0; i < inst->object_count; ++i) {
    const InstanceObject& o = inst->objects[i];
    h = Fold(h, reinterpret_cast<uintptr_t>(o.id));
    h = Fold(h, reinterpret_cast<uintptr_t>(o.id_copy));
    h = Fold(h, reinterpret_cast<uintptr_t>(o.geometry));
  }
  h ^= count + inst->object_count * kRecordObjectSpread;
  return Hash_fold(h, kHashK1);
}

uint64_t Instancing_content_signature(const Instancing* inst) {
  if (!inst) return kHashArraySeed;
  uint64_t h = Hash_fold(Points_hash(&inst->points) ^ kHashK1, kRecordHashStart);
  for (uint64_t i = 0; i < inst->object_count; ++i) {
    const InstanceObject& o = inst->objects[i];
    uint32_t w;
    // Copies the weight's bit pattern, so no numeric conversion can merge two different values.
    std::memcpy(&w, &o.weight, 4);
    h = Fold(h, reinterpret_cast<uintptr_t>(o.id));
    h = Fold(h, reinterpret_cast<uintptr_t>(o.id_copy));
    h = Fold(h, w);
  }
  // The cast through uint32_t keeps the upper half zero: -1 is folded as 0xFFFFFFFF, not as a
  // sign-extended 64-bit value.
  for (uint64_t i = 0; i < inst->source_index.count; ++i)
    h = Fold(h, static_cast<uint32_t>(inst->source_index.data[i]));
  h ^= inst->object_count * kRecordObjectSpread + inst->points.count;
  return Hash_fold(h, kHashK1);
}

}  // namespace brim
