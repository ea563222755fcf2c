// Adding entries to an attribute table, by hash and by name.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Every add ends in AttributeTable_add_entry, which finds or appends the slot for a hash and
// domain, allocates the data and fills in the fields. The named forms hash the name first and
// attach its text afterwards, undoing the add if that fails. The zeroed flag separates cleared
// data from data the caller must write before reading.
AttributeEntry* Add_named(AttributeTable* table, const char* name, uint32_t type, uint32_t domain,
                          uint64_t count, uint32_t components, int zeroed) {
  if (name == nullptr) return nullptr;
  const uint64_t hash = Attribute_name_hash(name);
  AttributeEntry* entry = AttributeTable_add_entry(table, hash, type, domain, count, components, zeroed);
  if (entry == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  // An empty name needs no stored text; the entry keeps its null name and is known by its hash.
  if (length == 0) return entry;
  if (length > UINT32_MAX || !Attribute_set_name(entry, name, length)) {
    // Removes the entry by the same hash and domain it was added under, so no entry remains
    // without its name. If the add replaced an older entry, that one is gone too.
    AttributeTable_remove_hash(table, hash, domain);
    return nullptr;
  }
  return entry;
}

}  // namespace

int Attribute_data_bytes(uint32_t type, uint32_t components, uint64_t count, uint64_t* bytes) {
  const uint64_t size = Attribute_element_size(type, components);
  if (size != 0 && count > SIZE_MAX / size) return 0;
  *bytes = count * size;
  return 1;
}

AttributeEntry* AttributeTable_add_entry(AttributeTable* table, uint64_t name_hash, uint32_t type,
                                         uint32_t domain, uint64_t count, uint32_t components,
                                         int zeroed) {
  // Hash 0 is refused because a zeroed slot has it, and CopyEntry in the table copy reads it as an
  // empty slot.
  if (table == nullptr || name_hash == 0 || !Attribute_type_is_valid(type)) return nullptr;

  AttributeEntry* entry = AttributeTable_find_hash(table, name_hash, domain);
  if (entry != nullptr) {
    // Replacing keeps the slot, so the entry keeps its position.
    Attribute_release(entry);
    std::memset(entry, 0, sizeof(*entry));
  } else {
    // Room is made before the slot's address is taken, because growing may move the entries.
    if (!AttributeTable_reserve(table, table->count + 1)) return nullptr;
    entry = &table->entries[table->count++];
    // The slot is cleared and already counted before the allocation below. If that fails, it stays
    // in the table as an empty slot with hash 0.
    std::memset(entry, 0, sizeof(*entry));
  }

  void* data = nullptr;
  uint64_t bytes = 0;
  if (!Attribute_data_bytes(type, components, count, &bytes)) return nullptr;
  // Zero elements need no allocation; such an entry is valid with null data.
  if (bytes != 0) {
    data = zeroed ? Heap_calloc(1, bytes) : Heap_alloc(bytes);
    if (data == nullptr) return nullptr;
  }

  entry->name_hash = name_hash;
  entry->type = type;
  entry->domain = domain;
  entry->owned = 1;
  entry->components = components;
  entry->name_length = 0;
  entry->name = nullptr;
  entry->count = count;
  entry->data = data;
  // Both versions derive from the table's old one, so this line must come before the table's own
  // is advanced.
  entry->version = Attribute_version_next(table->version);
  table->version = Attribute_version_next(table->version);
  return entry;
}

AttributeEntry* AttributeTable_add(AttributeTable* table, const char* name, uint32_t type,
                                   uint32_t domain, uint64_t count, uint32_t components) {
  return Add_named(table, name, type, domain, count, components, 1);
}

AttributeEntry* AttributeTable_add_uninitialized(AttributeTable* table, const char* name,
                                                 uint32_t type, uint32_t domain, uint64_t count,
                                                 uint32_t components) {
  return Add_named(table, name, type, domain, count, components, 0);
}

AttributeEntry* AttributeTable_add_by_hash(AttributeTable* table, uint64_t name_hash,
                                           uint32_t type, uint32_t domain, uint64_t count,
                                           uint32_t components) {
  return AttributeTable_add_entry(table, name_hash, type, domain, count, components, 1);
}

}  // namespace brim
