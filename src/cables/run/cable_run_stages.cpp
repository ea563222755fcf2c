// The vertex-colour stage of the run. Until it lands it keeps the run's
// shape: the mode is read and nothing is coloured.
#include "cables/run/cable_run.h"

namespace brim {

namespace {

constexpr int32_t kVertexColourModeMax = 4;
constexpr int32_t kVertexColourModeDefault = 1;

}  // namespace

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
