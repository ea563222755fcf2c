// Geometry handles: noise displacement of the points in place.
#include "api/api_geometry_frame.h"
#include "meshops/noise/noise.h"

int32_t Vevuvez_Geometry_noise(Geometry* g, int32_t kind, int32_t seed, float frequency, float amplitude,
                               int32_t octaves, float warp) {
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::Noise_geometry(m, kind, seed, frequency, amplitude, octaves, warp);
  });
}
