// Curves and light prim records. Neither kind has children or the generic
// prim tail; their lengths follow the context's unit scale, their angles
// and photometric values do not.
#include <algorithm>
#include <cmath>

#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {

namespace {

constexpr double kIdentityTolerance = 1e-12;
// Lies above the 32-bit curve index it is combined with, so it marks the color key without
// disturbing the index.
constexpr uint64_t kCurvesColorKeyBit = uint64_t{1} << 60;
constexpr float kMaxConeAngle = 180.0f;

// Reached for nonzero curve types only, as type 0 is written as linear without a basis. Codes
// other than 1 and 2 give catmullRom.
const char* BasisOf(uint32_t code) {
  switch (code) {
    case 1: return "bezier";
    case 2: return "bspline";
    default: return "catmullRom";
  }
}

const char* WrapOf(uint32_t code) {
  switch (code) {
    case 1: return "periodic";
    case 2: return "pinned";
    default: return "nonperiodic";
  }
}

// Kind 0 and kinds outside 1 to 5 become SphereLight.
const char* LightSchema(int32_t kind) {
  switch (kind) {
    case 1: return "RectLight";
    case 2: return "DiskLight";
    case 3: return "DistantLight";
    case 4: return "DomeLight";
    case 5: return "CylinderLight";
    default: return "SphereLight";
  }
}

// In a flat 4x4 matrix the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
bool IsIdentity(const double* m) {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(m[i] - ((i % 5) == 0 ? 1.0 : 0.0)) > kIdentityTolerance) return false;
  return true;
}

}  // namespace

// Adds a BasisCurves prim under parent_index and returns its index in the layer. The handle must
// name a curves prim, because its payload is used as an index into the writer's curve records.
int32_t BrimUsdWriter_lower_curves(Lowering* l, Layer* layer, int32_t parent_index, uint32_t handle) {
  const BrimUsdWriter* w = l->writer;
  const BrimUsdWriterPrim& prim = w->prims[handle];
  const auto index = static_cast<uint32_t>(prim.payload);
  const BrimUsdWriterCurvesRecord& c = *w->curves[index];
  const float k = l->axis.scale;
  const int32_t prim_index = layer->add_prim_spec(parent_index, prim.name, "BasisCurves", 0);
  // Looks the prim up afresh on each use, since a reference held across calls that receive the
  // layer would dangle if its prim list grew.
  auto s = [&]() -> PrimSpec& { return layer->prims[static_cast<size_t>(prim_index)]; };
  if (prim.has_transform) {
    double t[16];
    BrimUsdWriter_convert_matrix(l, prim.transform, 0, t);
    s().set_transform(t);
  }
  s().add_token_property("type", c.curve_type == 0 ? "linear" : "cubic", true);
  if (c.curve_type != 0) s().add_token_property("basis", BasisOf(c.curve_type), true);
  s().add_token_property("wrap", WrapOf(c.wrap), true);
  float extent[6];
  BrimUsdWriter_points_extent(c.points, l->axis, extent, w->options.single_threaded == 1);
  float widest = 0;
  for (const float x : c.widths) widest = std::max(widest, x);
  // USD widths are diameters, so the box around the points grows by half the widest one on each
  // side. A widest width of 0.2 at scale 100 moves each side by 10. Without widths nothing is
  // added.
  const float grow = widest * 0.5f * k;
  for (int d = 0; d < 3; ++d) {
    extent[d] -= grow;
    extent[3 + d] += grow;
  }
  s().add_array_property("extent", "float3[]", layer->add_float_array(std::vector<float>(extent, extent + 6), 3, 24),
                         false);
  // Curve arrays are not shared between copies: each lowering adds its own.
  s().add_array_property("curveVertexCounts", "int[]",
                         layer->add_int_span_array(c.vertex_counts.data, c.vertex_counts.count, c.vertex_counts.owner),
                         false);
  s().add_array_property("points", "point3f[]", layer->add_component_array(c.points, 24, 1, &l->axis), false);
  if (!c.widths.empty()) {
    // Scales a copy: the record may be lowered again for another copy, and scaling it in place
    // would compound.
    std::vector<float> widths(c.widths);
    for (float& x : widths) x *= k;
    // Read before the move below gives the vector away.
    const size_t count = widths.size();
    Property& p = s().add_array_property("widths", "float[]", layer->add_float_array(std::move(widths), 1, 8), false);
    // A single width applies to the whole prim; more than one are taken per vertex.
    p.interpolation = count == 1 ? "constant" : "vertex";
  }
  // Skipped when there are no values or the first data pointer is null.
  if (c.display_color.values.count && c.display_color.values.pointers[0])
    BrimUsdWriter_lower_primvar(l, layer, prim_index, c.display_color, "primvars:displayColor", "color3f[]", 24, 0,
                                "vertex", kCurvesColorKeyBit | index);
  BrimUsdWriter_set_visibility(&s(), prim);
  // Material handle 0 means no material is bound.
  if (c.material != 0) BrimUsdWriter_bind_material(l, layer, prim_index, c.material);
  return prim_index;
}

// Adds a light prim of the schema chosen by its type and returns its index in the layer.
// Attributes are written in unscaled form except for radius, width, height and length, which are
// multiplied by the axis scale.
int32_t BrimUsdWriter_lower_light(Lowering* l, Layer* layer, int32_t parent_index, uint32_t handle) {
  const BrimUsdWriter* w = l->writer;
  const BrimUsdWriterPrim& prim = w->prims[handle];
  const BrimUsdWriterLightRecord& light = *w->lights[static_cast<size_t>(prim.payload)];
  const BrimUsdLightDesc& d = light.desc;
  const float k = l->axis.scale;
  // Types outside 0 to 5 become 6, which LightSchema names SphereLight but the size switch below
  // gives no dimensions.
  const int32_t kind = d.type >= 0 && d.type <= 5 ? d.type : 6;
  const int32_t prim_index = layer->add_prim_spec(parent_index, prim.name, LightSchema(kind), 0);
  auto s = [&]() -> PrimSpec& { return layer->prims[static_cast<size_t>(prim_index)]; };
  // Cone shaping applies to sphere, rect and disk lights with an angle strictly between 0 and 180.
  // The same flag guards the schema here and the cone attributes further down, so they appear
  // together.
  const bool shaping = kind <= 2 && d.cone_angle > 0 && d.cone_angle < kMaxConeAngle;
  if (shaping) s().api_schemas.emplace_back("ShapingAPI");
  s().add_tuple_property("inputs:color", "color3f", 24, d.color, 3);
  s().add_float_property("inputs:intensity", d.intensity, "float");
  s().add_float_property("inputs:exposure", d.exposure, "float");
  // A temperature of zero or less writes neither the switch nor the value.
  if (d.color_temperature > 0) {
    s().add_bool_property("inputs:enableColorTemperature", true, false);
    s().add_float_property("inputs:colorTemperature", d.color_temperature, "float");
  }
  s().add_bool_property("inputs:normalize", d.normalize != 0, false);
  // Written only to turn shadows off; otherwise the attribute is absent.
  if (d.shadow == 0) s().add_bool_property("inputs:shadow:enable", false, false);
  switch (kind) {
    case 0:
      // A sphere light without a positive radius is written with radius 0 and flagged as a point.
      if (d.radius > 0) {
        s().add_float_property("inputs:radius", d.radius * k, "float");
      } else {
        s().add_float_property("inputs:radius", 0.0f, "float");
        s().add_bool_property("treatAsPoint", true, false);
      }
      break;
    case 1:
      s().add_float_property("inputs:width", d.width * k, "float");
      s().add_float_property("inputs:height", d.height * k, "float");
      break;
    case 2: s().add_float_property("inputs:radius", d.radius * k, "float"); break;
    case 3: s().add_float_property("inputs:angle", d.angle, "float"); break;
    case 5:
      s().add_float_property("inputs:length", d.length * k, "float");
      s().add_float_property("inputs:radius", d.radius * k, "float");
      break;
    default: break;
  }
  if ((kind == 1 || kind == 4) && !light.texture_path.empty()) {
    const std::string file = BrimUsdWriter_texture_file_reference(&l->textures, *layer, light.texture_path);
    // An empty reference means there is no file to name, so the dome's format is left out along
    // with it.
    if (!file.empty()) {
      s().add_asset_property("inputs:texture:file", file);
      if (kind == 4) s().add_token_property("inputs:texture:format", "latlong", false);
    }
  }
  if (shaping) {
    s().add_float_property("inputs:shaping:cone:angle", d.cone_angle, "float");
    // Clamped to 0 to 1: -0.5 gives 0 and 1.7 gives 1. The comparison also turns NaN into 0.
    s().add_float_property("inputs:shaping:cone:softness", std::min(d.cone_softness > 0 ? d.cone_softness : 0.0f, 1.0f),
                           "float");
  }
  BrimUsdWriter_set_visibility(&s(), prim);
  // A light without its own transform still needs one when the axis conversion is not the
  // identity. A result that is the identity within tolerance is dropped.
  if (prim.has_transform || !l->axis.identity) {
    double m[16];
    BrimUsdWriter_convert_matrix(l, prim.has_transform ? prim.transform : nullptr, 1, m);
    if (!IsIdentity(m)) s().set_transform(m);
  }
  return prim_index;
}

}  // namespace brim_usdw
