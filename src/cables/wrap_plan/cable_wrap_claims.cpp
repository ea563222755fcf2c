// Claims on host arc lengths and the overlap test of new bands.
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

namespace {

constexpr uint64_t kClaimsMin = 256;
constexpr float kOverlapMargin = 0.02f;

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
  for (uint32_t i = 0; i < rings->count; ++i) {
    if (rings->flag[i]) continue;
    const float* c = rings->centre + 3 * uint64_t(i);
    const float* n = rings->axis + 3 * uint64_t(i);
    const float d[3] = {k->centre[0] - c[0], k->centre[1] - c[1], k->centre[2] - c[2]};
    const float l = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const float e[3] = {d[0] - l * n[0], d[1] - l * n[1], d[2] - l * n[2]};
    const float radial = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (std::fabs(l) < rings->half_width[i] + k->half_length + kOverlapMargin &&
        radial < rings->radius[i] + k->radius + kOverlapMargin)
      return true;
  }
  return false;
}

}  // namespace brim
