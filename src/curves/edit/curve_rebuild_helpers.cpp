// What every operation that rebuilds a curve set from its source shares:
// samples pushed as points, their provenance, a local cache's release, and
// attributes and ids carried through source maps.
#include <cstring>

#include "curves/attributes/curve_attributes.h"
#include "curves/edit/curve_edit.h"
#include "runtime/heap/heap.h"

namespace brim {

// The pushes stop at the first one that fails, so after a 0 the arrays may differ in length and
// the caller has to cut them back or drop dst.
int Curves_push_sample(Curves* dst, const CurvePointSample& s) {
  if (!dst) return 0;
  return VectorArray_push(&dst->positions, Vec3{s.position[0], s.position[1], s.position[2]}) &&
         FloatArray_push(&dst->radius, s.radius) && FloatArray_push(&dst->roll, s.roll) &&
         VectorArray_push(&dst->normals, Vec3{s.normal[0], s.normal[1], s.normal[2]}) &&
         VectorArray_push(&dst->colors, Vec3{s.color[0], s.color[1], s.color[2]});
}

namespace {

// An empty or short channel reads as its default v, so callers need not test whether the set
// carries it.
float FloatOr(const FloatArray* a, uint64_t i, float v) { return i < a->count ? a->data[i] : v; }
// The length of a vector channel is its x component's count.
Vec3 VecOr(const VectorArray* a, uint64_t i, Vec3 v) { return i < a->x.count ? VectorArray_get(a, i) : v; }

}  // namespace

// Positions are read without a bounds test, so w and u must both be existing points. Blended
// normals are not brought back to unit length: (1, 0, 0) and (0, 1, 0) at t = 0.5 give (0.5, 0.5,
// 0), about 0.71 long.
CurvePointSample Curves_sample_between(const Curves* s, uint64_t w, uint64_t u, float t) {
  // (1 - t) a + t b, as the set's own sampler blends, so both agree on
  // every sample they share.
  const float r = 1.0f - t;
  // With a = 2, b = 6 and t = 0.25 this is 0.75 * 2 + 0.25 * 6 = 3.
  auto mix = [&](float a, float b) { return r * a + t * b; };
  const VectorArray* p = &s->positions;
  CurvePointSample o;
  o.position[0] = mix(p->x.data[w], p->x.data[u]);
  o.position[1] = mix(p->y.data[w], p->y.data[u]);
  o.position[2] = mix(p->z.data[w], p->z.data[u]);
  o.radius = mix(FloatOr(&s->radius, w, 1.0f), FloatOr(&s->radius, u, 1.0f));
  o.roll = mix(FloatOr(&s->roll, w, 0.0f), FloatOr(&s->roll, u, 0.0f));
  const Vec3 n0 = VecOr(&s->normals, w, Vec3{0, 0, 0}), n1 = VecOr(&s->normals, u, Vec3{0, 0, 0});
  const Vec3 c0 = VecOr(&s->colors, w, Vec3{1, 1, 1}), c1 = VecOr(&s->colors, u, Vec3{1, 1, 1});
  o.normal[0] = mix(n0.x, n1.x);
  o.normal[1] = mix(n0.y, n1.y);
  o.normal[2] = mix(n0.z, n1.z);
  o.color[0] = mix(c0.x, c1.x);
  o.color[1] = mix(c0.y, c1.y);
  o.color[2] = mix(c0.z, c1.z);
  return o;
}

// The points, offsets and flags of out must be complete by now, and the log must hold one record
// per point of out in the same order.
void Curves_finish_from_source(Curves* out, const Curves* source, const ProvenanceLog* log) {
  const CurveTransferOptions carry{0, 0.0f};
  Curves_transfer_all_attributes(out, source, &carry);
  Curves_sync_attributes(out);
  Curves_ids_from_provenance(log, out);
}

int Curves_log_sample(ProvenanceLog* log, const ArcLengthCache* cache, uint64_t i, float s, uint32_t group) {
  // An inactive log has nothing to record, which counts as success so that callers can chain the
  // result.
  if (!log || !log->active) return 1;
  uint64_t i0 = 0, i1 = 0;
  float t = 0.0f;
  if (!ArcLengthCache_locate(cache, i, s, &i0, &i1, &t))
    return ProvenanceLog_push(log, PointProvenance{0, kProvenanceNone, kProvenanceNone, group, 0.0f});
  return ProvenanceLog_push(log, PointProvenance{2, static_cast<uint32_t>(i0), static_cast<uint32_t>(i1), group, t});
}

void ArcLengthCache_release(ArcLengthCache* cache) {
  if (!cache) return;
  Heap_free(cache->curves);
  Heap_free(cache->lengths);
  Heap_free(cache->curve_starts);
  // The record itself belongs to the caller and is not freed; zeroing it removes the pointers to
  // the freed buffers.
  std::memset(cache, 0, sizeof(*cache));
}

int Curves_carry_attributes(Curves* out, const Curves* source, const uint32_t* point_src, const uint32_t* curve_src) {
  if (!out || !source) return 0;
  const uint64_t points = Curves_point_count(out);
  const uint64_t curves = Curves_curve_count(out);
  // The table of out is emptied before source is read, so the two must be different sets.
  AttributeTable_clear(&out->attributes);
  int ok = 1;
  const AttributeTable& table = source->attributes;
  for (uint64_t k = 0; k < table.count; ++k) {
    const AttributeEntry& e = table.entries[k];
    if (e.name_hash == 0 || (e.domain != kCurvesDomainPoint && e.domain != kCurvesDomainCurve)) continue;
    const bool per_point = e.domain == kCurvesDomainPoint;
    const uint64_t n = per_point ? points : curves;
    const uint32_t* map = per_point ? point_src : curve_src;
    // The new entry is sized for out's points or curves, not for the source's count. If it cannot
    // be made, only this attribute is lost and the loop goes on.
    AttributeEntry* d = AttributeTable_add_by_hash(&out->attributes, e.name_hash, e.type, e.domain, n, e.components);
    if (!d) {
      ok = 0;
      continue;
    }
    if (e.name && e.name_length) Attribute_set_name(d, e.name, e.name_length);
    const uint64_t size = Attribute_element_size(e.type, e.components);
    // Without source data or a map the entry still exists under its name and keeps its fill
    // values.
    if (!e.data || !map) continue;
    auto* dst = static_cast<unsigned char*>(d->data);
    const auto* src = static_cast<const unsigned char*>(e.data);
    // Elements move as raw bytes, so one loop serves every type. With size 12, i = 2 and map[2] =
    // 5, bytes 60 to 71 of the source land at 24 to 35. The test against e.count skips entries
    // that name no source element, which leaves the fill in place.
    for (uint64_t i = 0; i < n; ++i)
      if (map[i] < e.count) std::memcpy(dst + i * size, src + map[i] * size, size);
  }
  return Curves_sync_attributes(out) && ok;
}

int Curves_rebuild_attributes(Curves* out, const Curves* source, const uint32_t* point_src, const uint32_t* curve_src) {
  if (!out || !source) return 0;
  const uint64_t points = Curves_point_count(out);
  const int ok = Curves_carry_attributes(out, source, point_src, curve_src);
  // Ids go through a temporary log, so they are assigned by the same routine as in the other
  // rebuilds. A point with a valid source gets a record of kind 1 naming it; one without, or any
  // point when point_src is null, gets kind 0 and counts as new.
  if (Curves_has_point_ids(source)) {
    ProvenanceLog log;
    ProvenanceLog_init(&log, source);
    for (uint64_t i = 0; i < points; ++i) {
      const uint32_t s = point_src ? point_src[i] : kProvenanceNone;
      const bool valid = s < Curves_point_count(source);
      ProvenanceLog_push(&log, PointProvenance{valid ? 1u : 0u, valid ? s : kProvenanceNone, kProvenanceNone,
                                               kProvenanceNone, 0.0f});
    }
    Curves_ids_from_provenance(&log, out);
    ProvenanceLog_free(&log);
  }
  return Curves_sync_attributes(out) && ok;
}

}  // namespace brim
