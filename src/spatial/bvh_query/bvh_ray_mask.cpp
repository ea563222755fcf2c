// Occlusion of a whole ray set as one bit per ray. Each task builds whole
// 16-bit words and stores each once, so no two tasks touch one word.
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
BitArray Bvh_rays_hit_mask(const Bvh* tree, const RaySet* rays, float margin) {
  BitArray out{};
  if (!tree || !rays || !rays->origins || !rays->directions) return out;
  const uint64_t origins = VectorArray_length(rays->origins);
  // Rays are read from both arrays at the same index.
  if (rays->first >= origins || VectorArray_length(rays->directions) < origins) return out;
  const uint64_t left = origins - rays->first;
  const uint64_t n = rays->count == 0 || rays->count > left ? left : rays->count;
  if (!BitArray_init_fill(&out, n, 0)) {
    BitArray_free(&out);
    return BitArray{};
  }
  const float start = rays->start + margin;
  const FloatArray* limits = rays->max_distance;
  Parallel_for(0, BitArray_word_count(&out), 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t word = lo; word < hi; ++word) {
      if ((word - lo) % 64 == 0 && Parallel_is_cancelled()) return;
      uint16_t bits = 0;
      const uint64_t first = word * 16;
      const uint64_t end = first + 16 < n ? first + 16 : n;
      for (uint64_t b = first; b < end; ++b) {
        const uint64_t r = rays->first + b;
        const float o[3] = {rays->origins->x.data[r], rays->origins->y.data[r], rays->origins->z.data[r]};
        const float d[3] = {rays->directions->x.data[r], rays->directions->y.data[r], rays->directions->z.data[r]};
        const float tmax = limits && limits->data && r < limits->count ? limits->data[r] : 1e30f;
        if (Bvh_ray_hit(tree, o, d, start, tmax)) bits = static_cast<uint16_t>(bits | (1u << (b - first)));
      }
      out.words[word] = bits;
    }
  });
  BitArray_mask_tail(&out);
  return out;
}

}  // namespace brim
