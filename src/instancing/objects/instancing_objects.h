// Assigning objects (prototypes) to instances: one pair per instance, or a
// weighted draw keyed by placement id, and reading the assignment back.
// Functions return 1 on success and 0 on failure.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

// Null record, null pairs with n > 0 or n other than the count fail; then
// Instancing_set_objects.
int Instancing_set_objects_checked(Instancing* inst, const ObjectPair* pairs, uint64_t n);
// n equals the count: the table is rebuilt from the pairs (equal non-null
// ids share the first pair's entry, null ids share by geometry) and
// instance k takes pair k's entry. A failure after the table was emptied
// leaves every instance without object.
int Instancing_set_objects(Instancing* inst, const ObjectPair* pairs, uint64_t n);
// The table becomes the n pairs in order; each instance draws one by the
// cumulative weights (null weights, or none above 0: equal shares). The
// draw is keyed by the placement id, or by index + 1 when the id is 0 or
// the ids are absent, so it repeats for the same key, seed and weights.
int Instancing_assign_sources_weighted(Instancing* inst, const ObjectPair* pairs, uint64_t n, const float* weights,
                                       int32_t seed);
// The uniform value in [0, 1) (steps of 2^-23) the weighted draw takes for
// a key and seed.
float Instancing_weighted_draw(uint64_t key, int32_t seed);
// One instance's source index (-1 or below object_count); 0 when index is
// past the end, the source indices are not sized to the count or source is
// out of range.
int Instancing_set_placement_source(Instancing* inst, uint64_t index, int32_t source);
// The geometry of instance i's object; null when it has none.
Geometry* Instancing_object_geometry_at(const Instancing* inst, uint64_t i);
// out[i] = Instancing_object_at(i) for every instance; 0 for a null out or
// a capacity below the count.
int Instancing_write_object_ids(const Instancing* inst, void** out, uint64_t capacity);

}  // namespace brim
