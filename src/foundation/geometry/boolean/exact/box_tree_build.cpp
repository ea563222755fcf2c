// The box tree over folded triangles: Morton order of box centres, halving
// splits, leaves of at most four, boxes filled bottom up.
#include <algorithm>

#include "foundation/geometry/boolean/exact/gbx_box_tree.h"
#include "foundation/geometry/boolean/exact/gbx_sort.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

namespace {

constexpr double kCells = 2097151.0;  // 21 bits per axis

uint64_t spread21(uint64_t v) {
  v &= 0x1fffff;
  v = (v | (v << 32)) & 0x1f00000000ffffull;
  v = (v | (v << 16)) & 0x1f0000ff0000ffull;
  v = (v | (v << 8)) & 0x100f00f00f00f00full;
  v = (v | (v << 4)) & 0x10c30c30c30c30c3ull;
  v = (v | (v << 2)) & 0x1249249249249249ull;
  return v;
}

}  // namespace

void BoxTree::build(const HeapVector<double>& boxes) {
  nodes.clear();
  order.clear();
  const uint64_t n = boxes.size() / 6;
  if (n == 0) return;

  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (uint64_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], boxes[6 * i + k]);
      hi[k] = std::max(hi[k], boxes[6 * i + 3 + k]);
    }
  double scale[3];
  for (int k = 0; k < 3; ++k) scale[k] = hi[k] - lo[k] > 0 ? kCells / (hi[k] - lo[k]) : 0.0;

  HeapVector<KeyedRecord> codes;
  reserve_large(codes, n);
  codes.resize(n);
  parallel_range(n, 4096, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t i = a; i < b; ++i) {
      uint64_t c[3];
      for (int k = 0; k < 3; ++k) {
        double v = ((boxes[6 * i + k] + boxes[6 * i + 3 + k]) / 2 - lo[k]) * scale[k];
        v = std::clamp(v, 0.0, kCells);
        c[k] = static_cast<uint64_t>(v);
      }
      // x takes the most significant bit of every level.
      codes[i] = {(spread21(c[0]) << 2) | (spread21(c[1]) << 1) | spread21(c[2]), static_cast<uint32_t>(i), 0};
    }
  });
  sort_keyed(codes);
  order.resize(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = codes[i].value;

  // Halving leaves every leaf at least two triangles (a node of five or more
  // splits into at least two and three), so at most n / 2 leaves and n - 1
  // nodes: room for them all up front, no regrowth copying the nodes.
  reserve_large(nodes, n + 1);
  nodes.push_back(BoxNode{});
  struct Range {
    uint32_t node, first, count;
  };
  HeapVector<Range> stack{{0, 0, static_cast<uint32_t>(n)}};
  while (!stack.empty()) {
    const Range r = stack.back();
    stack.pop_back();
    if (r.count > kLeafSize) {
      const uint32_t left = static_cast<uint32_t>(nodes.size());
      nodes.push_back(BoxNode{});
      nodes.push_back(BoxNode{});
      nodes[r.node].first_or_left = left;
      nodes[r.node].count = 0;
      const uint32_t half = r.count / 2;
      stack.push_back({left, r.first, half});
      stack.push_back({left + 1, r.first + half, r.count - half});
    } else {
      nodes[r.node].first_or_left = r.first;
      nodes[r.node].count = r.count;
    }
  }

  parallel_range(nodes.size(), 1024, [&](uint32_t, uint64_t a, uint64_t b) {
    for (uint64_t i = a; i < b; ++i) {
      BoxNode& node = nodes[i];
      if (node.count == 0) continue;
      double* box = node.box;
      for (int k = 0; k < 3; ++k) {
        box[k] = 1e300;
        box[3 + k] = -1e300;
      }
      for (uint32_t p = node.first_or_left; p < node.first_or_left + node.count; ++p) {
        const double* t = &boxes[6 * uint64_t{order[p]}];
        for (int k = 0; k < 3; ++k) {
          box[k] = std::min(box[k], t[k]);
          box[3 + k] = std::max(box[3 + k], t[3 + k]);
        }
      }
    }
  });
  for (size_t i = nodes.size(); i-- > 0;) {
    BoxNode& node = nodes[i];
    if (node.count != 0) continue;
    const BoxNode& l = nodes[node.first_or_left];
    const BoxNode& r = nodes[node.first_or_left + 1];
    for (int k = 0; k < 3; ++k) {
      node.box[k] = std::min(l.box[k], r.box[k]);
      node.box[3 + k] = std::max(l.box[3 + k], r.box[3 + k]);
    }
  }
}

}  // namespace gbx
