// Attribute names: the FNV-1a name hash and the stored copy of the name.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Turns a name into its lookup hash and keeps the entry's own copy of the text. The two are
// independent: storing a name leaves name_hash alone, so lookups still go by the old hash.
uint64_t Attribute_name_hash(const char* name) {
  uint64_t h = kAttributeNameBasis;
  if (name == nullptr) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    h ^= *p;
    h *= 0x100000001b3ull;
  }
  return h;
}

int Attribute_set_name(AttributeEntry* entry, const char* text, uint64_t length) {
  if (entry == nullptr || (text == nullptr && length != 0) || length > UINT32_MAX) return 0;
  if (length != 0 && std::memchr(text, 0, length) != nullptr) return 0;
  char* copy = nullptr;
  if (length != 0) {
    copy = static_cast<char*>(Heap_alloc(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, text, length);
    copy[length] = 0;
  }
  // Freed only after the copy exists, so a failure keeps the old name and text may point into it.
  Heap_free(entry->name);
  entry->name = copy;
  entry->name_length = static_cast<uint32_t>(length);
  return 1;
}

}  // namespace brim
