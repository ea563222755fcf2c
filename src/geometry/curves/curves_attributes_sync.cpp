// Point and curve attributes kept in step with the set's elements: resizing
// after a change of counts, and carrying values through an append.
#include <cstring>

#include "geometry/curves/curves.h"

namespace brim {

namespace {

// The element count domain 5 / 6 asks for, or UINT64_MAX for other domains.
uint64_t DomainCount(const Curves* c, uint32_t domain) {
  if (domain == kCurvesDomainPoint) return Curves_point_count(c);
  if (domain == kCurvesDomainCurve) return Curves_curve_count(c);
  return UINT64_MAX;
}

// Copies the first `n` elements of s behind element `at` of e when s is a
// usable source of the same layout.
void CopyTail(AttributeEntry* e, const AttributeEntry* s, uint64_t at, uint64_t n) {
  if (!s || !s->data || !e->data || s->type != e->type || s->components != e->components || s->count < n || n == 0)
    return;
  const uint64_t size = Attribute_element_size(e->type, e->components);
  std::memcpy(static_cast<char*>(e->data) + at * size, s->data, n * size);
  e->version = Attribute_version_next(e->version);
}

}  // namespace

int Curves_sync_attributes(Curves* c) {
  if (!c) return 0;
  for (uint64_t k = 0; k < c->attributes.count; ++k) {
    AttributeEntry* e = &c->attributes.entries[k];
    const uint64_t target = DomainCount(c, e->domain);
    if (target == UINT64_MAX || e->count == target) continue;
    if (!Attribute_resize(e, target)) return 0;
  }
  return 1;
}

void Curves_append_attributes(Curves* dst, const Curves* src, uint64_t a, uint64_t cd) {
  if (!dst || !src) return;
  const uint64_t n = Curves_point_count(src);
  const uint64_t cs = Curves_curve_count(src);
  for (uint64_t k = 0; k < dst->attributes.count; ++k) {
    AttributeEntry* e = &dst->attributes.entries[k];
    if (e->domain != kCurvesDomainPoint && e->domain != kCurvesDomainCurve) continue;
    const int point = e->domain == kCurvesDomainPoint;
    const uint64_t at = point ? a : cd;
    const uint64_t add = point ? n : cs;
    if (!Attribute_resize(e, at + add)) continue;
    CopyTail(e, AttributeTable_find_hash(&src->attributes, e->name_hash, e->domain), at, add);
  }
  for (uint64_t k = 0; k < src->attributes.count; ++k) {
    const AttributeEntry* s = &src->attributes.entries[k];
    if (s->domain != kCurvesDomainPoint && s->domain != kCurvesDomainCurve) continue;
    if (AttributeTable_find_hash(&dst->attributes, s->name_hash, s->domain)) continue;
    const int point = s->domain == kCurvesDomainPoint;
    const uint64_t at = point ? a : cd;
    const uint64_t add = point ? n : cs;
    AttributeEntry* e =
        AttributeTable_add_by_hash(&dst->attributes, s->name_hash, s->type, s->domain, at + add, s->components);
    if (e) CopyTail(e, s, at, add);
  }
}

}  // namespace brim
