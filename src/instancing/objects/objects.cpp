// Object assignment: pairs per instance, the weighted draw, and queries.
#include <cstring>

#include "instancing/objects/instancing_objects.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Number of instances per parallel chunk.
constexpr uint64_t kAssignChunk = 65536;
// Multiplier that spreads the draw key before the seed is mixed in.
constexpr uint64_t kDrawKeySpread = 0xd1b54a32d192ed03ull;

// Guards the writers that index source_index by the point count.
int SourceSized(const Instancing* inst) { return inst->source_index.count == inst->points.count; }

}  // namespace

int Instancing_set_objects_checked(Instancing* inst, const ObjectPair* pairs, uint64_t n) {
  if (!inst || (!pairs && n > 0) || n != inst->points.count) return 0;
  return Instancing_set_objects(inst, pairs, n);
}

int Instancing_set_objects(Instancing* inst, const ObjectPair* pairs, uint64_t n) {
  if (!inst || !SourceSized(inst)) return 0;
  // An empty call succeeds without clearing the existing table.
  if (n == 0) return 1;
  if (!pairs) return 0;
  HeapScope scope;
  // Allocated before the table is cleared, so that running out of memory here leaves the old
  // assignment intact.
  uint32_t* entry = scope.alloc_array<uint32_t>(n);
  if (!entry) return 0;
  Instancing_clear_objects(inst);
  // Capacity is rounded up to a power of two from 8, so 20 pairs reserve 32 entries.
  uint64_t cap = 8;
  while (cap < n) cap *= 2;
  if (!Instancing_reserve_objects(inst, cap)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    // The lookup can add to the shared table, so it runs serially, in pair order. The parallel
    // pass below only reads the finished entries.
    entry[i] = Instancing_find_or_add_object(inst, pairs[i].id, pairs[i].geometry, 1.0f);
    if (entry[i] == kInstancingNoObject) return 0;
  }
  int32_t* source = inst->source_index.data;
  Parallel_for(0, inst->points.count, kAssignChunk, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // With n equal to the count, k % n is just k. A smaller n repeats the pairs: with 3 pairs,
    // instance 4 takes pair 1. Each chunk writes its own range of source, so no locking is needed.
    for (uint64_t k = lo; k < hi; ++k) source[k] = static_cast<int32_t>(entry[k % n]);
  });
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

float Instancing_weighted_draw(uint64_t key, int32_t seed) {
  // Widening through u32 before adding 1 keeps negative seeds from wrapping: -1 becomes
  // 4294967296. Seed 0 becomes 1, so the seed term is not simply multiplied away.
  const uint64_t s = static_cast<uint64_t>(static_cast<uint32_t>(seed)) + 1;
  uint64_t z = ((key * kDrawKeySpread) ^ (s * kHashK2)) + kHashK2;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  // The top 23 bits fill the mantissa of a float whose exponent gives [1, 2), and subtracting 1
  // moves it to [0, 1). If only the highest bit is set, the float is 1.5 and the draw 0.5.
  const uint32_t bits = 0x3F800000u | static_cast<uint32_t>(z >> 41);
  float u;
  std::memcpy(&u, &bits, 4);
  return u - 1.0f;
}

int Instancing_assign_sources_weighted(Instancing* inst, const ObjectPair* pairs, uint64_t n, const float* weights,
                                       int32_t seed) {
  if (!inst || !pairs || n == 0 || !SourceSized(inst)) return 0;
  // The table holds the pairs in order, so the index drawn below serves directly as a source
  // index.
  if (!Instancing_set_object_table(inst, pairs, n)) return 0;
  FloatArray cumulative;
  PodArray_init(AsPod(&cumulative));
  if (!FloatArray_fill(&cumulative, n, 0.0f)) return 0;
  float* c = cumulative.data;
  float total = 0.0f;
  if (weights) {
    for (uint64_t i = 0; i < n; ++i) {
      // Written as a positive test so that NaN counts as 0 too.
      const float w = weights[i] > 0.0f ? weights[i] : 0.0f;
      total += w;
      c[i] = total;
      inst->objects[i].weight = w;
    }
  }
  // Reached with total 0 for null weights or when no weight was positive. Cumulative values 1, 2,
  // ..., n then give equal shares.
  if (!(total > 0.0f)) {
    for (uint64_t i = 0; i < n; ++i) {
      c[i] = static_cast<float>(i + 1);
      inst->objects[i].weight = 1.0f;
    }
    total = static_cast<float>(n);
  }
  const PointsRecord& p = inst->points;
  const bool ids = p.placement_ids.data && p.placement_ids.count == p.count;
  for (uint64_t k = 0; k < p.count; ++k) {
    // With a single pair there is nothing to draw, and each instance takes entry 0.
    int32_t s = 0;
    if (n > 1) {
      const uint64_t id = ids ? p.placement_ids.data[k] : 0;
      // Scaling the draw by total avoids normalizing the weights. With weights [1, 0, 3] the
      // cumulative values are [1, 1, 4]; a draw of 0.5 gives h = 2 and picks entry 2, and a draw
      // of 0.25 gives h = 1 and picks entry 0. The search stops at the last entry without
      // comparing against it.
      const float h = Instancing_weighted_draw(id ? id : k + 1, seed) * total;
      uint64_t j = 0;
      while (j + 1 < n && !(h <= c[j])) ++j;
      s = static_cast<int32_t>(j);
    }
    inst->source_index.data[k] = s;
  }
  PodArray_free(AsPod(&cumulative));
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_set_placement_source(Instancing* inst, uint64_t index, int32_t source) {
  if (!inst || index >= inst->points.count || !SourceSized(inst)) return 0;
  // Same range rule as for the masked edit: -1 clears the object, and the sign is tested before
  // the cast.
  if (source != -1 && (source < 0 || static_cast<uint64_t>(source) >= inst->object_count)) return 0;
  inst->source_index.data[index] = source;
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

Geometry* Instancing_object_geometry_at(const Instancing* inst, uint64_t i) {
  // Unlike the writers, this tolerates source indices that are shorter than the count.
  if (!inst || i >= inst->points.count || i >= inst->source_index.count || !inst->objects) return nullptr;
  const int32_t s = inst->source_index.data[i];
  if (s < 0 || static_cast<uint64_t>(s) >= inst->object_count) return nullptr;
  return inst->objects[s].geometry;
}

int Instancing_write_object_ids(const Instancing* inst, void** out, uint64_t capacity) {
  // Capacity counts pointers, not bytes, and is checked before the first write.
  if (!inst || !out || capacity < inst->points.count) return 0;
  for (uint64_t i = 0; i < inst->points.count; ++i) out[i] = Instancing_object_at(inst, i);
  return 1;
}

}  // namespace brim
