// The per-curve nearest-point query of the wrap grid and its scratch.
#include <atomic>
#include <cmath>
#include <cstring>

#include "cables/wrap_grid/cable_wrap_grid.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Query boxes of at most this many cells fetch their buckets ahead.
constexpr uint32_t kPrefetchCells = 64;

}  // namespace

// The record is zeroed without freeing, so it must not own arrays on entry. The distance, arc and
// direction arrays stay uninitialised: an entry means something only while its curve's stamp
// equals the running one. item_stamp stays null until CableWrap_scratch_fit sizes it for a grid.
int CableWrap_scratch_init(CableWrapScratch* s, uint64_t curves) {
  if (!s) return 0;
  memset(s, 0, sizeof(*s));
  const uint64_t n = curves ? curves : 1;
  s->near_distance = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  s->near_arc = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  s->near_direction = static_cast<float*>(Heap_alloc(n * 3 * sizeof(float)));
  s->curve_stamp = static_cast<uint32_t*>(Heap_calloc(n, sizeof(uint32_t)));
  s->found = static_cast<uint32_t*>(Heap_alloc(kCableWrapFoundMax * sizeof(uint32_t)));
  if (!s->near_distance || !s->near_arc || !s->near_direction || !s->curve_stamp || !s->found) {
    CableWrap_scratch_free(s);
    return 0;
  }
  s->curve_capacity = n;
  return 1;
}

void CableWrap_scratch_free(CableWrapScratch* s) {
  if (!s) return;
  Heap_free(s->near_distance);
  Heap_free(s->near_arc);
  Heap_free(s->near_direction);
  Heap_free(s->curve_stamp);
  Heap_free(s->found);
  Heap_free(s->item_stamp);
  memset(s, 0, sizeof(*s));
}

// Inverts the offsets table: offsets 0, 3, 5 give the points 0, 0, 0, 1, 1. Curves own separate
// point ranges, so the workers write different entries.
void CableWrap_point_curves(const CableWrapCurves* v, uint32_t* point_curve) {
  const int32_t* offsets = v->curves->offsets.data;
  Parallel_for(0, v->curve_count, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c)
      for (int32_t p = offsets[c]; p < offsets[c + 1]; ++p) point_curve[p] = uint32_t(c);
  });
}

// Neither advances the stamp nor empties the found list, so the caller does both first, and
// item_stamp must already fit the grid. A negative r means that the curve's own largest radius
// applies.
void CableWrapGrid_collect(const CableWrapGrid* g, const CableWrapCurves* v, const uint32_t* point_curve,
                           CableWrapScratch* s, const float q[3], float a, float r, uint32_t stamp_offset) {
  if (!g->bucket_starts || !g->item_count) return;
  // The cell search needs one bound for all curves, so a negative r uses the grid's largest radius
  // here and is narrowed per curve below. With r = -1, largest radius 0.05 and a = 0.01, reach is
  // 0.06.
  const float reach = (r >= 0.0f ? r : g->largest_radius) + a;
  const double reach2 = double(reach) * reach;
  int64_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = CableWrapGrid_cell(q[k] - reach, g->inv_cell);
    hi[k] = CableWrapGrid_cell(q[k] + reach, g->inv_cell);
  }
  const float* px = v->curves->positions.x.data;
  const float* py = v->curves->positions.y.data;
  const float* pz = v->curves->positions.z.data;
  const uint32_t stamp = s->stamp + stamp_offset;
  auto visit_cell = [&](uint64_t key, uint32_t b) {
    for (uint32_t e = g->bucket_starts[b]; e < g->bucket_starts[b + 1]; ++e) {
      // Different cells can hash to one bucket, so the full key decides whether the entry belongs
      // to this cell.
      if (g->keys[e] != key) continue;
      const uint32_t h = g->entry_items[e];
      // An item can be entered in several cells. Stamping it before the box test means that it is
      // examined once per stamp, even when the box rejects it.
      if (s->item_stamp[h] == stamp) continue;
      s->item_stamp[h] = stamp;
      const float* box = g->item_box + 6 * uint64_t(h);
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        // Per axis this is the gap between the point and the box, zero inside. For a box from 1 to
        // 2, q = 0.5 gives 0.5, q = 1.5 gives 0 and q = 2.5 gives 0.5.
        const double o = q[k] < box[k] ? box[k] - q[k] : (q[k] > box[k + 3] ? q[k] - box[k + 3] : 0.0);
        d2 += o * o;
      }
      if (d2 > reach2) continue;
      const float t_lo = g->item_range[2 * h], t_hi = g->item_range[2 * h + 1];
      for (uint32_t j = g->item_first[h]; j < g->item_last[h]; ++j) {
        const float d[3] = {px[j + 1] - px[j], py[j + 1] - py[j], pz[j + 1] - pz[j]};
        const float w[3] = {q[0] - px[j], q[1] - py[j], q[2] - pz[j]};
        const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        float t = 0.0f;
        // A segment of almost no length keeps t = 0, which measures to point j and avoids dividing
        // by zero.
        if (dd > 1e-20f) {
          t = (w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd;
          t = t < t_lo ? t_lo : (t > t_hi ? t_hi : t);
        }
        const uint32_t c = point_curve[j];
        const float cr = (r >= 0.0f ? r : v->largest_radius[c]) + a;
        const float ex = w[0] - t * d[0], ey = w[1] - t * d[1], ez = w[2] - t * d[2];
        const float dist2 = ex * ex + ey * ey + ez * ez;
        if (dist2 > cr * cr) continue;
        // The first hit on a curve under this stamp resets its distance, or a smaller one left by
        // an earlier query would win. Once the found list is full, further curves still get their
        // near values but are not listed.
        if (s->curve_stamp[c] != stamp) {
          s->curve_stamp[c] = stamp;
          s->near_distance[c] = 3e38f;
          if (s->found_count < kCableWrapFoundMax) s->found[s->found_count++] = c;
        }
        const float dist = std::sqrt(dist2);
        // The strict test keeps the first segment visited when distances tie, so the result
        // depends on the visiting order.
        if (dist < s->near_distance[c]) {
          s->near_distance[c] = dist;
          s->near_arc[c] = v->arc_length[j] + t * (v->arc_length[j + 1] - v->arc_length[j]);
          float* dir = s->near_direction + 3 * uint64_t(c);
          if (dd > 1e-20f) {
            const float inv = 1.0f / std::sqrt(dd);
            dir[0] = d[0] * inv, dir[1] = d[1] * inv, dir[2] = d[2] * inv;
          } else {
            dir[0] = 0.0f, dir[1] = 0.0f, dir[2] = 1.0f;
          }
        }
      }
    }
  };
  // The cells' buckets and their first entries are fetched ahead of the
  // walk, which visits them in the same order.
  const double cells = double(hi[0] - lo[0] + 1) * double(hi[1] - lo[1] + 1) * double(hi[2] - lo[2] + 1);
  // The count is a product of doubles, so a huge box cannot overflow it. The test also bounds the
  // two stack arrays filled below.
  if (cells <= double(kPrefetchCells)) {
    uint64_t keys[kPrefetchCells];
    uint32_t buckets[kPrefetchCells];
    uint32_t n = 0;
    for (int64_t x = lo[0]; x <= hi[0]; ++x)
      for (int64_t y = lo[1]; y <= hi[1]; ++y)
        for (int64_t z = lo[2]; z <= hi[2]; ++z, ++n) {
          // Same x, y, z nesting as the loop for large boxes, so ties resolve alike on both paths.
          keys[n] = CableWrapGrid_cell_key(x, y, z);
          buckets[n] = uint32_t(SplitMix64_mix(keys[n] + kHashK2) & g->mask);
          __builtin_prefetch(g->bucket_starts + buckets[n]);
        }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t e = g->bucket_starts[buckets[i]];
      __builtin_prefetch(g->keys + e);
      __builtin_prefetch(g->entry_items + e);
    }
    for (uint32_t i = 0; i < n; ++i) visit_cell(keys[i], buckets[i]);
    return;
  }
  for (int64_t x = lo[0]; x <= hi[0]; ++x)
    for (int64_t y = lo[1]; y <= hi[1]; ++y)
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const uint64_t key = CableWrapGrid_cell_key(x, y, z);
        visit_cell(key, uint32_t(SplitMix64_mix(key + kHashK2) & g->mask));
      }
}

// Growing discards the old stamps instead of copying them. The new ones are zero, which reads as
// not visited under any nonzero stamp.
int CableWrap_scratch_fit(CableWrapScratch* s, const CableWrapGrid* g) {
  if (s->item_capacity >= g->item_count && (s->item_stamp || g->item_count == 0)) return 1;
  Heap_free(s->item_stamp);
  // Cleared before the allocation, so a failure leaves a null array with capacity 0 and the next
  // call tries again.
  s->item_capacity = 0;
  s->item_stamp = static_cast<uint32_t*>(Heap_calloc(g->item_count ? g->item_count : 1, sizeof(uint32_t)));
  if (!s->item_stamp) return 0;
  s->item_capacity = g->item_count;
  return 1;
}

int CableWrap_scratch_open(CableWrapScratch* s, uint64_t curve_count, const CableWrapGrid* g, int32_t* failed) {
  if (CableWrap_scratch_init(s, curve_count) && CableWrap_scratch_fit(s, g)) return 1;
  // Several workers may raise the same flag, hence the atomic store. Relaxed order publishes
  // nothing else, so a reader needs its own synchronisation, such as the end of the loop.
  std::atomic_ref<int32_t>(*failed).store(1, std::memory_order_relaxed);
  CableWrap_scratch_free(s);
  return 0;
}

void CableWrapGrid_query(const CableWrapGrid* g, const CableWrapCurves* v, const uint32_t* point_curve,
                         CableWrapScratch* s, const float q[3], float a, float r) {
  // Advancing the stamp retires the marks of the previous query without clearing any array.
  ++s->stamp;
  s->found_count = 0;
  // A failed fit looks to the caller like a query that found nothing.
  if (!CableWrap_scratch_fit(s, g)) return;
  CableWrapGrid_collect(g, v, point_curve, s, q, a, r, 0);
  // Insertion sort into ascending curve order, so 7, 2, 5 becomes 2, 5, 7. The near values are
  // indexed by curve and need no reordering.
  for (uint32_t i = 1; i < s->found_count; ++i) {
    const uint32_t c = s->found[i];
    uint32_t j = i;
    while (j > 0 && s->found[j - 1] > c) s->found[j] = s->found[j - 1], --j;
    s->found[j] = c;
  }
}

}  // namespace brim
