// Images, material entries, texture references and material extensions.
#include <cctype>
#include <cmath>
#include <cstring>

#include "geometry/material/material_params.h"
#include "io/export/gltf_materials/gltf_materials.h"
#include "io/export/support/support.h"
#include "runtime/fileio/fileio.h"

namespace brim {

namespace {

std::string F(float x) {
  char b[kObjectsIOFloatTextBytes];
  return std::string(b, ObjectsIO_format_float(b, x));
}

// Reads one component of a parameter. The local array has room for three floats, so i must be
// below 3; scalar parameters use component 0.
float Value(const MaterialParams* p, uint32_t slot, uint32_t i = 0) {
  float v[3];
  MaterialParams_get(p, static_cast<int32_t>(slot), v);
  return v[i];
}

bool Is_set(const MaterialParams* p, uint32_t slot) { return MaterialParams_is_set(p, static_cast<int32_t>(slot)) != 0; }

// Gives the slot only if its bit is set in texture_mask and it has a path, and null otherwise,
// also for null parameters. slot must be below 64 for the shift to be defined.
const MaterialSlot* Texture_slot(const MaterialParams* p, uint32_t slot) {
  if (!p || !(p->texture_mask & (uint64_t{1} << slot)) || !p->slots[slot].texture_path) return nullptr;
  return &p->slots[slot];
}

// Lets a slot's transform apply only when the slot names the same file as the material's own
// texture field. With different paths the result is null and Texture_info writes no transform.
const MaterialSlot* Texture_slot_if_path(const MaterialParams* p, uint32_t slot, const std::string& path) {
  const MaterialSlot* s = Texture_slot(p, slot);
  return s && path == s->texture_path ? s : nullptr;
}

std::string Uri_of(const GltfMaterialState* state, const std::string& path) {
  std::string relative = ObjectsIO_relative_texture_path(state->directory, path);
#if defined(_WIN32)
  // A uri separates its segments with '/' only.
  for (char& c : relative) c = c == '\\' ? '/' : c;
#endif
  return ObjectsIO_gltf_uri_encode(relative);
}

// {"index":i<extra>[,"extensions":{"KHR_texture_transform":{...}}]}
std::string Texture_info(GltfMaterialState* state, int32_t image, const MaterialSlot* transform,
                         const std::string& extra) {
  std::string t = "{\"index\":" + std::to_string(image) + extra;
  if (transform && !ObjectsIO_texture_transform_is_identity(transform)) {
    float su = transform->texture_scale[0], sv = transform->texture_scale[1];
    // A scale of zero on both axes is taken as not set and becomes 1. A zero on just one axis is
    // kept.
    if (su == 0.0f && sv == 0.0f) su = sv = 1.0f;
    // The slot's rotation is in degrees and glTF wants radians: 90 becomes about 1.5708.
    t += ",\"extensions\":{\"KHR_texture_transform\":{\"offset\":[" + F(transform->texture_offset[0]) + "," +
         F(transform->texture_offset[1]) + "],\"rotation\":" + F(transform->texture_rotation * 0.017453292f) +
         ",\"scale\":[" + F(su) + "," + F(sv) + "]}}";
    state->texture_transform = true;
  }
  return t + "}";
}

// Entries 0 to 3 hold the material's own textures, so a parameter slot's image sits at 4 + slot.
// The result starts with a comma and can be chained onto a body; it is empty when the slot has no
// registered image.
std::string Slot_texture(GltfMaterialState* state, const MaterialParams* p, const GltfMaterialImages& images,
                         const char* key, uint32_t slot, const std::string& extra = std::string()) {
  const int32_t image = images.entry[4 + slot];
  if (image < 0) return std::string();
  return ",\"" + std::string(key) + "\":" + Texture_info(state, image, Texture_slot(p, slot), extra);
}

// Callers build bodies from pieces that each start with a comma, and the first comma is dropped
// here. The name goes into used_extensions once, however many materials use it, because
// extensionsUsed must not repeat a name.
void Add_extension(GltfMaterialState* state, std::string* text, const char* name, std::string body) {
  if (!body.empty() && body[0] == ',') body.erase(0, 1);
  if (!text->empty()) *text += ',';
  *text += "\"" + std::string(name) + "\":{" + body + "}";
  for (const std::string& used : state->used_extensions) {
    if (used == name) return;
  }
  state->used_extensions.push_back(name);
}

std::string Triple(float a, float b, float c) { return "[" + F(a) + "," + F(b) + "," + F(c) + "]"; }

// Colour channels up to 1e-5 count as black, but an emissive texture alone is enough to count as
// emission.
bool Has_emission(const ObjectsIOSceneMaterial& m, const GltfMaterialImages& images) {
  return m.emissive_color[0] > 1e-5f || m.emissive_color[1] > 1e-5f || m.emissive_color[2] > 1e-5f ||
         images.entry[3] >= 0;
}

// Builds the extension members of one material and records their names in state. It runs during
// preparation, after the images are registered, so the texture numbers are known and the list of
// used names is complete before the document header is written.
std::string Extensions(GltfMaterialState* state, const ObjectsIOSceneMaterial& m, const GltfMaterialImages& images) {
  std::string text;
  const MaterialParams* p = m.params;
  // A strength of 1 is the glTF default and is not written, nor is a strength without any emission
  // to scale.
  if (Has_emission(m, images) && std::fabs(m.emissive_strength - 1.0f) > 1e-5f) {
    Add_extension(state, &text, "KHR_materials_emissive_strength", ",\"emissiveStrength\":" + F(m.emissive_strength));
  }
  if (!p) return text;
  if (Is_set(p, 9) && Value(p, 9) > 0.0f) {
    Add_extension(state, &text, "KHR_materials_transmission",
                  ",\"transmissionFactor\":" + F(Value(p, 9)) +
                      Slot_texture(state, p, images, "transmissionTexture", 9));
    // Slot 36 above 0.5 leaves the volume out. Attenuation is added only for a positive distance
    // in slot 11, and the matching test in ObjectsIO_gltf_write_materials depends on these same
    // conditions.
    if (!(Value(p, 36) > 0.5f)) {
      std::string body = ",\"thicknessFactor\":1";
      if (Is_set(p, 11) && Value(p, 11) > 0.0f) {
        body += ",\"attenuationDistance\":" + F(Value(p, 11)) + ",\"attenuationColor\":" +
                Triple(Value(p, 10, 0), Value(p, 10, 1), Value(p, 10, 2));
      }
      Add_extension(state, &text, "KHR_materials_volume", body);
    }
    // The extension defines dispersion as 20 divided by the Abbe number, here scaled by slot 14:
    // 40 and 0.5 give 20 / 40 * 0.5 = 0.25. Requiring slot 15 to be positive also rules out
    // division by zero.
    if (Is_set(p, 14) && Value(p, 15) > 0.0f && Value(p, 14) > 0.0f) {
      Add_extension(state, &text, "KHR_materials_dispersion",
                    ",\"dispersion\":" + F(20.0f / Value(p, 15) * Value(p, 14)));
    }
  }
  if (Is_set(p, 8)) Add_extension(state, &text, "KHR_materials_ior", ",\"ior\":" + F(Value(p, 8)));
  if (Is_set(p, 21) && Value(p, 21) > 0.0f) {
    Add_extension(state, &text, "KHR_materials_clearcoat",
                  ",\"clearcoatFactor\":" + F(Value(p, 21)) + ",\"clearcoatRoughnessFactor\":" + F(Value(p, 23)) +
                      Slot_texture(state, p, images, "clearcoatTexture", 21) +
                      Slot_texture(state, p, images, "clearcoatRoughnessTexture", 23) +
                      Slot_texture(state, p, images, "clearcoatNormalTexture", 38, ",\"scale\":" + F(Value(p, 38))));
  }
  if (Is_set(p, 27) && Value(p, 27) > 0.0f) {
    // The sheen extension has no weight of its own, so the weight is multiplied into the colour:
    // weight 0.5 turns a channel of 0.8 into 0.4.
    const float w = Value(p, 27);
    Add_extension(state, &text, "KHR_materials_sheen",
                  ",\"sheenColorFactor\":" + Triple(Value(p, 28, 0) * w, Value(p, 28, 1) * w, Value(p, 28, 2) * w) +
                      ",\"sheenRoughnessFactor\":" + F(Value(p, 29)) +
                      Slot_texture(state, p, images, "sheenColorTexture", 28) +
                      Slot_texture(state, p, images, "sheenRoughnessTexture", 29));
  }
  // Either slot being set is enough. Both factors are then written, the unset one with whatever
  // MaterialParams_get yields for it.
  if (Is_set(p, 4) || Is_set(p, 5)) {
    Add_extension(state, &text, "KHR_materials_specular",
                  ",\"specularFactor\":" + F(Value(p, 4)) + ",\"specularColorFactor\":" +
                      Triple(Value(p, 5, 0), Value(p, 5, 1), Value(p, 5, 2)) +
                      Slot_texture(state, p, images, "specularTexture", 4) +
                      Slot_texture(state, p, images, "specularColorTexture", 5));
  }
  if (Is_set(p, 32) && Value(p, 32) > 0.0f) {
    // The extension wants nanometres, hence the factor 1000. With a texture, the minimum is the
    // thickness at texel 0 and the maximum at texel 1: thickness 0.5, strength 0.8 and bias 0.2
    // give 100 and 500. A strength of 0 counts as 1. Without a texture both ends are equal.
    const float t = Value(p, 33);
    float lo = t * 1000.0f, hi = t * 1000.0f;
    if (const MaterialSlot* s = Texture_slot(p, 33)) {
      const float scale = s->texture_strength == 0.0f ? 1.0f : s->texture_strength;
      lo = t * s->texture_bias * 1000.0f;
      hi = t * (scale + s->texture_bias) * 1000.0f;
    }
    Add_extension(state, &text, "KHR_materials_iridescence",
                  ",\"iridescenceFactor\":" + F(Value(p, 32)) + ",\"iridescenceIor\":" + F(Value(p, 34)) +
                      ",\"iridescenceThicknessMinimum\":" + F(lo) + ",\"iridescenceThicknessMaximum\":" + F(hi) +
                      Slot_texture(state, p, images, "iridescenceTexture", 32) +
                      Slot_texture(state, p, images, "iridescenceThicknessTexture", 33));
  }
  if (Is_set(p, 7) && Value(p, 7) > 0.0f) {
    Add_extension(state, &text, "KHR_materials_anisotropy",
                  ",\"anisotropyStrength\":" + F(Value(p, 7)) + ",\"anisotropyRotation\":" +
                      F(Value(p, 39) * 2.0f * 3.1415927f));
  }
  return text;
}

}  // namespace

// Goes by the file extension alone, in any letter case, and does not open the file. The directory
// is cut off first, so a dot in a folder name is not mistaken for an extension. An empty result
// means the type is not known here.
std::string ObjectsIO_gltf_image_mime(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".dds") return "image/vnd-ms.dds";
  if (ext == ".ktx2") return "image/ktx2";
  return std::string();
}

// Returns the image's number, which is also its texture number in the document. The same path
// string is registered once and shared. An empty path or one that is not a file gives -1, and the
// reference is then left out.
int32_t ObjectsIO_gltf_register_image(GltfMaterialState* state, const std::string& path) {
  if (path.empty()) return -1;
  for (size_t i = 0; i < state->images.size(); ++i) {
    if (state->images[i].source == path) return static_cast<int32_t>(i);
  }
  if (!BrimPath_is_file(path.c_str())) return -1;
  GltfImage image;
  image.source = path;
  image.mime = ObjectsIO_gltf_image_mime(path);
  // Taken before mime may be cleared below, so a DDS image that stays an outside file still gets
  // its extension.
  image.dds = image.mime == "image/vnd-ms.dds";
  image.view = -1;
  // An image that stays outside the buffer has a uri and an empty mime;
  // ObjectsIO_gltf_embed_images skips it by that empty mime.
  if (image.mime.empty() || !state->embed) {
    image.uri = Uri_of(state, path);
    image.mime.clear();
  }
  state->images.push_back(image);
  return static_cast<int32_t>(state->images.size() - 1);
}

// Has to run before the other material functions, which read the images, names and texts gathered
// here. Results are appended in scene order, so state->materials[i] and extension_texts[i] belong
// to scene material i, and state should start out empty.
void ObjectsIO_gltf_prepare_materials(const ObjectsIOScene* scene, const std::string& directory, int embed,
                                      GltfMaterialState* state) {
  state->directory = directory;
  state->embed = embed;
  state->texture_transform = false;
  for (const ObjectsIOSceneMaterial& m : scene->materials) {
    GltfMaterialImages images;
    for (int32_t& e : images.entry) e = -1;
    images.entry[0] = ObjectsIO_gltf_register_image(state, m.base_color_texture);
    images.entry[2] = ObjectsIO_gltf_register_image(state, m.normal_texture);
    images.entry[3] = ObjectsIO_gltf_register_image(state, m.emissive_texture);
    // glTF has one texture for metalness and roughness together, so the roughness file is used
    // when there is one and the metalness file otherwise.
    images.entry[1] = ObjectsIO_gltf_register_image(
        state, !m.roughness_texture.empty() ? m.roughness_texture : m.metalness_texture);
    // These are the slots whose textures Extensions and the occlusion member look up. A slot
    // missing here keeps -1, and its texture would be silently left out.
    for (uint32_t slot : {9u, 21u, 23u, 38u, 28u, 29u, 4u, 5u, 32u, 33u, 41u}) {
      if (const MaterialSlot* s = Texture_slot(m.params, slot)) {
        images.entry[4 + slot] = ObjectsIO_gltf_register_image(state, s->texture_path);
      }
    }
    state->materials.push_back(images);
  }
  for (size_t i = 0; i < scene->materials.size(); ++i) {
    const ObjectsIOSceneMaterial& m = scene->materials[i];
    const MaterialParams* p = m.params;
    if (p) {
      // These five textures are not written until the materials are, which is after
      // extensionsUsed. Their transforms are therefore checked ahead of time; textures inside
      // extensions set the flag through Texture_info in the call below. A new core texture needs
      // an entry here too.
      const MaterialSlot* checks[5] = {Texture_slot_if_path(p, 1, m.base_color_texture),
                                       Texture_slot_if_path(p, 37, m.normal_texture),
                                       Texture_slot_if_path(p, 31, m.emissive_texture),
                                       Texture_slot_if_path(p, 6, m.roughness_texture), Texture_slot(p, 41)};
      for (const MaterialSlot* s : checks) {
        if (s && !ObjectsIO_texture_transform_is_identity(s)) state->texture_transform = true;
      }
    }
    state->extension_texts.push_back(Extensions(state, m, state->materials[i]));
  }
}

// Appends the image files to the binary buffer and gives each a view. The offset is taken before
// the file is added, and size excludes the padding that keeps the next block on a 4-byte boundary.
// A file that cannot be added, or is empty, falls back to a uri and keeps view -1.
void ObjectsIO_gltf_embed_images(GltfMaterialState* state, ObjectsIOOutput* buffer,
                                 const std::function<int32_t(uint64_t, uint64_t)>& add_view) {
  for (GltfImage& image : state->images) {
    if (image.mime.empty()) continue;
    const uint64_t offset = buffer->total;
    uint64_t size = 0;
    if (!ObjectsIOOutput_add_file(buffer, image.source.c_str(), &size) || size == 0) {
      image.mime.clear();
      image.uri = Uri_of(state, image.source);
      continue;
    }
    ObjectsIOOutput_pad(buffer, 4, 0);
    image.view = add_view(offset, size);
  }
}

std::vector<std::string> ObjectsIO_gltf_material_extensions_used(const GltfMaterialState* state) {
  std::vector<std::string> out = state->used_extensions;
  if (state->texture_transform) out.push_back("KHR_texture_transform");
  // One DDS image is enough to list the extension, so the loop stops at the first.
  for (const GltfImage& image : state->images) {
    if (image.dds) {
      out.push_back("MSFT_texture_dds");
      break;
    }
  }
  return out;
}

// Appends the materials and, if any image was registered, one sampler, the textures and the
// images. Each part starts with a comma, so the text must already hold an earlier member.
void ObjectsIO_gltf_write_materials(const ObjectsIOScene* scene, GltfMaterialState* state, std::string* t) {
  if (scene->materials.empty()) return;
  *t += ",\"materials\":[";
  for (size_t i = 0; i < scene->materials.size(); ++i) {
    const ObjectsIOSceneMaterial& m = scene->materials[i];
    const GltfMaterialImages& images = state->materials[i];
    const MaterialParams* p = m.params;
    const char* mode = "OPAQUE";
    float alpha = 1.0f;
    // A cutoff of zero or more wins over blending, and a negative one means there is no cutoff.
    // Opacity reaches the output in both modes, while an opaque material gets alpha 1.
    if (m.alpha_cutoff >= 0.0f) {
      mode = "MASK", alpha = m.opacity;
    } else if (m.blend || m.opacity < 1.0f || (m.alpha_from_base_texture && images.entry[0] >= 0)) {
      mode = "BLEND", alpha = m.opacity;
    }
    float rgb[3] = {m.base_color[0], m.base_color[1], m.base_color[2]};
    // Applies when Extensions writes an attenuation colour. Dividing by that colour makes the
    // product of the two equal the original: 0.4 / 0.8 gives 0.5, and 0.5 * 0.8 is 0.4 again.
    // Channels at or below 1e-4 are left as they are to avoid huge quotients, and results are
    // capped at 1, the highest factor glTF allows.
    if (p && Is_set(p, 9) && Value(p, 9) > 0.0f && !(Value(p, 36) > 0.5f) && Is_set(p, 11) && Value(p, 11) > 0.0f) {
      for (uint32_t c = 0; c < 3; ++c) {
        const float tc = Value(p, 10, c);
        if (tc > 1e-4f) rgb[c] = std::fmin(1.0f, rgb[c] / tc);
      }
    }
    if (i) *t += ',';
    *t += "{\"name\":";
    ObjectsIO_gltf_json_string(t, m.name);
    *t += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":[" + F(rgb[0]) + "," + F(rgb[1]) + "," + F(rgb[2]) + "," +
          F(alpha) + "],\"metallicFactor\":" + F(m.metallic) + ",\"roughnessFactor\":" + F(m.roughness);
    if (images.entry[0] >= 0) {
      *t += ",\"baseColorTexture\":" +
            Texture_info(state, images.entry[0], Texture_slot_if_path(p, 1, m.base_color_texture), "");
    }
    if (images.entry[1] >= 0) {
      *t += ",\"metallicRoughnessTexture\":" +
            Texture_info(state, images.entry[1], Texture_slot_if_path(p, 6, m.roughness_texture), "");
    }
    *t += '}';
    if (images.entry[2] >= 0) {
      *t += ",\"normalTexture\":" + Texture_info(state, images.entry[2], Texture_slot_if_path(p, 37, m.normal_texture),
                                                 ",\"scale\":" + F(m.normal_scale));
    }
    // An image at this entry implies that the parameters exist, since preparation found it through
    // them, so reading slot 41 needs no null check.
    if (images.entry[4 + 41] >= 0) {
      *t += ",\"occlusionTexture\":" +
            Texture_info(state, images.entry[4 + 41], Texture_slot(p, 41), ",\"strength\":" + F(Value(p, 41)));
    }
    if (Has_emission(m, images)) {
      const bool black = !(m.emissive_color[0] > 1e-5f) && !(m.emissive_color[1] > 1e-5f) &&
                         !(m.emissive_color[2] > 1e-5f);
      // glTF multiplies the texture by emissiveFactor, so a black factor would hide it. White lets
      // the texture show unchanged.
      if (images.entry[3] >= 0 && black) {
        *t += ",\"emissiveFactor\":[1,1,1]";
      } else {
        *t += ",\"emissiveFactor\":" + Triple(m.emissive_color[0], m.emissive_color[1], m.emissive_color[2]);
      }
      if (images.entry[3] >= 0) {
        *t += ",\"emissiveTexture\":" +
              Texture_info(state, images.entry[3], Texture_slot_if_path(p, 31, m.emissive_texture), "");
      }
    }
    // OPAQUE is what glTF assumes when alphaMode is missing, and alphaCutoff has a meaning for
    // MASK alone.
    if (std::strcmp(mode, "OPAQUE") != 0) *t += std::string(",\"alphaMode\":\"") + mode + "\"";
    if (std::strcmp(mode, "MASK") == 0) *t += ",\"alphaCutoff\":" + F(m.alpha_cutoff);
    if (m.double_sided) *t += ",\"doubleSided\":true";
    if (!state->extension_texts[i].empty()) *t += ",\"extensions\":{" + state->extension_texts[i] + "}";
    *t += '}';
  }
  *t += ']';
  if (state->images.empty()) return;
  *t += ",\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":10497,\"wrapT\":10497}],\"textures\":[";
  // Texture i always refers to image i, which is why image numbers can be written directly as
  // texture indices above. Both arrays must keep this order.
  for (size_t i = 0; i < state->images.size(); ++i) {
    if (i) *t += ',';
    *t += "{\"sampler\":0,\"source\":" + std::to_string(i);
    if (state->images[i].dds) *t += ",\"extensions\":{\"MSFT_texture_dds\":{\"source\":" + std::to_string(i) + "}}";
    *t += '}';
  }
  *t += "],\"images\":[";
  for (size_t i = 0; i < state->images.size(); ++i) {
    const GltfImage& image = state->images[i];
    if (i) *t += ',';
    *t += "{\"name\":";
    ObjectsIO_gltf_json_string(t, ObjectsIO_path_stem(image.source));
    // An image without a view is named by its uri, set either at registration or when embedding
    // failed. An embedded one needs its mime type, because a view carries no file name to tell the
    // format from.
    if (image.view < 0) {
      *t += ",\"uri\":";
      ObjectsIO_gltf_json_string(t, image.uri);
    } else {
      *t += ",\"bufferView\":" + std::to_string(image.view) + ",\"mimeType\":\"" + image.mime + "\"";
    }
    *t += '}';
  }
  *t += ']';
}

}  // namespace brim
