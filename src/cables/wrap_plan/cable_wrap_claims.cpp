// Claims on host arc lengths and the overlap test of new bands.
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

namespace {

constexpr uint64_t kClaimsMin = 256;
constexpr float kOverlapMargin = 0.02f;
// The ring probe's growth past its exact reach: absolute, and per metre of
// the coordinates involved (far past float rounding).
constexpr float kRingReachPad = 1e-4f;
constexpr float kRingReachShare = 1e-6f;
// Probes over more cells than this scan every ring instead.
constexpr double kRingProbeCells = 4096.0;

}  // namespace

int CableWrap_claims_init(CableWrapClaims* c, uint64_t curves) {
  if (!c) return 0;
  memset(c, 0, sizeof(*c));
  c->heads = static_cast<int32_t*>(Heap_alloc((curves ? curves : 1) * sizeof(int32_t)));
  if (!c->heads) return 0;
  for (uint64_t i = 0; i < curves; ++i) c->heads[i] = -1;
  c->curve_count = curves;
  return 1;
}

int CableWrap_claims_add(CableWrapClaims* c, uint32_t curve, float lo, float hi) {
  if (!c || curve >= c->curve_count || c->count >= 0x7fffffffull) return 0;
  const uint64_t need = c->count + 1;
  uint64_t c1 = c->capacity, c2 = c->capacity, c3 = c->capacity;
  if (!Heap_reserve_doubling(&c->lo, &c1, need, kClaimsMin) || !Heap_reserve_doubling(&c->hi, &c2, need, kClaimsMin) ||
      !Heap_reserve_doubling(&c->next, &c3, need, kClaimsMin))
    return 0;
  c->capacity = c1;
  const uint64_t i = c->count++;
  c->lo[i] = lo;
  c->hi[i] = hi;
  c->next[i] = c->heads[curve];
  c->heads[curve] = int32_t(i);
  return 1;
}

bool CableWrap_claimed(const CableWrapClaims* c, uint32_t curve, float x) {
  if (!c || curve >= c->curve_count) return false;
  for (int32_t i = c->heads[curve]; i >= 0; i = c->next[i])
    if (c->lo[i] <= x && x <= c->hi[i]) return true;
  return false;
}

void CableWrap_claims_free(CableWrapClaims* c) {
  if (!c) return;
  Heap_free(c->heads);
  Heap_free(c->lo);
  Heap_free(c->hi);
  Heap_free(c->next);
  memset(c, 0, sizeof(*c));
}

namespace {

// Whether ring i (flag 0) comes too close to the candidate.
bool ring_overlaps(const CableWrapRings* rings, uint32_t i, const CableWrapCandidate* k) {
  if (rings->flag[i]) return false;
  const float* c = rings->centre + 3 * uint64_t(i);
  const float* n = rings->axis + 3 * uint64_t(i);
  const float d[3] = {k->centre[0] - c[0], k->centre[1] - c[1], k->centre[2] - c[2]};
  const float l = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  const float e[3] = {d[0] - l * n[0], d[1] - l * n[1], d[2] - l * n[2]};
  const float radial = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  return std::fabs(l) < rings->half_width[i] + k->half_length + kOverlapMargin &&
         radial < rings->radius[i] + k->radius + kOverlapMargin;
}

}  // namespace

bool CableWrap_candidate_overlaps(const CableWrapBandRecord* records, uint64_t count, const CableWrapRings* rings,
                                  const CableWrapCandidate* k) {
  for (uint64_t i = 0; i < count; ++i) {
    const CableWrapBandRecord& r = records[i];
    const float d[3] = {k->centre[0] - r.centre[0], k->centre[1] - r.centre[1], k->centre[2] - r.centre[2]};
    const float l = d[0] * r.axis[0] + d[1] * r.axis[1] + d[2] * r.axis[2];
    const float e[3] = {d[0] - l * r.axis[0], d[1] - l * r.axis[1], d[2] - l * r.axis[2]};
    const float radial = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (std::fabs(l) < k->half_length + r.half_length + 0.5f * k->radius + kOverlapMargin &&
        radial < 1.2f * (k->radius + r.radius) + kOverlapMargin)
      return true;
  }
  if (!rings) return false;
  for (uint32_t i = 0; i < rings->count; ++i)
    if (ring_overlaps(rings, i, k)) return true;
  return false;
}

bool CableWrap_rings_overlap(const CableWrapRings* rings, const CableWrapCandidate* k) {
  if (!rings || !rings->count) return false;
  // An overlapping ring's centre lies within (half-width + radius) + q of
  // the candidate's centre along every axis, and the hash lists the ring in
  // every cell that its centre +- (half-width + radius) touches: the cells
  // of the candidate's centre +- q, q grown past every rounding, meet it.
  // Cell numbers never decrease with the coordinate, so the float cell
  // ranges meet as the exact ones do.
  const float q = std::fabs(k->half_length) + std::fabs(k->radius) + 2.0f * kOverlapMargin;
  const float g = 1.0f / rings->inv_cell;  // at least every half-width + radius
  bool scan = !rings->bucket_starts || !(q < 1e30f) || !(g < 1e30f);
  int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  if (!scan) {
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) {
      const float v = k->centre[a];
      const float reach = (q + 0.01f * g) * 1.01f + kRingReachPad + kRingReachShare * (std::fabs(v) + q + g);
      lo[a] = CableWrapRings_cell(v - reach, rings->inv_cell);
      hi[a] = CableWrapRings_cell(v + reach, rings->inv_cell);
      cells *= double(hi[a]) - double(lo[a]) + 1.0;
    }
    scan = !(cells <= kRingProbeCells);
  }
  if (scan) return CableWrap_candidate_overlaps(nullptr, 0, rings, k);
  for (int64_t x = lo[0]; x <= hi[0]; ++x)
    for (int64_t y = lo[1]; y <= hi[1]; ++y)
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const uint32_t b = CableWrapRings_bucket(int32_t(x), int32_t(y), int32_t(z), rings->mask);
        for (uint32_t e = rings->bucket_starts[b]; e < rings->bucket_starts[b + 1]; ++e)
          if (ring_overlaps(rings, rings->entries[e], k)) return true;
      }
  return false;
}

}  // namespace brim

namespace brim {

namespace {

uint32_t band_bucket(uint64_t key) { return uint32_t(CableWrap_mix(key) & (kCableWrapBandTable - 1)); }

// Within reach of one record as CableWrap_candidate_overlaps measures it.
bool band_overlaps(const CableWrapBandRecord& r, const CableWrapCandidate* k) {
  return CableWrap_candidate_overlaps(&r, 1, nullptr, k);
}

}  // namespace

int CableWrap_bands_init(CableWrapBands* b) {
  memset(b, 0, sizeof(*b));
  b->heads = static_cast<int32_t*>(Heap_alloc(kCableWrapBandTable * sizeof(int32_t)));
  if (!b->heads) return 0;
  for (uint32_t i = 0; i < kCableWrapBandTable; ++i) b->heads[i] = -1;
  return 1;
}

int CableWrap_bands_add(CableWrapBands* b, const CableWrapBandRecord* r) {
  const uint64_t need = b->count + 1;
  if (b->count >= 0x7fffffffull || !CableWrap_grow_buffer(&b->records, &b->capacity, need) ||
      !CableWrap_grow_buffer(&b->key, &b->key_capacity, need) || !CableWrap_grow_buffer(&b->next, &b->next_capacity, need))
    return 0;
  const float inv = 1.0f / kCableWrapBandCell;
  const uint64_t key = CableWrapGrid_cell_key(CableWrapGrid_cell(r->centre[0], inv), CableWrapGrid_cell(r->centre[1], inv),
                                              CableWrapGrid_cell(r->centre[2], inv));
  const uint64_t i = b->count++;
  b->records[i] = *r;
  b->key[i] = key;
  const uint32_t bucket = band_bucket(key);
  b->next[i] = b->heads[bucket];
  b->heads[bucket] = int32_t(i);
  b->largest_half_length = std::fmax(b->largest_half_length, r->half_length);
  b->largest_radius = std::fmax(b->largest_radius, r->radius);
  return 1;
}

bool CableWrap_bands_overlap(const CableWrapBands* b, const CableWrapRings* rings, const CableWrapCandidate* k) {
  // No record farther than this from the candidate's centre can overlap it.
  const float along = k->half_length + b->largest_half_length + 0.5f * k->radius + kOverlapMargin;
  const float across = 1.2f * (k->radius + b->largest_radius) + kOverlapMargin;
  // Grown a little so that rounding never leaves a reaching record's cell out.
  const float reach = std::sqrt(along * along + across * across) * 1.01f + 1e-4f;
  const float inv = 1.0f / kCableWrapBandCell;
  int64_t lo[3], hi[3];
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    lo[a] = CableWrapGrid_cell(k->centre[a] - reach, inv);
    hi[a] = CableWrapGrid_cell(k->centre[a] + reach, inv);
    cells *= double(hi[a] - lo[a] + 1);
  }
  bool hit = false;
  if (!(reach < 1e30f) || !(cells <= double(kCableWrapBandTable))) {
    hit = CableWrap_candidate_overlaps(b->records, b->count, nullptr, k);
  } else {
    for (int64_t x = lo[0]; x <= hi[0] && !hit; ++x)
      for (int64_t y = lo[1]; y <= hi[1] && !hit; ++y)
        for (int64_t z = lo[2]; z <= hi[2] && !hit; ++z) {
          const uint64_t key = CableWrapGrid_cell_key(x, y, z);
          for (int32_t i = b->heads[band_bucket(key)]; i >= 0 && !hit; i = b->next[i])
            hit = b->key[i] == key && band_overlaps(b->records[i], k);
        }
  }
  return hit || CableWrap_rings_overlap(rings, k);
}

void CableWrap_bands_free(CableWrapBands* b) {
  if (!b) return;
  Heap_free(b->records);
  Heap_free(b->key);
  Heap_free(b->next);
  Heap_free(b->heads);
  memset(b, 0, sizeof(*b));
}

}  // namespace brim
