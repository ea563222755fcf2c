// Any-hit (occlusion) tests: the 8-wide walk over packed blocks first, then
// an ordered binary walk, then a plain depth-first binary walk with a stack
// that continues on the heap. The two bounded walks hand over at their stack
// limits, so no walk ever drops a subtree. Segment trees test tubes.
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
int32_t WideAny(const Bvh* t, const BvhPreparedRay* pr, const float o[3], float start, float end) {
  const RayBlockAnyFn kernel = Ray_block_any_for(pr->kx, pr->ky, pr->kz);
  uint32_t stack[kBvhStackSize];
  uint32_t sp = 0;
  uint32_t word = 0;
  bool current = true;
  for (;;) {
    if (!current) {
      if (sp == 0) return 0;
      word = stack[--sp];
    }
    current = false;
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (!t->node_first_packet || !t->node_packet_count || leaf >= t->node_count) return -1;
      const uint32_t first = t->node_first_packet[leaf];
      const uint32_t blocks = t->node_packet_count[leaf];
      if (static_cast<uint64_t>(first) + blocks > t->packet_count) return -1;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      if (kernel(t->tri_blocks + first, blocks, count, t, o, pr->sx, pr->sy, pr->sz, start, end)) return 1;
      continue;
    }
    if (word >= t->wide_node_count) return -1;
    const BvhWideNode& node = t->wide_nodes[word];
    alignas(32) float entries[8];
    const uint32_t mask = Ray_box8_slab(&pr->ray, &node, entries);
    if (!mask) continue;
    uint32_t nearest = static_cast<uint32_t>(__builtin_ctz(mask));
    for (uint32_t m = mask & (mask - 1); m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      if (entries[l] < entries[nearest]) nearest = l;
    }
    const uint32_t others = static_cast<uint32_t>(__builtin_popcount(mask)) - 1;
    if (sp + others > kBvhStackSize) return -1;
    for (uint32_t m = mask & ~(1u << nearest); m; m &= m - 1) stack[sp++] = node.child[__builtin_ctz(m)];
    word = node.child[nearest];
    current = true;
  }
}

// The watertight test's axes and shear, by division as the binary walks
// take them.
struct Shear {
  uint32_t kx, ky, kz;
  float sx, sy, sz;
};

bool MakeShear(const float d[3], Shear* s) {
  Bvh_watertight_axes(d, &s->kx, &s->ky, &s->kz);
  if (d[s->kz] == 0.0f) return false;
  s->sx = d[s->kx] / d[s->kz];
  s->sy = d[s->ky] / d[s->kz];
  s->sz = 1.0f / d[s->kz];
  return true;
}

bool LeafAny(const Bvh* t, uint32_t node, const float o[3], const Shear& s, float start, float end) {
  const uint32_t first = static_cast<uint32_t>(t->node_first.data[node]) & ~kBvhLeafBit;
  const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
  if (static_cast<uint64_t>(first) + count > t->order.count) return false;
  if (count > 15) return Ray_triangles8_any(t, o, s.kx, s.ky, s.kz, s.sx, s.sy, s.sz, first, first + count, start, end);
  for (uint32_t i = first; i < first + count; ++i) {
    float a[3], b[3], c[3];
    if (!Bvh_triangle_corners(t, static_cast<uint32_t>(t->order.data[i]), a, b, c)) continue;
    if (Ray_triangle_watertight(o, s.kx, s.ky, s.kz, s.sx, s.sy, s.sz, a, b, c, start, end, nullptr)) return true;
  }
  return false;
}

// Binary walk that expands hit inner children one level further and visits
// the candidates nearest first. -1 when the tree is too deep or the stack
// would pass 255 entries.
int32_t OrderedAny(const Bvh* t, const float o[3], const float d[3], float start, float end) {
  if (t->max_depth + 2 > 255) return -1;
  Shear s;
  Bvh_watertight_axes(d, &s.kx, &s.ky, &s.kz);
  if (std::fabs(d[s.kz]) < 1e-20f) return 0;
  s.sx = d[s.kx] / d[s.kz];
  s.sy = d[s.ky] / d[s.kz];
  s.sz = 1.0f / d[s.kz];
  const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
  if (!Ray_box_slab(o, inv, t->root_bounds, start, end, nullptr)) return 0;
  auto hit = [&](uint32_t i, float* e) {
    float b[6];
    NodeBox(t, i, b);
    return Ray_box_slab(o, inv, b, start, end, e) != 0;
  };
  uint32_t stack[kBvhStackSize];
  uint32_t sp = 0;
  stack[sp++] = 0;
  while (sp) {
    const uint32_t node = stack[--sp];
    if (IsLeaf(t, node)) {
      if (LeafAny(t, node, o, s, start, end)) return 1;
      continue;
    }
    uint32_t cand[4];
    float entry[4];
    uint32_t n = 0;
    auto add = [&](uint32_t c, float e) {
      uint32_t at = n++;
      while (at > 0 && entry[at - 1] > e) {
        cand[at] = cand[at - 1];
        entry[at] = entry[at - 1];
        --at;
      }
      cand[at] = c;
      entry[at] = e;
    };
    const uint32_t kids[2] = {static_cast<uint32_t>(t->node_first.data[node]),
                              static_cast<uint32_t>(t->node_second.data[node])};
    for (uint32_t c : kids) {
      float e;
      if (c >= t->node_count || !hit(c, &e)) continue;
      if (IsLeaf(t, c)) {
        add(c, e);
        continue;
      }
      const uint32_t grand[2] = {static_cast<uint32_t>(t->node_first.data[c]),
                                 static_cast<uint32_t>(t->node_second.data[c])};
      for (uint32_t g : grand) {
        float ge;
        if (g < t->node_count && hit(g, &ge)) add(g, ge);
      }
    }
    if (sp + n > kBvhStackSize - 1) return -1;
    for (uint32_t i = n; i-- > 0;) stack[sp++] = cand[i];
  }
  return 0;
}

bool TriangleAny(const Bvh* t, const float o[3], const float d[3], float start, float end) {
  if (!t->points || !t->triangle_indices) return false;
  if (std::fabs(d[0]) > 1e-12f && std::fabs(d[1]) > 1e-12f && std::fabs(d[2]) > 1e-12f) {
    const int32_t r = OrderedAny(t, o, d, start, end);
    if (r >= 0) return r == 1;
  }
  if (std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) <= 1e-20f) return false;
  Shear s;
  if (!MakeShear(d, &s)) return false;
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
      if (LeafAny(t, node, o, s, start, end)) return true;
      continue;
    }
    const uint32_t left = static_cast<uint32_t>(t->node_first.data[node]);
    const uint32_t right = static_cast<uint32_t>(t->node_second.data[node]);
    if (left >= t->node_count || right >= t->node_count) continue;
    float le, re;
    const bool lh = hit(left, &le), rh = hit(right, &re);
    if (lh && rh) {
      stack.push(le <= re ? right : left);
      stack.push(le <= re ? left : right);
    } else if (lh) {
      stack.push(left);
    } else if (rh) {
      stack.push(right);
    }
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
    const uint32_t left = static_cast<uint32_t>(t->node_first.data[node]);
    const uint32_t right = static_cast<uint32_t>(t->node_second.data[node]);
    if (left >= t->node_count || right >= t->node_count) continue;
    float le, re;
    const bool lh = hit(left, &le), rh = hit(right, &re);
    if (lh && rh) {
      stack.push(le <= re ? right : left);
      stack.push(le <= re ? left : right);
    } else if (lh) {
      stack.push(left);
    } else if (rh) {
      stack.push(right);
    }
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
        const int32_t r = WideAny(t, &pr, o, start, end);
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
