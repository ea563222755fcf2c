// UV projections, UV edits and the morph of a mesh into its UV layout.
//
// Projections compute fresh coordinates from the point positions and write
// one (u, v, 0) per corner, resizing the channel to the corner count and
// switching it on. A projection that has nothing to work from (no points or
// no corners; box and triplanar also need faces) leaves the channel empty
// but switched on. A corner naming a missing point gets (0, 0, 0).
//
// Edits touch only u and v of the UV channel the mesh has (point or corner);
// w and the channel length stay. With no enabled, non-empty channel they are
// no-ops.
//
// Axis codes: 0 x, 1 y, 2 z; a negative code reads as 0 and anything above
// 2 as 2. Every loop writes its own elements only, so results do not depend
// on the worker count. A failed allocation leaves the channel as it was.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ angles

// Four-quadrant angle in (-pi, pi] from a degree-11 odd polynomial; the
// library atan2f for non-finite input or the origin. Shared by the
// cylindrical and spherical projections so their seams agree.
float MeshOps_uv_atan2(float y, float x);

// ------------------------------------------------------------ projections

// The two coordinates across the axis ((y, z), (x, z), (x, y)), each
// stretched over the points' range to [0, 1]; a flat range maps to 0.
void MeshOps_uv_planar(Geometry* g, int32_t axis);
// u: the angle about the axis through the bounds centre, one turn over
// [0, 1] with the seam on the negative side of the first cross axis; v: the
// height along the axis over the bounds, clamped to [0, 1].
void MeshOps_uv_cylindrical(Geometry* g, int32_t axis);
// u as for the cylinder; v: the latitude from the bounds centre, -90..90
// degrees over [0, 1]. A point at the centre gets (0, 0).
void MeshOps_uv_spherical(Geometry* g, int32_t axis);
// Each face is projected along the axis its unit normal leans to most (y
// wins ties with x or z, z wins ties with x; a zero normal counts as +y),
// about the bounds centre and over the bounds size, clamped to [0, 1].
// Opposite faces are mirrored so each reads unflipped from outside.
void MeshOps_uv_box(Geometry* g);
// The box's face choice without centring, stretching or clamping: world
// coordinates times `scale` (1 when it is not finite or |scale| <= 1e-20).
void MeshOps_uv_triplanar(Geometry* g, float scale);
// Column-major 4x4 matrix (identity for null) applied to (x, y, z, 1); u, v
// = X / W and Y / W mapped from [-1, 1] to [0, 1], unclamped, with 1 / W
// taken as 0 when |W| <= 1e-20.
void MeshOps_uv_camera_project(Geometry* g, const float* matrix);

// ------------------------------------------------------------ edits

// u and v each stretched from their own range over the channel to [0, 1]
// (a flat range maps to 0).
void MeshOps_uv_fit(Geometry* g);
// u -> 1 - u when flip_u is non-zero, v -> 1 - v when flip_v is.
void MeshOps_uv_flip(Geometry* g, int32_t flip_u, int32_t flip_v);
// Turns the layout by `angle` radians about (0.5, 0.5); exactly 0 is a no-op.
void MeshOps_uv_rotate(Geometry* g, float angle);
// u = u scale.x + offset.x (fused), likewise v; the identity transform
// (scale (1, 1), offset (0, 0)) is a no-op.
void MeshOps_uv_transform(Geometry* g, Vec2 offset, Vec2 scale);

// ------------------------------------------------------------ morph

// Slides the points towards their UV layout: amount 0 leaves them, 1 lays
// the mesh flat at the bounds centre's height with the layout spread over
// the largest bounds size (mirrored in v when the layout winds clockwise).
// A per-corner channel first gets its seams split so every point has one
// UV. Points without a corner or with a non-finite UV stay. Caches are
// dropped afterwards and per-point normals recomputed. Nothing without
// points or without a per-point or per-corner channel.
void MeshOps_project_to_uvs(Geometry* g, float amount);

// ---- channel helpers the projections share

// UVs laid out per corner: copied from a per-corner channel, looked up
// through the corners from a per-point one, zeros otherwise. Empty when
// the mesh has no corners.
VectorArray MeshOps_corner_uvs(const Geometry* g);
// Looks each corner's point up in the per-point source (su, sv, sw) and
// writes the value per corner; corners on missing points, or a missing
// source, give zero.
void MeshOps_uv_gather_corners(float* du, float* dv, float* dw, const float* su, const float* sv, const float* sw,
                               const int32_t* corner_points, uint64_t corner_count, uint64_t point_count);
// Drops all UV values but keeps the channel switched on (has_uvs = 1).
void MeshOps_clear_uvs(Geometry* g);
// Sizes the UV channel to n and switches it on; existing values survive
// if the size already matches. 0 for null or when allocation fails.
[[nodiscard]] int MeshOps_ensure_uvs(Geometry* g, uint64_t n);

// Gives every distinct (u, v) at a point its own point, so per-point data
// can follow a UV layout. The UVs must be per corner (0 otherwise, nothing
// changed). At each point the corners, in ascending order, number the
// distinct (u, v) pairs by first appearance (exact float equality, w
// ignored, a NaN equal to nothing); pair 0 keeps the point and pair j > 0
// becomes a new point appended after those of the earlier points. New
// points copy the position, per-point normals and colours, and owned point
// attributes (their versions raised), edges split along a seam keep their
// edge values; the corners move over and the caches and topology are
// dropped. *map (engine heap, Heap_free) then names the
// source point of every point. Returns 1 with *map null when nothing needed
// splitting (also with no points or corners, or more than 0xFFFFFFFE of
// either); 0, with the mesh unchanged, on failure or when the new point
// count would not fit in 32 bits.
[[nodiscard]] int MeshOps_split_uv_seams(Geometry* g, uint32_t** map);

// Moving points towards their place in a UV layout.
struct ProjectToUvsContext {
  float* x;  // positions, moved in place
  float* y;
  float* z;
  const float* u;  // per point
  const float* v;
  const uint8_t* valid;       // per point; 0 leaves the point alone
  const uint32_t* seam_map;   // point -> source point, or null
  const FloatArray* weights;  // per source point, or null
  float strength;
  float cx, cy, cz;  // where the layout's centre lands
  float scale;       // layout units to model units
  float sign;        // 1, or -1 to mirror v
};
// Loop body over points [lo, hi): with a = strength times the point's
// weight (when the weight index is inside the weights), nothing for a <= 0;
// else, with t = min(a, 1) and the smootherstep m(s) = s^3 (s (6s - 15) +
// 10), x and y move by m(clamp01(t)) towards ((u - 0.5) scale + cx,
// (v - 0.5) sign scale + cy), and z by m(clamp01((t - 0.12) / 0.88))
// towards cz, so the flattening lags the sliding.
void MeshOps_project_to_uvs_body(const ProjectToUvsContext& c, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim
