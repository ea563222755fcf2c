// Attribute tables: the named per-element values that meshes, curve sets
// and instance sets carry.
//
// Every owner holds one AttributeTable, an array of entries; an entry is one
// typed array of values tied to a domain (points, faces, ... as the owner
// numbers them; the table never interprets the code). An entry is found by
// its name hash plus its domain, so one name can appear once in each domain.
//
// Entry array, owned data and stored names live on the engine heap. Data is
// freed with its entry only when `owned` is 1; any other value means the
// data belongs to someone else. Entry pointers handed out point into the
// entry array: adding, removing, clearing, copying into the table or freeing
// it invalidates them.
//
// There is no lock; the owner keeps access to one table on one thread at a
// time. Hashing and copying a table use the pool for large data, so neither
// may run while the same table is being changed.
//
// Functions returning int give 1 for success and 0 for failure. They refuse
// null records and indices past the end, and a failure leaves the table
// untouched unless a comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

// Element types.
inline constexpr uint32_t kAttributeBool = 1;     // one byte, 0 or 1
inline constexpr uint32_t kAttributeInt64 = 2;    // signed 64-bit integer
inline constexpr uint32_t kAttributeFloat = 3;    // float
inline constexpr uint32_t kAttributeFloat2 = 4;   // two floats
inline constexpr uint32_t kAttributeFloat3 = 5;   // three floats
inline constexpr uint32_t kAttributeFloat4 = 6;   // four floats

// What Attribute_name_hash gives for "" and for null.
inline constexpr uint64_t kAttributeNameBasis = 0x14650fb0739d0383ull;

struct AttributeEntry {
  uint64_t name_hash;    // hash of the name (Attribute_name_hash); 0 marks an unused slot
  uint32_t type;         // one of kAttributeBool .. kAttributeFloat4
  uint32_t domain;       // the owner's code for the elements described
  uint32_t owned;        // 1 when the entry frees its data; else borrowed
  uint32_t components;   // kept for the owner; the type alone sets the size
  uint32_t name_length;  // length of name in bytes
  uint64_t count;        // elements in data
  uint64_t version;      // bumped whenever a function here changes the data
  void* data;            // the elements, tightly packed
  char* name;            // own NUL-terminated copy; null when added by hash or as ""
};

struct AttributeTable {
  AttributeEntry* entries;
  uint64_t count;
  uint64_t capacity;  // slots allocated: 0, 8, 16, 32, ...
  uint64_t version;   // 1 from init, 0 from free; adds, replacements, removals and clears bump it
};

// A single element as a value. Which payload member is used depends on the
// type: b (0 or 1), i, d (the float, widened), or 2, 3 or 4 entries of f.
struct AttributeValue {
  int32_t type;
  int32_t valid;  // 1 once a read filled it
  int32_t domain;
  union {
    uint8_t b;
    int64_t i;
    double d;
    float f[4];
  } payload;
};
static_assert(sizeof(AttributeValue::payload) == 16);

// Next version number: v + 1, except that UINT64_MAX is followed by 1, so a
// version never comes back to 0 once it has started. Code that writes entry
// data itself bumps versions with this as well.
inline uint64_t Attribute_version_next(uint64_t v) { return v == UINT64_MAX ? 1 : v + 1; }

// ---------------------------------------------------------------- tables

// An empty table of version 1.
void AttributeTable_init(AttributeTable* table);

// Frees every entry (owned data, names) and the entry array and leaves an
// all-zero table, version 0 included.
void AttributeTable_free(AttributeTable* table);

// Frees every entry and the entry array; the table stays usable, empty,
// with a raised version.
void AttributeTable_clear(AttributeTable* table);

// Makes room for n entries, growing by doubling from 8; slots beyond the
// count are zero.
[[nodiscard]] int AttributeTable_reserve(AttributeTable* table, uint64_t n);

// Adds an entry of `count` elements without a stored name, or replaces the
// entry with the same hash and domain in its slot. The data is zeroed when
// `zeroed` is set. Null for a null table, hash 0, an unknown type, no room
// in the table or no memory for the data; the table is then as it was (a
// replaced entry stays, data and all).
[[nodiscard]] AttributeEntry* AttributeTable_add_entry(AttributeTable* table, uint64_t name_hash, uint32_t type,
                                         uint32_t domain, uint64_t count, uint32_t components,
                                         int zeroed);

// By name: as AttributeTable_add_entry with zeroed / uninitialised data,
// plus a stored copy of the name (nothing is stored for ""). A null name
// gives null; if the name cannot be stored, the new entry is removed again
// and the result is null.
[[nodiscard]] AttributeEntry* AttributeTable_add(AttributeTable* table, const char* name, uint32_t type,
                                   uint32_t domain, uint64_t count, uint32_t components);
[[nodiscard]] AttributeEntry* AttributeTable_add_uninitialized(AttributeTable* table, const char* name,
                                                 uint32_t type, uint32_t domain, uint64_t count,
                                                 uint32_t components);

// By hash alone: zeroed data, no stored name.
[[nodiscard]] AttributeEntry* AttributeTable_add_by_hash(AttributeTable* table, uint64_t name_hash,
                                           uint32_t type, uint32_t domain, uint64_t count,
                                           uint32_t components);

// The entry with this name (or hash) and domain, the earliest in the array
// if several match; null when none does, for a null table or for hash 0.
AttributeEntry* AttributeTable_find(const AttributeTable* table, const char* name, uint32_t domain);
AttributeEntry* AttributeTable_find_hash(const AttributeTable* table, uint64_t name_hash,
                                         uint32_t domain);

// Frees the matching entry and moves the later ones down, so the order is
// kept; raises the table version. 0 when nothing matches.
int AttributeTable_remove(AttributeTable* table, const char* name, uint32_t domain);
int AttributeTable_remove_hash(AttributeTable* table, uint64_t name_hash, uint32_t domain);

// Makes destination a deep copy of source (an empty table of version 1
// for a null source). Either it succeeds completely or destination is left
// as it was. Copied entries own their data and keep their versions; the
// table takes the source's version.
[[nodiscard]] int AttributeTable_copy(const AttributeTable* source, AttributeTable* destination);

// Hash of the whole table: for each entry in order its name hash, type,
// domain, components, count and data. Tables with equal contents hash
// equal. A null table hashes to 0x243f6a8885a308d3.
uint64_t AttributeTable_hash(const AttributeTable* table);

// --------------------------------------------------------------- entries

// Hashes the bytes of the name with FNV-1a (64-bit) from the start value
// kAttributeNameBasis, which is therefore what "" and null give.
uint64_t Attribute_name_hash(const char* name);

// Sets the data to zero, if there is any, and bumps the entry version.
void Attribute_zero(AttributeEntry* entry);

// Resizes an owned entry of a valid type to n elements: the first
// min(count, n) are kept, new ones are zero, n = 0 frees the data. The
// version moves unless n is the current count. If reallocation fails the
// entry is unchanged.
[[nodiscard]] int Attribute_resize(AttributeEntry* entry, uint64_t n);

// Replaces the stored name with a copy of `length` bytes of text; length 0
// removes it. Refuses a null entry, null text with a length, text holding a
// NUL, lengths of 2^32 or more, and a failed copy. No version changes.
int Attribute_set_name(AttributeEntry* entry, const char* text, uint64_t length);

// Reads element `index` into out, which is cleared first and gets valid = 1.
[[nodiscard]] int Attribute_get_value(const AttributeEntry* entry, uint64_t index, AttributeValue* out);

// Stores value (which must have the entry's type) at `index` and bumps the
// entry version.
[[nodiscard]] int Attribute_set_value(AttributeEntry* entry, uint64_t index, AttributeValue value);

// Hash of one entry, its name taken by hash; 0x243f6a8885a308d3 for null.
uint64_t Attribute_hash(const AttributeEntry* entry);

// Size of one element: 1, 8, 4, 8, 12 or 16 bytes for types 1 to 6, 1 for
// the code 12, else 4 per component (8 when components is 0).
uint64_t Attribute_element_size(uint32_t type, uint32_t components);

// 1 for types 1 to 6, 0 otherwise.
int Attribute_type_is_valid(uint32_t type);

}  // namespace brim
