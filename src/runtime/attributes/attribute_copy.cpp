// All-or-nothing deep copy of an attribute table.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Appends a copy of `src` to `dst`, whose capacity already covers it.
int CopyEntry(const AttributeEntry* src, AttributeTable* dst) {
  if (src->name_hash == 0) {
    // A slot left empty by a failed data allocation: keep it empty, so the
    // copy has the source's count and hash instead of failing forever.
    std::memset(&dst->entries[dst->count++], 0, sizeof(AttributeEntry));
    return 1;
  }
  const int zeroed = src->data == nullptr ? 1 : 0;
  AttributeEntry* e =
      AttributeTable_add_entry(dst, src->name_hash, src->type, src->domain, src->count, src->components, zeroed);
  if (e == nullptr) return 0;
  e->version = src->version;
  if (src->name != nullptr && src->name_length != 0 && !Attribute_set_name(e, src->name, src->name_length)) {
    return 0;
  }
  uint64_t bytes = 0;
  if (src->data != nullptr && Attribute_data_bytes(src->type, src->components, src->count, &bytes) && bytes != 0) {
    Parallel_memcpy(e->data, src->data, bytes);
  }
  return 1;
}

}  // namespace

int AttributeTable_copy(const AttributeTable* source, AttributeTable* destination) {
  if (destination == nullptr) return 0;
  AttributeTable fresh;
  AttributeTable_init(&fresh);
  if (source != nullptr && source->count != 0) {
    if (!AttributeTable_reserve(&fresh, source->count)) return 0;
    for (uint64_t i = 0; i < source->count; ++i) {
      if (!CopyEntry(&source->entries[i], &fresh)) {
        AttributeTable_free(&fresh);
        return 0;
      }
    }
  }
  fresh.version = source != nullptr ? source->version : 1;
  AttributeTable_free(destination);
  *destination = fresh;
  return 1;
}

}  // namespace brim
