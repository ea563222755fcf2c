// Objects for a fresh scatter: the table from the caller's pairs and one
// seeded draw per instance.
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

int Instancing_assign_objects(Instancing* instancing, const ObjectPair* pairs, uint64_t pair_count, uint32_t seed) {
  if (!instancing || !pairs || pair_count == 0) return 0;
  if (!Instancing_set_object_table(instancing, pairs, pair_count)) return 0;
  const uint64_t n = instancing->points.count;
  if (instancing->source_index.count != n) return 0;
  uint64_t state = Scatter_stream_start(seed);
  for (uint64_t i = 0; i < n; ++i)
    instancing->source_index.data[i] = static_cast<int32_t>(SplitMix64_next(&state) % pair_count);
  return 1;
}

}  // namespace brim
