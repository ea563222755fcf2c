// Lights of a USD import: the world's five light kinds mapped onto the
// asset's four (placed by the scene's shared light orientation), and the dome
// light that becomes the environment record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

constexpr float kDegrees = 57.295776f;

Vec3 Normalized(Vec3 v, Vec3 fallback) { return Vec3_normalize_or_fallback(v, fallback); }

}  // namespace

bool ObjectsIO_usd_convert_light(const BrimUsdLightRecord* record, float scale, ObjectsIOAssetLight* out) {
  ObjectsIO_light_defaults(out);
  if (!record || record->kind > 4) return false;
  const float s = scale > 0.0f ? scale : 1.0f;
  switch (record->kind) {
    case 0:
      out->kind = 3;
      break;
    case 1:
      out->kind = 1;
      out->size[0] = record->width;
      out->size[1] = record->height;
      break;
    case 2:
      out->kind = 2;
      out->size[0] = out->size[1] = 2.0f * record->radius;
      break;
    case 3:
      if (record->cone) {
        out->kind = 0;
        out->outer_cone_angle = record->cone_angle;
        out->inner_cone_angle = ObjectsIO_light_inner_cone(record->cone_angle, record->cone_softness);
        out->spot_radius = 0.06f * s;
      } else {
        out->kind = 2;
        out->spherical = 1;
        const float r = record->treat_as_point ? 0.0f : record->radius;
        out->size[0] = out->size[1] = std::max(2.0f * r, 0.08f * s);
      }
      break;
    default:  // cylinder
      out->kind = 1;
      out->size[0] = record->length;
      out->size[1] = 2.0f * record->radius;
      out->spherical = 1;
      break;
  }
  out->name = ObjectsIO_cstring_dup(record->name);
  std::memcpy(out->color, record->color, sizeof out->color);
  out->intensity = record->intensity;
  out->shadows = record->shadow != 0 ? 1 : 0;
  out->enabled = record->visible != 0 ? 1 : 0;
  ObjectsIO_light_orientation(out, record->transform);
  return true;
}

void ObjectsIO_usd_lights(const BrimUsdWorld* world, float scale, std::vector<ObjectsIOAssetLight>* lights,
                          std::vector<int32_t>* light_nodes) {
  const uint64_t count = BrimUsdWorld_light_count(world);
  const BrimUsdLightRecord* records = BrimUsdWorld_lights(world);
  for (uint64_t i = 0; i < count; ++i) {
    ObjectsIOAssetLight light{};
    if (!ObjectsIO_usd_convert_light(&records[i], scale, &light)) continue;
    lights->push_back(light);
    light_nodes->push_back(records[i].node);
  }
}

void ObjectsIO_usd_lights_clear(std::vector<ObjectsIOAssetLight>* lights) {
  for (ObjectsIOAssetLight& l : *lights) Heap_free(l.name);
  lights->clear();
}

ObjectsIOAssetEnvironment* ObjectsIO_usd_environment(const BrimUsdWorld* world, bool z_up) {
  const uint64_t count = BrimUsdWorld_light_count(world);
  const BrimUsdLightRecord* records = BrimUsdWorld_lights(world);
  const BrimUsdLightRecord* pick = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    if (records[i].kind != 5) continue;
    if (!pick || (pick->visible == 0 && records[i].visible != 0)) pick = &records[i];
  }
  if (!pick) return nullptr;
  auto* env = static_cast<ObjectsIOAssetEnvironment*>(Heap_calloc(1, sizeof(ObjectsIOAssetEnvironment)));
  if (!env) return nullptr;
  env->name = ObjectsIO_cstring_dup(pick->name);
  env->texture_file = ObjectsIO_cstring_dup(pick->texture_file);
  env->texture_format = ObjectsIO_cstring_dup(pick->texture_format);
  std::memcpy(env->color, pick->color, sizeof env->color);
  env->intensity = pick->intensity;
  env->exposure = pick->exposure;
  std::memcpy(env->world_matrix, pick->transform, sizeof env->world_matrix);
  env->visible = pick->visible != 0 ? 1 : 0;
  const float* M = pick->transform;
  Vec3 a = Normalized(Vec3{M[8], M[9], M[10]}, Vec3{0.0f, 0.0f, 1.0f});
  const Vec3 b = Normalized(Vec3{M[4], M[5], M[6]}, Vec3{0.0f, 1.0f, 0.0f});
  float y = b.y;
  const bool pole_y = pick->pole_axis && std::strcmp(pick->pole_axis, "Y") == 0;
  if (z_up && !pole_y) {
    y = a.y;
    a = Normalized(Vec3{-M[4], -M[5], -M[6]}, Vec3{0.0f, 0.0f, 1.0f});
  }
  env->yaw = std::atan2(a.x, a.z) * kDegrees;
  env->pitch = std::acos(std::clamp(y, -1.0f, 1.0f)) * kDegrees;
  return env;
}

}  // namespace brim
