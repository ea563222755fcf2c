// The in-memory layer: prim records, their properties and relationships, and
// the pool of array views with the element readers the serialisers share.
#include <cmath>
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/writer/writer_layer.h"

namespace brim_usdw {

namespace {

// Initial bucket count for the table of cached arrays; it still grows as entries are added.
constexpr size_t kCachedArrayBuckets = 8;

// When this is false the stored floats are already the final values, which is what allows the
// readers below to copy raw bytes.
bool TransformActive(const ArraySource& a) {
  return a.transform_mode != 0 && a.transform && !a.transform->identity;
}

// Hides the element type behind a const void pointer, so one owner field serves every kind of
// buffer. The shared pointer still remembers the vector type and destroys it correctly.
template <class T>
std::shared_ptr<const void> Own(std::vector<T>&& list) {
  return std::make_shared<const std::vector<T>>(std::move(list));
}

}  // namespace

// Puts the pseudo-root at index 0. Real prims therefore start at 1, and other code can treat index
// 0 as "not a prim".
Layer::Layer() {
  PrimSpec root;
  root.path = "/";
  prims.push_back(std::move(root));
  cached_arrays.max_load_factor(1.0f);
  cached_arrays.rehash(kCachedArrayBuckets);
}

// Appends the record and links it into its parent, so children keep the order in which they were
// added. Names are not checked for duplicates here; a caller that makes up a name has to test it
// first. The parent index must already exist.
int32_t Layer::add_prim_spec(int32_t parent, std::string_view name, const char* type_name, uint8_t specifier) {
  const auto index = static_cast<int32_t>(prims.size());
  PrimSpec prim;
  prim.name = name;
  prim.parent = parent;
  prim.specifier = specifier;
  if (type_name) prim.type_name = type_name;
  // The pseudo-root's path already ends in a slash, so it is special-cased to avoid "//". "World"
  // under index 0 becomes "/World", and "Chair" under that becomes "/World/Chair".
  prim.path = parent == 0 ? "/" : prims[static_cast<size_t>(parent)].path + "/";
  prim.path += name;
  prims.push_back(std::move(prim));
  prims[static_cast<size_t>(parent)].children.push_back(index);
  return index;
}

// Stores the view, not the elements. The memory behind its pointers must stay alive until the
// layer is encoded, either through the owner field or by the caller's care. The index returned is
// what array properties carry.
int32_t Layer::add_array(const ArraySource& source) {
  arrays.push_back(source);
  return static_cast<int32_t>(arrays.size() - 1);
}

// Each component has its own pointer and stride, so separate x, y and z streams fit as well as
// interleaved vertices. The transform is kept as a pointer and applied only when elements are
// read, so it too must outlive the encoding.
int32_t Layer::add_component_array(const ComponentView& view, uint8_t element_type, uint8_t transform_mode,
                                   const AxisTransform* transform) {
  ArraySource a;
  a.element_type = element_type;
  a.storage = ArrayStorage::Components;
  a.components = view.components;
  a.element_size = static_cast<uint8_t>(view.components * 4);
  a.count = view.count;
  for (int c = 0; c < 4; ++c) {
    a.pointers[c] = view.pointers[c];
    a.strides[c] = view.strides[c];
  }
  a.transform_mode = transform_mode;
  a.transform = transform;
  a.owner = view.owner;
  return add_array(a);
}

int32_t Layer::add_packed_array(uint8_t element_type, uint8_t element_size, std::shared_ptr<const void> buffer,
                                uint64_t count) {
  ArraySource a;
  a.element_type = element_type;
  a.storage = ArrayStorage::Packed;
  a.components = 1;
  a.element_size = element_size;
  a.count = count;
  // Read before the buffer is moved into the owner below; afterwards the local pointer would be
  // empty.
  a.pointers[0] = buffer.get();
  a.strides[0] = element_size;
  a.owner = std::move(buffer);
  return add_array(a);
}

// The integers are viewed in place. If owner is empty, keeping them alive is up to the caller.
int32_t Layer::add_int_span_array(const int32_t* data, uint64_t count, std::shared_ptr<const void> owner) {
  ArraySource a;
  a.element_type = 3;
  a.storage = ArrayStorage::Ints;
  a.components = 1;
  a.element_size = 4;
  a.count = count;
  a.pointers[0] = data;
  a.strides[0] = 4;
  a.owner = std::move(owner);
  return add_array(a);
}

// Takes over the vector and views it as interleaved elements. With three components the pointers
// are base, base + 1 and base + 2, each with a stride of 12 bytes, a layout that
// BrimUsdWriter_copy_array_range copies in one block. components must be between 1 and 4, the
// number of pointer slots.
int32_t Layer::add_float_array(std::vector<float> floats, uint8_t components, uint8_t element_type) {
  ArraySource a;
  a.element_type = element_type;
  a.storage = ArrayStorage::Components;
  a.components = components;
  a.element_size = static_cast<uint8_t>(components * 4);
  // Integer division drops an incomplete last element: 7 floats with 3 components give 2 elements.
  a.count = floats.size() / components;
  const float* base = floats.data();
  for (int c = 0; c < components; ++c) {
    a.pointers[c] = base + c;
    a.strides[c] = components * 4u;
  }
  a.owner = Own(std::move(floats));  // the vector's block does not move
  return add_array(a);
}

int32_t Layer::add_int_array(std::vector<int32_t> ints) {
  // Pointer and size are taken before the call, because the order in which arguments are evaluated
  // is not fixed and the move could empty the vector first.
  const int32_t* data = ints.data();
  const uint64_t count = ints.size();
  return add_int_span_array(data, count, Own(std::move(ints)));
}

// Converts each group of four floats to four 16-bit halves, 8 bytes per element, in the order
// given. Floats left over after the last full group are ignored.
int32_t Layer::add_quath_array(const std::vector<float>& floats) {
  const uint64_t count = floats.size() / 4;
  std::vector<uint16_t> halves(count * 4);
  for (uint64_t i = 0; i < count * 4; ++i) halves[i] = brim::BrimUsdCrate_float_to_half(floats[i]);
  ArraySource a;
  a.element_type = 18;
  a.storage = ArrayStorage::Packed;
  a.components = 4;
  a.element_size = 8;
  a.count = count;
  a.pointers[0] = halves.data();
  a.strides[0] = 8;
  a.owner = Own(std::move(halves));
  return add_array(a);
}

// ------------------------------------------------------------ prim records

Property& PrimSpec::add_property(std::string_view name, const char* type_name) {
  // No check for an existing property of that name is made, so callers must avoid duplicates;
  // Duplicates in the lowering does this for caller attributes. The returned record is meant to be
  // filled in before another one is added.
  Property& p = properties.emplace_back();
  p.name = name;
  p.type_name = type_name;
  return p;
}

// Leaves the value unset. The property then has just a name and type until the caller assigns a
// value or time samples.
Property& PrimSpec::add_declaration(std::string_view name, const char* type_name) {
  return add_property(name, type_name);
}

Property& PrimSpec::add_connection(std::string_view name, const char* type_name, std::string_view target) {
  Property& p = add_property(name, type_name);
  p.connections.emplace_back(target);
  return p;
}

// The array argument is an index returned by add_array on the layer that owns this prim; an index
// from another layer would name different data.
Property& PrimSpec::add_array_property(std::string_view name, const char* type_name, int32_t array, bool uniform) {
  Property& p = add_property(name, type_name);
  p.uniform = uniform;
  p.value.kind = ValueKind::Array;
  p.value.array = array;
  return p;
}

Property& PrimSpec::add_asset_property(std::string_view name, std::string_view path) {
  Property& p = add_property(name, "asset");
  p.value.kind = ValueKind::Asset;
  p.value.text = path;
  return p;
}

Property& PrimSpec::add_bool_property(std::string_view name, bool value, bool uniform) {
  Property& p = add_property(name, "bool");
  p.uniform = uniform;
  p.value.kind = ValueKind::Bool;
  p.value.numbers[0] = value ? 1.0 : 0.0;
  return p;
}

Property& PrimSpec::add_float_property(std::string_view name, float value, const char* type_name) {
  Property& p = add_property(name, type_name);
  p.value.kind = ValueKind::Float;
  p.value.numbers[0] = value;
  return p;
}

Property& PrimSpec::add_int_property(std::string_view name, int32_t value) {
  Property& p = add_property(name, "int");
  p.value.kind = ValueKind::Int;
  // Scalar kinds share the numbers array of doubles, and a double holds every 32-bit integer
  // exactly.
  p.value.numbers[0] = value;
  return p;
}

Property& PrimSpec::add_matrix_property(std::string_view name, const double* m16) {
  Property& p = add_property(name, "matrix4d");
  p.value.kind = ValueKind::Tuple;
  p.value.tuple_type = 15;
  p.value.tuple_count = 16;
  std::memcpy(p.value.numbers, m16, 16 * sizeof(double));
  return p;
}

Property& PrimSpec::add_string_property(std::string_view name, std::string_view text) {
  Property& p = add_property(name, "string");
  p.value.kind = ValueKind::String;
  p.value.text = text;
  return p;
}

Property& PrimSpec::add_token_property(std::string_view name, std::string_view text, bool uniform) {
  Property& p = add_property(name, "token");
  p.uniform = uniform;
  p.value.kind = ValueKind::Token;
  p.value.text = text;
  return p;
}

Property& PrimSpec::add_token_list_property(std::string_view name, std::vector<std::string> list, bool uniform) {
  Property& p = add_property(name, "token[]");
  p.uniform = uniform;
  p.value.kind = ValueKind::TokenList;
  p.value.text_list = std::move(list);
  return p;
}

Property& PrimSpec::add_tuple_property(std::string_view name, const char* type_name, uint8_t tuple_type,
                                       const float* values, uint8_t count) {
  Property& p = add_property(name, type_name);
  p.value.kind = ValueKind::Tuple;
  p.value.tuple_type = tuple_type;
  // The numbers array has 16 slots, so a larger count is cut: 20 becomes 16. The caller must
  // supply at least as many values as are kept.
  p.value.tuple_count = count > 16 ? 16 : count;
  for (int i = 0; i < p.value.tuple_count; ++i) p.value.numbers[i] = values[i];
  return p;
}

// Writes both the matrix and the order list, since USD ignores a transform op that xformOpOrder
// does not name. It always adds new properties, so it may run only once per prim.
void PrimSpec::set_transform(const double* m16) {
  add_matrix_property("xformOp:transform", m16);
  add_token_list_property("xformOpOrder", {"xformOp:transform"}, true);
}

// Keeps one record per name and appends to it in call order: "/A" and then "/B" under one name
// give a single relationship with both targets.
void PrimSpec::add_relationship_target(std::string_view name, std::string_view target) {
  for (Relationship& r : relationships) {
    if (r.name == name) {
      r.targets.emplace_back(target);
      return;
    }
  }
  Relationship& r = relationships.emplace_back();
  r.name = name;
  // An empty target on a new name creates the relationship with an empty target list.
  if (!target.empty()) r.targets.emplace_back(target);
}

// ------------------------------------------------------------ element readers

void BrimUsdWriter_fetch_components(const ArraySource& a, uint64_t i, float* out) {
  for (int c = 0; c < a.components; ++c) {
    // The address is computed in bytes and read with memcpy, so a stride that leaves floats
    // unaligned is no problem.
    const auto* p = static_cast<const uint8_t*>(a.pointers[c]) + i * a.strides[c];
    std::memcpy(&out[c], p, sizeof(float));
  }
  // The matrix is 3 by 3, so elements with fewer than three components pass through unchanged; a
  // fourth component is never touched.
  if (a.components < 3 || !TransformActive(a)) return;
  const float* m = a.transform->m;
  const float x = out[0], y = out[1], z = out[2];
  // Mode 4 uses absolute matrix entries and no scale, so axes are swapped but non-negative input
  // cannot turn negative. Going from Y up to Z up, (1, 2, 3) becomes (1, 3, 2), where the plain
  // rotation gives (1, -3, 2).
  if (a.transform_mode == 4) {
    out[0] = std::fabs(m[0]) * x + std::fabs(m[1]) * y + std::fabs(m[2]) * z;
    out[1] = std::fabs(m[3]) * x + std::fabs(m[4]) * y + std::fabs(m[5]) * z;
    out[2] = std::fabs(m[6]) * x + std::fabs(m[7]) * y + std::fabs(m[8]) * z;
    return;
  }
  out[0] = m[0] * x + m[1] * y + m[2] * z;
  out[1] = m[3] * x + m[4] * y + m[5] * z;
  out[2] = m[6] * x + m[7] * y + m[8] * z;
  // Only modes 1 and 3 also apply the unit scale; the remaining modes that reach this point rotate
  // and keep their length.
  if (a.transform_mode == 1 || a.transform_mode == 3) {
    const float s = a.transform->scale;
    out[0] *= s;
    out[1] *= s;
    out[2] *= s;
  }
}

// Writes elements first up to but not including last to the start of dest, which must have room
// for all of them. Any subrange can be read on its own, so callers may split an array into chunks.
// The cases run from a plain block copy down to element-by-element conversion.
void BrimUsdWriter_copy_array_range(const ArraySource& a, uint64_t first, uint64_t last, void* dest) {
  // Also protects the unsigned subtraction below, which would wrap to a huge count.
  if (last <= first) return;
  const uint64_t n = last - first;
  auto* out = static_cast<uint8_t*>(dest);
  const auto* base = static_cast<const uint8_t*>(a.pointers[0]);
  if (a.storage == ArrayStorage::Packed) {
    std::memcpy(out, base + first * a.element_size, n * a.element_size);
    return;
  }
  if (a.storage == ArrayStorage::Ints) {
    if (a.strides[0] == 4) {
      std::memcpy(out, base + first * 4, n * 4);
    } else {
      for (uint64_t i = 0; i < n; ++i) std::memcpy(out + i * 4, base + (first + i) * a.strides[0], 4);
    }
    return;
  }
  const bool active = TransformActive(a);
  bool interleaved = true;
  for (int c = 0; c < a.components; ++c) {
    // Tightly packed means that each stride equals the element size and the pointers lie 4 bytes
    // apart. Three floats with stride 12 pass; the same floats inside a 32-byte vertex do not and
    // are gathered one by one.
    interleaved = interleaved && a.strides[c] == a.element_size &&
                  static_cast<const uint8_t*>(a.pointers[c]) == base + 4 * c;
  }
  if (interleaved && !active) {
    std::memcpy(out, base + first * a.element_size, n * a.element_size);
    return;
  }
  if (a.components == 3 && !active) {
    for (uint64_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c)
        std::memcpy(out + i * 12 + c * 4, static_cast<const uint8_t*>(a.pointers[c]) + (first + i) * a.strides[c], 4);
    return;
  }
  // Room for the largest element, four floats. This loop handles active transforms and scattered
  // elements that do not have three components.
  float v[4];
  for (uint64_t i = 0; i < n; ++i) {
    BrimUsdWriter_fetch_components(a, first + i, v);
    std::memcpy(out + i * a.components * 4, v, a.components * 4u);
  }
}

}  // namespace brim_usdw
