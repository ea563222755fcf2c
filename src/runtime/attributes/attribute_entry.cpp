// Element sizes, and zeroing and resizing an entry's data.
#include <algorithm>
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

int Attribute_type_is_valid(uint32_t type) { return type >= kAttributeBool && type <= kAttributeFloat4; }

uint64_t Attribute_element_size(uint32_t type, uint32_t components) {
  switch (type) {
    case kAttributeBool: return 1;
    case kAttributeInt64: return 8;
    case kAttributeFloat: return 4;
    case kAttributeFloat2: return 8;
    case kAttributeFloat3: return 12;
    case kAttributeFloat4: return 16;
    case 12: return 1;
    default: return components == 0 ? 8 : uint64_t{components} * 4;
  }
}

void Attribute_zero(AttributeEntry* entry) {
  if (entry == nullptr) return;
  uint64_t bytes = 0;
  if (entry->data != nullptr && entry->count != 0 &&
      Attribute_data_bytes(entry->type, entry->components, entry->count, &bytes)) {
    std::memset(entry->data, 0, bytes);
  }
  entry->version = Attribute_version_next(entry->version);
}

int Attribute_resize(AttributeEntry* entry, uint64_t n) {
  if (entry == nullptr || entry->owned != 1 || !Attribute_type_is_valid(entry->type)) return 0;
  if (n == entry->count) return 1;
  if (n == 0) {
    Heap_free(entry->data);
    entry->data = nullptr;
    entry->count = 0;
  } else {
    uint64_t bytes = 0;
    if (!Attribute_data_bytes(entry->type, entry->components, n, &bytes)) return 0;
    // Without data nothing is kept, so everything is the added tail.
    const uint64_t size = Attribute_element_size(entry->type, entry->components);
    const uint64_t kept = entry->data == nullptr ? 0 : std::min(n, entry->count) * size;
    void* grown = Heap_realloc(entry->data, bytes);
    if (grown == nullptr) return 0;
    if (bytes > kept) std::memset(static_cast<unsigned char*>(grown) + kept, 0, bytes - kept);
    entry->data = grown;
    entry->count = n;
  }
  entry->version = Attribute_version_next(entry->version);
  return 1;
}

}  // namespace brim
