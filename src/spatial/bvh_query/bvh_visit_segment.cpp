// Candidates near a thick segment: primitives (or packed blocks, masked to
// the lanes concerned) whose margin-grown boxes the segment passes
// through. Only boxes are tested here; the exact test is the callback's.
#include <cmath>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// A segment is prepared once as a probe and then tested against many boxes, each grown by the
// margin. One walk serves both tree layouts and both callback types: it descends wide or binary
// nodes to the leaves, then reports from packed blocks if the tree has them, or from the primitive
// boxes if not. The two ray entry points only choose the callback for that walk. A zero from the
// callback stops it.
bool HasBlocks(const Bvh* t) {
  return t->tri_blocks && t->box_packets && t->node_first_packet && t->node_packet_count && t->packet_count > 0;
}

int32_t CollectTriangle(uint32_t primitive, void* user) {
  return TrianglePacket_add(primitive, static_cast<TrianglePacket*>(user));
}

}  // namespace

// Must run before any box test. For a = (0,0,0) and b = (4,0,2), flat_axes becomes 0b010 and
// rdelta (0.25, 0, 0.5). The threshold keeps the reciprocal finite; when a equals b, all three
// axes are flat.
void SegmentProbe_init(SegmentProbe* probe, const float a[3], const float b[3], float margin) {
  probe->flat_axes = 0;
  probe->margin = margin;
  for (int k = 0; k < 3; ++k) {
    probe->start[k] = a[k];
    const float d = b[k] - a[k];
    if (std::fabs(d) < 1e-30f) {
      probe->flat_axes |= 1u << k;
      probe->rdelta[k] = 0.0f;
    } else {
      probe->rdelta[k] = 1.0f / d;
    }
  }
}

// Clips the segment's parameter range 0 to 1 against each axis in turn. Growing the box leaves its
// corners square, so a segment can pass near a corner at more than the margin and still be
// accepted.
int32_t SegmentProbe_box(const SegmentProbe* p, float min_x, float min_y, float min_z, float max_x, float max_y,
                         float max_z) {
  const float lo[3] = {min_x - p->margin, min_y - p->margin, min_z - p->margin};
  const float hi[3] = {max_x + p->margin, max_y + p->margin, max_z + p->margin};
  float t0 = 0.0f, t1 = 1.0f;
  for (int k = 0; k < 3; ++k) {
    if (p->flat_axes >> k & 1u) {
      // The segment is taken to stay at its start on this axis, so it is within the slab for its
      // whole length or not at all.
      if (p->start[k] < lo[k] || p->start[k] > hi[k]) return 0;
      continue;
    }
    const float ta = (lo[k] - p->start[k]) * p->rdelta[k];
    const float tb = (hi[k] - p->start[k]) * p->rdelta[k];
    // The order of the two planes depends on the direction. From x = 4 to x = 0 with grown bounds
    // 0.5 and 2.5, ta is 0.875 and tb 0.375, so the segment enters at 0.375.
    const float enter = ta < tb ? ta : tb;
    const float exit = ta < tb ? tb : ta;
    if (enter > t0) t0 = enter;
    if (exit < t1) t1 = exit;
    // Equal values pass, so a segment that only touches the grown box is kept.
    if (t0 > t1) return 0;
  }
  return 1;
}

// The flag decides what index means: a primitive when nonzero, a binary node when zero. An index
// out of range is no overlap.
int32_t Bvh_segment_box_overlap(const Bvh* t, uint32_t index, int32_t use_primitive_box, const SegmentProbe* p) {
  if (use_primitive_box) {
    if (index >= t->prim_min_x.count) return 0;
    return SegmentProbe_box(p, t->prim_min_x.data[index], t->prim_min_y.data[index], t->prim_min_z.data[index],
                            t->prim_max_x.data[index], t->prim_max_y.data[index], t->prim_max_z.data[index]);
  }
  if (index >= t->node_count) return 0;
  return SegmentProbe_box(p, t->node_min_x.data[index], t->node_min_y.data[index], t->node_min_z.data[index],
                          t->node_max_x.data[index], t->node_max_y.data[index], t->node_max_z.data[index]);
}

void Bvh_visit_segment_overlaps(const Bvh* t, const float a[3], const float b[3], float margin,
                                BvhPrimitiveFn on_primitive, BvhBlockFn on_block, void* user) {
  if (!t || !a || !b || (!on_primitive && !on_block) || t->node_count == 0 || !t->node_first.data) return;
  // Written as a negated comparison so that a NaN margin is turned away along with negative ones.
  if (!(margin >= 0.0f) || t->kind < kBvhTriangles || t->kind > kBvhBoxes) return;
  SegmentProbe probe;
  SegmentProbe_init(&probe, a, b, margin);
  const bool wide = t->wide_node_count > 0 && t->wide_nodes;
  // Independent of wide: blocks are also used when the leaves are reached through binary nodes.
  const bool blocks = HasBlocks(t);
  BvhWordStack stack;
  stack.push(0);
  uint32_t word;
  while (stack.pop(&word)) {
    uint32_t leaf;
    if (wide) {
      if (!(word & kBvhLeafBit)) {
        if (word >= t->wide_node_count) continue;
        const BvhWideNode& n = t->wide_nodes[word];
        const uint32_t k = n.count < 8 ? n.count : 8;
        for (uint32_t l = 0; l < k; ++l) {
          if (SegmentProbe_box(&probe, n.min_x[l], n.min_y[l], n.min_z[l], n.max_x[l], n.max_y[l], n.max_z[l])) {
            stack.push(n.child[l]);
          }
        }
        continue;
      }
      leaf = word & ~kBvhLeafBit;
      if (leaf >= t->node_count) continue;
    } else {
      // Binary nodes are tested when popped, while wide children were tested before being pushed
      // and arrive here already accepted.
      if (word >= t->node_count || !Bvh_segment_box_overlap(t, word, 0, &probe)) continue;
      if (t->node_first.data[word] >= 0) {
        const uint32_t left = static_cast<uint32_t>(t->node_first.data[word]);
        const uint32_t right = static_cast<uint32_t>(t->node_second.data[word]);
        stack.push(left);
        stack.push(right);
        continue;
      }
      leaf = word;
    }
    const uint32_t first = static_cast<uint32_t>(t->node_first.data[leaf]) & ~kBvhLeafBit;
    const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
    if (blocks) {
      uint32_t first_block, block_count;
      if (!Bvh_leaf_blocks(t, leaf, &first_block, &block_count)) continue;
      for (uint32_t j = 0; j < block_count; ++j) {
        const uint64_t before = 8ull * j;
        // The last block may be partly filled: with count 19, block 2 has 3 used lanes and block 3
        // would end the loop.
        if (count <= before) break;
        const uint32_t used = count - before >= 8 ? 8u : static_cast<uint32_t>(count - before);
        const BvhBoxPacket& box = t->box_packets[first_block + j];
        uint32_t mask = 0;
        for (uint32_t l = 0; l < used; ++l) {
          if (SegmentProbe_box(&probe, box.min_x[l], box.min_y[l], box.min_z[l], box.max_x[l], box.max_y[l],
                               box.max_z[l])) {
            mask |= 1u << l;
          }
        }
        if (!mask) continue;
        const BvhTriangleBlock& blk = t->tri_blocks[first_block + j];
        // When both callbacks are given and the tree has blocks, only on_block is called. With
        // on_primitive alone, the set lanes are unpacked into primitive ids.
        if (on_block) {
          if (!on_block(&blk, mask, user)) return;
          continue;
        }
        for (uint32_t m = mask; m; m &= m - 1) {
          if (!on_primitive(blk.id[__builtin_ctz(m)], user)) return;
        }
      }
      continue;
    }
    // Without blocks only on_primitive can be served, so a caller with just on_block gets nothing
    // from these leaves. The range check is done in 64 bits so that it cannot wrap.
    if (!on_primitive || static_cast<uint64_t>(first) + count > t->order.count) continue;
    for (uint32_t s = first; s < first + count; ++s) {
      const uint32_t prim = static_cast<uint32_t>(t->order.data[s]);
      if (Bvh_segment_box_overlap(t, prim, 1, &probe) && !on_primitive(prim, user)) return;
    }
  }
}

// Reports candidates by box only; reach is the margin by which the boxes are grown.
void Bvh_ray_all_hits_tree(const Bvh* t, const float a[3], const float b[3], float reach, BvhPrimitiveFn callback,
                           void* user) {
  if (!callback) return;
  Bvh_visit_segment_overlaps(t, a, b, reach, callback, nullptr, user);
}

void Bvh_ray_all_hits(const Bvh* t, const float a[3], const float b[3], float reach, BvhBlockFn callback, void* user) {
  if (!t || !callback || t->kind != kBvhTriangles) return;
  if (HasBlocks(t)) {
    Bvh_visit_segment_overlaps(t, a, b, reach, nullptr, callback, user);
    return;
  }
  // The walk would report nothing to a block callback here, so triangles are collected one by one
  // and packed. The flush must follow the walk, which does not know that a packet may be partly
  // filled.
  TrianglePacket packet{};
  packet.callback = callback;
  packet.user = user;
  packet.sources = t;
  packet.go_on = 1;
  Bvh_visit_segment_overlaps(t, a, b, reach, CollectTriangle, nullptr, &packet);
  TrianglePacket_flush(&packet);
}

}  // namespace brim
