// Helpers shared by the attribute table's own files.
#pragma once

#include <cstdint>

#include "runtime/attributes/attributes.h"

namespace brim {

// The attribute hashes fold with kHashK1 and kHashK2 (runtime/hash); these
// two are their own: the seed of the data hashes (also the hash of a null
// entry or table) and the start of every entry's fold.
inline constexpr uint64_t kAttributeHashSeed = 0x243f6a8885a308d3ull;
inline constexpr uint64_t kAttributeHashStart = 0xba081331fae974c6ull;

// Frees the entry's owned data and its name; the fields are left as they
// were (callers zero or overwrite the slot).
void Attribute_release(AttributeEntry* entry);

// Bytes of the entry's data (count * element size) in *bytes; 0 on overflow.
[[nodiscard]] int Attribute_data_bytes(uint32_t type, uint32_t components, uint64_t count, uint64_t* bytes);

// Whether Attribute_hash reads the entry's data.
inline bool Attribute_hash_reads_data(const AttributeEntry* e) { return e->data != nullptr && e->count != 0; }

// Attribute_hash given Hash_bytes(data, count * size, seed S) of the entry's
// data (ignored when the entry's data does not enter the hash).
uint64_t Attribute_hash_with_data(const AttributeEntry* entry, uint64_t data_hash);

}  // namespace brim
