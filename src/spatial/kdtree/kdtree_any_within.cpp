// KdTree_any_within: near-first walk with a stack of far subtrees and their
// boxes, stopping at the first point within the radius.
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

// Walks down to the leaf on the query's side of each split, narrowing one cell box on the way, and
// scans it. The radius is fixed, so a far box is tested once, when it is met, and a popped entry
// goes straight on.
struct Pending {
  uint32_t node;
  KdBox box;
};

}  // namespace

int KdTree_any_within(const KdTree* tree, const float point[3], float radius) {
  // The negated test also turns away NaN; squaring would otherwise make a radius of -2 act like 2.
  if (!point || !(radius >= 0.0f) || KdTree_is_empty(tree)) return 0;
  const float r2 = radius * radius;
  KdBox box{{tree->bounds_min[0], tree->bounds_min[1], tree->bounds_min[2], tree->bounds_max[0], tree->bounds_max[1],
             tree->bounds_max[2]}};
  if (Kd_box_dist2(point, box) > r2) return 0;
  const KdView v = Kd_view(tree);
  KdStack<Pending, 64> stack;
  uint32_t node = 0;
  for (;;) {
    const KdNode& n = v.nodes[node];
    if (!KdNode_is_leaf(n)) {
      const uint32_t a = KdNode_axis(n);
      const bool near_left = point[a] - n.split <= 0.0f;
      // Both children inherit the cell and differ in one face. With x = 1 and a split at 3, the
      // far box starts at x = 3, so its squared distance is at least 4 and radius 1 skips it.
      KdBox far_box = box;
      if (near_left) {
        box.b[3 + a] = n.split;
        far_box.b[a] = n.split;
      } else {
        box.b[a] = n.split;
        far_box.b[3 + a] = n.split;
      }
      if (Kd_box_dist2(point, far_box) <= r2 && !stack.push(Pending{near_left ? node + n.link + 1 : node + 1, far_box}))
        return 0;
      node = near_left ? node + 1 : node + n.link + 1;
      continue;
    }
    if (v.ox) {
      for (uint32_t p = n.first, e = n.first + n.count; p < e; ++p)
        if (Kd_dist2(v.ox[p] - point[0], v.oy[p] - point[1], v.oz[p] - point[2]) <= r2) return 1;
    } else {
      for (uint32_t p = n.first, e = n.first + n.count; p < e; ++p) {
        const uint32_t idx = v.perm[p];
        if (Kd_dist2(v.x[idx] - point[0], v.y[idx] - point[1], v.z[idx] - point[2]) <= r2) return 1;
      }
    }
    if (stack.empty()) return 0;
    const Pending e = stack.pop();
    node = e.node;
    // The box must come back with its node, since later splits narrow it further.
    box = e.box;
  }
}

}  // namespace brim
