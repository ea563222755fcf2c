// The wind grid: sizing, the capsule rasteriser that hands cells to the
// highest item over them, and the exact lift against the four owners.
// Every float that becomes a count or a cell index is clamped in floating
// point first (NaN to the low bound) and angles are reduced modulo 2 pi, so
// that script values and long sources never overflow a conversion.
#include "cables/wind_grid/cable_wind_grid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Keeps a height map over the unrolled surface of a source, rows along its length and columns
// around it, in which each cell remembers the item standing highest over it. CableWindGrid_init
// must succeed before items go in; CableWindGrid_insert stores an item and stamps its capsule into
// the cells. A query takes the owners of the four cells around its point and computes the height
// from those items themselves, so the cells only choose the candidates. Owner 0 means none, which
// is why item 0 is a zeroed placeholder and real items start at 1.
constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = 6.28318530717958647f;
constexpr uint32_t kMinRows = 8, kMaxRows = 32768, kMinColumns = 12, kMaxColumns = 1024;
constexpr double kMaxCells = 600000.0;
constexpr uint32_t kFirstCapacity = 256;
constexpr int64_t kMaxSteps = 4097;

// floor(v) clamped to [lo, hi] in floating point; NaN gives lo.
uint32_t clamped_floor(double v, uint32_t lo, uint32_t hi) {
  // Written as a negated >= because NaN fails every comparison and so lands here; a plain v < lo
  // would let it through to the cast.
  if (!(v >= double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return uint32_t(std::floor(v));
}

// floor(v) as an index in [lo, hi]; NaN gives lo.
int64_t floor_index(float v, int64_t lo, int64_t hi) {
  if (!(v >= float(lo))) return lo;
  if (v >= float(hi)) return hi;
  return int64_t(std::floor(v));
}

// The remainder keeps the sign of i, so -1 with n 12 stays -1 and needs n added to become 11.
int64_t wrap(int64_t i, int64_t n) {
  i %= n;
  return i < 0 ? i + n : i;
}

// phi reduced into [0, 2 pi); NaN gives 0.
float reduce_angle(float phi) {
  if (!std::isfinite(phi)) return 0.0f;
  float r = phi - kTwoPiF * std::floor(phi / kTwoPiF);
  // A tiny negative phi such as -1e-9 rounds up to exactly 2 pi after the reduction, which would
  // be one column too far; it becomes 0.
  return r >= kTwoPiF || r < 0.0f ? 0.0f : r;
}

// Finds the point of the item's axis nearest to (s, phi) in the unrolled plane and rests a round
// strand of radius q on the item there. The two centres are then w apart, and the result is the
// height of the strand's underside. With h0 0, radius 1 and q 1, a strand right above the axis
// gives 2, the item's top; at d2 = 3 it gives 1, and from d2 = 4 on there is no contact and the
// result is 0.
float item_value(const CableWindGrid* g, const CableWindItem& it, float s, float phi, float q) {
  float dphi = phi - it.phi0;
  // Folds the angle to within half a turn either side of the item, so that an item across the seam
  // is reached the short way round.
  dphi -= kTwoPiF * std::floor(dphi / kTwoPiF + 0.5f);
  const float b = dphi * g->layer_radius;
  float e = s - it.s0;
  if (g->closed && g->length > 0.0f) e -= g->length * std::floor(e / g->length + 0.5f);
  float t = 0.0f;
  if (it.len2 > 1e-18f) {
    t = (b * it.da + e * it.ds) / it.len2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  }
  const float x = b - t * it.da, y = e - t * it.ds;
  const float d2 = x * x + y * y;
  const float w = it.radius + q;
  if (!(d2 < w * w)) return 0.0f;
  return it.h0 + t * it.dh + it.radius - q + std::sqrt(w * w - d2);
}

// The up to four distinct owners of the cells around (s, phi); 0 marks an
// empty or repeated one.
void owners_of(const CableWindGrid* g, float s, float phi, uint32_t out[4]) {
  const int64_t rows = g->rows, columns = g->columns;
  float sr = s;
  if (g->closed && g->length > 0.0f && std::isfinite(s)) sr = s - g->length * std::floor(s / g->length);
  // Cell centres lie at half sizes, so the shift by 0.5 makes the floor pick the centre at or
  // before the point. With row size 1, s = 3.2 gives u = 2.7 and rows 2 and 3, whose centres 2.5
  // and 3.5 enclose it. In a closed grid s = 0.2 gives -1, which wraps to the last row.
  const float u = sr * g->inv_row_size - 0.5f;
  int64_t i0, i1;
  if (g->closed) {
    i0 = wrap(floor_index(u, -1, rows), rows);
    i1 = i0 + 1 == rows ? 0 : i0 + 1;
  } else {
    i0 = floor_index(u, 0, rows - 1);
    i1 = i0 + 1 < rows ? i0 + 1 : rows - 1;
  }
  const float v = reduce_angle(phi) * g->inv_column_angle - 0.5f;
  const int64_t j0 = wrap(floor_index(v, -1, columns), columns);
  const int64_t j1 = j0 + 1 == columns ? 0 : j0 + 1;
  out[0] = g->owner[i0 * columns + j0];
  out[1] = g->owner[i0 * columns + j1];
  out[2] = g->owner[i1 * columns + j0];
  out[3] = g->owner[i1 * columns + j1];
  for (int c = 1; c < 4; ++c)
    for (int e = 0; e < c; ++e)
      if (out[e] == out[c]) out[c] = 0;
}

}  // namespace


int32_t CableWindGrid_init(CableWindGrid* g, const CableSource* source, float cell, float mean_radius) {
  if (!g || !source) return 0;
  // Nulls the pointers before the first allocation, since the failure path below hands them all to
  // CableWindGrid_free.
  memset(g, 0, sizeof(*g));
  const double L = source->length, Rs = source->max_radius;
  uint32_t rows = clamped_floor(L / cell, kMinRows, kMaxRows);
  uint32_t columns = clamped_floor((double(mean_radius) + Rs) * kTwoPi / cell, kMinColumns, kMaxColumns);
  if (double(rows) * columns > kMaxCells) {
    // Shrinks both counts by the same factor to keep the cell shape: 32768 x 1024 is about 55.9
    // times the limit, so each is divided by about 7.48, giving 4381 x 136. The lower bounds
    // cannot push the product back over, as 32768 x 12 and 8 x 1024 are both below it.
    const double shrink = std::sqrt(double(rows) * columns / kMaxCells);
    rows = clamped_floor(rows / shrink, kMinRows, kMaxRows);
    columns = clamped_floor(columns / shrink, kMinColumns, kMaxColumns);
  }
  g->rows = rows;
  g->columns = columns;
  g->column_angle = float(kTwoPi / columns);
  g->row_size = float(L / rows);
  g->mean_radius = mean_radius;
  g->source_radius = float(Rs);
  g->layer_radius = float(mean_radius + Rs);
  g->column_size = g->layer_radius * g->column_angle;
  g->inv_row_size = g->row_size > 0.0f ? 1.0f / g->row_size : 0.0f;
  g->inv_column_angle = 1.0f / g->column_angle;
  g->inv_column_size = g->column_size > 0.0f ? 1.0f / g->column_size : 0.0f;
  g->length = float(L);
  g->inv_length = L > 1e-9 ? float(1.0 / L) : 0.0f;
  g->closed = source->closed ? 1u : 0u;
  const uint64_t cells = uint64_t(rows) * columns + 8;
  // Both arrays must start zeroed: height 0 is the level an item has to rise above, and owner 0
  // marks an empty cell.
  g->height = static_cast<float*>(Heap_calloc_array(cells, sizeof(float)));
  g->owner = static_cast<uint32_t*>(Heap_calloc_array(cells, sizeof(uint32_t)));
  g->scratch = static_cast<float*>(Heap_alloc_array(3ull * columns + 48, sizeof(float)));
  g->item_count = 1;
  if (!g->height || !g->owner || !g->scratch || !CableWindGrid_grow(g, kFirstCapacity, 0)) {
    CableWindGrid_free(g);
    return 0;
  }
  // The eight-lane query reads item 0 for lanes without an owner, so its memory has to be
  // initialised.
  memset(&g->items[0], 0, sizeof(CableWindItem));
  g->item_count = 1;
  return 1;
}

void CableWindGrid_free(CableWindGrid* g) {
  if (!g) return;
  Heap_free(g->height);
  Heap_free(g->owner);
  Heap_free(g->scratch);
  Heap_free(g->item_block);
  // The cleared height pointer makes later inserts and queries return 0 instead of touching
  // released memory.
  memset(g, 0, sizeof(*g));
}

// The new block is filled before the old one is released, so a failure leaves the items as they
// were. Aligning to 32 bytes can use up to 31 bytes of the two spare items. Pointers into the old
// items do not survive the call.
int32_t CableWindGrid_grow(CableWindGrid* g, uint32_t capacity, uint32_t count) {
  void* block = Heap_alloc_array(uint64_t(capacity) + 2, sizeof(CableWindItem));
  if (!block) return 0;
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31);
  CableWindItem* items = reinterpret_cast<CableWindItem*>(at);
  if (count && g->items) memcpy(items, g->items, sizeof(CableWindItem) * count);
  Heap_free(g->item_block);
  g->item_block = block;
  g->items = items;
  g->item_capacity = capacity;
  return 1;
}

int32_t CableWindGrid_insert(CableWindGrid* g, float s0, float phi0, float h0, float s1, float phi1, float h1,
                             float radius, uint32_t caps) {
  if (!g || !g->height) return 0;
  if (g->item_count >= g->item_capacity && !CableWindGrid_grow(g, g->item_capacity * 2, g->item_count)) return 0;
  const float RL = g->layer_radius;
  // The angle difference is not reduced, so an item that winds round several times keeps its full
  // length.
  const float ds = s1 - s0, da = (phi1 - phi0) * RL;
  const float len2 = ds * ds + da * da;
  const uint32_t k = g->item_count++;
  g->items[k] = CableWindItem{s0, phi0, ds, da, len2, h0, h1 - h0, radius};
  // The stamp uses the height formula of item_value with q set to mean_radius, so cells are ranked
  // for a strand of mean size whatever q a later query brings.
  const float w = radius + g->mean_radius;
  const float c0 = h0 + radius - g->mean_radius, c1 = h1 + radius - g->mean_radius;
  const float a0 = phi0 * RL;
  const float len = std::sqrt(len2);
  // Stepping along the longer direction keeps slant at 0.707 or more, which bounds the half width
  // computed from it.
  const bool along_rows = std::fabs(ds) >= std::fabs(da);
  // Major axis: the coordinate the pass steps along (rows or columns);
  // minor: the one across. Both in unrolled units (distance, around-distance).
  const float m0 = along_rows ? s0 : a0, dm = along_rows ? ds : da;
  const float n0 = along_rows ? a0 : s0, dn = along_rows ? da : ds;
  const float major_size = along_rows ? g->row_size : g->column_size;
  const float minor_size = along_rows ? g->column_size : g->row_size;
  const int64_t major_count = along_rows ? g->rows : g->columns;
  const int64_t minor_count = along_rows ? g->columns : g->rows;
  const bool major_wraps = along_rows ? g->closed != 0 : true;
  const bool minor_wraps = along_rows ? true : g->closed != 0;
  // A source of zero length has no row size; the item is still stored and counted, but it claims
  // no cell.
  if (!(major_size > 0.0f) || !(minor_size > 0.0f)) return 1;
  const bool cap_start = (caps & 1u) != 0, cap_end = (caps & 2u) != 0;
  const bool start_low = dm >= 0.0f;
  const float lo_end = start_low ? m0 : m0 + dm, hi_end = start_low ? m0 + dm : m0;
  const bool cap_lo = start_low ? cap_start : cap_end, cap_hi = start_low ? cap_end : cap_start;
  // A capped end reaches w further for its round cap. An open end runs on by one cell, at full
  // width, because o stays 0 there.
  const float lo = lo_end - (cap_lo ? w : major_size), hi = hi_end + (cap_hi ? w : major_size);
  const int64_t first = floor_index(lo / major_size, -kMaxSteps, INT32_MAX / 2);
  int64_t last = floor_index(hi / major_size, -kMaxSteps, INT32_MAX / 2);
  // Bounds the work of one insert: steps are drawn from the low end, 4097 at most.
  if (last - first + 1 > kMaxSteps) last = first + kMaxSteps - 1;
  const float slant = len > 1e-9f ? std::fabs(dm) / len : 1.0f;
  for (int64_t step = first; step <= last; ++step) {
    int64_t major = step;
    if (major_wraps)
      major = wrap(major, major_count);
    else if (major < 0 || major >= major_count)
      continue;
    // Taken from the unwrapped step, so that distances to the axis stay continuous where the grid
    // wraps.
    const float mc = (float(step) + 0.5f) * major_size;
    float t = 0.0f, o = 0.0f;
    if (len > 1e-9f && std::fabs(dm) > 0.0f) {
      const float raw = (mc - m0) / dm;
      t = raw < 0.0f ? 0.0f : (raw > 1.0f ? 1.0f : raw);
      // Between the ends raw equals t and o comes out 0 whichever flag is chosen. Past a capped
      // end o is the overshoot along the axis: raw 1.2 on a length of 10 gives 2.
      const bool capped = raw < 0.0f ? cap_start : cap_end;
      if (capped) o = std::fabs(raw - t) * len;
    } else {
      const bool capped = mc < m0 ? cap_start : cap_end;
      if (capped) o = std::fabs(mc - m0);
    }
    if (!(o < w)) continue;
    // The cap narrows the half width as o nears w, and the division turns a width across the axis
    // into one along the minor direction: w 1 at 45 degrees gives 1.414.
    const float half = std::sqrt(w * w - o * o) / slant;
    const float nt = n0 + t * dn;
    // Selects the cells whose centres lie inside the span. With minor_size 1, nt 5 and half 1.2
    // the span is 3.8 to 6.2, giving cells 4 and 5 with centres 4.5 and 5.5.
    const int64_t c_first = floor_index((nt - half) / minor_size - 0.5f + 1.0f, -kMaxSteps, INT32_MAX / 2);
    int64_t c_last = floor_index((nt + half) / minor_size - 0.5f, -kMaxSteps, INT32_MAX / 2);
    // Stops after one full round, so that a wide item does not visit a wrapped cell twice in the
    // same step.
    if (c_last - c_first + 1 > minor_count) c_last = c_first + minor_count - 1;
    const float base = c0 + t * (c1 - c0);
    for (int64_t across = c_first; across <= c_last; ++across) {
      int64_t minor = across;
      if (minor_wraps)
        minor = wrap(minor, minor_count);
      else if (minor < 0 || minor >= minor_count)
        continue;
      const float nc = (float(across) + 0.5f) * minor_size;
      // Distance of the cell centre from the axis line.
      float p;
      if (len > 1e-9f)
        p = std::fabs((mc - m0) * dn - (nc - n0) * dm) / len;
      else
        p = std::fabs(nc - n0);
      // Rounding can put a cell at the rim slightly outside the circle; fmax keeps the root from
      // turning into NaN.
      const float height = base + std::sqrt(std::fmax(0.0f, w * w - o * o - p * p));
      const uint64_t cell = along_rows ? uint64_t(major) * g->columns + uint64_t(minor)
                                       : uint64_t(minor) * g->columns + uint64_t(major);
      // The strict comparison lets the earlier item keep a cell on a tie, and an item whose height
      // there is 0 or less never claims it.
      if (height > g->height[cell]) {
        g->height[cell] = height;
        g->owner[cell] = k;
      }
    }
  }
  return 1;
}


// Only the owners of the four cells are tried, and the highest wins. The result is never below 0,
// and a count of 1 means that only the placeholder exists.
float CableWindGrid_lift(const CableWindGrid* g, float s, float phi, float q) {
  if (!g || !g->height || g->item_count <= 1) return 0.0f;
  uint32_t owners[4];
  owners_of(g, s, phi, owners);
  float best = 0.0f;
  for (int c = 0; c < 4; ++c) {
    if (owners[c] == 0) continue;
    const float value = item_value(g, g->items[owners[c]], s, phi, q);
    best = value > best ? value : best;
  }
  return best;
}

void CableWindGrid_lift_x8(const CableWindGrid* g, const float* s, const float* phi, uint32_t n, float q,
                           float* out) {
  if (!g || !g->height || g->item_count <= 1) {
    for (uint32_t i = 0; i < n; ++i) out[i] = 0.0f;
    return;
  }
  // The cells are found per point as in the scalar query; the items are
  // evaluated in eight lanes with its operations in its order (no fused
  // multiply-adds), so every lane equals the scalar value bit for bit.
  const float* base = reinterpret_cast<const float*>(g->items);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 two_pi = _mm256_set1_ps(kTwoPiF), half = _mm256_set1_ps(0.5f);
  const __m256 RL = _mm256_set1_ps(g->layer_radius), L = _mm256_set1_ps(g->length);
  const __m256 qv = _mm256_set1_ps(q), tiny = _mm256_set1_ps(1e-18f);
  const bool wrap_rows = g->closed && g->length > 0.0f;
  // Cell lookup in lanes, the scalar rules' selects in the same order.
  const __m256 rows_f = _mm256_set1_ps(float(g->rows)), cols_f = _mm256_set1_ps(float(g->columns));
  const __m256 rows_m1 = _mm256_set1_ps(float(g->rows) - 1.0f), minus1 = _mm256_set1_ps(-1.0f);
  const __m256 inv_row = _mm256_set1_ps(g->inv_row_size), inv_col = _mm256_set1_ps(g->inv_column_angle);
  const __m256i rows_i = _mm256_set1_epi32(int32_t(g->rows)), cols_i = _mm256_set1_epi32(int32_t(g->columns));
  const __m256i one_i = _mm256_set1_epi32(1), zero_i = _mm256_setzero_si256();
  const int* owners = reinterpret_cast<const int*>(g->owner);
  // v - v is 0 for a finite value but NaN for an infinity or NaN, and the ordered comparison
  // rejects NaN.
  auto finite = [&](__m256 v) { return _mm256_cmp_ps(_mm256_sub_ps(v, v), zero, _CMP_EQ_OQ); };
  // floor(v) clamped to [lo, hi], NaN to lo, as an integer.
  auto floor_clamped = [&](__m256 v, __m256 lo, __m256 hi) {
    __m256 f = _mm256_floor_ps(v);
    f = _mm256_blendv_ps(f, hi, _mm256_cmp_ps(v, hi, _CMP_GE_OQ));
    // This select comes last so that NaN lanes, which fail the comparison, end up at lo before the
    // conversion.
    f = _mm256_blendv_ps(lo, f, _mm256_cmp_ps(v, lo, _CMP_GE_OQ));
    return _mm256_cvttps_epi32(f);
  };
  // i in [-1, n] wrapped into [0, n).
  auto wrap_near = [&](__m256i v, __m256i count) {
    // Two selects replace the remainder of the scalar wrap; they suffice only because
    // floor_clamped has limited the index to -1 .. count.
    v = _mm256_blendv_epi8(v, _mm256_sub_epi32(count, one_i), _mm256_cmpgt_epi32(zero_i, v));
    return _mm256_blendv_epi8(v, zero_i, _mm256_cmpeq_epi32(v, count));
  };
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 S0 = _mm256_loadu_ps(s + i), P0 = _mm256_loadu_ps(phi + i);
    __m256 sr = S0;
    if (wrap_rows) {
      const __m256 r = _mm256_sub_ps(S0, _mm256_mul_ps(L, _mm256_floor_ps(_mm256_div_ps(S0, L))));
      // Non-finite distances stay unreduced, as in the scalar lookup, and are settled by the clamp
      // that follows.
      sr = _mm256_blendv_ps(S0, r, finite(S0));
    }
    const __m256 u = _mm256_sub_ps(_mm256_mul_ps(sr, inv_row), half);
    __m256i i0, i1;
    if (g->closed) {
      i0 = wrap_near(floor_clamped(u, minus1, rows_f), rows_i);
      i1 = _mm256_add_epi32(i0, one_i);
      i1 = _mm256_blendv_epi8(i1, zero_i, _mm256_cmpeq_epi32(i1, rows_i));
    } else {
      i0 = floor_clamped(u, zero, rows_m1);
      i1 = _mm256_min_epi32(_mm256_add_epi32(i0, one_i), _mm256_sub_epi32(rows_i, one_i));
    }
    __m256 red = _mm256_sub_ps(P0, _mm256_mul_ps(two_pi, _mm256_floor_ps(_mm256_div_ps(P0, two_pi))));
    const __m256 out_of_turn =
        _mm256_or_ps(_mm256_cmp_ps(red, two_pi, _CMP_GE_OQ), _mm256_cmp_ps(red, zero, _CMP_LT_OQ));
    red = _mm256_blendv_ps(red, zero, out_of_turn);
    red = _mm256_blendv_ps(zero, red, finite(P0));
    const __m256 v = _mm256_sub_ps(_mm256_mul_ps(red, inv_col), half);
    const __m256i j0 = wrap_near(floor_clamped(v, minus1, cols_f), cols_i);
    __m256i j1 = _mm256_add_epi32(j0, one_i);
    j1 = _mm256_blendv_epi8(j1, zero_i, _mm256_cmpeq_epi32(j1, cols_i));
    const __m256i r0 = _mm256_mullo_epi32(i0, cols_i), r1 = _mm256_mullo_epi32(i1, cols_i);
    __m256i o[4] = {_mm256_i32gather_epi32(owners, _mm256_add_epi32(r0, j0), 4),
                    _mm256_i32gather_epi32(owners, _mm256_add_epi32(r0, j1), 4),
                    _mm256_i32gather_epi32(owners, _mm256_add_epi32(r1, j0), 4),
                    _mm256_i32gather_epi32(owners, _mm256_add_epi32(r1, j1), 4)};
    // Compares against untouched copies, while the scalar loop compares against values it may have
    // zeroed. The outcome is the same, since a repeat also equals its first occurrence.
    const __m256i first[4] = {o[0], o[1], o[2], o[3]};
    for (int c = 1; c < 4; ++c)
      for (int e = 0; e < c; ++e) o[c] = _mm256_blendv_epi8(o[c], zero_i, _mm256_cmpeq_epi32(first[e], first[c]));
    int32_t owner[4][8];
    for (int c = 0; c < 4; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(owner[c]), o[c]);
    const __m256 S = S0, PHI = P0;
    __m256 best = zero;
    for (int c = 0; c < 4; ++c) {
      const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(owner[c]));
      const __m256 used = _mm256_castsi256_ps(_mm256_cmpgt_epi32(k, _mm256_setzero_si256()));
      if (_mm256_testz_ps(used, used)) continue;
      // Turns an item index into a float offset. This and the field numbers below rely on
      // CableWindItem being exactly eight floats in the order the insert writes them.
      const __m256i at = _mm256_slli_epi32(k, 3);
      auto field = [&](int f) { return _mm256_i32gather_ps(base + f, at, 4); };
      const __m256 s0 = field(0), phi0 = field(1), ds = field(2), da = field(3), len2 = field(4);
      const __m256 h0 = field(5), dh = field(6), radius = field(7);
      __m256 dphi = _mm256_sub_ps(PHI, phi0);
      dphi = _mm256_sub_ps(dphi, _mm256_mul_ps(two_pi, _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(dphi, two_pi), half))));
      const __m256 b = _mm256_mul_ps(dphi, RL);
      __m256 e = _mm256_sub_ps(S, s0);
      if (wrap_rows) e = _mm256_sub_ps(e, _mm256_mul_ps(L, _mm256_floor_ps(_mm256_add_ps(_mm256_div_ps(e, L), half))));
      __m256 t = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(b, da), _mm256_mul_ps(e, ds)), len2);
      t = _mm256_blendv_ps(t, zero, _mm256_cmp_ps(t, zero, _CMP_LT_OQ));
      t = _mm256_blendv_ps(t, one, _mm256_cmp_ps(t, one, _CMP_GT_OQ));
      // Has to follow the two clamps: a zero len2 can make t NaN, which both comparisons leave in
      // place, and this select replaces it with 0.
      t = _mm256_blendv_ps(zero, t, _mm256_cmp_ps(len2, tiny, _CMP_GT_OQ));
      const __m256 x = _mm256_sub_ps(b, _mm256_mul_ps(t, da)), y = _mm256_sub_ps(e, _mm256_mul_ps(t, ds));
      const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y));
      const __m256 w = _mm256_add_ps(radius, qv);
      const __m256 w2 = _mm256_mul_ps(w, w);
      __m256 value = _mm256_add_ps(_mm256_add_ps(h0, _mm256_mul_ps(t, dh)), radius);
      value = _mm256_add_ps(_mm256_sub_ps(value, qv), _mm256_sqrt_ps(_mm256_sub_ps(w2, d2)));
      const __m256 counts = _mm256_and_ps(used, _mm256_cmp_ps(d2, w2, _CMP_LT_OQ));
      // Lanes out of reach hold the NaN root of a negative number, and lanes without an owner hold
      // values of item 0; both become 0 before the maximum is taken.
      value = _mm256_blendv_ps(zero, value, counts);
      best = _mm256_blendv_ps(best, value, _mm256_cmp_ps(value, best, _CMP_GT_OQ));
    }
    _mm256_storeu_ps(out + i, best);
  }
  // The last n % 8 points go through the scalar query, so nothing is read or written past n.
  for (; i < n; ++i) out[i] = CableWindGrid_lift(g, s[i], phi[i], q);
}

}  // namespace brim
