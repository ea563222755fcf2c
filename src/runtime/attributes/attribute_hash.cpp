// Content hashes of attribute entries and tables.
#include "runtime/attributes/attributes_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t P = kAttributeHashP;
constexpr uint64_t K = kAttributeHashK;
constexpr uint64_t S = kAttributeHashS;
constexpr uint64_t I = kAttributeHashI;

// Data hashes of up to this many entries are gathered on the stack.
constexpr uint64_t kStackEntries = 16;

uint64_t Data_bytes(const AttributeEntry* e) {
  uint64_t bytes = 0;
  return Attribute_data_bytes(e->type, e->components, e->count, &bytes) ? bytes : 0;
}

uint64_t Data_hash(const AttributeEntry* e) {
  return Attribute_hash_reads_data(e) ? Hash_bytes(e->data, Data_bytes(e), S) : 0;
}

uint64_t Fold_entries(const AttributeTable* table, const uint64_t* data_hashes) {
  const uint64_t n = table->count;
  uint64_t c = Hash_fold(n ^ P, I);
  for (uint64_t i = 0; i < n; ++i) {
    const AttributeEntry* e = &table->entries[i];
    const uint64_t h = data_hashes != nullptr ? data_hashes[i] : Data_hash(e);
    c = Hash_fold(Attribute_hash_with_data(e, h) ^ P, c ^ K);
  }
  return Hash_fold(n ^ c, P);
}

}  // namespace

uint64_t Attribute_hash_with_data(const AttributeEntry* e, uint64_t data_hash) {
  const uint64_t f = Hash_fold(e->name_hash ^ P, I) ^ K;
  uint64_t x = Hash_fold(uint64_t{e->type} ^ P, f) ^ K;
  x = Hash_fold(x, uint64_t{e->domain} ^ P) ^ K;
  const uint64_t c = Hash_fold(uint64_t{e->components} ^ P, x) ^ K;
  const uint64_t b = Hash_fold(e->count ^ P, c);
  if (!Attribute_hash_reads_data(e)) return Hash_fold(e->count ^ b, P);
  const uint64_t h = data_hash ^ P;
  return Hash_fold(Hash_fold(h, b ^ K) ^ e->count, P);
}

uint64_t Attribute_hash(const AttributeEntry* entry) {
  if (entry == nullptr) return S;
  return Attribute_hash_with_data(entry, Data_hash(entry));
}

uint64_t AttributeTable_hash(const AttributeTable* table) {
  if (table == nullptr) return S;
  const uint64_t n = table->count;
  if (n < 2) return Fold_entries(table, nullptr);

  // All data buffers are hashed side by side in one parallel loop.
  const void* stack_ptrs[kStackEntries];
  uint64_t stack_words[3 * kStackEntries];
  const void** ptrs = stack_ptrs;
  uint64_t* words = stack_words;
  void* scratch = nullptr;
  if (n > kStackEntries) {
    if (n > SIZE_MAX / (sizeof(void*) + 3 * sizeof(uint64_t))) return Fold_entries(table, nullptr);
    scratch = Heap_alloc(n * (sizeof(void*) + 3 * sizeof(uint64_t)));
    if (scratch == nullptr) return Fold_entries(table, nullptr);
    ptrs = static_cast<const void**>(scratch);
    words = reinterpret_cast<uint64_t*>(ptrs + n);
  }
  uint64_t* lens = words;
  uint64_t* seeds = words + n;
  uint64_t* out = words + 2 * n;
  for (uint64_t i = 0; i < n; ++i) {
    const AttributeEntry* e = &table->entries[i];
    const bool reads = Attribute_hash_reads_data(e);
    ptrs[i] = reads ? e->data : nullptr;
    lens[i] = reads ? Data_bytes(e) : 0;
    seeds[i] = S;
  }
  Hash_bytes_many(ptrs, lens, seeds, n, out);
  const uint64_t result = Fold_entries(table, out);
  Heap_free(scratch);
  return result;
}

}  // namespace brim
