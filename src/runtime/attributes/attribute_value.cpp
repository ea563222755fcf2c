// Reading and writing single elements as AttributeValue.
#include <cstring>

#include "runtime/attributes/attributes_internal.h"

namespace brim {

namespace {

// Floats in each element of types kAttributeFloat2 .. kAttributeFloat4.
uint32_t Float_lanes(uint32_t type) { return type - kAttributeFloat2 + 2; }

}  // namespace

int Attribute_get_value(const AttributeEntry* entry, uint64_t index, AttributeValue* out) {
  if (entry == nullptr || out == nullptr || entry->data == nullptr || index >= entry->count) return 0;
  if (!Attribute_type_is_valid(entry->type)) return 0;
  // Valid types have a fixed size, so 0 can stand for the components. Element 2 of a Float3 array
  // starts at byte 2 * 12 = 24.
  const unsigned char* at =
      static_cast<const unsigned char*>(entry->data) + index * Attribute_element_size(entry->type, 0);
  // Cleared only after the checks, so a refused read leaves out as it was.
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
      out->payload.d = f;
      break;
    }
    // The type check above leaves just the float vectors here: for type 5, 5 - 4 + 2 = 3 floats,
    // or 12 bytes.
    default: std::memcpy(out->payload.f, at, Float_lanes(entry->type) * sizeof(float)); break;
  }
  return 1;
}

int Attribute_set_value(AttributeEntry* entry, uint64_t index, AttributeValue value) {
  if (entry == nullptr || entry->data == nullptr || index >= entry->count) return 0;
  // Types must match exactly, with no conversion; the value's valid and domain fields are not
  // looked at.
  if (!Attribute_type_is_valid(entry->type) || value.type != static_cast<int32_t>(entry->type)) return 0;
  unsigned char* at = static_cast<unsigned char*>(entry->data) + index * Attribute_element_size(entry->type, 0);
  switch (entry->type) {
    case kAttributeBool: *at = value.payload.b != 0 ? 1 : 0; break;
    case kAttributeInt64: std::memcpy(at, &value.payload.i, 8); break;
    case kAttributeFloat: {
      // Narrowing rounds: a double 0.1 is stored as the nearest float and reads back slightly
      // different.
      const float f = static_cast<float>(value.payload.d);
      std::memcpy(at, &f, 4);
      break;
    }
    default: std::memcpy(at, value.payload.f, Float_lanes(entry->type) * sizeof(float)); break;
  }
  // Only the entry's version moves, so a table version alone does not reveal this write.
  entry->version = Attribute_version_next(entry->version);
  return 1;
}

}  // namespace brim
