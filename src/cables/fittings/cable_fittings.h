// The fittings line: small parts placed on cables at a spacing or at their
// ends (bands round a bundle, couplings, plugs, clamps, bulbs with their
// sockets, leaves), each a short strand curve, or three-point frames that
// mark where an outside mesh is to be instanced.
#pragma once

#include <cstdint>

#include "cables/dispatch/cable_dispatch.h"
#include "cables/sources/cable_sources.h"
#include "runtime/math/math.h"

namespace brim {

inline constexpr uint64_t kCableFittingsMax = 60000;

// One placed fitting.
struct CableFitting {
  uint32_t guide;
  float arc;
  float band_radius;
  float centre[3];
  uint8_t marker;  // 0 along, 1 start, 2 end
  uint8_t centre_known;
};

// The defaults of the fittings line.
void CableFittings_settings_init(FittingsSectionSettings* settings);
// Places the line's fittings on the guides `on` picks, on the highest
// layer. 0 for null input, a failed snapshot, allocation or emission, or
// when `cable_source` or the colours cannot be written.
int CableFittings_run_section(Curves* strands, const FittingsSectionSettings* settings, const CableScene* scene);

// 0 when the ground is on and p lies below it plus c, or a scene mesh is
// within c of p (or p is inside one); else 1.
int32_t CableFittings_point_is_clear(const CableScene* scene, Vec3 p, float c);
// `preferred` when its far and half points are clear, else the first clear
// turn about `axis` in 15 degree steps (sense `side` first), else
// `preferred`.
Vec3 CableFittings_hang_direction(const CableScene* scene, Vec3 origin, Vec3 preferred, Vec3 axis, float reach,
                                  float clearance, float side);
// Pushes the points out of the scene meshes and lifts them above the
// ground, both by `radius`.
void CableFittings_keep_clear(const CableScene* scene, float radius, float* x, float* y, float* z, uint64_t count);

// The three frame points of fitting `n` (origin, first axis end, second
// axis end) and their radius, from the guide's sample at the fitting;
// `g` is the guide's stream.
struct CableFittingFrame {
  Vec3 points[3];
  float radius;
};
CableFittingFrame CableFittings_build_frame(const FittingsSectionSettings* settings, const CableScene* scene,
                                            const CableFitting* fitting, const CableSample* sample, uint64_t g,
                                            uint64_t n, float size);

}  // namespace brim
