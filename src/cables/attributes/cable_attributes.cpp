/*
 * Gives a curve set the attributes its cables carry and reads totals back from them. One table
 * names the eight attributes; the ensure step adds them and fills in default ids and flatness, and
 * the get step checks types and sizes before it hands out raw pointers. Preparing base curves runs
 * the two in that order, then overwrites all eight columns. The layer maximum and the fitting
 * count look their attributes up on their own, so they also work on sets that lack some of the
 * eight. Nothing is kept between calls: all state lives in the curve set.
 */
#include "cables/attributes/cable_attributes.h"

#include <cmath>
#include <cstring>

#include "cables/draws/cable_draws.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {

namespace {

constexpr uint64_t kIdSalt = 0xcab1e5eedull;
constexpr uint64_t kEnsureIdSeed = 17;
constexpr uint64_t kBaseIdSeed = 3;
constexpr float kRadiusMin = 1e-5f;
constexpr float kRadiusMax = 1e4f;
constexpr float kRadiusFallback = 0.01f;

struct AttributeRow {
  const char* name;
  uint32_t type;
  uint32_t domain;
};
// Row order matters: the get step ties row k to a view field by position, so moving a row here
// alone would cross pointers, often between columns of the same type.
constexpr AttributeRow kAttrs[8] = {
    {"cable_layer", kAttributeInt64, kCurvesDomainCurve},  {"cable_id", kAttributeInt64, kCurvesDomainCurve},
    {"cable_flags", kAttributeInt64, kCurvesDomainCurve},  {"cable_style", kAttributeInt64, kCurvesDomainCurve},
    {"cable_slot", kAttributeInt64, kCurvesDomainCurve},   {"cable_parent", kAttributeInt64, kCurvesDomainCurve},
    {"cable_flat", kAttributeFloat, kCurvesDomainCurve},   {"cable_pin", kAttributeFloat, kCurvesDomainPoint},
};

// A wrong type counts as absent, which keeps the callers' casts valid. Entry count and null data
// are left for the caller to check.
const AttributeEntry* find_typed(const Curves* c, const char* name, uint32_t type, uint32_t domain) {
  const AttributeEntry* e = Curves_find_attribute(c, name, domain);
  return (e && e->type == type) ? e : nullptr;
}

// NaN fails both comparisons and would come back unchanged, so callers replace non-finite values
// first.
float clamp_radius(float r) { return r < kRadiusMin ? kRadiusMin : (r > kRadiusMax ? kRadiusMax : r); }

}  // namespace

// The index goes through two rounds before the seed joins for the third, and the unsigned sums may
// wrap. Seeds 17 and 3 keep ensured ids and base ids in separate sequences for the same indices.
uint64_t CableBuilder_cable_id_hash(uint64_t seed, uint64_t index) {
  uint64_t x = SplitMix64_mix(index + kHashK2);
  x = SplitMix64_mix((x ^ kIdSalt) + kHashK2);
  x = SplitMix64_mix(x + kHashK2 + seed * kCableDrawIndexK);
  return CableDraw_id(x);
}

int CableBuilder_cable_attrs_get(Curves* c, CableAttrView* view) {
  if (!view) return 0;
  memset(view, 0, sizeof(*view));
  if (!c) return 0;
  const uint64_t curves = Curves_curve_count(c), points = c->positions.count;
  void* data[8];
  // Pointers gather in a local array, so a failure at the last row still leaves the view all null.
  // Null data passes only where no entries are needed.
  for (int k = 0; k < 8; ++k) {
    AttributeEntry* e = Curves_find_attribute(c, kAttrs[k].name, kAttrs[k].domain);
    const uint64_t need = kAttrs[k].domain == kCurvesDomainPoint ? points : curves;
    if (!e || e->type != kAttrs[k].type || e->count < need || (need && !e->data)) return 0;
    data[k] = e->data;
  }
  view->layer = static_cast<int64_t*>(data[0]);
  view->id = static_cast<int64_t*>(data[1]);
  view->flags = static_cast<int64_t*>(data[2]);
  view->style = static_cast<int64_t*>(data[3]);
  view->slot = static_cast<int64_t*>(data[4]);
  view->parent = static_cast<int64_t*>(data[5]);
  view->flat = static_cast<float*>(data[6]);
  view->pin = static_cast<float*>(data[7]);
  return 1;
}

int CableBuilder_cable_attrs_ensure(Curves* c) {
  if (!c) return 0;
  if (!Curves_ensure_point_arrays(c)) return 0;
  // Both lookups must come before the loop that adds the attributes; afterwards a fresh column
  // could not be told from one the caller had filled.
  const bool had_id = find_typed(c, "cable_id", kAttributeInt64, kCurvesDomainCurve) != nullptr;
  const bool had_flat = find_typed(c, "cable_flat", kAttributeFloat, kCurvesDomainCurve) != nullptr;
  for (const AttributeRow& s : kAttrs)
    if (!Curves_get_or_add_attribute(c, s.name, s.type, s.domain)) return 0;
  CableAttrView v;
  if (!CableBuilder_cable_attrs_get(c, &v)) return (Curves_curve_count(c) == 0 && c->positions.count == 0) ? 1 : 0;
  const uint64_t curves = Curves_curve_count(c);
  for (uint64_t j = 0; j < curves; ++j) {
    if (!had_id || v.id[j] == 0) v.id[j] = static_cast<int64_t>(CableBuilder_cable_id_hash(kEnsureIdSeed, j));
    // The negated comparison also catches NaN, which becomes 1 like zero and negative values.
    if (!had_flat || !(v.flat[j] > 0.0f)) v.flat[j] = 1.0f;
  }
  return 1;
}

uint32_t CableBuilder_max_layer(const Curves* c) {
  if (!c) return 0;
  const uint64_t curves = Curves_curve_count(c);
  if (curves == 0) return 0;
  const AttributeEntry* layer = find_typed(c, "cable_layer", kAttributeInt64, kCurvesDomainCurve);
  if (!layer || layer->count < curves || !layer->data) return 0;
  const AttributeEntry* flags = find_typed(c, "cable_flags", kAttributeInt64, kCurvesDomainCurve);
  // Flags that are too short or have no data are treated as absent, so then no curve is skipped.
  if (flags && (flags->count < curves || !flags->data)) flags = nullptr;
  const int64_t* l = static_cast<const int64_t*>(layer->data);
  const int64_t* f = flags ? static_cast<const int64_t*>(flags->data) : nullptr;
  int64_t best = 0;
  for (uint64_t i = 0; i < curves; ++i) {
    if (f && (f[i] & kCableFlagNoLayer)) continue;
    if (l[i] > best) best = l[i];
  }
  // Larger layers saturate instead of wrapping: 0x100000005 would otherwise come back as 5.
  return best > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(best);
}

int CableBuilder_prepare_base_curves(Curves* c, float radius, float keep_radii, int hidden, int rigid, int style,
                                     int slot) {
  if (!c) return 0;
  const uint64_t curves = Curves_curve_count(c), points = c->positions.count;
  if (curves == 0 || points == 0) return 1;
  CableAttrView v;
  if (!CableBuilder_cable_attrs_ensure(c) || !CableBuilder_cable_attrs_get(c, &v)) return 0;
  const float r = clamp_radius(std::isfinite(radius) ? radius : kRadiusFallback);
  // Existing radii are scaled only when each point has one: with keep_radii 0.5, a radius of 0.02
  // becomes 0.01.
  const bool keep = keep_radii > 0.0f && c->radius.count == points;
  for (uint64_t p = 0; p < c->radius.count; ++p) {
    float value = r;
    if (keep) {
      value = keep_radii * c->radius.data[p];
      if (!std::isfinite(value)) value = r;
    }
    c->radius.data[p] = clamp_radius(value);
  }
  for (uint64_t p = 0; p < points; ++p) v.pin[p] = 0.0f;
  for (uint64_t i = 0; i < curves; ++i) {
    v.layer[i] = 0;
    v.id[i] = static_cast<int64_t>(CableBuilder_cable_id_hash(kBaseIdSeed, i));
    // The flags are separate bits, so adding equals or-ing: hidden and rigid give 1 + 2 + 4 = 7.
    // Plain assignment drops bits set earlier, such as kCableFlagNoLayer.
    v.flags[i] = kCableFlagBase + kCableFlagHidden * (hidden ? 1 : 0) + kCableFlagRigid * (rigid ? 1 : 0);
    v.style[i] = style;
    v.slot[i] = slot;
    v.parent[i] = 0;
    v.flat[i] = 1.0f;
    const int32_t first = c->offsets.data[i], last = c->offsets.data[i + 1];
    const bool closed = i < c->closed.count && c->closed.data[i] != 0;
    // An empty curve must be skipped, as its first index belongs to the next curve. A one-point
    // curve pins the same point twice.
    if (!closed && last > first) v.pin[first] = v.pin[last - 1] = 1.0f;
  }
  return 1;
}

uint64_t CableBuilder_count_source_fittings(const Curves* c) {
  if (!c) return 0;
  const AttributeEntry* flags = find_typed(c, "cable_flags", kAttributeInt64, kCurvesDomainCurve);
  const AttributeEntry* source = find_typed(c, "cable_source", kAttributeInt64, kCurvesDomainCurve);
  if (!flags || !source || !flags->data || !source->data) return 0;
  // The shortest of the three lengths bounds the loop, so a short attribute lowers the count
  // instead of being read past its end.
  uint64_t n = Curves_curve_count(c);
  if (flags->count < n) n = flags->count;
  if (source->count < n) n = source->count;
  const int64_t* f = static_cast<const int64_t*>(flags->data);
  const int64_t* s = static_cast<const int64_t*>(source->data);
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i)
    if ((f[i] & kCableFlagSourceFitting) && s[i] != 0 && c->offsets.data[i + 1] - c->offsets.data[i] >= 3) ++count;
  return count;
}

}  // namespace brim
