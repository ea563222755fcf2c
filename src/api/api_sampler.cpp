// Export of the surface sampler's stage profile.
#include "api/shapeforge.h"
#include "spatial/sampler/sampler.h"

extern "C" uint32_t Vevuvez_Noisepoints_last_profile(char* out, uint64_t capacity) {
  return brim::PoissonSamplerProfile_format(out, capacity);
}
