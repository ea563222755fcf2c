// Init, free and the small accessors of the tree and of the query results.
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

// Overwrites the record without freeing anything, so a tree that already owns arrays must go
// through KdTree_free first.
void KdTree_init(KdTree* tree) {
  if (!tree) return;
  std::memset(tree, 0, sizeof(*tree));
  tree->nodes = KdNodeArray{nullptr, 0, 0};
  PodArray_init(&tree->work_permutation);
  PodArray_init(&tree->permutation);
  PodArray_init(&tree->ordered);
}

// Leaves points and point_count as they were; the zeroed node count is what makes KdTree_is_empty
// true afterwards.
void KdTree_free(KdTree* tree) {
  if (!tree) return;
  Heap_free(tree->nodes.data);
  tree->nodes = KdNodeArray{nullptr, 0, 0};
  PodArray_free(&tree->work_permutation);
  PodArray_free(&tree->permutation);
  PodArray_free(&tree->ordered);
}

int KdTree_is_empty(const KdTree* tree) {
  return !tree || tree->point_count == 0 || tree->nodes.count == 0 || !tree->points;
}

uint32_t KdTree_point_count(const KdTree* tree) { return tree ? tree->point_count : 0; }

// Growth may move the nodes, so a KdNode reference taken before the call must not be used after
// it.
int Kd_reserve_nodes(KdTree* tree, uint64_t need) {
  return Heap_reserve_doubling(&tree->nodes.data, &tree->nodes.capacity, need, 64);
}

void KdNeighbors_init(KdNeighbors* r) {
  if (!r) return;
  PodArray_init(AsPod(&r->indices));
  PodArray_init(AsPod(&r->distances));
}

// The queries re-initialise their output without freeing it, so free a used result before passing
// it again.
void KdNeighbors_free(KdNeighbors* r) {
  if (!r) return;
  PodArray_free(AsPod(&r->indices));
  PodArray_free(AsPod(&r->distances));
}

void KdRadiusResult_init(KdRadiusResult* r) {
  if (!r) return;
  PodArray_init(AsPod(&r->offsets));
  PodArray_init(AsPod(&r->indices));
  PodArray_init(AsPod(&r->distances));
}

void KdRadiusResult_free(KdRadiusResult* r) {
  if (!r) return;
  PodArray_free(AsPod(&r->offsets));
  PodArray_free(AsPod(&r->indices));
  PodArray_free(AsPod(&r->distances));
}

// Returns 0 only for a count that is neither 1 nor n; a null or empty array means no minimum.
int Kd_min_distances(const FloatArray* a, uint64_t n, KdMinDistances* out) {
  *out = KdMinDistances{nullptr, 0};
  const uint64_t c = a && a->data ? a->count : 0;
  if (c == 0) return 1;
  if (c != 1 && c != n) return 0;
  // Off unless some value asks for a minimum (NaN counts as negative).
  for (uint64_t i = 0; i < c; ++i) {
    // One value is enough to keep the whole array: {-1, 2, NaN} with n = 3 stops at 2 and sets
    // per_query.
    if (a->data[i] >= 0.0f) {
      *out = KdMinDistances{a->data, c == n && n != 1 ? 1 : 0};
      return 1;
    }
  }
  return 1;
}

}  // namespace brim
