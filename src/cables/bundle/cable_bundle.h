// The bundle line: harnesses of parallel cables laid along guide curves,
// packed in a circle, side by side as a ribbon or in rings round the guide;
// twisted, wandering, trimmed, and frayed at open ends, where they droop,
// slide off nearby cables and stay clear of the scene.
#pragma once

#include <cstdint>

#include "cables/dispatch/cable_dispatch.h"
#include "runtime/math/math.h"

namespace brim {

inline constexpr uint32_t kCableBundleMaxStations = 2048;
inline constexpr uint64_t kCableBundleMaxCables = 200000;

// One cable's place in its guide's cross-section.
struct CableBundleSlot {
  float x;  // along the normal; the angle on its ring for shape 2
  float y;  // along the binormal
  float radius;
  float start_trim;
  float end_trim;
  int32_t ring;
};

// A capsule from an existing strand curve that frayed ends slide off.
struct CableBundleObstacle {
  Vec3 a, b;
  float ra, rb;
};

// The defaults of the bundle line.
void CableBundle_settings_init(BundleSectionSettings* settings);
// Lays count cables along every guide `on` picks, as one new layer; the
// guides gain flag 2 unless keep_target. 0 for null input, more than
// 200000 cables, a failed snapshot, allocation or emission.
int CableBundle_run_section(Curves* strands, const BundleSectionSettings* settings, const CableScene* scene);

// Packs count circles of radii r (spacing factor spread) round the origin
// into xy (2 floats each); returns the packed radius.
float CableBundle_pack_circle(const float* radii, uint32_t count, float spread, float* xy);
// The station count of a guide of length `length` and `points` points
// under the (limited) settings with cross-section extent `extent`.
uint32_t CableBundle_station_count(float length, uint32_t points, float extent, float twist, float wander,
                                   float wander_scale, float fray);
// How many cables the first ring of shape 2 holds (mean cable radius m,
// guide radius R).
uint32_t CableBundle_first_ring(float m, float guide_radius, float spread);

}  // namespace brim
