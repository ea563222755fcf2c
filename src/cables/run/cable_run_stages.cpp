// The run's stages that belong to the mesh scene, the section dispatch and
// the vertex colours. Until those land they keep the run's shape: lines
// succeed unrun, no scene or base mesh is built and nothing is coloured.
// Mapping the tube mesh back is complete.
#include <cmath>

#include "cables/run/cable_run.h"

namespace brim {

namespace {

constexpr int32_t kVertexColourModeMax = 4;
constexpr int32_t kVertexColourModeDefault = 1;

}  // namespace

int CableBuilder_keep_stack_line(const CableSectionValues* values, int, void* context) {
  if (values && context && values->section == kCableSectionStack)
    static_cast<CableRunContext*>(context)->stack = *values;
  return 1;
}

int CableBuilder_section_line(const CableSectionValues* values, int, void* context) {
  if (!values || values->section == kCableSectionStack) return 1;
  (void)context;  // no section runs yet
  return 1;
}

int CableBuilder_prepare_meshes(CableBuilderCore*, int32_t, float) { return 1; }

int CableBuilder_append_base_mesh(Geometry*, const Geometry* base_mesh, const float*) {
  return (!base_mesh || base_mesh->face_offsets.count < 2) ? 1 : 0;
}

void CableBuilder_output_to_caller_space(const CableBuilderCore* core, Geometry* tube) {
  if (!core || !tube) return;
  const float* m = core->inverse;
  VectorArray& p = tube->positions;
  for (uint64_t i = 0; i < p.count; ++i) {
    const double x = p.x.data[i], y = p.y.data[i], z = p.z.data[i];
    double q[4];
    for (int r = 0; r < 4; ++r) q[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
    if (q[3] != 0.0) q[0] /= q[3], q[1] /= q[3], q[2] /= q[3];
    p.x.data[i] = float(q[0]), p.y.data[i] = float(q[1]), p.z.data[i] = float(q[2]);
  }
  if (!tube->has_normals) return;
  const float* n = core->normal_out;
  VectorArray& v = tube->normals;
  for (uint64_t i = 0; i < v.count; ++i) {
    const double x = v.x.data[i], y = v.y.data[i], z = v.z.data[i];
    double q[3];
    for (int r = 0; r < 3; ++r) q[r] = n[r] * x + n[4 + r] * y + n[8 + r] * z;
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    if (len > 1e-20) q[0] /= len, q[1] /= len, q[2] /= len;
    v.x.data[i] = float(q[0]), v.y.data[i] = float(q[1]), v.z.data[i] = float(q[2]);
  }
}

void CableVertexColors_read_settings(const CableSectionValues* stack, const CableRunArgs* args,
                                     CableVertexColorSettings* settings) {
  if (!settings) return;
  settings->mode = kVertexColourModeDefault;
  settings->seed = args ? args->seed : 0;
  const float* mode = stack ? CableRun_stack_value(stack, "vc_mode") : nullptr;
  if (mode) settings->mode = CableRun_clamped_int(mode[0], 0, kVertexColourModeMax);
}

int CableVertexColors_enabled(const CableVertexColorSettings* settings) {
  return (!settings || settings->mode != 0) ? 1 : 0;
}

int CableVertexColors_apply(Curves*, const CableVertexColorSettings* settings, const CableScene*, const float*) {
  return settings ? 1 : 0;
}

}  // namespace brim
