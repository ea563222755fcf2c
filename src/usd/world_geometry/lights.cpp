// Light prims into light records: intensity folded with exposure, colour
// with temperature, sizes scaled by the light's transform and the unit scale.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "usd/crate_values/crate_values.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {

namespace {

// The token of "inputs:<name>" and of the bare name, in that order.
void candidates(const BrimUsdWorldContext* context, const char* name, uint32_t out[2]) {
  // The order is a precedence: the readers below take the first name that gives a usable value, so
  // "inputs:intensity" wins over "intensity".
  out[0] = BrimUsdStage_find_token(context->stage, (std::string("inputs:") + name).c_str());
  out[1] = BrimUsdStage_find_token(context->stage, name);
}

// Turns a null text into an empty one, so the record's strings can be read without a null test.
const char* text_of(const BrimUsdWorldContext* context, uint32_t token) {
  const char* t = BrimUsdStage_token_text(context->stage, token);
  return t ? t : "";
}

// Unknown types share 7 with untyped prims. Zero is tested first so that it cannot match a light
// token that is itself zero.
uint32_t light_kind(const BrimUsdWorldTokens& tk, uint32_t type) {
  if (type == 0) return 7;
  if (type == tk.DistantLight) return 0;
  if (type == tk.RectLight) return 1;
  if (type == tk.DiskLight) return 2;
  if (type == tk.SphereLight) return 3;
  if (type == tk.CylinderLight) return 4;
  if (type == tk.DomeLight || type == tk.DomeLight_1) return 5;
  if (type == tk.PortalLight) return 6;
  return 7;
}

// Scale along local axis r, since rows hold the transformed axes in the row-vector convention. The
// row (0, 2, 0) gives 2.
float row_length(const double m[16], int r) {
  return float(std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]));
}

// The read's result is not looked at; the fallback comes through because v starts with it.
float input_or(const BrimUsdWorldContext* context, int32_t prim, const char* name, float fallback) {
  float v = fallback;
  BrimUsdLight_input_float(context, prim, name, &v);
  return v;
}

}  // namespace

bool BrimUsdLight_input_float(const BrimUsdWorldContext* context, int32_t prim, const char* name, float* value) {
  uint32_t names[2];
  candidates(context, name, names);
  for (uint32_t n : names)
    if (n != 0 && BrimUsdWorld_read_float(context, prim, n, value)) return true;
  return false;
}

// On false no default is written, so the caller fills out beforehand, as the light reader does
// with white.
bool BrimUsdLight_input_color(const BrimUsdWorldContext* context, int32_t prim, const char* name, float out[3]) {
  uint32_t names[2];
  candidates(context, name, names);
  for (uint32_t n : names)
    if (n != 0 && BrimUsdWorld_read_floats(context, prim, n, out, 3)) return true;
  return false;
}

std::string BrimUsdLight_input_asset(BrimUsdWorldContext* context, int32_t prim, const char* name) {
  uint32_t names[2];
  candidates(context, name, names);
  for (uint32_t n : names) {
    BrimUsdValue v;
    if (n == 0 || !BrimUsdWorld_has_value(context, prim, n, &v)) continue;
    // A value of the wrong kind does not end the search; the bare name still gets its turn.
    if (v.value_type != kBrimUsdTypeAssetPath || (v.flags & kBrimUsdValueFlagArray) || v.count == 0) continue;
    uint32_t resolved = 0, authored = 0;
    // The value holds two 4-byte tokens, the resolved path first and the authored path after it.
    // Copying the bytes avoids any demand on the alignment of the data.
    std::memcpy(&resolved, v.data, 4);
    std::memcpy(&authored, static_cast<const uint8_t*>(v.data) + 4, 4);
    return BrimUsdWorld_texture_file(context, text_of(context, resolved), text_of(context, authored));
  }
  return "";
}

// A token of 0 counts as not authored, so the search moves on to the bare name and ends with an
// empty string.
const char* BrimUsdLight_input_token(const BrimUsdWorldContext* context, int32_t prim, const char* name) {
  uint32_t names[2];
  candidates(context, name, names);
  for (uint32_t n : names) {
    const uint32_t token = n != 0 ? BrimUsdWorld_read_token(context, prim, n) : 0;
    if (token != 0) return text_of(context, token);
  }
  return "";
}

// Goes from temperature to chromaticity by a piecewise cubic fit, then to XYZ with Y = 1, then to
// linear RGB. Dividing by luminance at the end makes the tint change hue while leaving brightness
// to the intensity.
void BrimUsdWorld_color_temperature_rgb(double kelvin, float out[3]) {
  double t = kelvin > 0 ? kelvin : 6500.0;  // NaN fails the test too
  // Keeps the cubic fits from running off at extremes: 40000 is treated as 25000.
  t = std::clamp(t, 1000.0, 25000.0);
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.17991
                             : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.24039;
  const double x2 = x * x, x3 = x2 * x;
  double y;
  if (t <= 2222) y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
  else if (t <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
  else y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
  const double X = x / y, Y = 1.0, Z = (1 - x - y) / y;
  double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
  double g = -0.969266 * X + 1.8760108 * Y + 0.041556 * Z;
  double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
  // Very warm light falls outside the RGB gamut; 1700 gives a blue of about -0.04. Clipping has to
  // come before the luminance is taken, so that the sum matches the colour being scaled.
  r = std::max(r, 0.0), g = std::max(g, 0.0), b = std::max(b, 0.0);
  const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  if (l > 1e-9) r /= l, g /= l, b /= l;
  out[0] = float(r), out[1] = float(g), out[2] = float(b);
}

// Rebuilds the whole record, so a work item can be reused. The texture path in the record points
// into the work item's own string, so the item must stay in place and that string unchanged while
// the record is read.
void BrimUsdWorld_read_lights(BrimUsdWorldContext* context, const BrimUsdLightEntry* entry, BrimUsdLightWork* work) {
  const int32_t prim = int32_t(entry->prim);
  BrimUsdLightRecord& h = work->head;
  h = BrimUsdLightRecord{};
  work->texture_file.clear();
  const uint32_t name = BrimUsdStage_prim_name(context->stage, prim);
  h.name = name ? text_of(context, name) : "";
  h.node = entry->walk_node;
  h.visible = entry->visible;
  h.kind = light_kind(context->tokens, BrimUsdStage_prim_type(context->stage, prim));
  double world[16];
  BrimUsdWorld_to_world_space(context, entry->world, world);
  Mat4d_to_float(world, h.transform);

  const float intensity = input_or(context, prim, "intensity", 1.0f);
  const float exposure = input_or(context, prim, "exposure", 0.0f);
  // Exposure counts in stops: intensity 2 with exposure 3 gives 2 * 8 = 16. The exposure stored
  // next to it is already included here and must not be applied again.
  h.intensity = intensity * std::exp2(exposure);
  h.exposure = exposure;

  h.color[0] = h.color[1] = h.color[2] = 1.0f;
  BrimUsdLight_input_color(context, prim, "color", h.color);
  const float enable = input_or(context, prim, "enableColorTemperature", 0.0f);
  float temperature = 6500.0f;
  const bool authored = BrimUsdLight_input_float(context, prim, "colorTemperature", &temperature);
  // Enabling temperature without authoring one leaves the colour alone, unless the option flag
  // asks for the 6500 fallback to be applied.
  if (enable > 0.5f && (authored || (context->options.flags & kBrimUsdWorldLightsFlag))) {
    float tint[3];
    BrimUsdWorld_color_temperature_rgb(temperature, tint);
    for (int c = 0; c < 3; ++c) h.color[c] *= tint[c];
  }

  // Sizes are in local units, so each takes the length of its axis row and the unit scale. A width
  // of 2 with an x row of length 3 and a unit scale of 0.01 becomes 0.06.
  const float scale = float(context->unit_scale);
  const float sx = row_length(entry->world, 0) * scale;
  const float sy = row_length(entry->world, 1) * scale;
  const float sz = row_length(entry->world, 2) * scale;
  h.width = input_or(context, prim, "width", 1.0f) * sx;
  h.height = input_or(context, prim, "height", 1.0f) * sy;
  h.length = input_or(context, prim, "length", 1.0f) * sx;
  // Kind 4, the cylinder, has its length along x, so its radius follows the larger of the other
  // two scales. With scales 5, 1 and 2 it uses 2, where the other kinds use 5.
  const float radius_scale = h.kind == 4 ? std::max(sy, sz) : std::max({sx, sy, sz});
  h.radius = input_or(context, prim, "radius", 0.5f) * radius_scale;
  h.angle = input_or(context, prim, "angle", 0.53f);

  float cone = 0.0f;
  if (BrimUsdLight_input_float(context, prim, "shaping:cone:angle", &cone)) {
    h.cone_angle = cone;
    // An angle of 90 degrees or more does not restrict the light, so the angle is stored but the
    // cone stays off.
    h.cone = cone < 90.0f ? 1 : 0;
  }
  h.cone_softness = input_or(context, prim, "shaping:cone:softness", 0.0f);
  h.focus = input_or(context, prim, "shaping:focus", 0.0f);
  h.normalize = input_or(context, prim, "normalize", 0.0f) > 0.5f ? 1 : 0;
  h.treat_as_point = input_or(context, prim, "treatAsPoint", 0.0f) > 0.5f ? 1 : 0;
  h.shadow = input_or(context, prim, "shadow:enable", 1.0f) > 0.5f ? 1 : 0;

  work->texture_file = BrimUsdLight_input_asset(context, prim, "texture:file");
  // Taken after the assignment above, which may reallocate the string.
  h.texture_file = work->texture_file.c_str();
  h.texture_format = BrimUsdLight_input_token(context, prim, "texture:format");
  h.pole_axis = BrimUsdLight_input_token(context, prim, "poleAxis");
}

}  // namespace brim
