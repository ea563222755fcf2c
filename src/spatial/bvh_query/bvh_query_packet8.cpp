// Closest triangles of 8 query points in one traversal of the 8-wide nodes:
// a child is entered when it may hold something nearer for any lane, and
// each candidate triangle is measured against all 8 queries at once.
#include <immintrin.h>

#include <cstring>

#include "spatial/bvh_query/bvh_query_internal.h"
#include "spatial/bvh_query/bvh_query_triangle8_kernel.h"

namespace brim {
namespace {

// The largest of the eight bounds is the shared culling limit: a box farther than this from every
// query cannot improve any lane, while one lane that has found nothing yet keeps the limit wide
// for all.
inline float Worst(const float bound[8]) {
  float w = bound[0];
  for (int l = 1; l < 8; ++l) w = bound[l] > w ? bound[l] : w;
  return w;
}

// Per query lane, squared distance to one box: the point clamped into the
// box (below the low side first, then above the high side), and the
// squares of the differences added x, y, z.
inline __m256 LaneBoxDistances(__m256 qx, __m256 qy, __m256 qz, float x0, float y0, float z0, float x1, float y1,
                               float z1) {
  // Both comparisons look at the original q, so a coordinate inside the slab passes through both
  // blends unchanged and contributes zero. For q = 5 and the slab [1, 3], c becomes 3, d is 2 and
  // the axis adds 4.
  auto axis = [](__m256 q, float lo, float hi) {
    const __m256 l = _mm256_set1_ps(lo), h = _mm256_set1_ps(hi);
    __m256 c = _mm256_blendv_ps(q, h, _mm256_cmp_ps(q, h, _CMP_GT_OQ));
    c = _mm256_blendv_ps(c, l, _mm256_cmp_ps(q, l, _CMP_LT_OQ));
    const __m256 d = _mm256_sub_ps(q, c);
    return _mm256_mul_ps(d, d);
  };
  return _mm256_add_ps(_mm256_add_ps(axis(qx, x0, x1), axis(qy, y0, y1)), axis(qz, z0, z1));
}

// Squared gap between the packet's box and each of 8 boxes, as
// BoxBoxDistance2 measures it lane by lane.
inline __m256 PacketBoxDistances(const float a[6], const float* x0, const float* y0, const float* z0,
                                 const float* x1, const float* y1, const float* z1) {
  // With ordered intervals at most one of the two gaps is positive, and overlapping intervals
  // leave zero. For a box [4, 6] and a packet [1, 2], g1 = 2 and g2 = -5, so the axis adds 4.
  auto axis = [](const float* lo, const float* hi, float a_lo, float a_hi) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 g1 = _mm256_sub_ps(_mm256_loadu_ps(lo), _mm256_set1_ps(a_hi));
    __m256 gap = _mm256_blendv_ps(zero, g1, _mm256_cmp_ps(g1, zero, _CMP_GT_OQ));
    const __m256 g2 = _mm256_sub_ps(_mm256_set1_ps(a_lo), _mm256_loadu_ps(hi));
    gap = _mm256_blendv_ps(gap, g2, _mm256_cmp_ps(g2, gap, _CMP_GT_OQ));
    return _mm256_mul_ps(gap, gap);
  };
  return _mm256_add_ps(_mm256_add_ps(axis(x0, x1, a[0], a[3]), axis(y0, y1, a[1], a[4])), axis(z0, z1, a[2], a[5]));
}

// The smallest of 8 distances (none of them NaN).
inline float Smallest(__m256 v) {
  // Folds eight lanes to four, then two, then one, keeping the smaller of each pair.
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

}  // namespace

// Returns 1 with all eight answers, or 0 with both output arrays untouched, so a caller must look
// at the result before reading them. On success a lane that found nothing below the starting bound
// holds triangle -1 and that bound as its distance.
int32_t Bvh_closest_points_packet8(const Bvh* t, const float x[8], const float y[8], const float z[8],
                                   float max_distance, uint32_t seed, float out_distance2[8], int32_t out_triangle[8]) {
  if (!t || !x || !y || !z || !out_distance2 || !out_triangle || !Bvh_has_wide_nodes(t)) return 0;
  const float start = Bvh_search_bound(max_distance);
  float bound[8];
  int32_t tri[8];
  float packet[6] = {x[0], y[0], z[0], x[0], y[0], z[0]};
  for (int l = 0; l < 8; ++l) {
    bound[l] = start;
    tri[l] = -1;
    const float q[3] = {x[l], y[l], z[l]};
    for (int k = 0; k < 3; ++k) {
      packet[k] = q[k] < packet[k] ? q[k] : packet[k];
      packet[k + 3] = q[k] > packet[k + 3] ? q[k] : packet[k + 3];
    }
  }

  // Measures one triangle (corner a, edges ab, ac) against all 8 queries.
  auto measure = [&](const float a[3], const float ab[3], const float ac[3], int32_t id) {
    float ax[8], ay[8], az[8], abx[8], aby[8], abz[8], acx[8], acy[8], acz[8], d[8];
    // The kernel pairs query i with triangle i, so the one triangle is repeated in every lane.
    for (int l = 0; l < 8; ++l) {
      ax[l] = a[0], ay[l] = a[1], az[l] = a[2];
      abx[l] = ab[0], aby[l] = ab[1], abz[l] = ab[2];
      acx[l] = ac[0], acy[l] = ac[1], acz[l] = ac[2];
    }
    Bvh_triangle8_distance2_inline(x, y, z, ax, ay, az, abx, aby, abz, acx, acy, acz, d);
    for (int l = 0; l < 8; ++l) {
      // Strictly less: on a tie the triangle measured first stays, and one exactly at the starting
      // bound is not reported.
      if (d[l] < bound[l]) {
        bound[l] = d[l];
        tri[l] = id;
      }
    }
  };

  // A seed at or past the triangle count means no seed. A valid one is measured before the walk,
  // so the bounds are already tight when the first boxes are tested.
  if (seed < Bvh_triangle_count(t)) {
    float a[3], b[3], c[3];
    if (!Bvh_triangle_corners(t, seed, a, b, c)) return 0;
    const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    measure(a, ab, ac, static_cast<int32_t>(seed));
  }

  const __m256 qx = _mm256_loadu_ps(x), qy = _mm256_loadu_ps(y), qz = _mm256_loadu_ps(z);
  uint32_t stack_word[kBvhStackSize];
  float stack_dist[kBvhStackSize];
  uint32_t sp = 0;
  stack_word[sp] = 0;
  stack_dist[sp++] = 0.0f;
  float worst = Worst(bound);
  while (sp) {
    --sp;
    const uint32_t word = stack_word[sp];
    // The bounds may have shrunk since this entry was pushed. Its distance is the smallest over
    // the lanes, so once that exceeds the worst bound no lane can gain from the subtree.
    if (stack_dist[sp] > worst) continue;
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (leaf >= t->node_count) return 0;
      uint32_t first, blocks;
      if (!Bvh_leaf_blocks(t, leaf, &first, &blocks)) return 0;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      for (uint32_t j = 0; j < blocks; ++j) {
        const uint64_t before = 8ull * j;
        if (count <= before) break;
        // The last block may be partly filled. With 11 triangles, block 0 uses 8 lanes and block 1
        // has before = 8 and uses 3, giving the lane mask 0b111.
        const uint32_t used = count - before >= 8 ? 8u : static_cast<uint32_t>(count - before);
        const BvhBoxPacket& box = t->box_packets[first + j];
        const BvhTriangleBlock& blk = t->tri_blocks[first + j];
        const __m256 gaps =
            PacketBoxDistances(packet, box.min_x, box.min_y, box.min_z, box.max_x, box.max_y, box.max_z);
        const uint32_t candidates =
            static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(gaps, _mm256_set1_ps(worst), _CMP_LT_OQ))) &
            ((1u << used) - 1u);
        for (uint32_t m = candidates; m; m &= m - 1) {
          const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
          const __m256 lane_d = LaneBoxDistances(qx, qy, qz, box.min_x[l], box.min_y[l], box.min_z[l], box.max_x[l],
                                                 box.max_y[l], box.max_z[l]);
          // The candidate mask was made with the limit as it stood at the start of the block. This
          // test uses each lane's current bound, so triangles measured earlier in the block can
          // rule out later ones.
          if (!_mm256_movemask_ps(_mm256_cmp_ps(lane_d, _mm256_loadu_ps(bound), _CMP_LT_OQ))) continue;
          const float a[3] = {blk.ax[l], blk.ay[l], blk.az[l]};
          const float ab[3] = {blk.abx[l], blk.aby[l], blk.abz[l]};
          const float ac[3] = {blk.acx[l], blk.acy[l], blk.acz[l]};
          measure(a, ab, ac, static_cast<int32_t>(blk.id[l]));
          worst = Worst(bound);
        }
      }
      continue;
    }
    if (word >= t->wide_node_count) return 0;
    const BvhWideNode& node = t->wide_nodes[word];
    const uint32_t k = node.count < 8 ? node.count : 8;
    uint32_t lanes[8];
    float nearest[8];
    uint32_t n = 0;
    // Loaded once per node, since no triangle is measured while its children are being sorted.
    const __m256 bounds = _mm256_loadu_ps(bound);
    for (uint32_t c = 0; c < k; ++c) {
      const __m256 lane_d = LaneBoxDistances(qx, qy, qz, node.min_x[c], node.min_y[c], node.min_z[c], node.max_x[c],
                                             node.max_y[c], node.max_z[c]);
      if (!_mm256_movemask_ps(_mm256_cmp_ps(lane_d, bounds, _CMP_LT_OQ))) continue;
      const float smallest = Smallest(lane_d);
      // Farthest first, so the nearest child ends on top of the stack.
      uint32_t at = n++;
      while (at > 0 && nearest[at - 1] < smallest) {
        lanes[at] = lanes[at - 1];
        nearest[at] = nearest[at - 1];
        --at;
      }
      lanes[at] = c;
      nearest[at] = smallest;
    }
    // Checked before any child is pushed, so the arrays are never overrun: with 250 entries and 7
    // children the sum is 257, and the search gives up with 0.
    if (sp + n > kBvhStackSize) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      // A child word is either a wide node index or, with kBvhLeafBit set, a leaf's node index;
      // the pop above tells them apart by that bit.
      stack_word[sp] = node.child[lanes[i]];
      stack_dist[sp++] = nearest[i];
    }
  }
  std::memcpy(out_distance2, bound, sizeof bound);
  std::memcpy(out_triangle, tri, sizeof tri);
  return 1;
}

}  // namespace brim
