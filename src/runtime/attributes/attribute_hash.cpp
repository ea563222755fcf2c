// Content hashes of attribute entries and tables.
#include "runtime/attributes/attributes_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Short names keep the folds below readable.
constexpr uint64_t P = kHashK1;
constexpr uint64_t K = kHashK2;
constexpr uint64_t S = kAttributeHashSeed;
constexpr uint64_t I = kAttributeHashStart;

// Data hashes of up to this many entries are gathered on the stack.
constexpr uint64_t kStackEntries = 16;

uint64_t DataBytes(const AttributeEntry* e) {
  uint64_t bytes = 0;
  return Attribute_data_bytes(e->type, e->components, e->count, &bytes) ? bytes : 0;
}

// The 0 for an entry without data is a placeholder: Attribute_hash_with_data does not use it in
// that case.
uint64_t DataHash(const AttributeEntry* e) {
  return Attribute_hash_reads_data(e) ? Hash_bytes(e->data, DataBytes(e), S) : 0;
}

// Each step folds in the previous result, so the order of entries matters. With null data_hashes
// the data is hashed here, one entry after another.
uint64_t FoldEntries(const AttributeTable* table, const uint64_t* data_hashes) {
  const uint64_t n = table->count;
  uint64_t c = Hash_fold(n ^ P, I);
  for (uint64_t i = 0; i < n; ++i) {
    const AttributeEntry* e = &table->entries[i];
    const uint64_t h = data_hashes != nullptr ? data_hashes[i] : DataHash(e);
    c = Hash_fold(Attribute_hash_with_data(e, h) ^ P, c ^ K);
  }
  return Hash_fold(n ^ c, P);
}

}  // namespace

// The order of the folds is part of the hash value. The entry's version, ownership and stored name
// text do not enter, so an entry added by hash can match one added by name.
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
  return Attribute_hash_with_data(entry, DataHash(entry));
}

uint64_t AttributeTable_hash(const AttributeTable* table) {
  if (table == nullptr) return S;
  const uint64_t n = table->count;
  if (n < 2) return FoldEntries(table, nullptr);

  // All data buffers are hashed side by side in one parallel loop.
  const void* stack_ptrs[kStackEntries];
  uint64_t stack_words[3 * kStackEntries];
  const void** ptrs = stack_ptrs;
  uint64_t* words = stack_words;
  HeapScope scope;
  if (n > kStackEntries) {
    ptrs = scope.alloc_array<const void*>(n);
    // Without the cap, 3 * n could wrap to a small block that the three slices below would
    // overrun.
    words = scope.alloc_array<uint64_t>(n < UINT64_MAX / 3 ? 3 * n : UINT64_MAX);
    // Running out of memory costs only the parallel pass; the entries are then hashed one by one.
    if (ptrs == nullptr || words == nullptr) return FoldEntries(table, nullptr);
  }
  // One block holds three arrays of n words: for n = 20, lengths at 0 to 19, seeds at 20 to 39 and
  // results at 40 to 59.
  uint64_t* lens = words;
  uint64_t* seeds = words + n;
  uint64_t* out = words + 2 * n;
  for (uint64_t i = 0; i < n; ++i) {
    const AttributeEntry* e = &table->entries[i];
    const bool reads = Attribute_hash_reads_data(e);
    ptrs[i] = reads ? e->data : nullptr;
    lens[i] = reads ? DataBytes(e) : 0;
    // Must be the seed DataHash uses, or tables of one entry and the fallback would hash by a
    // different rule.
    seeds[i] = S;
  }
  Hash_bytes_many(ptrs, lens, seeds, n, out);
  return FoldEntries(table, out);
}

}  // namespace brim
