// Named per-element data of meshes, curve sets and instance sets.
//
// An owner embeds one AttributeTable: a growable array of AttributeEntry
// records, each one named, typed array of values on one domain. Entries are
// keyed by the 64-bit hash of the name together with the domain, so the same
// name may exist once per domain. Domain codes are chosen by the owner; the
// table only compares them.
//
// The entry array, owned data and stored names come from the engine heap.
// An entry owns its data when `owned` is 1; any other value marks borrowed
// data that the table never frees. Returned entry pointers point into the
// table's entry array and become invalid at the next add, remove, clear,
// copy into that table or free.
//
// A table is not locked: its owner serialises access. AttributeTable_hash
// and AttributeTable_copy spread large data over the pool and must not
// overlap a change of the same table.
//
// Unless stated, operations return 1 on success and 0 on failure, reject
// null records and out-of-range indices, and leave the table as it was when
// they fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

// Element types an entry may hold.
inline constexpr uint32_t kAttributeBool = 1;     // one byte, 0 or 1
inline constexpr uint32_t kAttributeInt64 = 2;    // signed 64-bit integer
inline constexpr uint32_t kAttributeFloat = 3;    // float
inline constexpr uint32_t kAttributeFloat2 = 4;   // two floats
inline constexpr uint32_t kAttributeFloat3 = 5;   // three floats
inline constexpr uint32_t kAttributeFloat4 = 6;   // four floats

// The name hash of the empty (or null) name.
inline constexpr uint64_t kAttributeNameBasis = 0x14650fb0739d0383ull;

struct AttributeEntry {
  uint64_t name_hash;    // Attribute_name_hash of the name; never 0 in a live entry
  uint32_t type;         // kAttributeBool .. kAttributeFloat4
  uint32_t domain;       // which elements the values belong to
  uint32_t owned;        // 1: data is freed with the entry; else borrowed
  uint32_t components;   // informational; element sizes are fixed by type
  uint32_t name_length;  // bytes of the stored name
  uint64_t count;        // number of elements
  uint64_t version;      // raised by every change of the data made here
  void* data;            // count packed elements
  char* name;            // NUL-terminated copy, or null (added by hash / empty name)
};

struct AttributeTable {
  AttributeEntry* entries;
  uint64_t count;
  uint64_t capacity;  // 0, then 8, doubling
  uint64_t version;   // 1 after init, 0 after free; raised by add, replace, remove, clear
};

// One element passed by value. The payload holds, by type: b (0 or 1), i,
// d (a float widened to double), f[0..1], f[0..2] or f[0..3].
struct AttributeValue {
  int32_t type;
  int32_t valid;  // 1 when filled
  int32_t domain;
  union {
    uint8_t b;
    int64_t i;
    double d;
    float f[4];
  } payload;
};
static_assert(sizeof(AttributeValue::payload) == 16);

// The version after v: v + 1, except that the largest value is followed by 1,
// so a version that has started never returns to 0. Owners that write
// attribute data directly raise versions with this too.
inline uint64_t Attribute_version_next(uint64_t v) { return v == UINT64_MAX ? 1 : v + 1; }

// ---------------------------------------------------------------- tables

// Entries null, count and capacity 0, version 1.
void AttributeTable_init(AttributeTable* table);

// Releases every entry (owned data and names) and the entry array, then
// zeroes the whole table (version 0).
void AttributeTable_free(AttributeTable* table);

// Releases every entry and the entry array; the table is empty and its
// version is raised.
void AttributeTable_clear(AttributeTable* table);

// Room for n entries: capacity 8 when it was 0, else doubled until >= n; the
// new slots are zero-filled.
[[nodiscard]] int AttributeTable_reserve(AttributeTable* table, uint64_t n);

// Adds (or replaces, in place, the entry with the same hash and domain) an
// entry of `count` elements, zero-filled when `zeroed` is set, with no stored
// name. Null when the table is null, the hash is 0, the type is invalid or
// room cannot be made. When only the data cannot be allocated the slot is
// left all zero (no lookup finds it; it stays in the count and the table
// hash) and the result is null.
[[nodiscard]] AttributeEntry* AttributeTable_add_entry(AttributeTable* table, uint64_t name_hash, uint32_t type,
                                         uint32_t domain, uint64_t count, uint32_t components,
                                         int zeroed);

// Adds by name with zero-filled / uninitialised data and stores a copy of the
// name (none for the empty name). Null for a null name; a name that cannot
// be stored removes the entry again and gives null.
[[nodiscard]] AttributeEntry* AttributeTable_add(AttributeTable* table, const char* name, uint32_t type,
                                   uint32_t domain, uint64_t count, uint32_t components);
[[nodiscard]] AttributeEntry* AttributeTable_add_uninitialized(AttributeTable* table, const char* name,
                                                 uint32_t type, uint32_t domain, uint64_t count,
                                                 uint32_t components);

// Adds by hash with zero-filled data and no stored name.
[[nodiscard]] AttributeEntry* AttributeTable_add_by_hash(AttributeTable* table, uint64_t name_hash,
                                           uint32_t type, uint32_t domain, uint64_t count,
                                           uint32_t components);

// The first entry, in array order, with this name (hash) and domain; null
// when there is none, the table is null or the hash is 0.
AttributeEntry* AttributeTable_find(const AttributeTable* table, const char* name, uint32_t domain);
AttributeEntry* AttributeTable_find_hash(const AttributeTable* table, uint64_t name_hash,
                                         uint32_t domain);

// Releases the matching entry and closes the gap keeping the order of the
// others; raises the table version. 0 when there is no such entry.
int AttributeTable_remove(AttributeTable* table, const char* name, uint32_t domain);
int AttributeTable_remove_hash(AttributeTable* table, uint64_t name_hash, uint32_t domain);

// Replaces the destination's contents with a deep copy of the source (null
// source: an empty table of version 1), all or nothing: on failure the
// destination is untouched. Every copied entry owns its data; entries keep
// their versions and the table takes the source's version.
[[nodiscard]] int AttributeTable_copy(const AttributeTable* source, AttributeTable* destination);

// Content hash over names (by hash), types, domains, components, counts and
// data of every entry in order; equal tables hash equal. A null table gives
// 0x243f6a8885a308d3.
uint64_t AttributeTable_hash(const AttributeTable* table);

// --------------------------------------------------------------- entries

// 64-bit FNV-1a of the name's bytes with the offset basis
// kAttributeNameBasis; the null and empty names give the basis.
uint64_t Attribute_name_hash(const char* name);

// Zeroes the data (when there is any) and raises the entry version.
void Attribute_zero(AttributeEntry* entry);

// Owned entries of a valid type only: n elements, keeping the first
// min(count, n) and zeroing the added tail; n = 0 frees the data. Raises the
// entry version unless n equals the count. A failed reallocation leaves the
// entry unchanged.
[[nodiscard]] int Attribute_resize(AttributeEntry* entry, uint64_t n);

// Stores a copy of `length` bytes of text as the name (length 0 clears it).
// Fails on a null entry, a null text with a non-zero length, a NUL within
// the length, a length above 2^32 - 1 or a failed copy. Versions unchanged.
int Attribute_set_name(AttributeEntry* entry, const char* text, uint64_t length);

// Element `index` as an AttributeValue (zeroed first, valid = 1).
[[nodiscard]] int Attribute_get_value(const AttributeEntry* entry, uint64_t index, AttributeValue* out);

// Writes element `index` from a value of the entry's type and raises the
// entry version.
[[nodiscard]] int Attribute_set_value(AttributeEntry* entry, uint64_t index, AttributeValue value);

// Content hash of one entry (the name enters by its hash); a null entry
// gives 0x243f6a8885a308d3.
uint64_t Attribute_hash(const AttributeEntry* entry);

// Bytes per element: 1, 8, 4, 8, 12, 16 for types 1-6; 1 for code 12;
// otherwise components * 4, or 8 when components is 0.
uint64_t Attribute_element_size(uint32_t type, uint32_t components);

// 1 for types 1-6.
int Attribute_type_is_valid(uint32_t type);

}  // namespace brim
