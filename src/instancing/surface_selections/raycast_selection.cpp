// The ray selection: one closest-hit cast per instance, bits made a word
// at a time.
#include "instancing/projection/projection.h"
#include "instancing/selections/instancing_selections.h"
#include "instancing/surface_selections/surface_selections.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {
// Counted in mask words of 16 bits, so 64 words cover 1024 instances.
constexpr uint64_t kWordGrain = 64;
constexpr int32_t kClosestHitMode = 1;
constexpr float kRayEnd = 1e30f;

struct Tree {
  Bvh bvh;
  // Set only after a successful build, so an early return does not free a tree that was not filled
  // in.
  bool built = false;
  ~Tree() {
    if (built) Bvh_free(&bvh);
  }
};

struct Mask {
  BitArray bits{nullptr, 0, 0};
  ~Mask() { BitArray_free(&bits); }
};
}  // namespace

int Instancing_select_by_raycast(const Instancing* inst, const Geometry* geometry, const VectorArray* directions,
                                 Vec3 direction, int32_t invert, IntArray* out) {
  if (!inst || !geometry || !out || !Instancing_is_valid(inst)) return 0;
  Tree tree;
  if (!Instancing_build_surface_bvh(geometry, &tree.bvh)) return 0;
  tree.built = true;
  Vec3 d = Vec3_normalize(direction);
  if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) d = Vec3{0.0f, 1.0f, 0.0f};
  const PointsRecord& p = inst->points;
  const uint64_t n = p.count;
  // An array whose length differs from the instance count is ignored as a whole, not treated as an
  // error, and the shared direction is used.
  const bool own = directions && VectorArray_length(directions) == n;
  Mask mask;
  if (!BitArray_resize_fill(&mask.bits, n, 0)) return 0;
  uint16_t* words = mask.bits.words;
  // The loop runs over words, not instances, so each word is written by a single iteration.
  // Setting bits one by one from several threads would let neighbours overwrite each other's
  // updates.
  Parallel_for(0, BitArray_word_count(&mask.bits), kWordGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t w = lo; w < hi; ++w) {
      uint32_t word = 0;
      // The test on n cuts the last word short: with 20 instances word 1 covers 16 to 19, instance
      // 19 takes bit 3, and bits 4 to 15 stay 0.
      for (uint64_t i = 16 * w; i < n && i < 16 * w + 16; ++i) {
        const Vec3 ray = own ? Vec3_normalize(VectorArray_get(directions, i)) : d;
        const Vec3 o = VectorArray_get(&p.positions, i);
        const float origin[3] = {o.x, o.y, o.z};
        const float dir[3] = {ray.x, ray.y, ray.z};
        const RayHit hit = Bvh_cast_ray(&tree.bvh, origin, dir, kClosestHitMode, 0, 0.0f, kRayEnd, 0, 0.0f, 0.0f);
        if (hit.hit) word |= 1u << (i - 16 * w);
      }
      words[w] = static_cast<uint16_t>(word);
    }
  });
  return Instancing_emit_selection(&mask.bits, invert, out);
}

}  // namespace brim
