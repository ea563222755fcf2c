// Lookup and removal of attribute entries by name hash and domain.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"

namespace brim {

// Looks entries up by a linear scan for an equal name hash and domain, and removes them by closing
// the gap in the array. The name versions hash the text and pass it on, and removal starts from
// the same lookup, so both pick the first match. A removal shifts later entries down one slot, so
// pointers to them then show a different entry.
AttributeEntry* AttributeTable_find_hash(const AttributeTable* table, uint64_t name_hash,
                                         uint32_t domain) {
  if (table == nullptr || name_hash == 0) return nullptr;
  for (uint64_t i = 0; i < table->count; ++i) {
    AttributeEntry* e = &table->entries[i];
    if (e->name_hash == name_hash && e->domain == domain) return e;
  }
  return nullptr;
}

AttributeEntry* AttributeTable_find(const AttributeTable* table, const char* name, uint32_t domain) {
  return AttributeTable_find_hash(table, Attribute_name_hash(name), domain);
}

int AttributeTable_remove_hash(AttributeTable* table, uint64_t name_hash, uint32_t domain) {
  AttributeEntry* entry = AttributeTable_find_hash(table, name_hash, domain);
  if (entry == nullptr) return 0;
  Attribute_release(entry);
  const uint64_t index = static_cast<uint64_t>(entry - table->entries);
  // With 5 entries and index 1, the 3 entries behind move down; for the last entry the size is 0.
  std::memmove(entry, entry + 1, (table->count - index - 1) * sizeof(AttributeEntry));
  table->count -= 1;
  std::memset(&table->entries[table->count], 0, sizeof(AttributeEntry));
  table->version = Attribute_version_next(table->version);
  return 1;
}

int AttributeTable_remove(AttributeTable* table, const char* name, uint32_t domain) {
  return AttributeTable_remove_hash(table, Attribute_name_hash(name), domain);
}

}  // namespace brim
