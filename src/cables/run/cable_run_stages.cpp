// The run's stages that belong to the section dispatch and the vertex
// colours. Until those land they keep the run's shape: lines succeed unrun
// and nothing is coloured.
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
