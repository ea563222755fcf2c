// The box tree the pair stage walks: folded triangles in Morton order of
// their box centres, split in halves down to leaves of at most four.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_storage.h"

namespace gbx {

struct BoxNode {
  double box[6];  // min x, y, z, max x, y, z
  // Leaf: first position in `order`. Interior: the left child; the right
  // child follows it, so children always come after their parent.
  uint32_t first_or_left;
  uint32_t count;  // 1 to 4 for a leaf, 0 for an interior node
};

struct BoxTree {
  HeapVector<BoxNode> nodes;  // node 0 is the root; none for no boxes
  HeapVector<uint32_t> order;

  static constexpr uint32_t kLeafSize = 4;

  // Rebuilds the tree over `boxes` (six doubles per box, as in BoxNode).
  // The layout depends on the boxes only, never on the worker count.
  void build(const HeapVector<double>& boxes);
};

}  // namespace gbx
