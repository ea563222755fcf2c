// Helpers shared by the attribute table's own files.
#pragma once

#include <cstdint>

#include "runtime/attributes/attributes.h"

namespace brim {

// Constants of the attribute content hashes.
inline constexpr uint64_t kAttributeHashP = 0xc2b2ae3d27d4eb4full;
inline constexpr uint64_t kAttributeHashK = 0x9e3779b97f4a7c15ull;
inline constexpr uint64_t kAttributeHashS = 0x243f6a8885a308d3ull;
inline constexpr uint64_t kAttributeHashI = 0xba081331fae974c6ull;

// Frees the entry's owned data and its name; the fields are left as they
// were (callers zero or overwrite the slot).
void Attribute_release(AttributeEntry* entry);

// Bytes of the entry's data (count * element size) in *bytes; 0 on overflow.
int Attribute_data_bytes(uint32_t type, uint32_t components, uint64_t count, uint64_t* bytes);

// Whether Attribute_hash reads the entry's data.
inline bool Attribute_hash_reads_data(const AttributeEntry* e) { return e->data != nullptr && e->count != 0; }

// Attribute_hash given Hash_bytes(data, count * size, seed S) of the entry's
// data (ignored when the entry's data does not enter the hash).
uint64_t Attribute_hash_with_data(const AttributeEntry* entry, uint64_t data_hash);

}  // namespace brim
