// One entry's data: element types and sizes, zeroing and resizing, and
// reading and writing single elements as AttributeValue.
#include <algorithm>
#include <cstring>

#include "runtime/attributes/attributes_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Floats in each element of types kAttributeFloat2 .. kAttributeFloat4.
uint32_t FloatLanes(uint32_t type) { return type - kAttributeFloat2 + 2; }

}  // namespace

// A range test, so it relies on the valid types being numbered between kAttributeBool and
// kAttributeFloat4.
int Attribute_type_is_valid(uint32_t type) { return type >= kAttributeBool && type <= kAttributeFloat4; }

// Bytes per element. The named types have fixed sizes and ignore components, which is why the
// value accessors below can pass 0.
uint64_t Attribute_element_size(uint32_t type, uint32_t components) {
  switch (type) {
    case kAttributeBool: return 1;
    case kAttributeInt64: return 8;
    case kAttributeFloat: return 4;
    case kAttributeFloat2: return 8;
    case kAttributeFloat3: return 12;
    case kAttributeFloat4: return 16;
    case 12: return 1;
    // Other types take 4 bytes per component, or 8 when components is 0. Widening before the
    // multiplication keeps a large component count from wrapping at 32 bits.
    default: return components == 0 ? 8 : uint64_t{components} * 4;
  }
}

int Attribute_data_bytes(uint32_t type, uint32_t components, uint64_t count, uint64_t* bytes) {
  const uint64_t size = Attribute_element_size(type, components);
  // Dividing tests for overflow without causing it: with 12-byte elements, any count above
  // SIZE_MAX / 12 is refused and bytes is left unwritten.
  if (size != 0 && count > SIZE_MAX / size) return 0;
  *bytes = count * size;
  return 1;
}

void Attribute_zero(AttributeEntry* entry) {
  if (entry == nullptr) return;
  uint64_t bytes = 0;
  if (entry->data != nullptr && entry->count != 0 &&
      Attribute_data_bytes(entry->type, entry->components, entry->count, &bytes)) {
    std::memset(entry->data, 0, bytes);
  }
  // The version advances even when there was no data to clear.
  entry->version = Attribute_version_next(entry->version);
}

// Keeps the leading elements and zeroes added ones. Only an entry that owns its data may be
// resized, since the buffer is freed or reallocated here. An unchanged count succeeds without
// advancing the version.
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
    // This product cannot overflow: it is at most n * size, which was just checked. Growing a
    // kAttributeFloat3 entry from 2 to 5 elements keeps 24 of 60 bytes and zeroes the other 36.
    const uint64_t kept = entry->data == nullptr ? 0 : std::min(n, entry->count) * size;
    void* grown = Heap_realloc(entry->data, bytes);
    // The entry's fields are untouched up to here, so a failed allocation leaves its count and
    // version as they were.
    if (grown == nullptr) return 0;
    if (bytes > kept) std::memset(static_cast<unsigned char*>(grown) + kept, 0, bytes - kept);
    entry->data = grown;
    entry->count = n;
  }
  entry->version = Attribute_version_next(entry->version);
  return 1;
}

int Attribute_get_value(const AttributeEntry* entry, uint64_t index, AttributeValue* out) {
  if (entry == nullptr || out == nullptr || entry->data == nullptr || index >= entry->count) return 0;
  if (!Attribute_type_is_valid(entry->type)) return 0;
  const unsigned char* at =
      static_cast<const unsigned char*>(entry->data) + index * Attribute_element_size(entry->type, 0);
  // Clearing first means payload bytes the type does not use read as zero. On the failures above,
  // out is not written at all.
  std::memset(out, 0, sizeof(*out));
  out->type = static_cast<int32_t>(entry->type);
  out->valid = 1;
  out->domain = static_cast<int32_t>(entry->domain);
  switch (entry->type) {
    case kAttributeBool: out->payload.b = *at != 0 ? 1 : 0; break;
    case kAttributeInt64: std::memcpy(&out->payload.i, at, 8); break;
    case kAttributeFloat: {
      float f;
      std::memcpy(&f, at, 4);
      // A float travels in payload.d, and Attribute_set_value casts it back to float.
      out->payload.d = f;
      break;
    }
    // Copies just the lanes the type has, for example 3 floats for kAttributeFloat3.
    default: std::memcpy(out->payload.f, at, FloatLanes(entry->type) * sizeof(float)); break;
  }
  return 1;
}

int Attribute_set_value(AttributeEntry* entry, uint64_t index, AttributeValue value) {
  if (entry == nullptr || entry->data == nullptr || index >= entry->count) return 0;
  // The value's type must equal the entry's; nothing is converted, so an integer value is refused
  // by a float entry.
  if (!Attribute_type_is_valid(entry->type) || value.type != static_cast<int32_t>(entry->type)) return 0;
  unsigned char* at = static_cast<unsigned char*>(entry->data) + index * Attribute_element_size(entry->type, 0);
  switch (entry->type) {
    // Any nonzero input is stored as 1, so a bool element written here is 0 or 1.
    case kAttributeBool: *at = value.payload.b != 0 ? 1 : 0; break;
    case kAttributeInt64: std::memcpy(at, &value.payload.i, 8); break;
    case kAttributeFloat: {
      const float f = static_cast<float>(value.payload.d);
      std::memcpy(at, &f, 4);
      break;
    }
    default: std::memcpy(at, value.payload.f, FloatLanes(entry->type) * sizeof(float)); break;
  }
  entry->version = Attribute_version_next(entry->version);
  return 1;
}

}  // namespace brim
