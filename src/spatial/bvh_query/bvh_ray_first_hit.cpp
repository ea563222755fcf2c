// Nearest hit of one ray. Packed triangle trees go through the 8-wide
// nodes; the rest through the binary nodes, where segments are tubes of
// their radius. The binary walks spill their stack to the heap instead of
// dropping nodes.
#include <cmath>
#include <cstring>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// The state of a result until a hit is filled in: all zero, with primitive -1 because 0 is a valid
// index.
void Miss(RayHit* r) {
  std::memset(r, 0, sizeof *r);
  r->primitive = -1;
}

bool HasNodes(const Bvh* t) { return t->node_count > 0 && t->node_first.data && t->node_second.data; }

// Gathers one box from six separate arrays into the minimum-then-maximum order that the box tests
// take.
inline void NodeBox(const Bvh* t, uint32_t i, float b[6]) {
  b[0] = t->node_min_x.data[i];
  b[1] = t->node_min_y.data[i];
  b[2] = t->node_min_z.data[i];
  b[3] = t->node_max_x.data[i];
  b[4] = t->node_max_y.data[i];
  b[5] = t->node_max_z.data[i];
}

// Pushes the children of inner node `node` (first child `left`) that the ray
// enters before `best`, the nearer one on top so it is popped first.
template <class Stack>
inline void PushHitChildren(const Bvh* tree, uint32_t node, uint32_t left, const float o[3], const float inv[3],
                            const float org_inv[3], float tmin, float best, Stack* stack, RayStats* stats) {
  const uint32_t right = static_cast<uint32_t>(tree->node_second.data[node]);
  // A child index out of range drops both children instead of reading outside the node arrays.
  if (left >= tree->node_count || right >= tree->node_count) return;
  if (stats) stats->boxes += 2;
  float lb[6], rb[6], le, re;
  NodeBox(tree, left, lb);
  NodeBox(tree, right, rb);
  // The best hit so far is the far limit, so a box that starts beyond it is not pushed.
  const int32_t lh = Ray_box_slab_guarded(o, inv, org_inv, lb, tmin, best, &le);
  const int32_t rh = Ray_box_slab_guarded(o, inv, org_inv, rb, tmin, best, &re);
  if (lh && rh) {
    // On equal entries the left child goes in first and the right one is popped first.
    if (le < re) {
      stack->push(right, re);
      stack->push(left, le);
    } else {
      stack->push(left, le);
      stack->push(right, re);
    }
  } else if (lh) {
    stack->push(left, le);
  } else if (rh) {
    stack->push(right, re);
  }
}

// Serves as the test for a zero direction. A sum of magnitudes is used because the squares of
// values near 1e-20 would be near 1e-40, below the normal float range.
float AbsSum(const float d[3]) { return std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]); }

// -1 wide data missing or inconsistent, or the stack would reach 256
// entries; else 1 hit / 0 none, with *t (tmax when none) and *primitive.
// Children are taken nearest first; the rest wait on the stack with their
// entries and are dropped once the best hit lies before them.
int32_t FirstHitWide(const Bvh* tree, const BvhPreparedRay* pr, float tmin, float tmax, float* out_t,
                     int32_t* out_primitive, RayStats* stats) {
  if (!tree->node_first_packet || !tree->node_packet_count || !tree->tri_blocks) return -1;
  // Chosen once per ray, outside the loop, and used for each leaf.
  const RayBlockClosestFn kernel = Ray_block_closest_for(pr->kx, pr->ky, pr->kz);
  const WideBoxRay box(pr);
  const __m256 vtmin = _mm256_set1_ps(tmin);
  // One slot fewer than kBvhStackSize, in step with the check before the pushes below. The two
  // arrays run in parallel: a child word and the distance at which the ray enters it.
  uint32_t stack_word[kBvhStackSize - 1];
  float stack_entry[kBvhStackSize - 1];
  int32_t sp = 0;
  float best = tmax;
  int32_t primitive = -1;
  int32_t improved = 0;
  // A word is either the index of a wide node or, with kBvhLeafBit set, the index of a leaf in the
  // binary node arrays. The walk starts at wide node 0.
  uint32_t word = 0;
  for (;;) {
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (leaf >= tree->node_count) return -1;
      uint32_t first_block, blocks;
      if (!Bvh_leaf_blocks(tree, leaf, &first_block, &blocks)) return -1;
      const uint32_t count = static_cast<uint32_t>(tree->node_second.data[leaf]);
      if (stats) stats->primitives += count;
      // The kernel lowers best and sets primitive in place, so later boxes and leaves are tested
      // against the shorter range.
      improved |= kernel(tree->tri_blocks + first_block, blocks, count, tree, pr, tmin, &best, &primitive);
    } else {
      if (word >= tree->wide_node_count) return -1;
      const BvhWideNode& node = tree->wide_nodes[word];
      if (stats) {
        stats->nodes += 1;
        stats->boxes += node.count;
      }
      alignas(32) float entries[8];
      const uint32_t mask = box.test(node, vtmin, _mm256_set1_ps(best), entries);
      if (mask) {
        uint32_t near = static_cast<uint32_t>(__builtin_ctz(mask));
        // Clearing the lowest set bit shows whether one child was hit: 0b0100 leaves 0, while
        // 0b0110 leaves 0b0100. A lone child is entered directly, without sorting or touching the
        // stack.
        const uint32_t rest = mask & (mask - 1);
        if (!rest) {
          word = node.child[near];
          continue;
        }
        uint32_t lanes[8];
        const int32_t kept = static_cast<int32_t>(Bvh_lanes_by_entry(mask, entries, lanes));
        // kept - 1 children are pushed, as the nearest is entered at once. With a stack size of
        // 256 and sp 250, kept 6 fills the 255 slots exactly and kept 7 gives up, so the caller
        // can use the walk whose stack can grow.
        if (sp - 1 + kept >= static_cast<int32_t>(kBvhStackSize)) return -1;
        // Pushed farthest first, so the nearest waiting child is popped first. With three kept,
        // lanes[2] and then lanes[1] are pushed and the walk goes on with lanes[0].
        for (int32_t i = kept - 1; i >= 1; --i) {
          const uint32_t child = node.child[lanes[i]];
          // Waiting children are fetched into cache early. The index checks keep the addresses
          // inside the arrays; a bad word is still pushed and is refused when its turn comes.
          if (!(child & kBvhLeafBit) && child < tree->wide_node_count) {
            _mm_prefetch(reinterpret_cast<const char*>(tree->wide_nodes + child), _MM_HINT_T0);
          } else if ((child & ~kBvhLeafBit) < tree->node_count) {
            // A waiting leaf: where its blocks start.
            const uint32_t leaf = child & ~kBvhLeafBit;
            _mm_prefetch(reinterpret_cast<const char*>(tree->node_first_packet + leaf), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(tree->node_packet_count + leaf), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(tree->node_second.data + leaf), _MM_HINT_T0);
          }
          stack_word[sp] = child;
          stack_entry[sp] = entries[lanes[i]];
          ++sp;
        }
        near = lanes[0];
        word = node.child[near];
        continue;
      }
    }
    // Next waiting child that starts before the best hit.
    for (;;) {
      if (sp == 0) {
        *out_t = best;
        *out_primitive = primitive;
        return improved;
      }
      --sp;
      // Entries were stored when the child was pushed and best may have shrunk since. A child that
      // starts exactly at best is still visited, which leaves ties to the triangle test.
      if (stack_entry[sp] <= best) break;
    }
    word = stack_word[sp];
  }
}

// The normal keeps the zeros set by Miss when it is not wanted or the corners cannot be read.
void FillTriangleHit(RayHit* r, const Bvh* tree, const float origin[3], const float direction[3], float t,
                     int32_t primitive, int32_t want_normal) {
  r->hit = 1;
  r->distance = t;
  r->primitive = primitive;
  for (int k = 0; k < 3; ++k) r->point[k] = origin[k] + t * direction[k];
  if (want_normal) {
    float a[3], b[3], c[3];
    if (Bvh_triangle_corners(tree, static_cast<uint32_t>(primitive), a, b, c)) Bvh_triangle_normal(a, b, c, r->normal);
  }
}

// The binary walk for triangle trees without usable wide data, also run when the wide walk gives
// up. It expects result to be a miss already and fills it just once, at the end.
void FirstHitTreeTriangles(RayHit* result, const Bvh* tree, const float o[3], const float d[3], float tmin, float tmax,
                           int32_t want_normal, RayStats* stats) {
  if (!tree->points || !tree->triangle_indices) return;
  BvhPreparedRay pr;
  // The root test is turned off here because the walk makes its own below and needs the entry
  // distance. No direction and no usable tree both end as a miss.
  if (Bvh_ray_prepare(tree, o, d, tmin, tmax, 0, &pr) <= 0) return;
  const RayBlockClosestFn kernel = Ray_block_closest_for(pr.kx, pr.ky, pr.kz);
  float box[6], entry;
  NodeBox(tree, 0, box);
  if (stats) stats->boxes += 1;
  if (!Ray_box_padded(&pr, box, tmin, tmax, &entry)) return;

  BvhPairStack stack;
  stack.push(0, entry);
  float best = tmax;
  int32_t primitive = -1;
  uint32_t node;
  alignas(32) BvhTriangleBlock block;
  while (stack.pop(&node, &entry)) {
    // The node was pushed under an older, larger best, so it is checked again before any work is
    // spent on it.
    if (entry > best) continue;
    if (stats) stats->nodes += 1;
    const uint32_t w = static_cast<uint32_t>(tree->node_first.data[node]);
    // With the leaf bit set, the two node arrays hold a start in the order array and a count;
    // without it they hold the left and right child.
    if (w & kBvhLeafBit) {
      const uint32_t first = w & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(tree->node_second.data[node]);
      // Added in 64 bits so that a large count cannot wrap around and pass the range check.
      if (static_cast<uint64_t>(first) + count > tree->order.count) continue;
      if (stats) stats->primitives += count;
      // The leaf's triangles in blocks laid out as the packed layer's, so
      // both walks run the same test on the same floats.
      for (uint32_t s = first; s < first + count;) {
        // The gather call moves s forward itself, which is why the loop has no increment, and
        // returns how many lanes it filled.
        const uint32_t lanes = Ray_gather_block(tree, &s, first + count, &block);
        kernel(&block, 1, lanes, tree, &pr, tmin, &best, &primitive);
      }
      continue;
    }
    const uint32_t left = w, right = static_cast<uint32_t>(tree->node_second.data[node]);
    if (left >= tree->node_count || right >= tree->node_count) continue;
    if (stats) stats->boxes += 2;
    float lb[6], rb[6], le, re;
    NodeBox(tree, left, lb);
    NodeBox(tree, right, rb);
    const int32_t lh = Ray_box_padded(&pr, lb, tmin, best, &le);
    const int32_t rh = Ray_box_padded(&pr, rb, tmin, best, &re);
    if (lh && rh) {
      // The nearer child goes on top: a hit found there lowers best and can rule the other one out
      // when it is popped.
      if (le < re) {
        stack.push(right, re);
        stack.push(left, le);
      } else {
        stack.push(left, le);
        stack.push(right, re);
      }
    } else if (lh) {
      stack.push(left, le);
    } else if (rh) {
      stack.push(right, re);
    }
  }
  if (primitive >= 0) FillTriangleHit(result, tree, o, d, best, primitive, want_normal);
}

// Normal of a tube hit: from the axis point towards the ray point, or any
// unit vector across the axis when the ray passes through it.
void TubeNormal(const float axis_point[3], const float ray_point[3], const float p0[3], const float p1[3], float n[3]) {
  float v[3] = {ray_point[0] - axis_point[0], ray_point[1] - axis_point[1], ray_point[2] - axis_point[2]};
  float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // A squared distance of 1e-20 is a gap of 1e-10. Below that the difference is mostly rounding
  // noise and its direction means nothing, so a vector is built from the axis instead.
  if (len2 > 1e-20f) {
    const float inv = 1.0f / std::sqrt(len2);
    for (int k = 0; k < 3; ++k) n[k] = v[k] * inv;
    return;
  }
  float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  float a2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  // A segment with coinciding ends has no axis. It is zeroed here, and the next test then puts the
  // y axis in its place.
  if (a2 < 1e-12f) {
    a[0] = a[1] = a[2] = 0.0f;
  } else {
    const float inv = 1.0f / std::sqrt(a2);
    for (float& x : a) x *= inv;
  }
  a2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  if (a2 < 1e-20f) {
    a[0] = 0.0f;
    a[1] = 1.0f;
    a[2] = 0.0f;
  }
  // The helper is y unless the axis is nearly y, then x, so the cross product stays well away from
  // zero. Axis (1, 0, 0) takes (0, 1, 0) and gives (0, 0, 1); axis (0, 1, 0) takes (1, 0, 0) and
  // gives (0, 0, -1).
  const float h[3] = {std::fabs(a[1]) < 0.95f ? 0.0f : 1.0f, std::fabs(a[1]) < 0.95f ? 1.0f : 0.0f, 0.0f};
  v[0] = a[1] * h[2] - a[2] * h[1];
  v[1] = a[2] * h[0] - a[0] * h[2];
  v[2] = a[0] * h[1] - a[1] * h[0];
  len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (len2 < 1e-12f) {
    n[0] = n[1] = n[2] = 0.0f;
    return;
  }
  const float inv = 1.0f / std::sqrt(len2);
  for (int k = 0; k < 3; ++k) n[k] = v[k] * inv;
}

// Finds the segment whose closest approach to the ray comes first, then fills the result once
// after the walk. It expects result to be a miss on entry.
void FirstHitTreeSegments(RayHit* result, const Bvh* tree, const float o[3], const float d[3], float tmin, float tmax,
                          int32_t want_normal, RayStats* stats) {
  if (!tree->curves || AbsSum(d) < 1e-20f) return;
  // Relies on the curve object beginning with its position VectorArray; a field placed before it
  // would break this cast.
  const VectorArray* pos = reinterpret_cast<const VectorArray*>(tree->curves);
  const uint64_t point_count = VectorArray_length(pos);
  const uint64_t segment_count = tree->segment_start.count;
  // A zero direction component makes its reciprocal infinite; the guarded
  // slab test keeps such axis-parallel rays from losing boxes to NaNs.
  const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
  const float org_inv[3] = {o[0] * inv[0], o[1] * inv[1], o[2] * inv[2]};
  float box[6], entry;
  NodeBox(tree, 0, box);
  if (stats) stats->boxes += 1;
  if (!Ray_box_slab_guarded(o, inv, org_inv, box, tmin, tmax, &entry)) return;

  BvhPairStack stack;
  stack.push(0, entry);
  float best = tmax, best_u = 0.0f;
  int32_t primitive = -1;
  uint32_t node;
  while (stack.pop(&node, &entry)) {
    if (entry > best) continue;
    if (stats) stats->nodes += 1;
    const uint32_t w = static_cast<uint32_t>(tree->node_first.data[node]);
    if (w & kBvhLeafBit) {
      const uint32_t first = w & ~kBvhLeafBit;
      const uint32_t count = static_cast<uint32_t>(tree->node_second.data[node]);
      if (static_cast<uint64_t>(first) + count > tree->order.count) continue;
      for (uint32_t s = first; s < first + count; ++s) {
        const uint32_t seg = static_cast<uint32_t>(tree->order.data[s]);
        // An entry that points outside the segments or the points is skipped on its own, and the
        // rest of the leaf is still tested.
        if (seg >= segment_count) continue;
        const uint32_t i0 = static_cast<uint32_t>(tree->segment_start.data[seg]);
        const uint32_t i1 = static_cast<uint32_t>(tree->segment_end.data[seg]);
        if (i0 >= point_count || i1 >= point_count) continue;
        if (stats) stats->primitives += 1;
        float r = seg < tree->segment_radius.count ? tree->segment_radius.data[seg] : 0.0f;
        // Written as a negated test so that NaN becomes 0 along with negative radii. A radius of 0
        // then hits only when the ray meets the segment exactly.
        if (!(r > 0.0f)) r = 0.0f;
        const float p0[3] = {pos->x.data[i0], pos->y.data[i0], pos->z.data[i0]};
        const float p1[3] = {pos->x.data[i1], pos->y.data[i1], pos->z.data[i1]};
        float sp, u;
        const float d2 = Ray_segment_closest(o, d, p0, p1, &sp, &u);
        // The hit distance is where the ray comes closest to the axis, not where it enters the
        // tube. With radius 0.5 and a gap of 0.3, d2 is 0.09 against 0.25, a hit. On equal
        // distances the segment tested later wins.
        if (tmin <= sp && sp <= best && d2 <= r * r) {
          best = sp;
          best_u = u;
          primitive = static_cast<int32_t>(seg);
        }
      }
      continue;
    }
    PushHitChildren(tree, node, w, o, inv, org_inv, tmin, best, &stack, stats);
  }
  if (primitive < 0) return;
  // These indices passed the range checks when the segment was accepted, so they are used
  // directly.
  const uint32_t seg = static_cast<uint32_t>(primitive);
  const uint32_t i0 = static_cast<uint32_t>(tree->segment_start.data[seg]);
  const uint32_t i1 = static_cast<uint32_t>(tree->segment_end.data[seg]);
  const float p0[3] = {pos->x.data[i0], pos->y.data[i0], pos->z.data[i0]};
  const float p1[3] = {pos->x.data[i1], pos->y.data[i1], pos->z.data[i1]};
  result->hit = 1;
  result->distance = best;
  result->primitive = primitive;
  // The reported point lies on the axis of the segment, not on the tube surface or the ray; the
  // normal below points from it to the ray.
  for (int k = 0; k < 3; ++k) result->point[k] = p0[k] + best_u * (p1[k] - p0[k]);
  if (want_normal) {
    const float ray_point[3] = {o[0] + best * d[0], o[1] + best * d[1], o[2] + best * d[2]};
    TubeNormal(result->point, ray_point, p0, p1, result->normal);
  }
}

}  // namespace

// Adds a node and the bit pattern of its distance as two ints, so (7, 1.5) is stored as 7 and
// 0x3FC00000. Room for both is reserved first, so a failed push returns 0 and adds neither half.
int32_t Bvh_pair_push(IntArray* list, uint32_t node, float distance) {
  if (!PodArray_reserve_more(AsPod(list), 2)) return 0;
  int32_t bits;
  std::memcpy(&bits, &distance, sizeof bits);
  list->data[list->count++] = static_cast<int32_t>(node);
  list->data[list->count++] = bits;
  return 1;
}

// Takes the pair off in reverse, distance bits first and then the node. With fewer than two ints
// it returns 0 and leaves the outputs untouched.
int32_t Bvh_pair_pop(IntArray* list, uint32_t* node, float* distance) {
  if (list->count < 2) return 0;
  const int32_t bits = list->data[--list->count];
  *node = static_cast<uint32_t>(list->data[--list->count]);
  std::memcpy(distance, &bits, sizeof bits);
  return 1;
}

// Returns 1 when the ray is ready, 0 when it is sure to miss and -1 when there is no usable tree.
// Callers rely on the difference: 0 ends the search, while -1 lets another walk be tried.
int32_t Bvh_ray_prepare(const Bvh* tree, const float origin[3], const float direction[3], float tmin, float tmax,
                        int32_t test_root, BvhPreparedRay* out) {
  if (AbsSum(direction) < 1e-20f) return 0;
  if (!tree || tree->node_count == 0) return -1;
  // Per axis the larger magnitude of the root's two planes (max_ps keeps
  // the second operand unless the first is greater, as the scalar test did).
  const __m128 sign_bit = _mm_set1_ps(-0.0f);
  float extent[3];
  Bvh_store3(extent, _mm_max_ps(_mm_andnot_ps(sign_bit, Bvh_load3(tree->root_bounds)),
                                _mm_andnot_ps(sign_bit, Bvh_load3(tree->root_bounds + 3))));
  if (!BvhPreparedRay_init(out, origin, direction, tmin, tmax, extent)) return 0;
  if (test_root && !Ray_box_padded(out, tree->root_bounds, tmin, tmax, nullptr)) return 0;
  return 1;
}

// Chooses the walk by the kind of tree. The direction need not have length 1: the distance is the
// factor t in origin + t * direction.
void Bvh_ray_first_hit(RayHit* result, const Bvh* tree, const float origin[3], const float direction[3], float tmin,
                       float tmax, int32_t want_normal, RayStats* stats) {
  // Comes first so that each early return below leaves a proper miss.
  Miss(result);
  if (!tree || !HasNodes(tree)) return;
  if (tree->kind == kBvhTriangles) {
    if (tree->wide_node_count > 0 && tree->wide_nodes && tree->tri_blocks && tree->points && tree->triangle_indices) {
      BvhPreparedRay pr;
      const int32_t ready = Bvh_ray_prepare(tree, origin, direction, tmin, tmax, 1, &pr);
      // A sure miss ends here; the binary walk runs only when the preparation or the wide walk
      // returned -1.
      if (ready == 0) return;
      if (ready > 0) {
        float t;
        int32_t primitive;
        // Does not write to result, so after -1 the binary walk still starts from a miss. Counts
        // already added to stats stay there.
        const int32_t found = FirstHitWide(tree, &pr, tmin, tmax, &t, &primitive, stats);
        if (found == 0) return;
        if (found > 0) {
          FillTriangleHit(result, tree, origin, direction, t, primitive, want_normal);
          return;
        }
      }
    }
    FirstHitTreeTriangles(result, tree, origin, direction, tmin, tmax, want_normal, stats);
  } else if (tree->kind == kBvhSegments) {
    FirstHitTreeSegments(result, tree, origin, direction, tmin, tmax, want_normal, stats);
  }
}

}  // namespace brim
