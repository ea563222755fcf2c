// The table itself: its lifetime and growth, adding (or replacing) entries,
// and finding and removing them by name hash and domain.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Owns the table's storage from init to free and routes each way of adding through
// AttributeTable_add_entry. That function obtains the data first, then reuses the slot of a
// matching entry or appends one, so a failure leaves existing entries in place. The named adds
// copy the name beforehand and hand the copy to the finished entry. Adding, removing and clearing
// raise the table version, and slots past the count stay zero. A table must be initialised before
// the other calls, since they read its count and pointers.
void ReleaseEntries(AttributeTable* table) {
  for (uint64_t i = 0; i < table->count; ++i) Attribute_release(&table->entries[i]);
  Heap_free(table->entries);
}

AttributeEntry* AddNamed(AttributeTable* table, const char* name, uint32_t type, uint32_t domain, uint64_t count,
                         uint32_t components, int zeroed) {
  if (name == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  if (length > UINT32_MAX) return nullptr;
  // The name's copy before the entry: a replaced entry is gone once the
  // entry is added, so a name that cannot be stored after it would lose
  // both.
  AttributeEntry named{};
  if (length != 0 && !Attribute_set_name(&named, name, length)) return nullptr;
  // Hashed before the add, because name may be the stored text of the very entry being replaced,
  // which the add frees.
  const uint64_t hash = Attribute_name_hash(name);
  AttributeEntry* entry = AttributeTable_add_entry(table, hash, type, domain, count, components, zeroed);
  if (entry == nullptr) {
    // The copy belongs to no entry yet, so it has to be freed here.
    Heap_free(named.name);
    return nullptr;
  }
  // Ownership of the copy passes to the entry, whose name the add left null.
  entry->name = named.name;
  entry->name_length = named.name_length;
  return entry;
}

}  // namespace

// ---------------------------------------------------------------- lifetime

void Attribute_release(AttributeEntry* entry) {
  if (entry->owned == 1) Heap_free(entry->data);
  Heap_free(entry->name);
}

void AttributeTable_init(AttributeTable* table) {
  if (table == nullptr) return;
  table->entries = nullptr;
  table->count = 0;
  table->capacity = 0;
  table->version = 1;
}

void AttributeTable_free(AttributeTable* table) {
  if (table == nullptr) return;
  ReleaseEntries(table);
  // The count becomes 0 along with the pointer, so no released entry can be reached through the
  // table.
  std::memset(table, 0, sizeof(*table));
}

void AttributeTable_clear(AttributeTable* table) {
  if (table == nullptr) return;
  ReleaseEntries(table);
  table->entries = nullptr;
  table->count = 0;
  table->capacity = 0;
  // Continues from the old version instead of restarting at 1: a table at 7 goes to 8, so a
  // remembered 7 no longer matches.
  table->version = Attribute_version_next(table->version);
}

int AttributeTable_reserve(AttributeTable* table, uint64_t n) {
  if (table == nullptr) return 0;
  if (n <= table->capacity) return 1;
  // Heap_reserve_doubling updates the capacity, so the old one is saved to find the new slots.
  // Growing from 8 for a ninth entry gives 16, and slots 8 to 15 are zeroed.
  const uint64_t old = table->capacity;
  if (!Heap_reserve_doubling(&table->entries, &table->capacity, n, 8)) return 0;
  // Slots past the count are kept zero: a failed add leaves its slot that way.
  std::memset(table->entries + old, 0, (table->capacity - old) * sizeof(AttributeEntry));
  return 1;
}

// ------------------------------------------------------------------ adding

AttributeEntry* AttributeTable_add_entry(AttributeTable* table, uint64_t name_hash, uint32_t type, uint32_t domain,
                                         uint64_t count, uint32_t components, int zeroed) {
  if (table == nullptr || name_hash == 0 || !Attribute_type_is_valid(type)) return nullptr;

  // The storage first: a table that cannot get it keeps the entry it had
  // (or gains none) instead of an empty slot.
  void* data = nullptr;
  uint64_t bytes = 0;
  // An overflowing size is refused before anything changes. A count of 0 passes with 0 bytes and
  // gives an entry with null data.
  if (!Attribute_data_bytes(type, components, count, &bytes)) return nullptr;
  if (bytes != 0) {
    data = zeroed ? Heap_calloc(1, bytes) : Heap_alloc(bytes);
    if (data == nullptr) return nullptr;
  }

  AttributeEntry* entry = AttributeTable_find_hash(table, name_hash, domain);
  if (entry != nullptr) {
    // Replacing keeps the slot, so the entry keeps its position.
    Attribute_release(entry);
    // The release leaves the freed pointers in the slot, so they are wiped before it is filled
    // again.
    std::memset(entry, 0, sizeof(*entry));
  } else {
    if (!AttributeTable_reserve(table, table->count + 1)) {
      Heap_free(data);
      return nullptr;
    }
    // The count grows only once the slot is certain to exist.
    entry = &table->entries[table->count++];
    std::memset(entry, 0, sizeof(*entry));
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
  // Both versions come from the same old table version, so they end up equal: with the table at 5,
  // entry and table become 6.
  entry->version = Attribute_version_next(table->version);
  table->version = Attribute_version_next(table->version);
  return entry;
}

AttributeEntry* AttributeTable_add(AttributeTable* table, const char* name, uint32_t type, uint32_t domain,
                                   uint64_t count, uint32_t components) {
  return AddNamed(table, name, type, domain, count, components, 1);
}

// The caller must write the elements before they are read or hashed, as their contents are
// undefined until then.
AttributeEntry* AttributeTable_add_uninitialized(AttributeTable* table, const char* name, uint32_t type,
                                                 uint32_t domain, uint64_t count, uint32_t components) {
  return AddNamed(table, name, type, domain, count, components, 0);
}

// Replacing a named entry this way drops its stored name, though a lookup by that name still finds
// it through the hash.
AttributeEntry* AttributeTable_add_by_hash(AttributeTable* table, uint64_t name_hash, uint32_t type, uint32_t domain,
                                           uint64_t count, uint32_t components) {
  return AttributeTable_add_entry(table, name_hash, type, domain, count, components, 1);
}

// ------------------------------------------------------ finding, removing

AttributeEntry* AttributeTable_find_hash(const AttributeTable* table, uint64_t name_hash, uint32_t domain) {
  if (table == nullptr || name_hash == 0) return nullptr;
  for (uint64_t i = 0; i < table->count; ++i) {
    AttributeEntry* e = &table->entries[i];
    if (e->name_hash == name_hash && e->domain == domain) return e;
  }
  return nullptr;
}

// A null name hashes like "", so it finds an entry added under the empty name.
AttributeEntry* AttributeTable_find(const AttributeTable* table, const char* name, uint32_t domain) {
  return AttributeTable_find_hash(table, Attribute_name_hash(name), domain);
}

int AttributeTable_remove_hash(AttributeTable* table, uint64_t name_hash, uint32_t domain) {
  AttributeEntry* entry = AttributeTable_find_hash(table, name_hash, domain);
  if (entry == nullptr) return 0;
  Attribute_release(entry);
  const uint64_t index = static_cast<uint64_t>(entry - table->entries);
  std::memmove(entry, entry + 1, (table->count - index - 1) * sizeof(AttributeEntry));
  table->count -= 1;
  // After the move this slot still holds a copy of the last entry's pointers; zeroing it leaves
  // one holder for each.
  std::memset(&table->entries[table->count], 0, sizeof(AttributeEntry));
  table->version = Attribute_version_next(table->version);
  return 1;
}

int AttributeTable_remove(AttributeTable* table, const char* name, uint32_t domain) {
  return AttributeTable_remove_hash(table, Attribute_name_hash(name), domain);
}

}  // namespace brim
