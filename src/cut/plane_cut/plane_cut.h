// The plane cut of the slice, the multi-plane slice and the mirror cut: any
// mesh cut by one plane, keeping n . p - d <= 0, with welded cut points,
// interpolated corner channels, optional caps, carried attributes and face
// labels. The in-place form cuts an attribute-free triangle mesh by the
// same rules without copying the faces it keeps.
#pragma once

#include <cstdint>

#include "cut/cap_loops/cap_loops.h"
#include "cut/edge_key_map/edge_key_map.h"
#include "cut/planar_cut/planar_cut.h"
#include "cut/slice_options/slice_options.h"
#include "cut/weld_grid/weld_grid.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// One vertex of a clipped polygon: its output point and the two input
// corner slots its channels come from (corner_a moved towards corner_b by
// weight; a vertex taken over has corner_a = corner_b, weight 0).
struct PlaneClipEntry {
  uint32_t point;
  uint32_t corner_a;
  uint32_t corner_b;
  float weight;
};

// n . p - d in single precision.
float Plane_signed_distance(const CutPlane* plane, Vec3 p);

// Cuts `in` into *out (whose old contents are overwritten, not freed).
// Reads weld_distance, normals_mode, cap, triangulate and cap_detail of the
// options (null: defaults). in_labels run parallel to the input faces;
// out_labels, when given, receive one label per output face (cap faces
// cap_label). raw_points 1 appends every new point unwelded. Any failure
// leaves *out empty and, when asked, the reason in *status.
Geometry* PlaneCut_run(Geometry* out, const Geometry* in, const CutPlane* plane, float snap, const SliceOptions* options,
                       const IntArray* in_labels, IntArray* out_labels, int32_t cap_label, int32_t raw_points,
                       PlanarCutStatus* status = nullptr);

// Fans the entries into triangles (degenerate ones skipped) with their
// channels interpolated from `in`; with track the corner records follow.
// 0 when a push fails.
[[nodiscard]] int PlaneCut_emit_polygon(Geometry* out, const Geometry* in, const VectorArray* normals,
                                        const PlaneClipEntry* entries, uint32_t count, IntArray* corner_a,
                                        IntArray* corner_b, FloatArray* corner_w, int32_t track);

// Named attributes of `in` carried to `out` through the corner and point
// records (weighted for floats, the nearer source otherwise). 0 on failure.
[[nodiscard]] int PlaneCut_transfer_attributes(Geometry* out, const Geometry* in, const IntArray* corner_a,
                                               const IntArray* corner_b, const FloatArray* corner_w,
                                               const IntArray* point_a, const IntArray* point_b,
                                               const FloatArray* point_w);
// One edge attribute: output edges lying along an input edge keep its
// value, all others stay zero. 0 on failure.
[[nodiscard]] int PlaneCut_transfer_edge_attributes(Geometry* out, const Geometry* in, const AttributeEntry* entry,
                                                    const IntArray* point_a, const IntArray* point_b);

// Buffers of the in-place cut, kept between the cuts of a sequence.
struct InplaceCutScratch {
  Geometry emit;  // re-emitted triangles; its positions borrow the mesh's
  EdgeKeyMap cut_points;
  EdgeKeyMap cap_edges;
  WeldGrid grid;
  WeldPoints welded;
  IntArray welded_to_mesh;
  CapFillScratch caps;
  IntArray cap_list;
  IntArray emitted_labels;
  IntArray stamps;     // per point: the pass its distance belongs to
  FloatArray distances;
  uint8_t* classes;    // per face: 0 removed, 1 kept whole, 2 crossed
  uint64_t class_capacity;
  uint64_t pass;
};

void InplaceCutScratch_init(InplaceCutScratch* s);
void InplaceCutScratch_free(InplaceCutScratch* s);

// Cuts an attribute-free triangle mesh in place by the plane cut's rules:
// kept triangles move to the front untouched, crossed ones are re-emitted
// after them, caps are triangulated. Points are never removed. first 1
// also drops zero-area kept triangles. labels (one per face, or null)
// follow the faces; cap faces get cap_label. scratch null: a local one.
// 1 on success; 0 when the mesh has attributes or is not all triangles
// (unchanged) or on a failure (the mesh may be half changed).
[[nodiscard]] int PlaneCut_in_place(Geometry* mesh, const CutPlane* plane, float snap, const SliceOptions* options,
                                    int32_t first, IntArray* labels, int32_t cap_label, InplaceCutScratch* scratch);

// Normals for the cut: equal-weight point normals, or corner normals that
// respect the input's sharp flags when it has any set. Empty on failure.
VectorArray Slice_corner_normals(const Geometry* in);

// The input face owning a corner slot, by bisection of the face offsets.
uint32_t PlaneCut_face_of_corner(const Geometry* in, uint32_t corner);

}  // namespace brim
