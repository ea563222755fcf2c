// Camera records: lens values in tenths of a stage unit turned into
// millimetres, clipping and focus distances into world units.
#include <cstring>

#include "usd/crate_values/crate_values.h"
#include "usd/world_build/world_build.h"

namespace brim {

namespace {

// Builds one camera record from a walk entry: it places the camera in world space, starts each
// lens and clipping value from a default, and lets a readable attribute on the prim replace it.
// camera_float does the replacing and leaves its output alone when it fails, which is why
// BrimUsdWorld_read_camera can ignore its result. Scaling comes last, so defaults and authored
// values go through the same conversion.
constexpr uint64_t kCameraFloats = 16;

// The first element as a float (a bool as 0 or 1); false when nothing reads.
bool camera_float(BrimUsdWorldContext* context, int32_t prim, uint32_t name, float* out) {
  // Token 0 stands for a name that is not available, so there is nothing to look up.
  if (name == 0) return false;
  BrimUsdValue v;
  if (!BrimUsdWorld_has_value(context, prim, name, &v) || v.count == 0) return false;
  if (v.value_type == kBrimUsdTypeBool) {
    *out = static_cast<const uint8_t*>(v.data)[0] ? 1.0f : 0.0f;
    return true;
  }
  // An array value may yield up to 16 floats here, of which the first is used.
  float floats[kCameraFloats];
  if (BrimUsdValue_to_floats(&v, floats, kCameraFloats) == 0) return false;
  *out = floats[0];
  return true;
}

}  // namespace

BrimUsdWorldCamera BrimUsdWorld_read_camera(BrimUsdWorldContext* context, const BrimUsdCameraEntry* entry) {
  brimusd::Stage* stage = context->stage;
  const BrimUsdWorldTokens& tk = context->tokens;
  const int32_t prim = int32_t(entry->prim);
  BrimUsdWorldCamera camera{};
  const char* name = BrimUsdStage_token_text(stage, BrimUsdStage_prim_name(stage, prim));
  camera.name = name ? name : "";
  camera.node = entry->walk_node;
  double world[16];
  BrimUsdWorld_to_world_space(context, entry->world, world);
  Mat4d_to_float(world, camera.world_transform);

  BrimUsdValue v;
  // Accepts a single token or string, whose data is read as a 4-byte token index; anything else
  // leaves the camera in perspective.
  if (tk.projection && tk.orthographic && BrimUsdWorld_has_value(context, prim, tk.projection, &v) &&
      (v.value_type == kBrimUsdTypeToken || v.value_type == kBrimUsdTypeString) &&
      !(v.flags & kBrimUsdValueFlagArray)) {
    uint32_t token = 0;
    std::memcpy(&token, v.data, sizeof token);
    camera.orthographic = token == tk.orthographic ? 1 : 0;
  }
  // These values stay wherever the attribute is missing or unreadable.
  float focal = 50.0f, horizontal = 20.955f, vertical = 15.2908f, f_stop = 0.0f, focus = 0.0f;
  camera_float(context, prim, tk.focalLength, &focal);
  camera_float(context, prim, tk.horizontalAperture, &horizontal);
  camera_float(context, prim, tk.verticalAperture, &vertical);
  camera_float(context, prim, tk.fStop, &f_stop);
  camera_float(context, prim, tk.focusDistance, &focus);
  float clip[2] = {1.0f, 1000000.0f};
  if (tk.clippingRange && BrimUsdWorld_has_value(context, prim, tk.clippingRange, &v) &&
      !(v.flags & kBrimUsdValueFlagArray)) {
    float floats[kCameraFloats];
    // Near and far are replaced together; a value with fewer than two numbers leaves both defaults
    // in place.
    if (BrimUsdValue_to_floats(&v, floats, kCameraFloats) >= 2) {
      clip[0] = floats[0];
      clip[1] = floats[1];
    }
  }
  // Lens values are authored in tenths of a stage unit.
  const double lens = 100.0 * context->meters_per_unit;
  // At 0.01 metres per unit lens is 1, so a focal length of 50 gives 50 mm; at 1 metre per unit
  // lens is 100 and an authored 0.5 gives the same 50 mm.
  camera.focal_length = float(focal * lens);
  camera.horizontal_aperture = float(horizontal * lens);
  camera.vertical_aperture = float(vertical * lens);
  // Distances follow the world's scale, not the lens factor: with unit_scale 0.01 the default
  // range 1 to 1000000 becomes 0.01 to 10000.
  camera.near_clip = float(clip[0] * context->unit_scale);
  camera.far_clip = float(clip[1] * context->unit_scale);
  camera.focus_distance = float(focus * context->unit_scale);
  // The f-stop is a ratio, so no unit applies.
  camera.f_stop = f_stop;
  return camera;
}

}  // namespace brim
