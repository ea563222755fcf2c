// Typed attribute values of lowered prims: the caller's numbers become pool
// arrays (packed in the crate layout for quaternions, halves and matrices),
// a matrix tuple or a token list. They skip the axis conversion: attributes
// are written in the caller's axes and units.
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

constexpr uint8_t kQuatfSize = 16;
constexpr uint8_t kVec3hSize = 6;
constexpr uint8_t kMatrix4dSize = 128;

// A packed array reads from its owner's pointer: the owner aliases the
// list's elements.
template <class T>
std::shared_ptr<const void> OwnElements(std::vector<T>&& list) {
  auto held = std::make_shared<const std::vector<T>>(std::move(list));
  const void* data = held->data();
  return std::shared_ptr<const void>(std::move(held), data);
}

Value ArrayValue(int32_t index) {
  Value v;
  v.kind = ValueKind::Array;
  v.array = index;
  return v;
}

}  // namespace

const char* BrimUsdWriter_attribute_type_name(uint32_t value_type) {
  static const char* const kNames[] = {"float[]", "int[]",      "float[]",   "float3[]",  "vector3f[]",
                                       "quatf[]", "half3[]",    "matrix4d[]", "matrix4d", "token[]"};
  return value_type >= 1 && value_type <= 9 ? kNames[value_type] : "float[]";
}

Value BrimUsdWriter_lower_attribute_value(Layer* layer, const BrimUsdWriterAttribute& a, const AttributeValue& v) {
  switch (a.value_type) {
    case 1: return ArrayValue(layer->add_int_array(v.ints));
    case 2: return ArrayValue(layer->add_float_array(v.floats, 1, 8));
    case 3:
    case 4: return ArrayValue(layer->add_float_array(v.floats, 3, 24));
    case 5: {
      // (x, y, z, w) is already the crate's order of a quaternion.
      const uint64_t n = v.floats.size() / 4;
      std::vector<float> packed(v.floats.begin(), v.floats.begin() + static_cast<ptrdiff_t>(n * 4));
      return ArrayValue(layer->add_packed_array(17, kQuatfSize, OwnElements(std::move(packed)), n));
    }
    case 6: {
      const uint64_t n = v.floats.size() / 3;
      std::vector<uint16_t> halves(n * 3);
      for (uint64_t i = 0; i < n * 3; ++i) halves[i] = brim::BrimUsdCrate_float_to_half(v.floats[i]);
      return ArrayValue(layer->add_packed_array(25, kVec3hSize, OwnElements(std::move(halves)), n));
    }
    case 7: {
      const uint64_t n = v.floats.size() / 16;
      std::vector<double> doubles(v.floats.begin(), v.floats.begin() + static_cast<ptrdiff_t>(n * 16));
      return ArrayValue(layer->add_packed_array(15, kMatrix4dSize, OwnElements(std::move(doubles)), n));
    }
    case 8: {
      Value t;
      t.kind = ValueKind::Tuple;
      t.tuple_type = 15;
      t.tuple_count = 16;
      const size_t n = v.floats.size() < 16 ? v.floats.size() : 16;
      for (size_t i = 0; i < n; ++i) t.numbers[i] = v.floats[i];
      return t;
    }
    case 9: {
      Value t;
      t.kind = ValueKind::TokenList;
      t.text_list = v.tokens;
      return t;
    }
    default: return Value{};
  }
}

}  // namespace brim_usdw
