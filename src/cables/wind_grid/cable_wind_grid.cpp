// The wind grid: sizing, the capsule rasteriser that hands cells to the
// highest item over them, and the exact lift against the four owners.
// Every float that becomes a count or a cell index is clamped in floating
// point first (NaN to the low bound) and angles are reduced modulo 2 pi, so
// that script values and long sources never overflow a conversion.
#include "cables/wind_grid/cable_wind_grid.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = 6.28318530717958647f;
constexpr uint32_t kMinRows = 8, kMaxRows = 32768, kMinColumns = 12, kMaxColumns = 1024;
constexpr double kMaxCells = 600000.0;
constexpr uint32_t kFirstCapacity = 256;
constexpr int64_t kMaxSteps = 4097;

// floor(v) clamped to [lo, hi] in floating point; NaN gives lo.
uint32_t clamped_floor(double v, uint32_t lo, uint32_t hi) {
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

int64_t wrap(int64_t i, int64_t n) {
  i %= n;
  return i < 0 ? i + n : i;
}

// phi reduced into [0, 2 pi); NaN gives 0.
float reduce_angle(float phi) {
  if (!std::isfinite(phi)) return 0.0f;
  float r = phi - kTwoPiF * std::floor(phi / kTwoPiF);
  return r >= kTwoPiF || r < 0.0f ? 0.0f : r;
}

float item_value(const CableWindGrid* g, const CableWindItem& it, float s, float phi, float q) {
  float dphi = phi - it.phi0;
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

}  // namespace

int32_t CableWindGrid_init(CableWindGrid* g, const CableSource* source, float cell, float mean_radius) {
  if (!g || !source) return 0;
  memset(g, 0, sizeof(*g));
  const double L = source->length, Rs = source->max_radius;
  uint32_t rows = clamped_floor(L / cell, kMinRows, kMaxRows);
  uint32_t columns = clamped_floor((double(mean_radius) + Rs) * kTwoPi / cell, kMinColumns, kMaxColumns);
  if (double(rows) * columns > kMaxCells) {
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
  g->height = static_cast<float*>(Heap_calloc_array(cells, sizeof(float)));
  g->owner = static_cast<uint32_t*>(Heap_calloc_array(cells, sizeof(uint32_t)));
  g->scratch = static_cast<float*>(Heap_alloc_array(3ull * columns + 48, sizeof(float)));
  g->item_count = 1;
  if (!g->height || !g->owner || !g->scratch || !CableWindGrid_grow(g, kFirstCapacity, 0)) {
    CableWindGrid_free(g);
    return 0;
  }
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
  memset(g, 0, sizeof(*g));
}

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
  const float ds = s1 - s0, da = (phi1 - phi0) * RL;
  const float len2 = ds * ds + da * da;
  const uint32_t k = g->item_count++;
  g->items[k] = CableWindItem{s0, phi0, ds, da, len2, h0, h1 - h0, radius};
  const float w = radius + g->mean_radius;
  const float c0 = h0 + radius - g->mean_radius, c1 = h1 + radius - g->mean_radius;
  const float a0 = phi0 * RL;
  const float len = std::sqrt(len2);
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
  if (!(major_size > 0.0f) || !(minor_size > 0.0f)) return 1;
  const bool cap_start = (caps & 1u) != 0, cap_end = (caps & 2u) != 0;
  const bool start_low = dm >= 0.0f;
  const float lo_end = start_low ? m0 : m0 + dm, hi_end = start_low ? m0 + dm : m0;
  const bool cap_lo = start_low ? cap_start : cap_end, cap_hi = start_low ? cap_end : cap_start;
  const float lo = lo_end - (cap_lo ? w : major_size), hi = hi_end + (cap_hi ? w : major_size);
  const int64_t first = floor_index(lo / major_size, -kMaxSteps, INT32_MAX / 2);
  int64_t last = floor_index(hi / major_size, -kMaxSteps, INT32_MAX / 2);
  if (last - first + 1 > kMaxSteps) last = first + kMaxSteps - 1;
  const float slant = len > 1e-9f ? std::fabs(dm) / len : 1.0f;
  for (int64_t step = first; step <= last; ++step) {
    int64_t major = step;
    if (major_wraps)
      major = wrap(major, major_count);
    else if (major < 0 || major >= major_count)
      continue;
    const float mc = (float(step) + 0.5f) * major_size;
    float t = 0.0f, o = 0.0f;
    if (len > 1e-9f && std::fabs(dm) > 0.0f) {
      const float raw = (mc - m0) / dm;
      t = raw < 0.0f ? 0.0f : (raw > 1.0f ? 1.0f : raw);
      const bool capped = raw < 0.0f ? cap_start : cap_end;
      if (capped) o = std::fabs(raw - t) * len;
    } else {
      const bool capped = mc < m0 ? cap_start : cap_end;
      if (capped) o = std::fabs(mc - m0);
    }
    if (!(o < w)) continue;
    const float half = std::sqrt(w * w - o * o) / slant;
    const float nt = n0 + t * dn;
    const int64_t c_first = floor_index((nt - half) / minor_size - 0.5f + 1.0f, -kMaxSteps, INT32_MAX / 2);
    int64_t c_last = floor_index((nt + half) / minor_size - 0.5f, -kMaxSteps, INT32_MAX / 2);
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
      const float height = base + std::sqrt(std::fmax(0.0f, w * w - o * o - p * p));
      const uint64_t cell = along_rows ? uint64_t(major) * g->columns + uint64_t(minor)
                                       : uint64_t(minor) * g->columns + uint64_t(major);
      if (height > g->height[cell]) {
        g->height[cell] = height;
        g->owner[cell] = k;
      }
    }
  }
  return 1;
}

float CableWindGrid_lift(const CableWindGrid* g, float s, float phi, float q) {
  if (!g || !g->height || g->item_count <= 1) return 0.0f;
  const int64_t rows = g->rows, columns = g->columns;
  float sr = s;
  if (g->closed && g->length > 0.0f && std::isfinite(s)) sr = s - g->length * std::floor(s / g->length);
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
  const uint32_t owners[4] = {g->owner[i0 * columns + j0], g->owner[i0 * columns + j1], g->owner[i1 * columns + j0],
                              g->owner[i1 * columns + j1]};
  float best = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const uint32_t k = owners[c];
    if (k == 0) continue;
    bool seen = false;
    for (int e = 0; e < c; ++e) seen = seen || owners[e] == k;
    if (seen) continue;
    const float value = item_value(g, g->items[k], s, phi, q);
    best = value > best ? value : best;
  }
  return best;
}

void CableWindGrid_lift_x8(const CableWindGrid* g, const float* s, const float* phi, uint32_t n, float radius,
                           float* out) {
  for (uint32_t i = 0; i < n; ++i) out[i] = CableWindGrid_lift(g, s[i], phi[i], radius);
}

}  // namespace brim
