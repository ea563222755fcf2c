// Lifecycle of an attribute table: init, reserve, clear, free.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

void Release_entries(AttributeTable* table) {
  for (uint64_t i = 0; i < table->count; ++i) Attribute_release(&table->entries[i]);
  Heap_free(table->entries);
}

}  // namespace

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
  Release_entries(table);
  std::memset(table, 0, sizeof(*table));
}

void AttributeTable_clear(AttributeTable* table) {
  if (table == nullptr) return;
  Release_entries(table);
  table->entries = nullptr;
  table->count = 0;
  table->capacity = 0;
  table->version = Attribute_version_next(table->version);
}

int AttributeTable_reserve(AttributeTable* table, uint64_t n) {
  if (table == nullptr) return 0;
  if (n <= table->capacity) return 1;
  constexpr uint64_t kMaxEntries = SIZE_MAX / sizeof(AttributeEntry);
  if (n > kMaxEntries) return 0;
  uint64_t capacity = table->capacity == 0 ? 8 : table->capacity;
  while (capacity < n) capacity = capacity > kMaxEntries / 2 ? kMaxEntries : capacity * 2;
  void* grown = Heap_realloc(table->entries, capacity * sizeof(AttributeEntry));
  if (grown == nullptr) return 0;
  table->entries = static_cast<AttributeEntry*>(grown);
  std::memset(table->entries + table->capacity, 0, (capacity - table->capacity) * sizeof(AttributeEntry));
  table->capacity = capacity;
  return 1;
}

}  // namespace brim
