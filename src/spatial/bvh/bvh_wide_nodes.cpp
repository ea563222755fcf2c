// 8-wide nodes over a triangle tree's binary nodes. A wide node starts with
// the two children and keeps opening its heaviest inner child (most
// primitives) until its lanes are full or hold only leaves, so the lanes
// end up with subtrees of comparable size.
#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {

int32_t Bvh_build_wide_nodes(Bvh* t) {
  if (!t || t->kind != kBvhTriangles || t->node_count == 0) return 0;
  Bvh_free_wide_nodes(t);
  const uint32_t nodes = t->node_count;
  // Every wide node below the root stands for a distinct inner binary node,
  // so the binary count bounds the wide count.
  t->wide_nodes = static_cast<BvhWideNode*>(Heap_calloc(nodes, sizeof(BvhWideNode)));
  if (!t->wide_nodes) return 0;
  t->wide_node_capacity = nodes;
  struct Pair {
    uint32_t wide, binary;
  };
  Pair* stack = static_cast<Pair*>(Heap_alloc(sizeof(Pair) * nodes));
  if (!stack) {
    Bvh_free_wide_nodes(t);
    return 0;
  }
  auto is_inner = [t](uint32_t b) { return t->node_first.data[b] >= 0; };
  auto size_of = [t](uint32_t b) { return b < t->node_size.count ? static_cast<uint32_t>(t->node_size.data[b]) : 0u; };

  uint32_t stack_size = 0, next_free = 1;
  stack[stack_size++] = {0, 0};
  while (stack_size) {
    const Pair p = stack[--stack_size];
    uint32_t list[8] = {p.binary};
    uint32_t k = 1;
    while (k < 8) {
      int32_t pick = -1;
      for (uint32_t l = 0; l < k; ++l) {
        if (is_inner(list[l]) && (pick < 0 || size_of(list[l]) > size_of(list[pick]))) pick = static_cast<int32_t>(l);
      }
      if (pick < 0) break;
      const uint32_t b = list[pick];
      const uint32_t left = static_cast<uint32_t>(t->node_first.data[b]);
      const uint32_t right = static_cast<uint32_t>(t->node_second.data[b]);
      if (left >= nodes || right >= nodes) {
        Heap_free(stack);
        Bvh_free_wide_nodes(t);
        return 0;
      }
      list[pick] = left;
      list[k++] = right;
    }
    BvhWideNode& w = t->wide_nodes[p.wide];
    w.count = static_cast<uint8_t>(k);
    for (uint32_t l = 0; l < k; ++l) {
      const uint32_t b = list[l];
      w.min_x[l] = t->node_min_x.data[b];
      w.min_y[l] = t->node_min_y.data[b];
      w.min_z[l] = t->node_min_z.data[b];
      w.max_x[l] = t->node_max_x.data[b];
      w.max_y[l] = t->node_max_y.data[b];
      w.max_z[l] = t->node_max_z.data[b];
      if (!is_inner(b)) {
        w.child[l] = b | kBvhLeafBit;
        continue;
      }
      if (next_free >= nodes || stack_size >= nodes) {
        Heap_free(stack);
        Bvh_free_wide_nodes(t);
        return 0;
      }
      w.child[l] = next_free;
      stack[stack_size++] = {next_free, b};
      ++next_free;
    }
  }
  Heap_free(stack);
  t->wide_node_count = next_free;
  return 1;
}

}  // namespace brim
