// What the cable sections ask of the scene meshes and the ground: the frame
// around the up vector with the meshes' extents and height grid, a cheap
// "nothing here" test on the grid, the support height below a point, two
// height-profile shapers, and the push-out of points to the clearance every
// cable keeps from the meshes. All are pure and read the scene only, so the
// sections call them from parallel bodies, one cable per task.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// Lowest finite float: an uncovered grid cell, a point without support.
inline constexpr float kCableNoHeight = -3.4028235e38f;
// Points keep this many radii from the meshes after a push-out.
inline constexpr float kCablePushClearance = 1.05f;
// A point counts as near a mesh within this many radii.
inline constexpr float kCableNearMesh = 0.9f;
// A grid is used only for an up vector this close to the one it was built for.
inline constexpr float kCableGridUpDot = 0.999999f;

// Below this distance from its closest surface point a point counts as on
// the surface: the offset between them is rounding, not a direction. It
// grows with the coordinates, since a closest point far from the origin
// carries a larger rounding error.
inline float CableBuilder_on_surface_distance(const float q[3]) {
  float m = q[0] < 0 ? -q[0] : q[0];
  const float b = q[1] < 0 ? -q[1] : q[1], c = q[2] < 0 ? -q[2] : q[2];
  m = b > m ? b : m;
  m = c > m ? c : m;
  return 1e-7f + 4.0f * 1.1920929e-7f * m;
}

// The frame of one query batch, built on the caller's stack.
struct CableUpFrame {
  const Bvh* bvh;  // null without a mesh scene with triangles
  float up[3];
  float u_axis[3];
  float v_axis[3];
  float u_min, u_max;
  float v_min, v_max;
  float top;  // highest point of the mesh bounds along up
  uint32_t ground_on;
  float ground_height;
  const float* grid;  // null unless built for this up
  int32_t columns, rows;
  float inv_cell;
  float origin_u, origin_v;
};

void CableBuilder_up_frame_init(CableUpFrame* frame, const CableScene* scene, const float up[3]);
// 1 when no mesh reaches `level` or higher within `radius` of the point
// across up (the caller may then skip the closest-point query); 0 when it
// cannot tell or something may be there.
int32_t CableBuilder_grid_is_clear(const CableUpFrame* frame, const float point[3], float level, float radius);
// The support height straight below the point, looking down from
// `from_height`: the mesh hit, raised to the ground when that is on. 1 when
// something was found (the ground counts); 0 with the output unwritten
// without a scene.
int32_t CableBuilder_support_height(const CableScene* scene, const float point[3], float from_height,
                                    float* out_height);
// Raise-only smoothing of n heights, `passes` times; ends fixed. `scratch`
// holds n floats.
void CableBuilder_profile_raise_smooth(float* values, uint32_t n, uint32_t passes, float* scratch);
// The lowest profile at or above `values` whose rise toward any peak within
// `window` samples follows the parabola of curvature k in `positions`.
// `scratch` holds n floats.
void CableBuilder_profile_parabolic_lift(float* values, const float* positions, uint32_t n, float k,
                                         uint32_t window, float* scratch);

// Moves every point inside a mesh, or nearer to it than 1.05 radius, out to
// that clearance (kept above the ground when it is on). `max_distance` > 0
// limits the search to that plus the clearance.
void CableBuilder_push_out_of_meshes(const CableScene* scene, const CableUpFrame* frame, float radius,
                                     float max_distance, float* x, float* y, float* z, uint64_t count);
// The same with the scene's own frame and no search limit.
void CableBuilder_push_out_all(const CableScene* scene, float radius, float* x, float* y, float* z,
                               uint64_t count);
// 1 when the point is inside a mesh or within 0.9 radius of its surface.
int32_t CableBuilder_point_near_mesh(const CableScene* scene, float radius, const float point[3]);

}  // namespace brim
