// Sections of a polygon mesh by planes, as curves: every triangle that
// crosses a plane gives one segment, and each plane's segments are joined at
// shared end points into open polylines and closed loops.
//
// Planes that share one normal are cut in one pass over the triangles,
// with a bisection over the planes sorted by offset; planes with normals of
// their own walk the mesh's triangle tree one by one. Both passes and the
// joining run on the pool, yet every plane's segments stay in the order
// its pass finds them, so the curves do not depend on the worker count.
// Tolerances are absolute, in the mesh's units.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

struct CrossSectionOptions {
  const VectorArray* origins;    // one origin per plane; null or empty: `origin`
  const VectorArray* rotations;  // Euler degrees per plane (entry min(i, n - 1)); below 2 entries: one shared rotation
  float origin[3];
  float rotation[3];    // degrees, used when `rotations` is empty
  int32_t axis;         // 0, 1 or 2: which rotated axis is the normal
  float tolerance;      // on-plane distance and joining cell; <= 0: 1e-5
  float weld_distance;  // shorter segments are dropped; <= 0: tolerance
  int32_t join;         // 1: join into polylines; 0: one curve per segment
};

// No arrays, origin and rotation 0, axis 2, tolerance 1e-5, weld 0, join 1.
void CrossSectionOptions_init(CrossSectionOptions* o);

// One triangle's cut. `used` is 0 for a segment to join and
// kSectionWeldOnly for one too short to keep, whose ends the joiner merges;
// the joiner fills in the vertices and sets 1 once it is used.
struct SectionSegment {
  float start[3];
  float end[3];
  int32_t start_vertex;  // -1 until joining
  int32_t end_vertex;
  uint8_t used;
};
static_assert(sizeof(SectionSegment) == 36, "segments are packed as 36-byte records");
inline constexpr uint8_t kSectionWeldOnly = 2;

// The unit normal of a plane turned by Euler angles in degrees: column
// `axis` (0..2) of Mat4_euler; (0, 0, 1) when it degenerates.
Vec3 CrossSection_plane_normal(const float rotation_degrees[3], int32_t axis);

// Cuts triangle (U, V, W) with point indices iu, iv, iw at signed distances
// s: corners within t count as on the plane, every edge crossing is
// computed from the end with the lower point index (so the two triangles
// of an edge agree bit for bit), and the segment is the widest pair of the
// points taken. 1 with a segment; kSectionWeldOnly with a weld-only one when
// it is shorter (squared) than min_length2, or when its two crossings lie
// within t so that only one was taken; 0 when the plane misses it.
int CrossSection_triangle_segment(const Vec3 p[3], const uint32_t index[3], const float s[3], float t,
                                  float min_length2, SectionSegment* out);

// Joins one plane's segments (their vertices and flags are rewritten) and
// appends the curves to out: join 0 makes every kept segment a two-point
// curve; join 1 merges ends in cells of max(eps, 1e-7) and the ends of
// weld-only segments, drops segments whose ends are one vertex, and walks
// each polyline forward, then backward from its start. Closed loops need 3
// points, open ones 2. 0 when memory runs out.
int CrossSection_join(SectionSegment* segments, uint64_t count, float eps, int32_t join, Curves* out);

// Clears out, then appends the sections of every plane in plane order and
// synchronises the attributes. A null options record means the defaults;
// a mesh without points, faces or 3 corners gives an empty set.
void Curves_cross_section(Geometry* mesh, const CrossSectionOptions* options, Curves* out);

}  // namespace brim
