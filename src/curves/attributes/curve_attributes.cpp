// Look-up, creation, removal and transfer of a curve set's attributes.
#include "curves/attributes/curve_attributes.h"

namespace brim {

// Checks arguments and passes the work to the set's attribute table, where entries are found by
// name and domain. Curves_get_or_add_attribute reuses an entry only when its type matches,
// resizing it if its count differs from the current number of curves or points, and otherwise has
// the table add one. Both transfer functions hand source entries, one at a time, to
// Curves_transfer_attribute_entry.
AttributeEntry* Curves_get_or_add_attribute(Curves* c, const char* name, uint32_t type, uint32_t domain) {
  if (!c || !name || (domain != kCurvesDomainCurve && domain != kCurvesDomainPoint)) return nullptr;
  const uint64_t n = domain == kCurvesDomainPoint ? Curves_point_count(c) : Curves_curve_count(c);
  AttributeEntry* e = AttributeTable_find(&c->attributes, name, domain);
  if (e && e->type == type) {
    if (e->count != n && !Attribute_resize(e, n)) return nullptr;
    return e;
  }
  return AttributeTable_add(&c->attributes, name, type, domain, n, 0);
}

AttributeEntry* Curves_find_attribute(const Curves* c, const char* name, uint32_t domain) {
  return c ? AttributeTable_find(&c->attributes, name, domain) : nullptr;
}

int Curves_remove_attr(Curves* c, const char* name, uint32_t domain) {
  return c && name && AttributeTable_remove(&c->attributes, name, domain) ? 1 : 0;
}

void Curves_clear_attributes(Curves* c) {
  if (c) AttributeTable_clear(&c->attributes);
}

int Curves_transfer_attribute(Curves* dst, const Curves* src, const char* name, uint32_t domain,
                              const CurveTransferOptions* options) {
  if (!dst || !src || !name) return 0;
  const AttributeEntry* e = AttributeTable_find(&src->attributes, name, domain);
  return e ? Curves_transfer_attribute_entry(dst, src, e, options) : 0;
}

int Curves_transfer_all_attributes(Curves* dst, const Curves* src, const CurveTransferOptions* options) {
  if (!dst || !src) return 0;
  // A failure clears the flag without ending the loop, so dst may have received other attributes
  // when 0 comes back. An empty table gives 1.
  int all = 1;
  for (uint64_t k = 0; k < src->attributes.count; ++k)
    if (!Curves_transfer_attribute_entry(dst, src, &src->attributes.entries[k], options)) all = 0;
  return all;
}

}  // namespace brim
