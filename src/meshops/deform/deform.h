// Deformers that move the points of a mesh in place: six axis deformers
// (bend, skew, taper, twist, warp, wave) sharing one frame, spherize, their
// detail-preserving forms, neighbour-average smoothing (relax and border
// smoothing) and the wholesale replacement of positions.
//
// Axis deformers read each point's coordinate along one axis of the mesh
// bounds, turned into t = (a - s0) / (s1 - s0) over a working range
// [s0, s1] (the whole extent, or fractions of it from DeformOptions). The
// per-point loops run on the pool, eight points per step; the lane path and
// the one-point path of a kernel may differ in the last bits.
//
// Normals: bend, skew, taper and twist carry per-point normals through the
// kernel (bend only over the whole extent); otherwise stored normals are
// recomputed per point afterwards. Warp, wave, spherize and relax keep
// per-corner normals as they are and recompute per-point ones.
//
// Nothing here locks: one thread changes a mesh at a time.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ frame

// Working range as fractions of the bounds extent; their order does not
// matter and each is held to [0, 1]. clamp_to_range holds t to [0, 1].
struct DeformOptions {
  float start;
  float end;
  uint32_t clamp_to_range;
};

// Apply routines. Axis arguments are read as unsigned and anything above 2
// (negatives too) means z. `pivot` is the caller's three floats; with
// use_centre the routine overwrites them with the bounds centre. options
// may be null (whole extent, no clamping). Null or empty meshes and the
// early exits of each deformer leave mesh and normals untouched.
void MeshOps_bend_apply(Geometry* g, int32_t axis, int32_t bend_axis, float angle_degrees,
                        const DeformOptions* options, float* pivot, int32_t use_centre);
void MeshOps_skew_apply(Geometry* g, int32_t axis, float angle_degrees, float direction_degrees,
                        const DeformOptions* options, float* pivot, int32_t use_centre);
void MeshOps_taper_apply(Geometry* g, int32_t axis, float amount, const DeformOptions* options, float* pivot,
                         int32_t use_centre);
void MeshOps_twist_apply(Geometry* g, int32_t axis, float angle_degrees, const DeformOptions* options,
                         float* pivot, int32_t use_centre);
void MeshOps_warp_apply(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                        float phase, const DeformOptions* options, float* pivot, int32_t use_centre);
void MeshOps_wave_apply(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float wavelength,
                        float phase, float decay, int32_t radial, const DeformOptions* options, float* pivot,
                        int32_t use_centre);

// Bodies of the plain and extended exports: the apply routine on a copy of
// the pivot, so the caller's values never change.
void MeshOps_bend(Geometry* g, int32_t axis, int32_t bend_axis, float angle, const DeformOptions* o,
                  const float* pivot, int32_t use_centre);
void MeshOps_skew(Geometry* g, int32_t axis, float angle, float direction, const DeformOptions* o,
                  const float* pivot, int32_t use_centre);
void MeshOps_taper(Geometry* g, int32_t axis, float amount, const DeformOptions* o, const float* pivot,
                   int32_t use_centre);
void MeshOps_twist(Geometry* g, int32_t axis, float angle, const DeformOptions* o, const float* pivot,
                   int32_t use_centre);
void MeshOps_warp(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float frequency, float phase,
                  const DeformOptions* o, const float* pivot, int32_t use_centre);
void MeshOps_wave(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float wavelength, float phase,
                  float decay, int32_t radial, const DeformOptions* o, const float* pivot, int32_t use_centre);

// Pulls every point the fraction `amount` (held to at most 1; nothing for
// amount <= 1e-8 or negative) of the way onto the sphere of `radius` about
// `centre` (the bounds centre with use_centre). A radius that is not
// positive becomes the distance of the farthest point. A point on the
// centre heads for centre + (0, radius, 0).
void MeshOps_spherize(Geometry* g, float amount, float radius, const float* centre, int32_t use_centre);

// Replaces stored normals by fresh per-point ones, unless keep_corner is
// set and the channel is per corner. Nothing without has_normals. 1 when
// the normals are fresh or need nothing; 0 when they cannot be computed
// (no memory), the old channel then kept.
int MeshOps_deform_refresh_normals(Geometry* g, int keep_corner);
// Whether MeshOps_deform_refresh_normals would recompute g's normals.
bool MeshOps_deform_normals_follow(const Geometry* g, int keep_corner);

// ------------------------------------------------------------ detail-preserving

// Deformer kinds of the detail-preserving driver and their packing of
// (axis1, axis2, p1..p4, flag): bend (axis, bend_axis, angle), twist (axis,
// angle), taper (axis, amount), warp (axis, displace_axis, amplitude,
// frequency, phase), wave (axis, displace_axis, amplitude, wavelength,
// phase, decay, radial), skew (axis, angle, direction).
enum DeformKind : int32_t {
  kDeformBend = 0,
  kDeformTwist = 1,
  kDeformTaper = 2,
  kDeformWarp = 3,
  kDeformWave = 4,
  kDeformSkew = 5,
};

// The apply routine of `kind` on a copy of the pivot; other kinds do
// nothing.
void MeshOps_deform_dispatch(Geometry* g, int32_t kind, int32_t axis1, int32_t axis2, float p1, float p2, float p3,
                             float p4, int32_t flag, const DeformOptions* o, const float* pivot, int32_t use_centre);

// Deforms like the dispatch but keeps surface detail: each point's offset
// from a smoothed copy of the mesh is stored in a local frame before, and
// put back in the matching frame of the smoothed deformed mesh after. The
// details are cached per thread, keyed by the topology and point hashes, so
// deforming an identical mesh again on the same thread skips the encoding.
// Falls back to the plain deformation when the edge topology or memory is
// not there. Per-corner normals stay; per-point ones are recomputed.
void MeshOps_deform_detail_preserving(Geometry* g, int32_t kind, int32_t axis1, int32_t axis2, float p1, float p2,
                                      float p3, float p4, int32_t flag, const DeformOptions* o, const float* pivot,
                                      int32_t use_centre);

// How many times the calling thread's detail cache was filled, and whether
// it holds a mesh now (for tests of its reuse).
uint64_t MeshOps_detail_cache_encodes();
int MeshOps_detail_cache_valid();

// Point normals of the mesh's faces laid over other positions (x, y, z of
// the point count): face normals into fx, fy, fz (face count each), then
// each point's normalised sum over the topology's point-face lists.
// (0, 1, 0) everywhere for a mesh without faces.
void MeshOps_vertex_normals_of_positions(const Geometry* g, const EdgeTopology* t, const float* x, const float* y,
                                         const float* z, float* nx, float* ny, float* nz, float* fx, float* fy,
                                         float* fz, uint64_t n);

// ------------------------------------------------------------ smoothing

// Point-neighbour rings borrowed from an EdgeTopology.
struct VertexRings {
  const uint32_t* offsets;  // point_count + 1
  const uint32_t* list;
  uint32_t point_count;
};

// The rings of t (building its neighbour lists on demand); offsets null
// when they cannot be had.
VertexRings MeshOps_topology_rings(EdgeTopology* t);

// Jacobi smoothing in place: per iteration every visited point p moves to
// p + (a - p) * s with a the mean of the neighbours that count and
// s = factor (times weights[p], which pins the point when <= 1e-8). Mode 1:
// masked points stay, all neighbours count. Mode 0: only masked points move,
// over masked neighbours. A point without counted neighbours stays. subset
// limits the visited points. Nothing happens on a bad argument or when the
// thread's scratch cannot grow. The thread's face scratch is the second
// buffer, so do not hold face normals in it across this call.
void MeshOps_smooth_iterate(const VertexRings* rings, float* x, float* y, float* z, uint64_t n, int32_t iterations,
                            float factor, const uint8_t* mask, uint32_t mode, const float* weights,
                            const uint32_t* subset, uint64_t subset_count);

// Three arrays copied element for element.
struct Copy3 {
  float* dx;
  float* dy;
  float* dz;
  const float* sx;
  const float* sy;
  const float* sz;
};
// Copies [lo, hi) of each source to its destination.
void MeshOps_copy3_body(const Copy3& c, uint32_t worker, uint64_t lo, uint64_t hi);
// The body over [0, n): inline below 4096, else on the pool in chunks of
// 8192.
void MeshOps_copy3(const Copy3& c, uint64_t n);

// One weight in [0, 1] per point, high where a point sticks out of its
// ring (a convex tip) compared with its neighbours, and spread at 0.65 to
// the ring. threshold (held to at most 1) cuts off weaker tips. Normals are
// the stored per-point ones, else computed. The result is empty for a
// threshold of 0 or less, a missing argument, or no memory.
FloatArray MeshOps_relax_spike_weights(const Geometry* g, const VertexRings* rings, float threshold);

// A topology of g's own for one call, built into an empty record `t` with
// the per-point edge lists (edge order) that ring walks need. 1 when built;
// 0 with t emptied otherwise. The caller frees it.
[[nodiscard]] int MeshOps_edge_topology_private(const Geometry* g, EdgeTopology* t);

// Relax: smoothing of all points with factor `strength` over iterations,
// pinning the open border when asked and easing off away from pointed
// vertices when feature > 0. Normals follow as for the deformers.
void MeshOps_relax(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary, float feature);
void MeshOps_relax_points(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary, float feature);
// Smooths the open border only, each border point towards its border
// neighbours. Normals are left alone.
void MeshOps_boundary_smooth(Geometry* g, int32_t iterations, float strength);

// ------------------------------------------------------------ positions

// Copies positions over the mesh's points. 0 for null, a mesh without
// points or a length mismatch; 1 otherwise (without copying when a
// component has no storage). Nothing but the positions changes.
[[nodiscard]] int MeshOps_set_vertex_positions(Geometry* g, const VectorArray* positions);

// ---- deformer ranges

// Part of a box's extent along one axis, as fractions of it.
struct DeformRangeOptions {
  float start;  // fractions, clamped to [0, 1]; their order does not matter
  float end;
  uint32_t reverse;  // measured down from the maximum instead of up from the minimum
};
// The interval a deformer works over along `axis` (0..2) of the box: the
// whole extent without options (at least 1e-20 long), otherwise the part
// the options pick. Writes start, end and inverse = 1 / (end - start), where
// a difference under 1e-20 in magnitude counts as +-1e-20 (0 as +), and
// returns the inverse. A reversed range runs downward: its inverse is
// negative.
float MeshOps_deform_range(const Bounds& box, uint32_t axis, const DeformRangeOptions* options, float* start,
                           float* end, float* inverse);

// ------------------------------------------------------------ along curves

// axis 0 automatic (also any value but 1..3), 1 x, 2 y, 3 z; the mesh covers
// `span` of the path's length, sitting at `position` along what it leaves.
struct DeformAlongCurvesOptions {
  int32_t axis;
  float position;
  float span;
};
void DeformAlongCurvesOptions_init(DeformAlongCurvesOptions* o);

// All curves of a set in order as one path of segments with transported
// frames at their ends; the arc length runs on from curve to curve.
struct CurvePath {
  VectorArray start, end, normal0, normal1, binormal0, binormal1, tangent0, tangent1;
  FloatArray arc_start;       // path length before each segment
  FloatArray inverse_length;  // 1 / segment length
  uint32_t* lookup;           // segment at arc length j / (lookup_count - 1) x total
  uint64_t lookup_count;
  uint64_t segment_count;
  float total;
};
void CurvePath_init(CurvePath* path);
void CurvePath_free(CurvePath* path);
// 1 when the curves give at least one segment longer than 1e-8 and a total
// above 1e-8; only positions, offsets and closed flags are read.
int CurvePath_build(const Curves* c, CurvePath* path);
// Segment and local fraction at fraction x (clamped) of the total length.
void CurvePath_locate(const CurvePath* path, float x, uint64_t* segment, float* fraction);
// Position and orthonormal normal, binormal and tangent at fraction x.
void CurvePath_frame_at(const CurvePath* path, float x, Vec3* position, Vec3* normal, Vec3* binormal,
                        Vec3* tangent);
// Rodrigues turn of v about the unit axis k by the angle whose cosine and
// sine are c and s: v c + (k x v) s + k (k . v)(1 - c).
Vec3 Vec3_rotate_axis_angle(Vec3 v, Vec3 k, float c, float s);
// v turned by the rotation that takes direction a onto direction b (half a
// turn for opposite ones); v itself for a or b shorter than 1e-12.
Vec3 Vec3_rotate_between(Vec3 v, Vec3 a, Vec3 b);

// A copy of g bent along the path of the curves: the axis (longest one
// automatically) runs along span x the path length, the two cross axes
// follow the path's normal and binormal about the bounds centre. Point
// normals follow the frames; other stored normals become fresh point
// normals. The unchanged copy when there is nothing to follow or no face;
// an empty mesh when the copy fails. options may be null (defaults). Runs
// on the pool; results do not depend on the worker count.
Geometry MeshOps_deform_along_curves_ex(const Geometry* g, const Curves* curves,
                                        const DeformAlongCurvesOptions* options);

}  // namespace brim
