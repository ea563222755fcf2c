// The near or far mask of a point source: the proximity field's mask, or
// the k-d tree's nearest distances where the field's users refuse.
#include <cmath>
#include <cstring>
#include <limits>

#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_select/proximity_select.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

constexpr uint32_t kTreeLeafSize = 16;

}  // namespace

float Instancing_proximity_reach(float distance, float extra) { return extra > 0.0f ? distance + extra : distance; }

int Instancing_near_mask_by_tree(const VectorArray* source, const Instancing* inst, float reach, int32_t want_near,
                                 int32_t clamp_zero, BitArray* out) {
  if (!source || !inst || !out) return 0;
  if (source->x.count != source->y.count || source->x.count != source->z.count) return 0;
  const uint64_t n = inst->points.count;
  const VectorArray* pos = &inst->points.positions;
  if (pos->x.count < n || pos->y.count < n || pos->z.count < n) return 0;
  if (!BitArray_resize(out, n)) return 0;
  const uint64_t words = BitArray_word_count(out);
  if (words) std::memset(out->words, 0, static_cast<size_t>(words * sizeof(uint16_t)));
  KdTree tree;
  KdTree_init(&tree);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  if (source->x.count > 0) {
    KdTree_build(&tree, source, kTreeLeafSize);
    if (!KdTree_is_empty(&tree)) KdTree_nearest_each(&tree, pos, nullptr, 1, &nb);
    // A tree or answer missing for want of memory is a failure, not a set
    // of far instances.
    if (KdTree_is_empty(&tree) || nb.indices.count < n || nb.distances.count < n) {
      KdNeighbors_free(&nb);
      KdTree_free(&tree);
      return 0;
    }
  }
  const bool near = want_near != 0;
  const bool answered = source->x.count > 0;
  for (uint64_t i = 0; i < n; ++i) {
    float d = std::numeric_limits<float>::infinity();
    if (answered && nb.indices.data[i] >= 0) d = nb.distances.data[i];
    if (clamp_zero) d = std::fmax(d, 0.0f);
    if ((reach >= d) == near) out->words[i >> 4] = static_cast<uint16_t>(out->words[i >> 4] | (1u << (i & 15)));
  }
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  return 1;
}

int Instancing_near_mask(const VectorArray* source, const Instancing* inst, float reach, int32_t want_near,
                         int32_t clamp_zero, BitArray* out) {
  if (Instancing_select_near(source, inst, reach, want_near, out)) return 1;
  return Instancing_near_mask_by_tree(source, inst, reach, want_near, clamp_zero, out);
}

}  // namespace brim
