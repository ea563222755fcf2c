// Nearest triangle through the 8-wide nodes, measuring eight boxes or eight
// triangles per step, with the binary search as its fallback (and as the
// path taken when a profile wants counters).
#include <immintrin.h>

#include <cstring>

#include "spatial/bvh_query/bvh_query_internal.h"
#include "spatial/bvh_query/bvh_query_triangle8_kernel.h"

namespace brim {

int32_t Bvh_has_wide_nodes(const Bvh* t) {
  return t && t->kind == kBvhTriangles && t->node_count > 0 && t->wide_node_count > 0 && t->wide_nodes &&
         t->packet_count > 0 && t->tri_blocks && t->box_packets && t->node_first_packet && t->node_packet_count &&
         t->points && t->triangle_indices;
}

namespace {

// Prefetches what popping a child word reads first: an 8-wide node's four
// lines, or a leaf's block table entries and triangle count.
[[gnu::always_inline]] inline void Prefetch_child(const Bvh* t, uint32_t word) {
  if (word & kBvhLeafBit) {
    const uint32_t leaf = word & ~kBvhLeafBit;
    if (leaf >= t->node_count) return;
    _mm_prefetch(reinterpret_cast<const char*>(t->node_first_packet + leaf), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(t->node_packet_count + leaf), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(t->node_second.data + leaf), _MM_HINT_T0);
    return;
  }
  if (word >= t->wide_node_count) return;
  const char* at = reinterpret_cast<const char*>(t->wide_nodes + word);
  _mm_prefetch(at, _MM_HINT_T0);
  _mm_prefetch(at + 64, _MM_HINT_T0);
  _mm_prefetch(at + 128, _MM_HINT_T0);
  _mm_prefetch(at + 192, _MM_HINT_T0);
}

// The wide search; *seed_read tells whether the seed's corners were read.
[[gnu::always_inline]] inline int32_t Closest_wide(const Bvh* t, const float q[3], float max_distance, uint32_t seed,
                                                   int32_t* out_primitive, float* out_distance2, bool* seed_read) {
  *seed_read = false;
  if (!Bvh_has_wide_nodes(t)) return 0;
  float bound = Bvh_search_bound(max_distance);
  int32_t best = -1;
  if (seed < Bvh_triangle_count(t)) {
    // The seed's distance alone, as Bvh_closest_fill_triangle measures it.
    float a[3], b[3], c[3];
    if (Bvh_triangle_corners_inline(t, seed, a, b, c)) {
      *seed_read = true;
      const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      float point[3], weights[3];
      const float d = Bvh_closest_on_triangle(q, a, ab, ac, point, weights);
      if (d < bound) {
        bound = d;
        best = static_cast<int32_t>(seed);
      }
    }
  }
  const int32_t* corner_data = t->triangle_indices->data;
  const uint64_t corner_count = t->triangle_indices->count;
  alignas(32) float qx[8], qy[8], qz[8];
  for (int l = 0; l < 8; ++l) {
    qx[l] = q[0];
    qy[l] = q[1];
    qz[l] = q[2];
  }
  uint32_t stack_word[kBvhStackSize];
  float stack_dist[kBvhStackSize];
  uint32_t sp = 0;
  stack_word[sp] = 0;
  stack_dist[sp++] = 0.0f;
  while (sp) {
    --sp;
    const uint32_t word = stack_word[sp];
    if (stack_dist[sp] > bound) continue;
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (leaf >= t->node_count) return 0;
      uint32_t first, blocks;
      if (!Bvh_leaf_blocks(t, leaf, &first, &blocks)) return 0;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      // All of the leaf's lines at once, rather than one miss after another.
      for (uint32_t j = 0; j < blocks; ++j) {
        const char* box = reinterpret_cast<const char*>(t->box_packets + first + j);
        const char* tri = reinterpret_cast<const char*>(t->tri_blocks + first + j);
        _mm_prefetch(box, _MM_HINT_T0);
        _mm_prefetch(box + 64, _MM_HINT_T0);
        _mm_prefetch(box + 128, _MM_HINT_T0);
        for (uint32_t line = 0; line < sizeof(BvhTriangleBlock); line += 64) _mm_prefetch(tri + line, _MM_HINT_T0);
      }
      for (uint32_t j = 0; j < blocks; ++j) {
        const uint64_t before = 8ull * j;
        if (count <= before) break;
        const uint32_t used = count - before >= 8 ? 0xFFu : ((1u << (count - before)) - 1u);
        const BvhBoxPacket& box = t->box_packets[first + j];
        float box_d[8];
        Bvh_box8_distance2_inline(q, box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z, box_d);
        uint32_t candidates = 0;
        for (uint32_t l = 0; l < 8; ++l) {
          if ((used >> l & 1u) && box_d[l] < bound) candidates |= 1u << l;
        }
        if (!candidates) continue;
        const BvhTriangleBlock& b = t->tri_blocks[first + j];
        float d[8];
        Bvh_triangle8_distance2_inline(qx, qy, qz, b.ax, b.ay, b.az, b.abx, b.aby, b.abz, b.acx, b.acy, b.acz, d);
        for (uint32_t m = candidates; m; m &= m - 1) {
          const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
          if (d[l] < bound) {
            bound = d[l];
            best = static_cast<int32_t>(b.id[l]);
            // The winner's corner indices are read at the end.
            if (3ull * b.id[l] + 2 < corner_count)
              _mm_prefetch(reinterpret_cast<const char*>(corner_data + 3ull * b.id[l]), _MM_HINT_T0);
          }
        }
      }
      continue;
    }
    if (word >= t->wide_node_count) return 0;
    const BvhWideNode& node = t->wide_nodes[word];
    float box_d[8];
    Bvh_box8_distance2_inline(q, node.min_x, node.min_y, node.min_z, node.max_x, node.max_y, node.max_z, box_d);
    // Lanes within the bound by decreasing distance; a lane goes behind
    // lanes of equal distance, so the nearest and among equals the higher
    // lane is popped first. A kept lane's place is the number of kept lanes
    // farther away or as far with a lower index (kept distances are never
    // NaN, so that order is total), found by lane compares, not a sort.
    const uint32_t k = node.count < 8 ? node.count : 8;
    const __m256 dist = _mm256_loadu_ps(box_d);
    const uint32_t kept =
        static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(dist, _mm256_set1_ps(bound), _CMP_LE_OQ))) &
        ((1u << k) - 1u);
    const uint32_t n = static_cast<uint32_t>(__builtin_popcount(kept));
    if (sp + n > kBvhStackSize) return 0;
    // The kept children's records start coming in now; those popped later
    // than the nearest are then usually there when their turn comes.
    for (uint32_t m = kept; m; m &= m - 1) Prefetch_child(t, node.child[__builtin_ctz(m)]);
    if (n == 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(kept));
      stack_word[sp] = node.child[l];
      stack_dist[sp] = box_d[l];
    } else {
      for (uint32_t m = kept; m; m &= m - 1) {
        const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
        const __m256 mine = _mm256_set1_ps(box_d[l]);
        const uint32_t farther = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(dist, mine, _CMP_GT_OQ)));
        const uint32_t equal = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(dist, mine, _CMP_EQ_OQ)));
        const uint32_t at =
            sp + static_cast<uint32_t>(__builtin_popcount(kept & (farther | (equal & ((1u << l) - 1u)))));
        stack_word[at] = node.child[l];
        stack_dist[at] = box_d[l];
      }
    }
    sp += n;
  }
  *out_primitive = best;
  *out_distance2 = bound;
  return 1;
}

}  // namespace

int32_t Bvh_closest_triangle_wide(const Bvh* t, const float q[3], float max_distance, uint32_t seed,
                                  int32_t* out_primitive, float* out_distance2) {
  bool seed_read;
  return Closest_wide(t, q, max_distance, seed, out_primitive, out_distance2, &seed_read);
}

ClosestHit* Bvh_closest_point_triangles(ClosestHit* r, const Bvh* t, const float q[3], float max_distance,
                                        uint32_t seed, ClosestPointStats* stats) {
  std::memset(r, 0, sizeof *r);
  r->primitive = -1;
  r->distance2 = 1e30f;
  if (!t || !q) return r;
  float bound = Bvh_search_bound(max_distance);
  if (t->kind != kBvhTriangles || t->node_count == 0 || !t->node_first.data || !t->points || !t->triangle_indices) {
    return r;
  }
  r->distance2 = bound;
  if (!stats && Bvh_has_wide_nodes(t)) {
    int32_t best;
    float d2;
    if (Bvh_closest_triangle_wide(t, q, max_distance, seed, &best, &d2)) {
      if (best >= 0) Bvh_closest_fill_triangle(r, t, static_cast<uint32_t>(best), q);
      return r;
    }
  }
  int32_t best = -1;
  if (seed < Bvh_triangle_count(t)) {
    if (stats) {
      stats->seeded += 1;
      stats->triangle_tests += 1;
    }
    ClosestHit h;
    std::memset(&h, 0, sizeof h);
    Bvh_closest_fill_triangle(&h, t, seed, q);
    if (h.found && h.distance2 < bound) {
      bound = h.distance2;
      best = static_cast<int32_t>(seed);
    }
  }
  best = Bvh_closest_triangle_binary(t, q, &bound, best, stats);
  if (best >= 0) Bvh_closest_fill_triangle(r, t, static_cast<uint32_t>(best), q);
  return r;
}

int32_t Bvh_closest_primitive_hint(const Bvh* t, const float q[3], float max_distance, uint32_t seed) {
  if (q && t && t->kind == kBvhTriangles && t->node_count != 0 && t->node_first.data && t->points &&
      t->triangle_indices && Bvh_has_wide_nodes(t)) {
    int32_t best;
    float d2;
    bool seed_read;
    if (Closest_wide(t, q, max_distance, seed, &best, &d2, &seed_read)) {
      // Found only when the corners can be read, as the filled answer; the
      // seed's were read already.
      if (best < 0) return -1;
      if (seed_read && static_cast<uint32_t>(best) == seed) return best;
      return Bvh_triangle_corners_readable(t, static_cast<uint32_t>(best)) ? best : -1;
    }
  }
  const ClosestHit h = Bvh_closest_point_hint(t, q, max_distance, seed);
  return h.found ? h.primitive : -1;
}

}  // namespace brim
