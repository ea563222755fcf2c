// Face offsets: operations that rebuild a mesh in place from a face set
// derived from its old faces (inset, poke, shell), and the pieces they share.
//
// A rebuild keeps three source maps beside the new mesh, one entry per new
// point, face and corner, naming the old element it derives from (an entry
// not below the old count means "none"). UVs, colours, per-corner flags and
// named attributes travel through those maps. Every array of the new mesh is
// allocated before the old one is touched, so an operation that runs out of
// memory leaves the mesh as it was.
//
// The operations own the mesh for the whole call; only the UV finishing pass
// and a few per-face loops fan out over the pool. Results do not depend on
// the worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {

// Per face: the linear map from a displacement in the face's plane to a UV
// change, uv(q) = uv0 + (b1·(q − p0))·duv1 + (b2·(q − p0))·duv2.
struct UvFaceFrame {
  float b1[3];
  float b2[3];
  float duv1[3];
  float duv2[3];
};

// Open-addressing count of undirected edges. `face` and `corner` record the
// first occurrence. Size is a power of two, at least twice the planned
// inserts.
struct OffsetEdgeSlot {
  uint64_t key;
  uint32_t count;  // 0: empty slot
  uint32_t face;
  uint32_t corner;
};
struct OffsetEdgeTable {
  OffsetEdgeSlot* slots;  // engine heap
  uint64_t size;
};

// ------------------------------------------------------------ primitives

// Unit Newell normal of the polygon over corners [first, end); zero for an
// empty range or a vanishing sum.
Vec3 Offset_face_normal(const Geometry* g, uint64_t first, uint64_t end);
// How far and where to move corner c (between p and q) inwards so that its
// distance to both edge lines changes by d; negative d moves outward.
Vec3 Offset_miter_offset(Vec3 p, Vec3 c, Vec3 q, Vec3 n, float d);

// Marks the usable entries of `faces` (in range, at least three corners that
// end inside the corner list, no repeats) and lists them ascending in
// `taken`, a view over storage from `scope` (never freed on its own). 0
// when memory runs out.
[[nodiscard]] int Offset_take_faces(const Geometry* g, const IntArray* faces, HeapScope* scope, IntArray* taken);

// A table for `inserts` corners, its slots from `scope`; 0 when memory runs
// out or the size would not fit. Offset_edge_table_add gives the slot
// (null when full).
[[nodiscard]] int OffsetEdgeTable_init(OffsetEdgeTable* t, uint64_t inserts, HeapScope* scope);
OffsetEdgeSlot* OffsetEdgeTable_add(OffsetEdgeTable* t, uint32_t a, uint32_t b, uint32_t face, uint32_t corner);
// The edge's occurrence count (0 when absent).
uint32_t OffsetEdgeTable_count(const OffsetEdgeTable* t, uint32_t a, uint32_t b);

// ------------------------------------------------------------ UVs

// One frame per face from the mesh's UVs (per point or per corner); null
// without usable UVs or memory. The storage comes from `scope`.
UvFaceFrame* Offset_uv_face_frames(const Geometry* g, HeapScope* scope);
// Turns the rebuilt mesh's UVs per corner. With frames and both maps, a new
// point takes the UV its source face's map gives at its new position; side
// faces (quads) are laid out as rectangles in UV space. 0 only when the
// per-corner array cannot be made (the UVs then stay as they were).
[[nodiscard]] int Offset_finish_uvs(Geometry* g, const UvFaceFrame* frames, const IntArray* face_source,
                                    const IntArray* point_source, uint64_t old_point_count, const IntArray* side_faces);

// ------------------------------------------------------------ carry-over

// Gives a per-corner channel the new corner count through the corner map.
// 1 without change when the channel is absent, off or of another length; 0
// when memory runs out (channel unchanged).
[[nodiscard]] int Offset_remap_corner_channel(VectorArray* channel, const uint32_t* present, uint64_t old_corners,
                                              uint64_t new_corners, const IntArray* corner_source);
// Rebuilds g's named attributes from `saved` (the table before the
// rebuild) through the maps; edge attributes come back zeroed. 0 on
// failure.
[[nodiscard]] int Offset_rebuild_attributes(Geometry* g, const AttributeTable* saved, const IntArray* point_source,
                                            uint64_t new_points, const IntArray* face_source, uint64_t new_faces,
                                            const IntArray* corner_source, uint64_t new_corners);

// ------------------------------------------------------------ operations

// Shrinks the listed faces inside the surface by `amount`, per connected
// region (individual 0) or per face. Publishes "front_faces", "side_faces".
void Offset_inset_faces(Geometry* g, const IntArray* faces, float amount, int32_t individual);
// Replaces each listed face by rings of quads and a fan around an apex
// raised by `depth` along its normal; `profile` (may be null) shapes the
// rings' heights. Publishes "poked_faces".
void Offset_poke_faces_profile(Geometry* g, const IntArray* faces, float depth, int32_t segments,
                               const Vector2Array* profile);
// Thickens the surface into a solid between an outer and an inner copy,
// closing boundary edges with rim quads. Publishes "outer_faces",
// "inner_faces", "rim_faces".
void Offset_shell(Geometry* g, float thickness, float offset, int32_t even_thickness);

}  // namespace brim
