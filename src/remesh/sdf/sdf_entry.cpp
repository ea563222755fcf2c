// The SDF remesh from its arguments to its mesh: clamps, the field build,
// the optional offset and contouring.
#include <cmath>
#include <cstring>

#include "remesh/sdf/sdf.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint32_t kMinResolution = 8;
constexpr float kMinBand = 3.0f;
constexpr float kMaxBand = 16.0f;
constexpr float kKeepFraction = 0.999f;
constexpr uint64_t kCentreNode = 64 * 4 + 8 * 4 + 4;

}  // namespace

void SdfMeshOptions_init(SdfMeshOptions* o) {
  if (!o) return;
  o->iso = 0.0f;
  o->accel = nullptr;
  o->refine_steps = 0;
  o->qef_cutoff = 0.05f;
  o->keep_main_shells = 0;
  o->min_shell_area_ratio = 1e-4f;
  o->max_kept_shells = 8;
}

void Remesh_sdf_options(float detail, float band, int32_t min_resolution, int32_t max_resolution, float iso,
                        int32_t keep_main_shells, SdfOptions* field, SdfMeshOptions* mesh) {
  SdfOptions_init(field);
  SdfMeshOptions_init(mesh);
  // NaN fails every comparison and lands on the low end.
  field->detail = detail > 0.0f ? (detail < 1.0f ? detail : 1.0f) : 0.0f;
  float b = band > 0.0f ? std::ceil(band) : 0.0f;
  b = b < kMinBand ? kMinBand : (b > kMaxBand ? kMaxBand : b);
  field->band_voxels = static_cast<uint32_t>(b);
  const uint32_t lo = min_resolution < static_cast<int32_t>(kMinResolution) ? kMinResolution
                                                                            : static_cast<uint32_t>(min_resolution);
  field->min_resolution = lo;
  field->max_resolution = max_resolution < static_cast<int32_t>(lo) ? lo : static_cast<uint32_t>(max_resolution);
  mesh->iso = iso;
  mesh->keep_main_shells = keep_main_shells != 0 ? 1 : 0;
}

int SdfField_compact(SdfField* f, IntArray* list) {
  uint64_t kept = 0;
  for (uint64_t i = 0; i < list->count; ++i) {
    const int32_t brick = list->data[i];
    const float* s = f->samples.data + uint64_t{kSdfBrickNodes} * static_cast<uint32_t>(f->brick_slot.data[brick]);
    bool stays = false;
    for (uint32_t n = 0; n < kSdfBrickNodes && !stays; ++n) stays = std::fabs(s[n]) < kKeepFraction * f->background;
    if (stays) {
      list->data[kept++] = brick;
      continue;
    }
    f->brick_inside.data[brick] = s[kCentreNode] < 0.0f ? 1 : 0;
    f->brick_slot.data[brick] = -1;
  }
  FloatArray packed{};
  if (!FloatArray_fill(&packed, kept * kSdfBrickNodes, 0.0f)) return 0;
  for (uint64_t j = 0; j < kept; ++j) {
    const int32_t brick = list->data[j];
    const float* from = f->samples.data + uint64_t{kSdfBrickNodes} * static_cast<uint32_t>(f->brick_slot.data[brick]);
    std::memcpy(packed.data + j * kSdfBrickNodes, from, sizeof(float) * kSdfBrickNodes);
    f->brick_slot.data[brick] = static_cast<int32_t>(j);
  }
  PodArray_free(AsPod(&f->samples));
  f->samples = packed;
  f->slot_count = static_cast<uint32_t>(kept);
  PodArray_truncate(AsPod(list), kept);
  return 1;
}

int SdfField_offset(SdfField* f, float offset) {
  if (!f || f->slot_count == 0 || !f->bricks_x || !f->bricks_y || !f->bricks_z) return 0;
  const float half = 0.5f * f->background;
  offset = offset < -half ? -half : (offset > half ? half : offset);
  IntArray list{};
  for (uint64_t i = 0; i < f->brick_slot.count; ++i)
    if (f->brick_slot.data[i] != -1 && !IntArray_push(&list, static_cast<int32_t>(i))) {
      PodArray_free(AsPod(&list));
      return 0;
    }
  const float bg = f->background;
  Parallel_for(0, list.count, 4, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float* s = f->samples.data + uint64_t{kSdfBrickNodes} * static_cast<uint32_t>(f->brick_slot.data[list.data[i]]);
      for (uint32_t n = 0; n < kSdfBrickNodes; ++n) {
        const float v = s[n] - offset;
        s[n] = v > bg ? bg : (v < -bg ? -bg : v);
      }
    }
  });
  const int ok = SdfField_compact(f, &list);
  PodArray_free(AsPod(&list));
  return ok;
}

int Remesh_sdf(const Geometry* mesh, float detail, float band, int32_t min_resolution, int32_t max_resolution,
               float iso, int32_t offset_voxels, int32_t keep_main_shells, Geometry* out) {
  if (!mesh) {
    Geometry_init(out);
    return 0;
  }
  SdfOptions fo;
  SdfMeshOptions mo;
  Remesh_sdf_options(detail, band, min_resolution, max_resolution, iso, keep_main_shells, &fo, &mo);
  SdfField field;
  SdfField_init(&field);
  SdfAccel accel;
  std::memset(static_cast<void*>(&accel), 0, sizeof(accel));
  if (!SdfField_build(&field, mesh, &fo, &accel)) {
    SdfField_free(&field);
    Geometry_init(out);
    return 0;
  }
  if (offset_voxels != 0 && !SdfField_offset(&field, static_cast<float>(offset_voxels) * field.voxel_size)) {
    SdfAccel_free(&accel);
    SdfField_free(&field);
    Geometry_init(out);
    return 0;
  }
  mo.accel = &accel;
  SdfField_to_mesh(out, &field, &mo);
  SdfAccel_free(&accel);
  SdfField_free(&field);
  return 1;
}

}  // namespace brim
