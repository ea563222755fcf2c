// The slice: the part of a mesh on one side of a plane placed by a
// relative position along its normal, with the openings capped; open inputs
// get their small holes filled first when capping.
#pragma once

#include <cstdint>

#include "cut/slice_options/slice_options.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Prefill (capped slices), then the one-plane or multi-plane slice into
// *out (overwritten, not freed). Options null: the defaults. Returns out,
// empty when memory was refused on the way.
Geometry* Slice_run(Geometry* out, const Geometry* in, const SliceOptions* options);
// The one-plane slice into *out; returns out.
Geometry* Slice_one_plane(Geometry* out, const Geometry* in, const SliceOptions* options);

// The multi-plane slice: seeded planes around the mesh, everything beyond
// each of them cut away and the facets capped. Returns out.
Geometry* Slice_multi_plane(Geometry* out, const Geometry* in, const SliceOptions* options);

// At most this many planes in a multi-plane slice.
inline constexpr int32_t kSliceMaxPlanes = 64;

// unit() of the plane generator: the top 23 bits of the next splitmix64
// value as a float in [0, 1).
float Slice_unit_draw(uint64_t* state);
// The best spread of 16 drawn directions against the accepted normals
// (32 draws). Also written to *out.
Vec3 Slice_pick_direction(Vec3* out, uint64_t* state, const Vec3* accepted, uint64_t count);
// The seeded planes around the mesh, sorted by their relative offset; at
// least 1, at most kSliceMaxPlanes.
uint32_t Slice_build_planes(const Geometry* in, const SliceOptions* options, float eps, CutPlane* planes);

// The scheduled cut of a triangle mesh by all planes at once (caps
// triangulated). cap_faces / cap_planes, when given, receive the cap faces
// and the plane index of each. With tracking (the source has attributes or
// tracked is 1) labels_out receives per face the source triangle + 1, or a
// negative label for caps. Empty on failure.
Geometry* Slice_scheduled(Geometry* out, const Geometry* src, const SliceOptions* options, const CutPlane* planes,
                          uint32_t count, float eps, IntArray* cap_faces, IntArray* cap_planes, IntArray* labels_out,
                          int32_t tracked);
// The source's named attributes onto the scheduled result through its
// labels (source triangle + 1; <= 0 for caps): barycentric for floats, the
// heaviest corner otherwise, "uv_seam" along source edges only. 0 on failure.
[[nodiscard]] int Slice_transfer_attributes(Geometry* result, const Geometry* source, const IntArray* labels);
// Clamped, normalised barycentric weights of p's projection on triangle t.
void Triangle_barycentric(const Geometry* source, uint64_t t, Vec3 p, double out[3]);
// No edge-domain attribute and fewer than 2^31 - 1 faces.
int Slice_can_cut_fast(const Geometry* g);
// Appends the listed source triangles, channels per corner. 0 on failure.
[[nodiscard]] int Slice_append_triangles(Geometry* out, const Geometry* src, const VectorArray* normals,
                                         const uint32_t* list, uint64_t count);
// Drops points no corner uses (positions only). 0 on failure.
[[nodiscard]] int Slice_compact_points(Geometry* g);

// Replaces the cap faces (the listed ones with their planes, or faces on
// a plane) by one polygon per rim loop (detail 0) or refined patches of
// level detail (built in parallel from 4 loops on, appended in job order).
// cap_faces receives the new cap faces. 1 on success or nothing to do; 0
// with the mesh unchanged.
[[nodiscard]] int Slice_rebuild_caps(Geometry* mesh, const CutPlane* planes, uint32_t count, float tol, int32_t detail,
                                     IntArray* cap_faces, const IntArray* cap_planes, double target);
[[nodiscard]] int Slice_fill_caps_refined(Geometry* mesh, const IntArray* rims, const CutPlane* planes, uint32_t count,
                                          int32_t level, double target);
void Slice_fill_cap_job(void* jobs, uint32_t worker, uint64_t first, uint64_t end);
// The 2/3 quantile of the faces' shortest edges (sampled); 0 when none.
double Slice_cap_edge_length(const Geometry* g);

// Faces lying on a plane (within tol) removed and their rims re-capped as
// one polygon per loop, then the mesh welded at `weld`; taken only when a
// closed mesh stays closed. 1 when the mesh was replaced, else 0 (mesh
// unchanged).
int Slice_recap_polygons(Geometry* mesh, const CutPlane* planes, uint32_t count, float tol, float weld);

// Tests only: called with the plane's list index before each plane cut of
// the multi-plane slice (null: none).
void Slice_set_plane_hook_for_test(void (*hook)(uint32_t plane));

}  // namespace brim
