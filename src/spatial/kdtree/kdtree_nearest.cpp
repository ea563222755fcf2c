// The nearest-point search: near child first, far subtrees pruned by their
// splitting plane. Without a minimum distance it walks iteratively with a
// stack that spills to the heap instead of dropping subtrees; with one it
// recurses, and the minimum never prunes a subtree.
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

inline void ScanLeaf(const KdView& v, const KdNode& leaf, const float q[3], float min_d2, KdBest* best) {
  for (uint32_t p = leaf.first, e = leaf.first + leaf.count; p < e; ++p) {
    const uint32_t idx = v.perm[p];
    const float d2 = Kd_dist2(v.x[idx] - q[0], v.y[idx] - q[1], v.z[idx] - q[2]);
    if (d2 >= min_d2 && Kd_better(d2, idx, *best)) *best = KdBest{d2, idx};
  }
}

void Visit(const KdView& v, uint32_t node, const float q[3], float min_d2, KdBest* best) {
  for (;;) {
    const KdNode& n = v.nodes[node];
    if (KdNode_is_leaf(n)) {
      ScanLeaf(v, n, q, min_d2, best);
      return;
    }
    const float diff = q[KdNode_axis(n)] - n.split;
    const uint32_t left = node + 1, right = node + n.link + 1;
    const uint32_t near = diff <= 0.0f ? left : right;
    const uint32_t far = diff <= 0.0f ? right : left;
    Visit(v, near, q, min_d2, best);
    if (!(best->d2 >= diff * diff)) return;
    node = far;
  }
}

struct Pending {
  uint32_t node;
  float d2;  // diff^2 of the split that deferred it
};

}  // namespace

KdBest Kd_nearest_search(const KdView& v, const float q[3], float min_d2) {
  KdBest best{kKdFloatMax, UINT32_MAX};
  if (min_d2 != -INFINITY) {
    Visit(v, 0, q, min_d2, &best);
    return best;
  }
  KdStack<Pending, 256> stack;
  uint32_t node = 0;
  for (;;) {
    const KdNode& n = v.nodes[node];
    if (!KdNode_is_leaf(n)) {
      const float diff = q[KdNode_axis(n)] - n.split;
      const uint32_t left = node + 1, right = node + n.link + 1;
      const uint32_t near = diff <= 0.0f ? left : right;
      const uint32_t far = diff <= 0.0f ? right : left;
      const float d2 = diff * diff;
      // The stack cannot grow: walk the far side right away instead of
      // losing it. The order of the visits does not change the answer.
      if (best.d2 >= d2 && !stack.push(Pending{far, d2})) Visit(v, far, q, min_d2, &best);
      node = near;
      continue;
    }
    ScanLeaf(v, n, q, min_d2, &best);
    bool found = false;
    while (!stack.empty()) {
      const Pending e = stack.pop();
      if (e.d2 > best.d2) continue;
      node = e.node;
      found = true;
      break;
    }
    if (!found) return best;
  }
}

}  // namespace brim
