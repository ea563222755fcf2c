// Reporting what lies in a box: primitives, or packed blocks masked to the
// lanes that overlap. A leaf lying
// wholly inside the query box is reported without testing its primitives.
// The 8-wide walk keeps its stack on the heap past 256 entries instead of
// restarting, so no primitive is ever reported twice.
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// A walk starts at node 0 with an explicit stack and reports through the caller's callback, whose
// zero return ends the whole walk. When wide nodes exist, WideWalk finds the leaves and a lambda
// of the query handles them one at a time; otherwise the binary nodes are walked. The triangle
// query masks packed blocks directly when it can, and otherwise runs the primitive query and
// gathers its results into a packet. Box comparisons are closed, so boxes that merely touch the
// query box count as overlapping.
struct QueryBox {
  float lo[3], hi[3];
  bool overlaps(float x0, float y0, float z0, float x1, float y1, float z1) const {
    return x0 <= hi[0] && lo[0] <= x1 && y0 <= hi[1] && lo[1] <= y1 && z0 <= hi[2] && lo[2] <= z1;
  }
  bool contains(float x0, float y0, float z0, float x1, float y1, float z1) const {
    return lo[0] <= x0 && lo[1] <= y0 && lo[2] <= z0 && x1 <= hi[0] && y1 <= hi[1] && z1 <= hi[2];
  }
};

// tri_blocks and box_packets are read at one shared index, so the block path is taken only when
// every table is present.
bool HasBlocks(const Bvh* t) {
  return t->tri_blocks && t->box_packets && t->node_first_packet && t->node_packet_count && t->packet_count > 0;
}

bool NodeOverlaps(const Bvh* t, uint32_t i, const QueryBox& q) {
  return q.overlaps(t->node_min_x.data[i], t->node_min_y.data[i], t->node_min_z.data[i], t->node_max_x.data[i],
                    t->node_max_y.data[i], t->node_max_z.data[i]);
}

bool NodeInside(const Bvh* t, uint32_t i, const QueryBox& q) {
  return q.contains(t->node_min_x.data[i], t->node_min_y.data[i], t->node_min_z.data[i], t->node_max_x.data[i],
                    t->node_max_y.data[i], t->node_max_z.data[i]);
}

// Only the length of prim_min_x is checked, so the other five arrays must be at least as long. An
// index past the end counts as no overlap.
bool PrimOverlaps(const Bvh* t, uint32_t p, const QueryBox& q) {
  return p < t->prim_min_x.count && q.overlaps(t->prim_min_x.data[p], t->prim_min_y.data[p], t->prim_min_z.data[p],
                                               t->prim_max_x.data[p], t->prim_max_y.data[p], t->prim_max_z.data[p]);
}

// Bit l of the result stands for lane l. Lanes from used upward are never read, so whatever fills
// the tail of a leaf's last block cannot be reported.
uint32_t LaneMask(const BvhBoxPacket& box, uint32_t used, const QueryBox& q) {
  uint32_t mask = 0;
  for (uint32_t l = 0; l < used; ++l) {
    if (q.overlaps(box.min_x[l], box.min_y[l], box.min_z[l], box.max_x[l], box.max_y[l], box.max_z[l])) {
      mask |= 1u << l;
    }
  }
  return mask;
}

// A leaf fills its blocks in order, eight to a block: with count 19, blocks 0 and 1 use 8 lanes,
// block 2 uses 3 and block 3 none. The 64-bit product keeps a large block index from wrapping.
inline uint32_t UsedLanes(uint32_t count, uint32_t block) {
  const uint64_t before = 8ull * block;
  if (count <= before) return 0;
  return count - before >= 8 ? 8u : static_cast<uint32_t>(count - before);
}

// Walks the 8-wide nodes and calls leaf(binary leaf index) for every leaf
// whose lane box meets the query box; leaf returns false to stop.
template <typename Leaf>
void WideWalk(const Bvh* t, const QueryBox& q, Leaf leaf) {
  BvhWordStack stack;
  stack.push(0);
  uint32_t word;
  while (stack.pop(&word)) {
    // Words on the stack are of two kinds: with the leaf bit set, the rest is a binary node index;
    // without it, the word is a wide node index.
    if (word & kBvhLeafBit) {
      const uint32_t b = word & ~kBvhLeafBit;
      if (b < t->node_count && !leaf(b)) return;
      continue;
    }
    if (word >= t->wide_node_count) continue;
    const BvhWideNode& n = t->wide_nodes[word];
    const uint32_t k = n.count < 8 ? n.count : 8;
    for (uint32_t l = 0; l < k; ++l) {
      // Children are tested before they are pushed, so a popped leaf needs no second test. The
      // root is pushed untested.
      if (q.overlaps(n.min_x[l], n.min_y[l], n.min_z[l], n.max_x[l], n.max_y[l], n.max_z[l])) stack.push(n.child[l]);
    }
  }
}

int32_t CollectTriangle(uint32_t primitive, void* user) {
  return TrianglePacket_add(primitive, static_cast<TrianglePacket*>(user));
}

}  // namespace

void Bvh_query_box(const Bvh* t, const float box_min[3], const float box_max[3], BvhPrimitiveFn callback, void* user) {
  if (!t || !box_min || !box_max || !callback || t->node_count == 0 || !t->node_first.data) return;
  if (t->kind != kBvhTriangles && t->kind != kBvhBoxes) return;
  const QueryBox q{{box_min[0], box_min[1], box_min[2]}, {box_max[0], box_max[1], box_max[2]}};
  if (t->wide_node_count > 0 && t->wide_nodes) {
    const bool blocks = HasBlocks(t);
    WideWalk(t, q, [&](uint32_t leaf) {
      const uint32_t first = static_cast<uint32_t>(t->node_first.data[leaf]) & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      // The sum is taken in 64 bits because a 32-bit one could wrap and pass: 16 + 0xFFFFFFFF
      // would give 15. Returning true skips only this leaf and lets the walk go on.
      if (static_cast<uint64_t>(first) + count > t->order.count) return true;
      // This reads the leaf's binary node box, which has to enclose all its primitives for the
      // untested reports to be right.
      if (NodeInside(t, leaf, q)) {
        for (uint32_t s = first; s < first + count; ++s) {
          if (!callback(static_cast<uint32_t>(t->order.data[s]), user)) return false;
        }
        return true;
      }
      if (blocks) {
        uint32_t fb, nb;
        if (!Bvh_leaf_blocks(t, leaf, &fb, &nb)) return true;
        for (uint32_t j = 0; j < nb; ++j) {
          const uint32_t used = UsedLanes(count, j);
          const uint32_t mask = LaneMask(t->box_packets[fb + j], used, q);
          // Clearing the lowest set bit each round visits the lanes in rising order: mask 0b10100
          // gives lane 2, then lane 4.
          for (uint32_t m = mask; m; m &= m - 1) {
            if (!callback(t->tri_blocks[fb + j].id[__builtin_ctz(m)], user)) return false;
          }
        }
        return true;
      }
      for (uint32_t s = first; s < first + count; ++s) {
        const uint32_t p = static_cast<uint32_t>(t->order.data[s]);
        if (PrimOverlaps(t, p, q) && !callback(p, user)) return false;
      }
      return true;
    });
    return;
  }
  BvhWordStack stack;
  stack.push(0);
  uint32_t node;
  while (stack.pop(&node)) {
    // Unlike the wide walk, nodes are tested here when popped, so the root is tested too.
    if (node >= t->node_count || !NodeOverlaps(t, node, q)) continue;
    const int32_t w = t->node_first.data[node];
    // A first word that is not negative is a child index, with the other child in node_second. In
    // a leaf the same two fields hold the start in order and the primitive count.
    if (w >= 0) {
      stack.push(static_cast<uint32_t>(t->node_second.data[node]));
      stack.push(static_cast<uint32_t>(w));
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(w) & ~kBvhLeafBit;
    const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
    if (static_cast<uint64_t>(first) + count > t->order.count) continue;
    for (uint32_t s = first; s < first + count; ++s) {
      const uint32_t p = static_cast<uint32_t>(t->order.data[s]);
      if (PrimOverlaps(t, p, q) && !callback(p, user)) return;
    }
  }
}

void Bvh_query_box_triangles(const Bvh* t, const float box_min[3], const float box_max[3], BvhBlockFn callback,
                             void* user) {
  if (!t || !box_min || !box_max || !callback || t->kind != kBvhTriangles || t->node_count == 0) return;
  if (t->wide_node_count > 0 && t->wide_nodes && HasBlocks(t)) {
    const QueryBox q{{box_min[0], box_min[1], box_min[2]}, {box_max[0], box_max[1], box_max[2]}};
    WideWalk(t, q, [&](uint32_t leaf) {
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      uint32_t fb, nb;
      if (!Bvh_leaf_blocks(t, leaf, &fb, &nb)) return true;
      const bool inside = NodeInside(t, leaf, q);
      for (uint32_t j = 0; j < nb; ++j) {
        const uint32_t used = UsedLanes(count, j);
        // An inside leaf takes all its used lanes without box tests: 3 used lanes give 0b111. With
        // no used lanes the mask is 0 and the block is passed over below.
        const uint32_t mask =
            inside ? (used >= 8 ? 0xFFu : (1u << used) - 1u) : LaneMask(t->box_packets[fb + j], used, q);
        if (mask && !callback(&t->tri_blocks[fb + j], mask, user)) return false;
      }
      return true;
    });
    return;
  }
  // Without wide nodes or blocks, single primitives are packed into blocks for the callback. The
  // braces zero the packet, so go_on has to be set to 1 by hand. The query does not know about the
  // packet, hence the flush once it returns.
  TrianglePacket packet{};
  packet.callback = callback;
  packet.user = user;
  packet.sources = t;
  packet.go_on = 1;
  Bvh_query_box(t, box_min, box_max, CollectTriangle, &packet);
  TrianglePacket_flush(&packet);
}

}  // namespace brim
