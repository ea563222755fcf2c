// KdTree_build: the build proper and its serial, recursive pre-order
// builder; large sets go to the level-by-level builder.
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

// Writes the subtree over the run [first, first + count) from node i on and
// returns the node after it.
uint32_t BuildSerial(KdBuildContext* ctx, uint32_t i, uint32_t first, uint32_t count) {
  const KdSplitDecision s = Kd_decide_split(ctx, first, count, 0);
  KdNode* nodes = ctx->tree->nodes.data;
  if (s.is_leaf) {
    nodes[i] = Kd_leaf_node(first, count);
    return i + 1;
  }
  const uint32_t j = BuildSerial(ctx, i + 1, first, s.left_count);
  const uint32_t k = BuildSerial(ctx, j, first + s.left_count, count - s.left_count);
  nodes[i] = KdNode{s.value, j - i - 1, s.axis, count, first};
  return k;
}

}  // namespace

void KdTree_build(KdTree* tree, const VectorArray* points, uint32_t leaf_size) {
  KdTree_build_ex(tree, points, leaf_size);
}

void KdTree_build_ex(KdTree* tree, const VectorArray* points, uint32_t leaf_size) {
  if (!tree) return;
  tree->leaf_size = leaf_size ? leaf_size : 1;
  tree->points = points;
  tree->nodes.count = 0;
  tree->point_count = 0;
  PodArray_free(&tree->permutation);
  tree->ordered.count = 0;
  const uint64_t n64 = VectorArray_length(points);
  // Positions are 32-bit; a malformed VectorArray would be read past its end.
  if (n64 == 0 || n64 > UINT32_MAX || !Kd_vectors_complete(points, n64)) return;
  const uint32_t n = static_cast<uint32_t>(n64);
  tree->point_count = n;

  if (!PodArray_resize(&tree->work_permutation, n)) return;
  uint32_t* perm = static_cast<uint32_t*>(tree->work_permutation.data);
  IntArray_write_indices(reinterpret_cast<int32_t*>(perm), n, 0);
  // The coordinates travel with the permutation: the splits read them in
  // order instead of gathering them, and the queries get each leaf's
  // points side by side.
  const uint64_t stride = uint64_t{n} + kKdOrderedPad;
  if (!PodArray_resize(&tree->ordered, 3 * stride)) return;
  float* ordered = static_cast<float*>(tree->ordered.data);
  const float* source[3] = {points->x.data, points->y.data, points->z.data};

  KdBuildContext ctx{};
  ctx.tree = tree;
  for (int a = 0; a < 3; ++a) {
    ctx.coords[a] = ordered + a * stride;
    if (n >= kKdParallelBuildPoints)
      Parallel_memcpy(ctx.coords[a], source[a], uint64_t{n} * sizeof(float));
    else
      std::memcpy(ctx.coords[a], source[a], uint64_t{n} * sizeof(float));
    std::memset(ctx.coords[a] + n, 0, kKdOrderedPad * sizeof(float));
  }
  ctx.perm = perm;
  ctx.n = n;
  ctx.leaf_size = tree->leaf_size;
  ctx.min_side = tree->leaf_size / 2 + 1;
  // Only a root that never split can hold fewer than min_side points, so the
  // leaves, and with them the nodes, are bounded by n / min_side.
  const uint64_t estimate = static_cast<uint64_t>(n / ctx.min_side) * 2 + 4;

  uint64_t node_count = 0;
  if (n < kKdParallelBuildPoints) {
    if (!Kd_reserve_nodes(tree, estimate)) return;
    node_count = BuildSerial(&ctx, 0, 0, n);
  } else {
    node_count = Kd_build_parallel(&ctx);
  }
  tree->nodes.count = node_count;
  if (node_count == 0) {
    tree->ordered.count = 0;
    return;
  }
  tree->permutation = tree->work_permutation;
  PodArray_init(&tree->work_permutation);
}

}  // namespace brim
