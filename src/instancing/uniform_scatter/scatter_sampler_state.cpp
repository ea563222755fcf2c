// The process-wide sampler cache of the surface and UV scatters.
#include "instancing/uniform_scatter/uniform_scatter.h"

namespace brim {

ScatterSamplerState& ScatterSamplerState_get() {
  // Never destroyed: the cache outlives every caller, exit included.
  static ScatterSamplerState* state = new ScatterSamplerState{};
  return *state;
}

void ScatterSamplerState_forget(ScatterSamplerState& state) {
  PoissonSamplerCache_free(state.cache);
  state.cache = nullptr;
  state.memo_key = 0;
  state.memo_signature = 0;
}

}  // namespace brim
