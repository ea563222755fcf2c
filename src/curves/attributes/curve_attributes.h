// Named attributes of a curve set, looked up, added, removed and carried
// over from another set. Per-curve values live in kCurvesDomainCurve, per-
// point values in kCurvesDomainPoint; sizing them after a change of counts
// (Curves_sync_attributes) sits with the record itself.
#pragma once

#include <cstdint>

#include "curves/builders/curve_builders.h"
#include "geometry/curves/curves.h"

namespace brim {

// The attribute of that name and domain (5 or 6), sized to the domain;
// created zero-filled when missing or of another type (replacing the old
// one). Null for null arguments, another domain or no memory.
AttributeEntry* Curves_get_or_add_attribute(Curves* c, const char* name, uint32_t type, uint32_t domain);
AttributeEntry* Curves_find_attribute(const Curves* c, const char* name, uint32_t domain);
// 1 when an attribute was removed.
int Curves_remove_attr(Curves* c, const char* name, uint32_t domain);
void Curves_clear_attributes(Curves* c);
// src's attribute of that name and domain carried onto dst; 0 when there
// is none or the transfer fails.
int Curves_transfer_attribute(Curves* dst, const Curves* src, const char* name, uint32_t domain,
                              const CurveTransferOptions* options);
// Every attribute of src in table order; 1 only when each succeeded (other
// domains fail), though all are tried.
int Curves_transfer_all_attributes(Curves* dst, const Curves* src, const CurveTransferOptions* options);

}  // namespace brim
