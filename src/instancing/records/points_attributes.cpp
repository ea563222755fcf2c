// Named per-point attributes added to and removed from a point record.
#include "instancing/records/instancing_records.h"

namespace brim {

// Adds, removes and finds named attributes on a point record, with the storage work left to the
// AttributeTable functions. Adding and removing advance the orientation revision, but only on
// success. A new attribute gets as many elements as the record has points.
AttributeEntry* Points_add_attribute(PointsRecord* rec, const char* name, uint32_t type, uint32_t domain) {
  if (!rec || !name || domain != kPointsDomain) return nullptr;
  AttributeEntry* e = AttributeTable_add(&rec->attributes, name, type, domain, rec->count, 0);
  if (e) rec->orientation_revision = Revision_next(rec->orientation_revision);
  return e;
}

int Points_remove_attribute(PointsRecord* rec, const char* name, uint32_t domain) {
  if (!rec || !name || !AttributeTable_remove(&rec->attributes, name, domain)) return 0;
  rec->orientation_revision = Revision_next(rec->orientation_revision);
  return 1;
}

// The record is const, yet the entry comes back writable; edits made through it advance no
// revision.
AttributeEntry* Points_find_attribute(const PointsRecord* rec, const char* name, uint32_t domain) {
  if (!rec || !name) return nullptr;
  return AttributeTable_find(&rec->attributes, name, domain);
}

}  // namespace brim
