// Attribute values at the build's time code: scalars, colours, tokens,
// float and integer arrays (borrowed from the stage when their layout
// allows), and primvar views with their interpolation.
#include <cstring>

#include "usd/crate_values/crate_values.h"
#include "usd/world/world.h"

namespace brim {

namespace {

// Floats of stack room for one converted value. It also caps BrimUsdWorld_read_floats, which
// refuses a larger n.
constexpr uint64_t kScalarScratch = 16;
constexpr const char kPrimvarsPrefix[] = "primvars:";

// Folds three cases into "no value": name 0, a read that does not return exactly 1, and a blocked
// value. The readers below can then fall back on their callers' defaults.
bool resolve(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, BrimUsdValue* value) {
  return name != 0 &&
         BrimUsdStage_read_attribute(context->stage, prim, name, context->time_code, 0, value) == 1 &&
         !(value->flags & kBrimUsdValueFlagBlocked);
}

// Whether the elements are packed floats, so that the data pointer can be read as const float*
// without conversion.
bool is_float_typed(uint32_t type) {
  return type == kBrimUsdTypeFloat || type == kBrimUsdTypeQuatf || type == kBrimUsdTypeVec2f ||
         type == kBrimUsdTypeVec3f || type == kBrimUsdTypeVec4f;
}

// Arrays interpolated between samples live in the reading thread's ring of
// a few buffers, which later reads on that thread overwrite; a scalar lives
// in the value record itself, which the caller's record may outlive.
bool borrowable(const BrimUsdValue* value) {
  return (value->flags & kBrimUsdValueFlagArray) &&
         !(value->flags & (kBrimUsdValueFlagUnaligned | kBrimUsdValueFlagInterpolated));
}

}  // namespace

// Unlike resolve, this passes name 0 on to the stage. The record may be filled even when the
// result is false, as for a blocked value, so use it only after true.
bool BrimUsdWorld_has_value(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, BrimUsdValue* value) {
  return BrimUsdStage_read_attribute(context->stage, prim, name, context->time_code, 0, value) == 1 &&
         !(value->flags & kBrimUsdValueFlagBlocked);
}

bool BrimUsdWorld_read_float(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, float* out) {
  BrimUsdValue v;
  // Arrays are not refused here, unlike in BrimUsdWorld_read_floats; out takes the first
  // component. An empty value leaves out untouched.
  if (!resolve(context, prim, name, &v) || v.count == 0) return false;
  if (v.value_type == kBrimUsdTypeBool) {
    *out = static_cast<const uint8_t*>(v.data)[0] ? 1.0f : 0.0f;
    return true;
  }
  float scratch[kScalarScratch];
  if (BrimUsdValue_to_floats(&v, scratch, kScalarScratch) == 0) return false;
  *out = scratch[0];
  return true;
}

bool BrimUsdWorld_read_floats(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, float* out,
                              uint32_t n) {
  BrimUsdValue v;
  if (!resolve(context, prim, name, &v) || (v.flags & kBrimUsdValueFlagArray)) return false;
  float scratch[kScalarScratch];
  const uint64_t got = BrimUsdValue_to_floats(&v, scratch, kScalarScratch);
  // A wider value is accepted and cut: four components read with n = 3 give the first three.
  // Testing n against the scratch size keeps the copy below inside the buffer.
  if (n > kScalarScratch || got < n) return false;
  std::memcpy(out, scratch, n * sizeof(float));
  return true;
}

uint32_t BrimUsdWorld_read_token(const BrimUsdWorldContext* context, int32_t prim, uint32_t name) {
  BrimUsdValue v;
  if (!resolve(context, prim, name, &v) || (v.flags & kBrimUsdValueFlagArray) || v.count == 0) return 0;
  // Only these two types are read as a 32-bit token id. 0 stands for "none" in every failing case.
  if (v.value_type != kBrimUsdTypeString && v.value_type != kBrimUsdTypeToken) return 0;
  uint32_t token = 0;
  std::memcpy(&token, v.data, sizeof token);
  return token;
}

// On success out points either into the value's own data or into scratch, so both must stay alive
// and unchanged while it is used. The count is in elements, not floats.
bool BrimUsdWorld_read_float_array(const BrimUsdValue* value, std::vector<float>* scratch, const float** out,
                                   uint64_t* element_count, uint32_t* component_count) {
  const uint32_t components = BrimUsdValueType_components(value->value_type);
  if (components == 0) return false;
  *component_count = components;
  *element_count = value->count;
  if (is_float_typed(value->value_type) && borrowable(value)) {
    *out = static_cast<const float*>(value->data);
    return true;
  }
  // Five Vec3f elements need 15 floats. An empty value skips the conversion and succeeds with a
  // count of 0, so callers must check the count before reading out.
  const uint64_t n = value->count * components;
  scratch->assign(size_t(n), 0.0f);
  if (value->count != 0 && BrimUsdValue_to_floats(value, scratch->data(), n) != n) return false;
  *out = scratch->data();
  return true;
}

// Same borrowing contract as BrimUsdWorld_read_float_array: out may point into the value or into
// scratch.
bool BrimUsdWorld_read_int_array(const BrimUsdValue* value, std::vector<int32_t>* scratch, const int32_t** out,
                                 uint64_t* element_count) {
  *element_count = value->count;
  if (value->value_type == kBrimUsdTypeInt && borrowable(value)) {
    *out = static_cast<const int32_t*>(value->data);
    return true;
  }
  scratch->assign(size_t(value->count), 0);
  if (value->count != 0 && BrimUsdValue_to_ints(value, scratch->data(), value->count) != value->count) return false;
  *out = scratch->data();
  return true;
}

// The view owns none of its arrays: values lie in the stage's data or in scratch, indices in the
// stage's data or in the mesh. Primvars in use together therefore need separate scratch vectors.
// The mesh's head counts must be filled in first, since they may decide the interpolation.
bool BrimUsdWorld_read_primvar(const BrimUsdWorldContext* context, BrimUsdMeshWork* mesh, int32_t prim,
                               uint32_t name, uint32_t default_interpolation, std::vector<float>* scratch,
                               BrimUsdPrimvarView* out) {
  if (name == 0) return false;
  BrimUsdPrimvar pv{};
  if (BrimUsdStage_read_primvar(context->stage, prim, name, context->time_code, 0, &pv) != 1) return false;
  const BrimUsdValue& value = pv.value;
  if (value.flags & kBrimUsdValueFlagBlocked) return false;
  if (!(value.flags & kBrimUsdValueFlagArray) && value.count < 2 && BrimUsdValueType_components(value.value_type) == 0)
    return false;
  BrimUsdPrimvarView view{};
  uint64_t elements = 0;
  if (!BrimUsdWorld_read_float_array(&value, scratch, &view.values, &elements, &view.component_count) ||
      elements == 0)
    return false;
  view.element_count = uint32_t(elements);
  const char* text = BrimUsdStage_token_text(context->stage, name);
  // sizeof counts the closing zero, hence the - 1. "primvars:st" becomes "st", and a name without
  // the prefix is kept whole.
  if (text && std::strncmp(text, kPrimvarsPrefix, sizeof kPrimvarsPrefix - 1) == 0) text += sizeof kPrimvarsPrefix - 1;
  view.name = text ? text : "";
  const BrimUsdValue& idx = pv.indices;
  if (idx.value_type != 0 && !(idx.flags & kBrimUsdValueFlagBlocked) && idx.count > 0) {
    // Converted indices are stored with the mesh so they outlast this call. The new entry stays
    // empty when the stage's array is borrowed.
    mesh->index_arrays.emplace_back();
    uint64_t count = 0;
    const int32_t* indices = nullptr;
    if (BrimUsdWorld_read_int_array(&idx, &mesh->index_arrays.back(), &indices, &count)) {
      view.indices = indices;
      view.index_count = uint32_t(count);
    }
  }
  const BrimUsdWorldTokens& tk = context->tokens;
  const uint32_t interp = pv.interpolation;
  // The nonzero test keeps an unset interpolation from matching a token id that is itself 0.
  if (interp != 0 && interp == tk.constant) {
    view.interpolation = kBrimUsdInterpConstant;
  } else if (interp != 0 && interp == tk.uniform) {
    view.interpolation = kBrimUsdInterpUniform;
  } else if (interp != 0 && (interp == tk.vertex || interp == tk.varying)) {
    // Varying is treated as vertex.
    view.interpolation = kBrimUsdInterpVertex;
  } else if (interp != 0 && interp == tk.faceVarying) {
    view.interpolation = kBrimUsdInterpFaceVarying;
  } else {
    // With no recognised interpolation, the number of values addressed decides. On a cube with 8
    // points, 24 face corners and 6 faces, 24 gives face-varying and 6 gives uniform. Order
    // settles ties: a tetrahedron has 4 points and 4 faces, so 4 gives vertex. A single value
    // takes the caller's default.
    const uint64_t n = view.indices ? view.index_count : view.element_count;
    const BrimUsdMeshRecord& h = mesh->head;
    if (n > 1 && n == h.point_count) view.interpolation = kBrimUsdInterpVertex;
    else if (n > 1 && n == h.face_vertex_index_count) view.interpolation = kBrimUsdInterpFaceVarying;
    else if (n > 1 && n == h.face_count) view.interpolation = kBrimUsdInterpUniform;
    else view.interpolation = default_interpolation;
  }
  *out = view;
  return true;
}

}  // namespace brim
