// The cinch of sleeves under bands: per record the band's profile radius
// per direction, the sleeve ring points outside it pulled in (weighted by
// their place along the band), held out by a depth map of the fixed points
// inside.
#include "cables/wrap_cinch/cable_wrap_cinch.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "runtime/math/array3.h"

namespace brim {
namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kNoCrossing = 3e38f;
constexpr float kNoCrossingTest = 1e37f;
constexpr float kEdgeLow = -1e-4f;
constexpr float kEdgeHigh = 1.0001f;
constexpr float kDetEps = 1e-12f;
constexpr float kShortRadius = 1e-7f;
constexpr uint64_t kMovesStart = 256;
constexpr float kIndexLimit = 1e9f;

// floor of v clamped in float to a range any loop below can take.
int64_t clamped_floor(float v) {
  float f = std::floor(v);
  if (!(f >= -kIndexLimit)) f = -kIndexLimit;
  if (f > kIndexLimit) f = kIndexLimit;
  return int64_t(f);
}
int64_t clamped_ceil(float v) {
  float f = std::ceil(v);
  if (!(f >= -kIndexLimit)) f = -kIndexLimit;
  if (f > kIndexLimit) f = kIndexLimit;
  return int64_t(f);
}

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// The farthest crossing of the ray from (cx, cy) along (dx, dy) with the
// closed polygon of n points, or -1 when it crosses none.
float farthest_crossing(const float (*ring)[2], uint32_t n, float cx, float cy, float dx, float dy) {
  float best = -1.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float* a = ring[i];
    const float* b = ring[(i + 1) % n];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    // (cx, cy) + t (dx, dy) = a + s (ex, ey)
    const float det = dx * (-ey) - dy * (-ex);
    if (std::fabs(det) < kDetEps) continue;
    const float wx = a[0] - cx, wy = a[1] - cy;
    const float t = (wx * (-ey) - wy * (-ex)) / det;
    const float s = (dx * wy - dy * wx) / det;
    if (s < kEdgeLow || s > kEdgeHigh || !(t > 0.0f)) continue;
    if (t > best) best = t;
  }
  return best;
}

bool push_move(CableWrapCinchMoves* out, uint32_t point, const float move[3]) {
  if (out->count + 1 > out->capacity || out->point == nullptr) {
    uint64_t cap = out->capacity ? out->capacity * 2 : kMovesStart;
    while (cap < out->count + 1) cap *= 2;
    uint32_t* p = static_cast<uint32_t*>(Heap_realloc(out->point, cap * sizeof(uint32_t)));
    if (p == nullptr) return false;
    out->point = p;
    float* m = static_cast<float*>(Heap_realloc(out->move, 3 * cap * sizeof(float)));
    if (m == nullptr) return false;
    out->move = m;
    out->capacity = cap;
  }
  out->point[out->count] = point;
  memcpy(out->move + 3 * out->count, move, 3 * sizeof(float));
  ++out->count;
  return true;
}

template <class T>
bool regrow(T** p, uint64_t n) {
  T* q = static_cast<T*>(Heap_realloc(*p, (n ? n : 1) * sizeof(T)));
  if (q == nullptr) return false;
  *p = q;
  return true;
}

// Copies ring i of `from` to the end of `to` (its arrays grown to `cap`).
bool local_ring(CableWrapRings* to, const CableWrapRings* from, uint32_t i) {
  if (to->count == to->capacity) {
    const uint32_t cap = to->capacity ? to->capacity * 2 : 64;
    if (!regrow(&to->first, cap) || !regrow(&to->points, cap) || !regrow(&to->radius, cap) ||
        !regrow(&to->half_width, cap) || !regrow(&to->flag, cap) || !regrow(&to->centre, 3ull * cap) ||
        !regrow(&to->axis, 3ull * cap))
      return false;
    to->capacity = cap;
  }
  const uint32_t k = to->count++;
  to->first[k] = from->first[i];
  to->points[k] = from->points[i];
  to->radius[k] = from->radius[i];
  to->half_width[k] = from->half_width[i];
  to->flag[k] = from->flag[i];
  memcpy(to->centre + 3 * k, from->centre + 3 * i, 3 * sizeof(float));
  memcpy(to->axis + 3 * k, from->axis + 3 * i, 3 * sizeof(float));
  return true;
}

// The distance of q from the record's axis line and its place along it.
void axis_place(const CableWrapCinch* rec, const float q[3], float* along, float* across) {
  const float d[3] = {q[0] - rec->origin[0], q[1] - rec->origin[1], q[2] - rec->origin[2]};
  const float a = Array3f_dot(d, rec->T);
  const float e[3] = {d[0] - a * rec->T[0], d[1] - a * rec->T[1], d[2] - a * rec->T[2]};
  *along = a;
  *across = std::sqrt(Array3f_dot(e, e));
}

}  // namespace

void CableWrapCinchMoves_free(CableWrapCinchMoves* moves) {
  Heap_free(moves->point);
  Heap_free(moves->move);
  memset(moves, 0, sizeof(*moves));
}

void CableWrap_cinch_depth_map(const CableWrapCinch* rec, const CableWrapFixedPoints* fixed, float cx, float cy,
                               float s0, uint32_t slices, float d, float* map) {
  memset(map, 0, size_t(slices) * kCableWrapCinchBins * sizeof(float));
  const float per_bin = float(kCableWrapCinchBins) / kTwoPi;
  for (uint32_t i = 0; i < fixed->count; ++i) {
    const float* q = fixed->position + 3 * i;
    const float o[3] = {q[0] - rec->origin[0], q[1] - rec->origin[1], q[2] - rec->origin[2]};
    const float u = Array3f_dot(o, rec->T);
    const float x = Array3f_dot(o, rec->N) - cx, y = Array3f_dot(o, rec->B) - cy;
    const float w = std::hypot(x, y);
    const float phi = std::atan2(y, x);
    const float R = d + fixed->radius[i];
    int64_t k_lo = clamped_floor((u - R - s0) / kCableWrapCinchSlice);
    int64_t k_hi = clamped_ceil((u + R - s0) / kCableWrapCinchSlice);
    if (k_lo < 0) k_lo = 0;
    if (k_hi > int64_t(slices) - 1) k_hi = int64_t(slices) - 1;
    for (int64_t k = k_lo; k <= k_hi; ++k) {
      const float z = float(k) * kCableWrapCinchSlice + s0 - u;
      const float G = R * R - z * z;
      if (!(G > 0.0f)) continue;
      int64_t from = 0, to = int64_t(kCableWrapCinchBins) - 1;
      if (G < w * w) {
        const float beta = std::asin(std::sqrt(G) / w);
        from = clamped_floor((phi - beta) * per_bin);
        to = clamped_ceil((phi + beta) * per_bin);
      }
      float* row = map + uint64_t(k) * kCableWrapCinchBins;
      const float c2 = w * w - G;
      for (int64_t b = from; b <= to; ++b) {
        const int64_t dir = ((b % int64_t(kCableWrapCinchBins)) + int64_t(kCableWrapCinchBins)) %
                            int64_t(kCableWrapCinchBins);
        const float theta = float(dir) * (kTwoPi / float(kCableWrapCinchBins));
        const float J = x * std::cos(theta) + y * std::sin(theta);
        const float disc = J * J - c2;
        if (disc > 0.0f) row[dir] = std::fmax(row[dir], J + std::sqrt(disc));
      }
    }
  }
}

bool CableWrap_cinch_range(const CableWrapRings* rings, const Curves* curves, const CableWrapCinch* records,
                           uint64_t lo, uint64_t hi, const CableWrapCurves* view, const CableWrapGrid* grid,
                           const uint32_t* point_curve, CableWrapScratch* scratch, float extra,
                           CableWrapCinchMoves* outputs) {
  CableWrapRings local{};
  CableWrapFixedPoints fixed{};
  float* map = nullptr;
  uint64_t map_capacity = 0;
  bool ok = true;
  const float L = view->largest_selected_radius;
  const float* X = curves->positions.x.data;
  const float* Y = curves->positions.y.data;
  const float* Z = curves->positions.z.data;
  const uint32_t ring_count = rings != nullptr ? rings->count : 0;
  for (uint64_t r = lo; r < hi && ok; ++r) {
    const CableWrapCinch* rec = &records[r];
    const float h = rec->half_length, f = rec->falloff;
    const float P = f + h;
    const float slices_f = std::ceil(2.0f * P / kCableWrapCinchSlice) + 1.0f;
    const uint32_t K = slices_f >= float(kCableWrapCinchMaxSlices) || !(slices_f == slices_f)
                           ? kCableWrapCinchMaxSlices
                           : uint32_t(slices_f < 1.0f ? 1.0f : slices_f);
    const uint32_t n = rec->n < kCableWrapCinchRing ? rec->n : kCableWrapCinchRing;
    if (n == 0) continue;
    float cx = 0.0f, cy = 0.0f;
    for (uint32_t i = 0; i < n; ++i) cx += rec->ring[1][i][0], cy += rec->ring[1][i][1];
    cx /= float(n);
    cy /= float(n);
    float m = 0.0f;
    for (int j = 0; j < 3; ++j)
      for (uint32_t i = 0; i < n; ++i) m = std::fmax(m, std::hypot(rec->ring[j][i][0] - cx, rec->ring[j][i][1] - cy));
    // The rings near the record, for the fixed points' ring test.
    local.count = 0;
    for (uint32_t i = 0; i < ring_count && ok; ++i) {
      float along, across;
      axis_place(rec, rings->centre + 3 * i, &along, &across);
      if (std::fabs(along) <= f + h + 2.0f * L + 2.0f * rings->half_width[i] &&
          across <= m + rings->radius[i] + L)
        ok = local_ring(&local, rings, i);
    }
    if (!ok) break;
    if (!CableWrap_gather_fixed(view, grid, point_curve, scratch, rec->origin, rec->T, std::hypot(cx, cy) + m,
                                f + h + L, &fixed, &local)) {
      ok = false;
      break;
    }
    const uint64_t need = uint64_t(K) * kCableWrapCinchBins;
    if (need > map_capacity) {
      if (!regrow(&map, need)) {
        ok = false;
        break;
      }
      map_capacity = need;
    }
    float profile[kCableWrapCinchBins];
    for (uint32_t k = 0; k < kCableWrapCinchBins; ++k) {
      const float theta = float(k) * (kTwoPi / float(kCableWrapCinchBins));
      const float dx = std::cos(theta), dy = std::sin(theta);
      float v = kNoCrossing;
      for (int j = 0; j < 3; ++j) {
        const float t = farthest_crossing(rec->ring[j], n, cx, cy, dx, dy);
        if (t > 0.0f && t < v) v = t;
      }
      profile[k] = v;
    }
    float map_radius = -1.0f;
    for (uint32_t i = 0; i < ring_count && ok; ++i) {
      if (rings->flag[i] != 1) continue;
      float along, across;
      axis_place(rec, rings->centre + 3 * i, &along, &across);
      if (!(std::fabs(along) <= f + h + 2.0f * rings->half_width[i]) || !(across <= m + rings->radius[i])) continue;
      for (uint32_t j = rings->first[i]; j < rings->first[i] + rings->points[i]; ++j) {
        const float o[3] = {X[j] - rec->origin[0], Y[j] - rec->origin[1], Z[j] - rec->origin[2]};
        const float s = Array3f_dot(o, rec->T);
        const float a = std::fabs(s);
        if (!(a <= h + f)) continue;
        const float w = a <= h ? 1.0f : 1.0f - smoothstep(std::fmin(std::fmax((a - h) / f, 0.0f), 1.0f));
        const float x = Array3f_dot(o, rec->N) - cx, y = Array3f_dot(o, rec->B) - cy;
        const float rr = std::hypot(x, y);
        if (rr < kShortRadius) continue;
        const float g = (std::atan2(y, x) + kTwoPi) * (float(kCableWrapCinchBins) / kTwoPi);
        const float gf = std::floor(g);
        const int64_t gi = int64_t(gf);
        const uint32_t b0 = uint32_t(gi % kCableWrapCinchBins), b1 = uint32_t((gi + 1) % kCableWrapCinchBins);
        if (profile[b0] > kNoCrossingTest || profile[b1] > kNoCrossingTest) continue;
        const float frac = g - gf;
        float I = profile[b0] + (profile[b1] - profile[b0]) * frac - rec->offset;
        if (I > 0.0f && rr > I) {
          const float rho = (j < curves->radius.count ? curves->radius.data[j] : kCableWrapMissingRadius) + extra;
          if (rho != map_radius) {
            CableWrap_cinch_depth_map(rec, &fixed, cx, cy, -P, K, rho, map);
            map_radius = rho;
          }
          const float kf = std::floor((s + P) / kCableWrapCinchSlice);
          const uint32_t k0 = kf > 0.0f ? (kf >= float(K) ? K : uint32_t(kf)) : 0;
          float D = 0.0f;
          for (uint32_t k = k0; k <= k0 + 1 && k < K; ++k) {
            const float* row = map + uint64_t(k) * kCableWrapCinchBins;
            D = std::fmax(D, row[b0] + (row[b1] - row[b0]) * frac);
          }
          I = std::fmax(I, D);
        }
        if (rr > I) {
          const float sc = (I - rr) * w;
          const float move[3] = {sc * ((x / rr) * rec->N[0] + (y / rr) * rec->B[0]),
                                 sc * ((x / rr) * rec->N[1] + (y / rr) * rec->B[1]),
                                 sc * ((x / rr) * rec->N[2] + (y / rr) * rec->B[2])};
          if (!push_move(&outputs[r], j, move)) {
            ok = false;
            break;
          }
        }
      }
    }
  }
  CableWrap_rings_free(&local);
  CableWrapFixedPoints_free(&fixed);
  Heap_free(map);
  return ok;
}

void CableWrap_cinch_body(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableWrapCinchContext* ctx = static_cast<const CableWrapCinchContext*>(context);
  CableWrapScratch scratch{};
  if (!CableWrap_scratch_open(&scratch, ctx->view->curve_count, ctx->grid, ctx->failed)) return;
  if (!CableWrap_cinch_range(ctx->rings, ctx->curves, ctx->records, lo, hi, ctx->view, ctx->grid, ctx->point_curve,
                             &scratch, ctx->extra, ctx->outputs))
    std::atomic_ref<int32_t>(*ctx->failed).store(1, std::memory_order_relaxed);
  CableWrap_scratch_free(&scratch);
}

}  // namespace brim
