// Authoring lights, materials, generic prims and what generic prims and
// meshes carry besides their geometry: applied schemas, typed attributes
// with defaults and samples, relationships and transform samples. Every
// text is copied during the call.
#include <cstring>

#include "usd/writer/writer.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {

namespace {

const char* const kInterpolations[] = {"vertex", "constant", "uniform", "faceVarying", "varying"};

// Returns the entry of the static table, not the caller's pointer, so a record may keep the result
// after the call. A null or unlisted text gives null.
const char* InterpolationToken(const char* text) {
  if (!text) return nullptr;
  for (const char* t : kInterpolations)
    if (std::strcmp(t, text) == 0) return t;
  return nullptr;
}

// Floats per element of value types 2 to 7.
constexpr uint64_t kFloatsPerElement[] = {0, 0, 1, 3, 3, 4, 3, 16};
// A single matrix is read as 16 floats whatever the descriptor's count says.
constexpr uint64_t kMatrixFloats = 16;

// Checks only the writer and the range of the handle; the kind of prim does not matter here.
bool PrimOk(const BrimUsdWriter* w, uint32_t prim) { return w && prim < w->prims.size(); }

std::string Text(const char* t) { return t ? std::string(t) : std::string(); }

// Finds or declares the attribute and converts the value; the record's
// type decides, so a value of another type is refused.
BrimUsdWriterAttribute* Declared(BrimUsdWriter* w, uint32_t prim, const BrimUsdAttributeDesc* desc) {
  // Must run before callers read desc: a null descriptor or name ends here, and their type
  // comparison relies on that.
  if (!PrimOk(w, prim) || !desc || !desc->name) return nullptr;
  BrimUsdWriterPrim& p = w->prims[prim];
  // An attribute that is already declared comes back unchanged, so uniform, interpolation and
  // element size stay as the first call set them.
  if (BrimUsdWriterAttribute* a = BrimUsdWriter_find_attribute(&p, desc->name)) return a;
  auto a = std::make_shared<BrimUsdWriterAttribute>();
  a->name = desc->name;
  a->value_type = desc->value_type;
  a->uniform = desc->uniform ? 1 : 0;
  a->interpolation = InterpolationToken(desc->interpolation);
  a->element_size = desc->element_size;
  p.attributes.push_back(a);
  // The prim's list shares ownership of the record, so this pointer stays good when the list
  // grows.
  return a.get();
}

}  // namespace

// The zero fill also nulls the texture path, so call this before setting fields; what follows are
// the defaults that are not zero.
void BrimUsdWriter_light_desc_init(BrimUsdLightDesc* d) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  d->color[0] = d->color[1] = d->color[2] = 1.0f;
  d->intensity = 1.0f;
  d->radius = 0.5f;
  d->width = d->height = 1.0f;
  d->length = 1.0f;
  d->angle = 0.53f;
  d->visible = 1;
  d->shadow = 1;
}

// Zeroing leaves every texture, name and parameter pointer null. The channel fields and the alpha
// cutoff need -1 because 0 is a value a caller could mean.
void BrimUsdWriter_material_desc_init(BrimUsdMaterialDesc* d) {
  if (!d) return;
  std::memset(d, 0, sizeof *d);
  d->base_color[0] = d->base_color[1] = d->base_color[2] = 0.8f;
  d->metallic_channel = -1;
  d->roughness = 0.5f;
  d->roughness_channel = -1;
  d->normal_scale = 1.0f;
  d->opacity = 1.0f;
  d->opacity_channel = -1;
  d->alpha_cutoff = -1.0f;
  d->occlusion_channel = -1;
}

// Attaches the prim first and stores the light record only once there is a handle, so a refused
// attach adds no light. Returns 0 on failure.
uint32_t BrimUsdWriter_add_light(BrimUsdWriter* writer, uint32_t parent, const char* name,
                                 const BrimUsdLightDesc* desc, const float* transform) {
  if (!writer || !desc) return 0;
  const uint32_t handle = BrimUsdWriter_attach_prim(writer, parent, kBrimUsdPrimLight, name, "Light", transform);
  if (!handle) return 0;
  auto light = std::make_shared<BrimUsdWriterLightRecord>();
  light->desc = *desc;
  // The struct copy took the caller's pointer along; it is cleared and the text is kept in the
  // record's own string.
  light->desc.texture_path = nullptr;
  light->texture_path = Text(desc->texture_path);
  BrimUsdWriterPrim& p = writer->prims[handle];
  p.visible = desc->visible ? 1 : 0;
  // The index is taken before the push, so it is the slot the record is about to fill: with two
  // lights stored, the payload is 2.
  p.payload = static_cast<int32_t>(writer->lights.size());
  writer->lights.push_back(std::move(light));
  return handle;
}

// Returns a handle that counts from 1, leaving 0 for failure or no material. Materials live in the
// writer's own list and get no prim here.
uint32_t BrimUsdWriter_add_material(BrimUsdWriter* writer, const BrimUsdMaterialDesc* desc) {
  if (!writer || !desc) return 0;
  auto m = std::make_shared<BrimUsdWriterMaterialRecord>();
  m->name = BrimUsdWriter_unique_name(&writer->material_names, desc->name, "Material");
  m->desc = *desc;
  // The order of this list fixes the meaning of each index in the record's textures; occlusion is
  // held apart from the six.
  const char* const textures[6] = {desc->base_color_texture, desc->metallic_texture, desc->roughness_texture,
                                   desc->normal_texture,     desc->emission_texture, desc->opacity_texture};
  for (int i = 0; i < 6; ++i) m->textures[i] = Text(textures[i]);
  m->occlusion_texture = Text(desc->occlusion_texture);
  if (desc->uv_set_name) m->uv_set_name = BrimUsdWriter_sanitize_name(desc->uv_set_name, "st");
  // Each caller pointer in the copied descriptor is nulled, since its text now lives in the record
  // and the original may vanish after the call.
  m->desc.name = nullptr;
  m->desc.base_color_texture = m->desc.metallic_texture = m->desc.roughness_texture = nullptr;
  m->desc.normal_texture = m->desc.emission_texture = m->desc.opacity_texture = nullptr;
  m->desc.occlusion_texture = nullptr;
  m->desc.uv_set_name = nullptr;
  m->desc.params = nullptr;
  // Parameters with an empty set mask count as not given, and has_params is left as it was
  // constructed.
  if (desc->params && desc->params->set_mask != 0) {
    m->has_params = 1;
    m->params = *desc->params;
    for (int s = 0; s < kBrimUsdMaterialSlots; ++s) {
      m->param_textures[s] = Text(desc->params->slots[s].texture);
      // The slot's path was copied to param_textures just above; the copied struct must not keep
      // the caller's pointer.
      m->params.slots[s].texture = nullptr;
    }
  }
  writer->materials.push_back(std::move(m));
  // Read after the push, so the first material gets handle 1.
  return static_cast<uint32_t>(writer->materials.size());
}

uint32_t BrimUsdWriter_add_prim(BrimUsdWriter* writer, uint32_t parent, const char* name, const char* type_name,
                                const float* transform) {
  if (!writer) return 0;
  const uint32_t handle = BrimUsdWriter_attach_prim(writer, parent, kBrimUsdPrimGeneric, name, "prim", transform);
  // A null type name is stored as empty text.
  if (handle) writer->prims[handle].type_name = Text(type_name);
  return handle;
}

// Names are kept in call order, and a name given twice is stored twice.
int BrimUsdWriter_add_api_schema(BrimUsdWriter* writer, uint32_t prim, const char* name) {
  if (!PrimOk(writer, prim) || !name) return 0;
  writer->prims[prim].api_schemas.emplace_back(name);
  return 1;
}

// Scans in declaration order and compares the full name. The prim keeps ownership of the result;
// null means the name is not declared yet.
BrimUsdWriterAttribute* BrimUsdWriter_find_attribute(BrimUsdWriterPrim* prim, const char* name) {
  for (const auto& a : prim->attributes)
    if (a->name == name) return a.get();
  return nullptr;
}

// Copies the caller's data into the one list that fits the type: ints for 1, tokens for 9, floats
// for the rest. On refusal out is left empty, as it is reset first.
bool BrimUsdWriter_convert_attribute_value(const BrimUsdAttributeDesc& d, AttributeValue* out) {
  *out = AttributeValue{};
  // Null data is fine for an empty array, so only a null with a count is refused.
  if (!d.data && d.count != 0) return false;
  if (d.value_type < 1 || d.value_type > 9) return false;
  // A single matrix has no empty form: its 16 floats are read even when count is 0.
  if (d.value_type == 8 && !d.data) return false;
  switch (d.value_type) {
    case 1: {
      const auto* v = static_cast<const int32_t*>(d.data);
      // With a count of 0 the pointer may be null, so no range is built from it.
      if (d.count) out->ints.assign(v, v + d.count);
      return true;
    }
    case 8: {
      const auto* v = static_cast<const float*>(d.data);
      out->floats.assign(v, v + kMatrixFloats);
      return true;
    }
    case 9: {
      const auto* v = static_cast<const char* const*>(d.data);
      out->tokens.reserve(d.count);
      // A null entry becomes an empty token, which keeps the later entries at their index.
      for (uint64_t i = 0; i < d.count; ++i) out->tokens.push_back(Text(v[i]));
      return true;
    }
    default: {
      const auto* v = static_cast<const float*>(d.data);
      // Types 1, 8 and 9 are handled above, so the index here is 2 to 7. Two quaternions (type 5)
      // give 2 * 4 = 8 floats.
      const uint64_t n = d.count * kFloatsPerElement[d.value_type];
      if (n) out->floats.assign(v, v + n);
      return true;
    }
  }
}

// Replaces the default value and leaves the samples alone. The type must match the one the
// attribute was declared with.
int BrimUsdWriter_set_attribute(BrimUsdWriter* writer, uint32_t prim, const BrimUsdAttributeDesc* desc) {
  BrimUsdWriterAttribute* a = Declared(writer, prim, desc);
  if (!a || desc->value_type != a->value_type) return 0;
  AttributeValue value;
  // The old default goes before the conversion, so a refused value leaves the attribute with no
  // default rather than the previous one.
  a->has_default = 0;
  a->default_value = AttributeValue{};
  if (!BrimUsdWriter_convert_attribute_value(*desc, &value)) return 0;
  a->default_value = std::move(value);
  a->has_default = 1;
  return 1;
}

// Converts into a local sample first, so a refused value adds nothing to the list. Samples stay in
// call order; neither sorting nor merging of equal times happens here.
int BrimUsdWriter_set_attribute_sample(BrimUsdWriter* writer, uint32_t prim, const BrimUsdAttributeDesc* desc,
                                       double time) {
  BrimUsdWriterAttribute* a = Declared(writer, prim, desc);
  if (!a || desc->value_type != a->value_type) return 0;
  AttributeSample s;
  s.time = time;
  if (!BrimUsdWriter_convert_attribute_value(*desc, &s.value)) return 0;
  a->samples.push_back(std::move(s));
  return 1;
}

// Each call appends a new relationship, even under a name used before. A count of 0 is allowed and
// gives one without targets.
int BrimUsdWriter_add_relationship(BrimUsdWriter* writer, uint32_t prim, const char* name, const uint32_t* targets,
                                   uint64_t count) {
  if (!PrimOk(writer, prim) || !name) return 0;
  if (count != 0 && !targets) return 0;
  BrimUsdWriterRelationship& r = writer->prims[prim].relationships.emplace_back();
  r.name = name;
  if (count) r.targets.assign(targets, targets + count);
  return 1;
}

// Copies as many bytes as the record's matrix holds, so the caller must supply a full one. Samples
// are appended in call order.
int BrimUsdWriter_add_xform_sample(BrimUsdWriter* writer, uint32_t prim, double time, const float* matrix) {
  if (!PrimOk(writer, prim) || !matrix) return 0;
  BrimUsdWriterTransformSample& s = writer->prims[prim].transform_samples.emplace_back();
  s.time = time;
  std::memcpy(s.matrix, matrix, sizeof s.matrix);
  return 1;
}

// Stores the three numbers as given, with no check that start lies before end.
void BrimUsdWriter_set_time_range(BrimUsdWriter* writer, double time_codes_per_second, double start, double end) {
  if (!writer) return;
  writer->time_codes_per_second = time_codes_per_second;
  writer->start_time_code = start;
  writer->end_time_code = end;
}

}  // namespace brim_usdw
