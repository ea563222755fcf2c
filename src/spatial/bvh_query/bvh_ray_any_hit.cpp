// Any-hit (occlusion) tests: the 8-wide walk over packed blocks first, then
// a depth-first binary walk with a stack that continues on the heap; the
// 8-wide walk hands over at its stack limit, so no walk ever drops a
// subtree. Segment trees test tubes.
#include <cmath>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

inline void NodeBox(const Bvh* t, uint32_t i, float b[6]) {
  b[0] = t->node_min_x.data[i];
  b[1] = t->node_min_y.data[i];
  b[2] = t->node_min_z.data[i];
  b[3] = t->node_max_x.data[i];
  b[4] = t->node_max_y.data[i];
  b[5] = t->node_max_z.data[i];
}

inline bool IsLeaf(const Bvh* t, uint32_t i) { return t->node_first.data[i] < 0; }

// 1 hit, 0 none, -1 the packed data cannot answer or the stack is full.
// Nearest child first, as the first-hit walk, since a hit near the start
// is the likeliest to end the search.
int32_t WideAny(const Bvh* t, const BvhPreparedRay* pr, float start, float end) {
  if (!t->node_first_packet || !t->node_packet_count || !t->tri_blocks) return -1;
  const RayBlockAnyFn kernel = Ray_block_any_for(pr->kx, pr->ky, pr->kz);
  const WideBoxRay box(pr);
  const __m256 vstart = _mm256_set1_ps(start), vend = _mm256_set1_ps(end);
  uint32_t stack[kBvhStackSize];
  uint32_t sp = 0;
  uint32_t word = 0;
  for (;;) {
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (leaf >= t->node_count) return -1;
      uint32_t first, blocks;
      if (!Bvh_leaf_blocks(t, leaf, &first, &blocks)) return -1;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      if (kernel(t->tri_blocks + first, blocks, count, t, pr, start, end)) return 1;
    } else {
      if (word >= t->wide_node_count) return -1;
      const BvhWideNode& node = t->wide_nodes[word];
      alignas(32) float entries[8];
      const uint32_t mask = box.test(node, vstart, vend, entries);
      if (mask) {
        const uint32_t rest = mask & (mask - 1);
        if (!rest) {
          word = node.child[__builtin_ctz(mask)];
          continue;
        }
        uint32_t lanes[8];
        const uint32_t kept = Bvh_lanes_by_entry(mask, entries, lanes);
        if (sp + kept - 1 > kBvhStackSize) return -1;
        for (uint32_t i = kept - 1; i >= 1; --i) {
          const uint32_t child = node.child[lanes[i]];
          if (!(child & kBvhLeafBit) && child < t->wide_node_count) {
            _mm_prefetch(reinterpret_cast<const char*>(t->wide_nodes + child), _MM_HINT_T0);
          } else if ((child & ~kBvhLeafBit) < t->node_count) {
            _mm_prefetch(reinterpret_cast<const char*>(t->node_first_packet + (child & ~kBvhLeafBit)), _MM_HINT_T0);
          }
          stack[sp++] = child;
        }
        word = node.child[lanes[0]];
        continue;
      }
    }
    if (sp == 0) return 0;
    word = stack[--sp];
  }
}

// Pushes the children of inner node `node` that the ray meets, the nearer
// one on top; a node whose children are out of range pushes nothing.
template <class Hit>
[[gnu::always_inline]] inline void PushChildren(const Bvh* t, uint32_t node, const Hit& hit, BvhWordStack* stack) {
  const uint32_t left = static_cast<uint32_t>(t->node_first.data[node]);
  const uint32_t right = static_cast<uint32_t>(t->node_second.data[node]);
  if (left >= t->node_count || right >= t->node_count) return;
  float le, re;
  const bool lh = hit(left, &le), rh = hit(right, &re);
  if (lh && rh) {
    stack->push(le <= re ? right : left);
    stack->push(le <= re ? left : right);
  } else if (lh) {
    stack->push(left);
  } else if (rh) {
    stack->push(right);
  }
}

// Depth first over the binary nodes, the nearer child first; the leaves'
// triangles are gathered into blocks as the packed layer lays them out.
bool TriangleAny(const Bvh* t, const float o[3], const float d[3], float start, float end) {
  if (!t->points || !t->triangle_indices) return false;
  BvhPreparedRay pr;
  if (Bvh_ray_prepare(t, o, d, start, end, 1, &pr) <= 0) return false;
  const RayBlockAnyFn kernel = Ray_block_any_for(pr.kx, pr.ky, pr.kz);
  auto hit = [&](uint32_t i, float* e) {
    float b[6];
    NodeBox(t, i, b);
    return Ray_box_padded(&pr, b, start, end, e) != 0;
  };
  BvhWordStack stack;
  stack.push(0);
  uint32_t node;
  alignas(32) BvhTriangleBlock block;
  while (stack.pop(&node)) {
    if (IsLeaf(t, node)) {
      const uint32_t first = static_cast<uint32_t>(t->node_first.data[node]) & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
      if (static_cast<uint64_t>(first) + count > t->order.count) continue;
      for (uint32_t s = first; s < first + count;) {
        const uint32_t lanes = Ray_gather_block(t, &s, first + count, &block);
        if (kernel(&block, 1, lanes, t, &pr, start, end)) return true;
      }
      continue;
    }
    PushChildren(t, node, hit, &stack);
  }
  return false;
}

bool SegmentAny(const Bvh* t, const float o[3], const float d[3], float start, float end) {
  if (!t->curves) return false;
  if (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) < 1e-20f) return false;
  const VectorArray* pos = reinterpret_cast<const VectorArray*>(t->curves);
  const uint64_t point_count = VectorArray_length(pos);
  const uint64_t segment_count = t->segment_start.count;
  // Guarded slabs: a zero direction component must not turn a box test
  // into NaN comparisons.
  const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
  const float org_inv[3] = {o[0] * inv[0], o[1] * inv[1], o[2] * inv[2]};
  auto hit = [&](uint32_t i, float* e) {
    float b[6];
    NodeBox(t, i, b);
    return Ray_box_slab_guarded(o, inv, org_inv, b, start, end, e) != 0;
  };
  float e0;
  if (!hit(0, &e0)) return false;
  BvhWordStack stack;
  stack.push(0);
  uint32_t node;
  while (stack.pop(&node)) {
    if (IsLeaf(t, node)) {
      const uint32_t first = static_cast<uint32_t>(t->node_first.data[node]) & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
      if (static_cast<uint64_t>(first) + count > t->order.count) continue;
      for (uint32_t i = first; i < first + count; ++i) {
        const uint32_t seg = static_cast<uint32_t>(t->order.data[i]);
        if (seg >= segment_count) continue;
        const uint32_t i0 = static_cast<uint32_t>(t->segment_start.data[seg]);
        const uint32_t i1 = static_cast<uint32_t>(t->segment_end.data[seg]);
        if (i0 >= point_count || i1 >= point_count) continue;
        float r = seg < t->segment_radius.count ? t->segment_radius.data[seg] : 0.0f;
        if (!(r > 0.0f)) r = 0.0f;
        const float p0[3] = {pos->x.data[i0], pos->y.data[i0], pos->z.data[i0]};
        const float p1[3] = {pos->x.data[i1], pos->y.data[i1], pos->z.data[i1]};
        float s, u;
        const float d2 = Ray_segment_closest(o, d, p0, p1, &s, &u);
        if (start <= s && s <= end && d2 <= r * r) return true;
      }
      continue;
    }
    PushChildren(t, node, hit, &stack);
  }
  return false;
}

}  // namespace

int32_t Bvh_ray_hit(const Bvh* t, const float o[3], const float d[3], float start, float end) {
  if (!t || !o || !d || t->node_count == 0 || !t->node_first.data) return 0;
  if (t->kind == kBvhTriangles) {
    if (t->wide_node_count > 0 && t->wide_nodes && t->tri_blocks && t->points && t->triangle_indices) {
      BvhPreparedRay pr;
      const int32_t ready = Bvh_ray_prepare(t, o, d, start, end, 1, &pr);
      if (ready == 0) return 0;
      if (ready > 0) {
        const int32_t r = WideAny(t, &pr, start, end);
        if (r >= 0) return r;
      }
    }
    return TriangleAny(t, o, d, start, end) ? 1 : 0;
  }
  if (t->kind == kBvhSegments) return SegmentAny(t, o, d, start, end) ? 1 : 0;
  return 0;
}

int32_t Bvh_ray_hit_padded(const Bvh* t, const float o[3], const float d[3], float start, float end, float margin) {
  return Bvh_ray_hit(t, o, d, start + margin, end);
}

}  // namespace brim
