// Instance-set objects: assignment and read-back.
#include <cstdlib>

#include "api/api_instancing_frame.h"
#include "instancing/objects/instancing_objects.h"

using brim::Api_pairs;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;

namespace {

// Runs op on a private copy of the caller's pairs, freed before returning.
template <class Op>
int32_t WithPairs(const ObjectPair* pairs, uint64_t n, Op op) {
  // The copy is released with std::free below, so ObjectPairs_copy has to allocate from the malloc
  // family.
  brim::ObjectPair* copy = brim::ObjectPairs_copy(Api_pairs(pairs), n);
  // Without a copy op never runs and there is nothing to free.
  if (!copy) return 0;
  // The result is kept in a local so that the copy can be freed after op has finished. op must not
  // store the pointer anywhere that outlives this call.
  const int32_t ok = Api_try([&] { return op(copy); });
  std::free(copy);
  return ok;
}

}  // namespace

int32_t Vevuvez_Instancing_set_objects(Instancing* inst, const ObjectPair* pairs, uint64_t n) {
  // Needs exactly one pair per point: a set of 5 points refuses n = 4 and n = 6. Null pairs pass
  // only with n = 0. inst is tested first because the count is read through it.
  if (!inst || (!pairs && n > 0) || n != Api_set(inst)->points.count) return 0;
  // Only an empty set gets here with n = 0. It succeeds at once, with no copy made and the cached
  // hash kept.
  if (n == 0) return 1;
  brim::Instancing* s = Api_set_edit(inst);
  return WithPairs(pairs, n, [&](const brim::ObjectPair* p) { return brim::Instancing_set_objects_checked(s, p, n); });
}

int32_t Vevuvez_Instancing_assign_sources_weighted(Instancing* inst, const ObjectPair* pairs, uint64_t n,
                                                   const float* weights, int32_t seed) {
  // Unlike in set_objects, n is not compared with the point count, and an empty list of pairs is a
  // failure.
  if (!inst || !pairs || n == 0) return 0;
  brim::Instancing* s = Api_set_edit(inst);
  return WithPairs(pairs, n, [&](const brim::ObjectPair* p) {
    // Only the pairs are copied; weights is the caller's own pointer and must stay readable during
    // the call.
    return brim::Instancing_assign_sources_weighted(s, p, n, weights, seed);
  });
}

int32_t Vevuvez_Instancing_set_placement_source(Instancing* inst, uint64_t index, int32_t source) {
  brim::Instancing* s = Api_set_edit(inst);
  return s ? brim::Instancing_set_placement_source(s, index, source) : 0;
}

int32_t Vevuvez_Instancing_source_index_at(const Instancing* inst, uint64_t index) {
  const brim::Instancing* s = Api_set(inst);
  // The bound is the length of source_index, not the number of points. With 10 points and an empty
  // source_index, index 3 gives -1.
  if (!s || index >= s->source_index.count) return -1;
  return s->source_index.data[index];
}

void* Vevuvez_Instancing_object_id_at(const Instancing* inst, uint64_t index) {
  const brim::Instancing* s = Api_set(inst);
  // This bound is the point count, so an index can be valid here and still give -1 from
  // source_index_at.
  if (!s || index >= s->points.count) return nullptr;
  return brim::Instancing_object_at(s, index);
}

Geometry* Vevuvez_Instancing_object_geometry_at(const Instancing* inst, uint64_t index) {
  return reinterpret_cast<Geometry*>(brim::Instancing_object_geometry_at(Api_set(inst), index));
}

int32_t Vevuvez_Instancing_ids(const Instancing* inst, void** out, uint64_t capacity) {
  // Same engine call as Vevuvez_Instancing_write_object_ids, with the same arguments; keep the two
  // in step.
  return brim::Instancing_write_object_ids(Api_set(inst), out, capacity);
}
int32_t Vevuvez_Instancing_write_object_ids(const Instancing* inst, void** out, uint64_t capacity) {
  return brim::Instancing_write_object_ids(Api_set(inst), out, capacity);
}

IntArray* Vevuvez_Instancing_indices(const Instancing* inst) {
  const brim::Instancing* s = Api_set(inst);
  // Only a null set is turned away; an empty index list still goes through the copy below.
  if (!s) return nullptr;
  return brim::Api_make_handle<brim::IntArray>(
      [&](brim::IntArray* r) { return brim::PodArray_copy(brim::AsPod(&s->source_index), brim::AsPod(r)); });
}
