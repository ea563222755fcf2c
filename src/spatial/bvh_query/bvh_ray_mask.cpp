// Occlusion of a whole ray set as one bit per ray. Each task builds whole
// 16-bit words and stores each once, so no two tasks touch one word.
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {
// Rays of the set, or 0 when it cannot be read.
uint64_t MaskRayCount(const Bvh* tree, const RaySet* rays) {
  if (!tree || !rays || !rays->origins || !rays->directions) return 0;
  const uint64_t origins = VectorArray_length(rays->origins);
  // Rays are read from both arrays at the same index.
  if (rays->first >= origins || VectorArray_length(rays->directions) < origins) return 0;
  const uint64_t left = origins - rays->first;
  return rays->count == 0 || rays->count > left ? left : rays->count;
}

// Words lo .. hi - 1 of the mask of n rays; stops early, leaving the rest
// unwritten, when the loop is cancelled.
void MaskWords(const Bvh* tree, const RaySet* rays, float margin, uint64_t n, uint64_t lo, uint64_t hi,
               uint16_t* words) {
  const float start = rays->start + margin;
  const FloatArray* limits = rays->max_distance;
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
    words[word] = bits;
  }
}
}  // namespace

BitArray Bvh_rays_hit_mask(const Bvh* tree, const RaySet* rays, float margin) {
  BitArray out{};
  const uint64_t n = MaskRayCount(tree, rays);
  if (n == 0) return out;
  if (!BitArray_init_fill(&out, n, 0)) {
    BitArray_free(&out);
    return BitArray{};
  }
  Parallel_for(0, BitArray_word_count(&out), 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    MaskWords(tree, rays, margin, n, lo, hi, out.words);
  });
  BitArray_mask_tail(&out);
  return out;
}

uint64_t Bvh_rays_hit_words(const Bvh* tree, const RaySet* rays, float margin, uint16_t* words) {
  const uint64_t n = words ? MaskRayCount(tree, rays) : 0;
  if (n == 0) return 0;
  const uint64_t count = (n + 15) / 16;
  for (uint64_t w = 0; w < count; ++w) words[w] = 0;
  MaskWords(tree, rays, margin, n, 0, count, words);
  return n;
}

}  // namespace brim
