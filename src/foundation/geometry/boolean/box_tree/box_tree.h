// Axis boxes and the boolean kernels' box tree.
//
// A BoxTree is a binary tree over n boxes whose leaves come in ascending
// order of their Morton keys: a radix tree shaped by the keys' longest
// common prefixes, so every internal node is built on its own, in parallel,
// and the boxes are then filled bottom-up. Nodes are numbered so that leaf k
// is node 2k and internal node k is node 2k+1; the root is node 1 (n >= 2),
// the lone leaf node 0 (n = 1), and nothing (n = 0). A path from the root
// meets at most 64 internal nodes. Queries may run from any number of
// threads while nobody rebuilds the tree.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_boolean {

// Empty: min +inf, max -inf. Boxes that touch overlap.
struct AxisBox {
  linalg::double3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::infinity()};
  linalg::double3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()};

  AxisBox united(const AxisBox& o) const {
    return {{min.x < o.min.x ? min.x : o.min.x, min.y < o.min.y ? min.y : o.min.y, min.z < o.min.z ? min.z : o.min.z},
            {max.x > o.max.x ? max.x : o.max.x, max.y > o.max.y ? max.y : o.max.y, max.z > o.max.z ? max.z : o.max.z}};
  }
  bool overlaps(const AxisBox& o) const {
    return max.x >= o.min.x && o.max.x >= min.x && max.y >= o.min.y && o.max.y >= min.y && max.z >= o.min.z &&
           o.max.z >= min.z;
  }
};

struct BoxTree {
  Vec<AxisBox> node_boxes;                 // 2n-1, one per node
  Vec<int> node_parent;                    // 2n-1, -1 for the root
  Vec<std::array<int, 2>> node_children;   // n-1, (left, right) per internal node

  // Builds over boxes[0, n) whose keys[0, n) ascend. The keys are not kept.
  static BoxTree build(const AxisBox* boxes, const uint32_t* keys, uint64_t n);

  // visitor(leaf index) for every leaf whose box overlaps q, depth first,
  // left before right. Nothing for a tree without internal nodes or an
  // empty query (min x of +inf). No allocation.
  template <class Visitor>
  void visit_overlaps(const AxisBox& q, Visitor&& visitor) const {
    if (q.min.x == std::numeric_limits<double>::infinity()) return;
    walk([&q](const AxisBox& box) { return box.overlaps(q); }, visitor);
  }

  // visitor(leaf index) for every leaf whose box the vertical line through
  // (x, y) meets, in the order of visit_overlaps; bounds inclusive, z not
  // looked at, a NaN meets nothing.
  template <class Visitor>
  void visit_vertical_line(double x, double y, Visitor&& visitor) const {
    walk([x, y](const AxisBox& box) { return box.max.x >= x && x >= box.min.x && box.max.y >= y && y >= box.min.y; },
         visitor);
  }

  // The walk both queries share: children that pass `qualifies` are
  // visited (leaves) or descended into (internal nodes), left first, with a
  // stack of 64 pending right children. Nothing without internal nodes.
  template <class Qualifies, class Visitor>
  void walk(Qualifies&& qualifies, Visitor&& visitor) const {
    if (node_children.empty()) return;
    int stack[64];
    int depth = 0;
    int m = 1;
    for (;;) {
      const std::array<int, 2>& kids = node_children[static_cast<uint64_t>(m - 1) / 2];
      int next[2];
      int marked = 0;
      for (int side = 0; side < 2; ++side) {
        const int child = kids[side];
        if (!qualifies(node_boxes[static_cast<uint64_t>(child)])) continue;
        if ((child & 1) == 0) visitor(static_cast<uint32_t>(child / 2));
        else next[marked++] = child;
      }
      if (marked == 2) {
        stack[depth++] = next[1];
        m = next[0];
      } else if (marked == 1) {
        m = next[0];
      } else if (depth > 0) {
        m = stack[--depth];
      } else {
        return;
      }
    }
  }
};

}  // namespace brim_boolean
